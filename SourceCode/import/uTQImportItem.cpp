// The importers of an import and the factory that builds them.
#include "uTQImportItem.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <functional>

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include "uTQAnalysisCadFileName.h"
#include "uTQImportCommon.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"
#include "uTQManageVersions.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"
#include "uTQXml.h"
#include "uTQXmlDiagnosis.h"
#include "uTQXslt.h"

namespace {

void logWalk(const QString &text, const QString &path)
{
    if (const auto log = RunningInfo())
        log->AddError(text + QStringLiteral("\r\n") + path);
}

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

QString messageOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// "<reason>" CR LF "(内容：<detail>)"
TQError reasonError(const char *reason, const QString &detail)
{
    return TQError(utf8(reason) + QStringLiteral("\r\n") + utf8("(内容：") + detail + QStringLiteral(")"));
}

// The nodes of an expression on the document node: by a walk where one answers it.
TDomNodeList selectFromDocument(TXMLDocument &doc, const QString &xpath)
{
    if (std::optional<TDomNodeList> walked = SelectByWalk(doc, xpath))
        return *std::move(walked);
    return SelectNodesCore(doc, doc.DocumentNode(), xpath);
}

// A converted document that is not active holds no contents.
TDomNodeList contentsOf(TCustomXmlDocument &doc)
{
    if (!doc.Active())
        return {};
    return selectFromDocument(doc, QStringLiteral("//contents"));
}

// The first //contents[@id=id] of the site; empty when none or on failure.
TDomNode siteContents(TXMLDocument &site, const QString &id)
{
    try {
        return selectFromDocument(site, QStringLiteral("(//contents[@id=") + XPathLiteral(id) + QStringLiteral("])[1]")).Item(0);
    } catch (const std::exception &) {
        return {};
    }
}

std::shared_ptr<TCustomXmlDocument> newConvertedDocument()
{
    auto doc = std::make_shared<TCustomXmlDocument>();
    doc->NewDocument(QStringLiteral("1.0"), QStringLiteral("Shift_JIS"));
    return doc;
}

// The "media" elements of the media list numbered `number` (virtualmedia/media[@no=<number>]),
// in document order.
QList<TDomNode> mediaOfNumber(TXMLDocument &list, const QString &number)
{
    QList<TDomNode> found;
    const TDomNode top = list.DocumentElement();
    const xmlNodePtr raw = top.Raw();
    if (!raw || raw->ns || xmlStrcmp(raw->name, reinterpret_cast<const xmlChar *>("virtualmedia")) != 0)
        return found;
    for (xmlNodePtr m = raw->children; m; m = m->next) {
        if (m->type != XML_ELEMENT_NODE || m->ns || xmlStrcmp(m->name, reinterpret_cast<const xmlChar *>("media")) != 0)
            continue;
        for (xmlAttrPtr a = m->properties; a; a = a->next) {
            if (a->ns || xmlStrcmp(a->name, reinterpret_cast<const xmlChar *>("no")) != 0)
                continue;
            xmlChar *value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            const bool same = QString::fromUtf8(reinterpret_cast<const char *>(value)) == number;
            xmlFree(value);
            if (same)
                found.append(TDomNode(top.Core(), m));
            break;
        }
    }
    return found;
}

// The first entry in document order below `node` along the names steps[at...], each matched
// as `index` matches; empty when there is none.
TDomNode firstEntryAt(TMediaEntryIndex &index, const TDomNode &node, const QStringList &steps, qsizetype at)
{
    if (at >= steps.size())
        return node;
    for (const TDomNode &child : index.Children(node, steps.at(at))) {
        const TDomNode found = firstEntryAt(index, child, steps, at + 1);
        if (!found.IsNull())
            return found;
    }
    return {};
}

// True when every character of `text` may appear in an XML 1.0 document.
bool isXmlStorableText(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF)
            return false;
    return true;
}

// `text` with its control characters written as \xNN, for a message.
QString visibleControls(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The message that stops an import at a file and a folder of one folder whose names differ only
// in letter case, the folder holding files.
QString fileFolderTwinsMessage(const QString &file, const QString &folder)
{
    return utf8("大文字と小文字だけが異なる名前のファイルとフォルダが有り、フォルダにファイルがあるため取り込めません。"
                "どちらかの名前を付け直してから取り込んでください。")
           + QStringLiteral("\r\n[") + QDir::toNativeSeparators(file) + QStringLiteral("]\r\n[")
           + QDir::toNativeSeparators(folder) + QLatin1Char(']');
}

QString withoutTrailingBackslashes(QString path)
{
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

bool IsSubfolderIndexName(const QString &folder, const QString &name)
{
    // The management files the geology standard puts in the subfolders of its folder: the core
    // photos' COREPIC.XML in PIC and the other files' OTHRFLS.XML in OTHRS. Other XML there
    // (the boring exchange data BED0001.XML in DATA) are data, not indexes.
    static const char *const indexes[][2] = {{"PIC", "COREPIC.XML"}, {"OTHRS", "OTHRFLS.XML"}};
    const QString last = folder.section(QLatin1Char('\\'), -1, -1, QString::SectionSkipEmpty);
    for (const auto &index : indexes)
        if (last.compare(QLatin1String(index[0]), Qt::CaseInsensitive) == 0
            && name.compare(QLatin1String(index[1]), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString ConfigFilePath(const QString &configFolder, const QString &name)
{
    if (configFolder.isEmpty() || name.isEmpty())
        return {};
    const QString found = ResolveStoredPath(configFolder, name);
    return found.isEmpty() ? JoinStoredPath(configFolder, name) : found;
}

// --- TDigitalFruitManageItem -----------------------------------------------------------------

TDigitalFruitManageItem::TDigitalFruitManageItem()
    : ConvertedDocument(std::make_shared<TCustomXmlDocument>())
{
}

TDigitalFruitManageItem::~TDigitalFruitManageItem()
{
    // The conversion reads this importer's fields: it ends before they go.
    if (m_pendingRead.valid())
        m_pendingRead.wait();
}

void TDigitalFruitManageItem::ReportProgress(int percent, const QString &text) const
{
    if (Prompts)
        Prompts->Progress(percent, text);
}

bool TDigitalFruitManageItem::FilesOnMedium() const
{
    if (MediumRoot.isEmpty())
        return false;
    QString start;
    if (PrivateFolder != QLatin1String(".")) {
        start = PrivateFolder;
        if (start.endsWith(QLatin1Char('*')))
            start.chop(1);
    }
    start = withoutTrailingBackslashes(start);
    const TMediumFolder medium(MediumRoot);
    if (ManageXmlName.isEmpty())
        return !medium.ResolveFolder(start).isEmpty() && medium.HoldsAnyFile(start);
    const QString prefix = start.isEmpty() ? QString() : start + QLatin1Char('\\');
    return !medium.ResolveFile(prefix + ManageXmlName).isEmpty()
           && (ManageDtdName.isEmpty() || !medium.ResolveFile(prefix + ManageDtdName).isEmpty());
}

QList<QPair<QString, int>> TDigitalFruitManageItem::walkList(QString &start) const
{
    // The private folder: "." is the medium root, a "*" makes the walk recursive.
    start.clear();
    const bool recurse = PrivateFolder.contains(QLatin1Char('*'));
    if (PrivateFolder != QLatin1String(".")) {
        start = PrivateFolder;
        if (recurse)
            start.chop(1);
    }
    start = withoutTrailingBackslashes(start);
    QList<QPair<QString, int>> walks{{start, recurse ? kPrivateFolderWalkLevels : -1}};
    for (QString line : SearchFolders) {
        if (line == QLatin1String(".") || line.trimmed().isEmpty())
            continue;
        const bool lineRecurses = line.contains(QLatin1Char('*'));
        if (lineRecurses)
            line.chop(1);
        // "*" alone: the entry's own folder and every folder below it, walked once (a second walk
        // from the same start would list its files again).
        if (lineRecurses && withoutTrailingBackslashes(line).isEmpty() && PrivateFolder != QLatin1String(".")) {
            walks.first().second = 0;
            continue;
        }
        const QString folder =
            PrivateFolder != QLatin1String(".") ? WithTrailingBackslash(PrivateFolder) + line : line;
        walks.append({withoutTrailingBackslashes(folder), lineRecurses ? 0 : -1});
    }
    return walks;
}

void TDigitalFruitManageItem::CountEntries()
{
    QString start;
    const QList<QPair<QString, int>> walks = walkList(start);
    m_walkTotal = 0;
    m_walkTotalBytes = 0;
    m_counted = 0;
    for (const auto &[folder, limit] : walks)
        m_walkTotal += CountMediumEntries(folder, 0, limit);
    m_countedAhead = true;
}

int TDigitalFruitManageItem::barPercent(double stepPart) const
{
    // Whole percents of the step are too coarse for a large copy: the part goes in as a fraction.
    return BarPercent(ProgressBarFrom, ProgressBarSpan, stepPart);
}

void TDigitalFruitManageItem::ReportEntryStart() const
{
    double part = 0.0;
    const bool copying = VirtualMedia && VirtualMedia->CopyFiles;
    if (copying && ProgressStepBytes > 0)
        part = double(ProgressDoneBytesBase) / double(ProgressStepBytes);
    else if (ProgressStepEntries > 0)
        part = double(ProgressDoneBase) / double(ProgressStepEntries);
    // Full only when the step's last entry is walked.
    int percent = barPercent(part);
    if (ProgressStepEntries > 0 && ProgressDoneBase < ProgressStepEntries)
        percent = std::min(percent, barPercent(1.0) - 1);
    ReportProgress(std::max(percent, barPercent(0.0)), ProgressName.isEmpty() ? ManageName : ProgressName);
}

bool TDigitalFruitManageItem::GatherFiles()
{
    m_xmlWalked = false;
    m_dtdWalked = false;

    QString start;
    const QList<QPair<QString, int>> walks = walkList(start);
    // A search folder with letter-case twins on a case-sensitive medium ("PIC" and "pic") would
    // be read as one of them: the files of the other would be left out unseen.
    if (!MediumRoot.isEmpty()) {
        const TMediumFolder medium(MediumRoot);
        for (qsizetype i = 1; i < walks.size(); ++i) {
            const QStringList twins = medium.FolderTwins(walks[i].first);
            QStringList holding;
            for (const QString &twin : twins)
                if (const QString native = medium.ResolveFolder(twin); twins.size() > 1 && TMediumFolder(native).HoldsAnyFile())
                    holding << native;
            if (holding.size() > 1)
                throw TQError(TMediumFolder::FolderTwinsMessage(holding));
        }
    }
    // The entries are counted first so that the progress rises steadily over the whole walk
    // (and the copy), not from 0 to 100 within each folder; the step that walks every entry
    // counts them all before the first walks (CountEntries).
    m_walkDone = 0;
    m_walkDoneBytes = 0;
    const bool counted = m_countedAhead || Prompts;
    if (!m_countedAhead) {
        m_walkTotal = 0;
        m_walkTotalBytes = 0;
        m_counted = 0;
        if (Prompts)
            for (const auto &[folder, limit] : walks)
                m_walkTotal += CountMediumEntries(folder, 0, limit);
    }
    m_countedAhead = false;
    if (VirtualMedia) {
        const TVirtualMediaDataSauce::TCopyCounts counts = VirtualMedia->CopyCounts();
        m_copyBaseQueued = counts.queuedFiles;
        m_copyBaseDone = counts.doneFiles;
        m_copyBaseShare = counts.doneShare;
        m_copyBaseQueuedBytes = counts.queuedBytes;
        m_copyBaseDoneBytes = counts.doneBytes;
    }
    for (const auto &[folder, limit] : walks)
        GatherMediumFiles(folder, 0, limit);
    // The walk reads what was counted just before: any other number is a medium that changed or
    // went away in between, whose walk may have missed what the count saw.
    if (counted && m_walkDone != m_walkTotal)
        throw TQError(QString::fromUtf8("取り込みの途中でメディアの内容が変わったため取り込めません"
                                        "（読み込む前に数えた %1 件に対し、読み込めたのは %2 件です）。"
                                        "メディアを確認してから、もう一度取り込んでください。")
                          .arg(m_walkTotal)
                          .arg(m_walkDone)
                      + QStringLiteral("\r\n[") + QDir::toNativeSeparators(MediumRoot) + QLatin1Char(']'));
    // The walk is done when its copies are: the step shown is the one running, and the bar
    // follows the copies the workers complete.
    if (VirtualMedia) {
        VirtualMedia->FinishCopies([this] { reportWalk(); });
        if (VirtualMedia->CopyCounts().queuedFiles != m_copyBaseQueued)
            reportWalk();
    }

    // A manage XML or DTD that is there but cannot be read would leave the entry out unseen.
    if (!MediumRoot.isEmpty()) {
        const TMediumFolder medium(MediumRoot);
        for (const auto &[walked, name] : {std::pair{m_xmlWalked, ManageXmlName}, std::pair{m_dtdWalked, ManageDtdName}}) {
            const QString unusable = walked ? QString() : medium.UnusableFile(start, name);
            if (!unusable.isEmpty())
                throw TQError::CreateWithSource(ManageName + utf8("の管理ファイルを読み込めません。"), unusable);
        }
    }
    if (m_xmlWalked && m_dtdWalked)
        Present = true;
    return true;
}

void TDigitalFruitManageItem::GatherMediumFiles(const QString &relativeFolder, int depth, int limit)
{
    // An unset medium root never stands for the file-system root.
    if (MediumRoot.isEmpty() || !VirtualMedia)
        return;
    const TMediumFolder medium(MediumRoot, LeftOut);
    QStringList leaving;
    // A folder below the start of a walk was listed by this walk: not finding it is no absent folder.
    const std::vector<TMediumEntry> entries = medium.ReadEntries(relativeFolder, true, &leaving, depth > 0);
    // A link to a file or folder off the medium would be left out unseen: stop, naming it.
    if (!leaving.isEmpty())
        throw TQError::CreateWithSource(utf8("メディアの外を指すリンクが有るため取り込めません。"
                                             "リンクの代わりにファイルそのものを置いてから取り込んでください。"),
                                        leaving.first());
    const int bound = limit > 0 ? std::min(limit, kMaxMediumWalkDepth) : kMaxMediumWalkDepth;
    const bool copying = VirtualMedia->CopyFiles;
    const QString folderPrefix = relativeFolder.isEmpty() ? QStringLiteral("\\") : WithTrailingBackslash(relativeFolder);
    const QString siteFolder = VirtualMedia->SiteFolder;
    // The bytes of a copy may be left to worker threads unless they are read before the media
    // list finishes its copies: the CAD checker reads the copies it collects, and a folder entry
    // merges the entries of later media into the first one's, marks included.
    const bool mayDefer = !CadChecker && (MediumNo == 1 || !dynamic_cast<TDigitalFruitManageItemDirectory *>(this));

    for (const TMediumEntry &entry : entries) {
        // A name that is not valid in the file system's encoding leads nowhere once decoded:
        // stop, naming the folder and the bytes, rather than list a file that cannot be opened.
        if (!entry.undecodableName.isEmpty())
            throw TQError(TMediumFolder::UndecodableNameMessage(entry));
        // The media list cannot hold such a name: stop rather than leave the file out unseen.
        if (!isXmlStorableText(entry.name))
            throw TQError::CreateWithSource(utf8("ファイル名に使用できない文字が含まれているため取り込めません。"),
                                            visibleControls(entry.nativePath));
        const QString name = UpperCaseNames ? IsoUpperName(entry.name) : entry.name;
        const QString relativeName = folderPrefix + name;
        // Folders whose names differ only in letter case are one folder to the media list and
        // the site: the files of one would be lost behind the other's. A file and a folder whose
        // names differ only in letter case are one name too: the folder's files would lie below
        // the file in the media list, and a site that ignores letter case cannot hold both. In
        // copy and register mode alike, the import stops when the folder holds a file.
        // Entries come sorted ignoring case, so a twin lies among the entries just before.
        for (const TMediumEntry *before = &entry; before != &entries.front();) {
            --before;
            if (before->name.compare(entry.name, Qt::CaseInsensitive) != 0)
                break;
            if (before->isDir && entry.isDir && TMediumFolder(before->nativePath).HoldsAnyFile()
                && TMediumFolder(entry.nativePath).HoldsAnyFile())
                throw TQError(TMediumFolder::FolderTwinsMessage({before->nativePath, entry.nativePath}));
            if (before->isDir != entry.isDir) {
                const TMediumEntry &folder = entry.isDir ? entry : *before;
                const TMediumEntry &file = entry.isDir ? *before : entry;
                if (TMediumFolder(folder.nativePath).HoldsAnyFile())
                    throw TQError(fileFolderTwinsMessage(file.nativePath, folder.nativePath));
            }
        }
        // An entry another importer (the entry of another version of the same folder) or another
        // walk of this one listed already is listed once; the walk still notes what it sees.
        const QString addedKey = QString::number(MediumNo) + QLatin1Char('\n') + relativeName;
        const auto added = VirtualMedia->AddedEntries.constFind(addedKey);
        const bool listed = added != VirtualMedia->AddedEntries.constEnd();
        if (entry.isDir) {
            if (!listed) {
                VirtualMedia->AddVirtualMediaFolder(relativeName, MediumNo, MediumRoot);
                VirtualMedia->AddedEntries.insert(addedKey, QString());
            }
            if (limit >= 0) {
                if (depth + 1 <= bound)
                    GatherMediumFiles(relativeName, depth + 1, limit);
                // Files below the deepest level read would be left out unseen: stop, naming the
                // folder. A deeper folder without files loses nothing and is only noted.
                else if (TMediumFolder(entry.nativePath).HoldsAnyFile())
                    throw TQError::CreateWithSource(
                        QString::fromUtf8("フォルダの階層が深すぎるため取り込めません（%1階層まで）。"
                                          "ファイルを浅いフォルダに移してから取り込んでください。")
                            .arg(bound),
                        entry.nativePath);
                else
                    logWalk(QString::fromUtf8("階層が深すぎるため読み込みませんでした。"), entry.nativePath);
            }
        } else {
            const QString copy = listed ? added.value()
                                        : VirtualMedia->AddVirtualMediaFile(relativeName, MediumNo, MediumRoot,
                                                                            QString::number(entry.size), entry.lastWriteDate,
                                                                            mayDefer, entry.nativePath, entry.walked);
            m_walkDoneBytes += entry.size;
            if (!listed) {
                if (!copy.isEmpty()
                    && (siteFolder.isEmpty() || !m_insideSite.IsInside(siteFolder, copy, VirtualMedia->LastCopyMade())))
                    throw TQError::CreateWithSource(QString::fromUtf8(kMsgCopyOutsideSite), copy);
                VirtualMedia->AddedEntries.insert(addedKey, copy);
            }
            if (CadChecker)
                CadChecker->CollectCadFiles(copying && !copy.isEmpty() ? copy : entry.nativePath, ManageName,
                                            QString::number(MediumNo), relativeName);
            if (!copy.isEmpty()) {
                const bool manageXml = name.compare(ManageXmlName, Qt::CaseInsensitive) == 0;
                // Two manage XMLs of one folder whose names differ only in letter case: one would
                // be read and the other left out unseen.
                if (manageXml && m_xmlWalked && FoundManageXmlSource != entry.nativePath
                    && QFileInfo(FoundManageXmlSource).path() == QFileInfo(entry.nativePath).path())
                    throw TQError(utf8("大文字と小文字だけが異なる名前の管理ファイルが有るため取り込めません。"
                                       "どちらかを取り除いてから取り込んでください。")
                                  + QStringLiteral("\r\n[") + FoundManageXmlSource + QStringLiteral("]\r\n[")
                                  + entry.nativePath + QLatin1Char(']'));
                if (manageXml) {
                    FoundManageXmlPath = copy;
                    FoundManageXmlSource = entry.nativePath;
                    ManageXmlFound = true;
                    m_xmlWalked = true;
                }
                const bool manageDtd = !ManageDtdName.isEmpty() && name.compare(ManageDtdName, Qt::CaseInsensitive) == 0;
                if (manageDtd) {
                    m_dtdWalked = true;
                    ManageDtdFound = true;
                }
                // The entry will be present (its XML and DTD are both here): its XML is read now,
                // for the mapping and, when it is a check file, for the data check. Beside the DTD
                // of another version, it is left to the entry of the version the XML declares.
                const bool readNow = (manageXml || manageDtd) && LastMedium && m_xmlWalked && m_dtdWalked
                                     && MayTakeInAlone(ReadXmlHeadFacts(FoundManageXmlPath), *this);
                if (readNow)
                    StartReadXml();
                if ((IsXmlFile(copy) || manageXml) && !CheckFiles.AddFile(copy, MediumNo, folderPrefix)) {
                    const QString ownFolder = withoutTrailingBackslashes(QString(PrivateFolder).remove(QLatin1Char('*')));
                    if (m_collectFolderIndexes && depth == 0 && walksFrom(relativeFolder, ownFolder)
                        && (relativeFolder.compare(ownFolder, Qt::CaseInsensitive) == 0
                            || IsSubfolderIndexName(relativeFolder, name)))
                        // The index of a folder entry without a rule file, in its folder or at
                        // the top of one of its search folders (the geology folder's photo and
                        // other-files indexes lie there): its listed files are still looked for
                        // on the media.
                        CheckFiles.AddUnruledFile(copy, MediumNo, folderPrefix, ManageName);
                    else if (manageXml)
                        // A manage XML no definition covers is still listed by the check, as one
                        // it could not check.
                        CheckFiles.AddUncoveredFile(copy, MediumNo, folderPrefix, ManageName);
                }
                if (readNow && ReadAhead)
                    for (const TChkFile &file : CheckFiles.Files())
                        if (file.FilePath == FoundManageXmlPath)
                            ReadAhead->Start(FoundManageXmlPath);
            }
        }
        ++m_walkDone;
        reportWalk();
    }
}

bool TDigitalFruitManageItem::walksFrom(const QString &relativeFolder, const QString &ownFolder) const
{
    if (relativeFolder.compare(ownFolder, Qt::CaseInsensitive) == 0)
        return true;
    QString start;
    for (const auto &[folder, limit] : walkList(start))
        if (relativeFolder.compare(folder, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TDigitalFruitManageItem::reportWalk() const
{
    if (!Prompts)
        return;
    // Entries walked, less the copies still queued or being made; the bar counts the copied
    // share of a file in progress too, so that a large file moves it while it is copied.
    qint64 whole = m_walkDone;
    qint64 share = qint64(m_walkDone) * TVirtualMediaDataSauce::TCopyCounts::kShareUnit;
    qint64 doneBytes = 0;
    qint64 queuedBytes = 0;
    if (VirtualMedia) {
        const TVirtualMediaDataSauce::TCopyCounts now = VirtualMedia->CopyCounts();
        const qint64 pending = now.queuedFiles - m_copyBaseQueued;
        whole -= pending - (now.doneFiles - m_copyBaseDone);
        share -= pending * TVirtualMediaDataSauce::TCopyCounts::kShareUnit - (now.doneShare - m_copyBaseShare);
        doneBytes = now.doneBytes - m_copyBaseDoneBytes;
        queuedBytes = now.queuedBytes - m_copyBaseQueuedBytes;
    }
    const qint64 total = std::max(1, m_walkTotal);
    const qint64 fullShare = total * TVirtualMediaDataSauce::TCopyCounts::kShareUnit;
    whole = std::clamp<qint64>(whole, 0, total);
    share = std::clamp<qint64>(share, 0, fullShare);
    const bool copying = VirtualMedia && VirtualMedia->CopyFiles;
    // The step: this entry's walk alone, or every entry's walk counted before the first.
    const qint64 stepEntries = ProgressStepEntries > 0 ? std::max(ProgressStepEntries, ProgressDoneBase + m_walkTotal)
                                                       : ProgressTotalBase + m_walkTotal;
    const qint64 stepWhole = ProgressDoneBase + whole;
    const qint64 unit = TVirtualMediaDataSauce::TCopyCounts::kShareUnit;
    double part = double(ProgressDoneBase * unit + share) / double(std::max<qint64>(1, stepEntries) * unit);
    // A copy weighs the files by their bytes: one large file moves the bar as it is copied rather
    // than by its one entry's share. The bytes walked, less those of the copies still queued or
    // being made.
    qint64 bytesShown = doneBytes;
    qint64 bytesTotal = queuedBytes;
    const qint64 stepBytes = ProgressStepEntries > 0 ? std::max(ProgressStepBytes, ProgressDoneBytesBase + m_walkTotalBytes)
                                                     : m_walkTotalBytes;
    if (copying && stepBytes > 0) {
        const qint64 walked = std::clamp<qint64>(m_walkDoneBytes - (queuedBytes - doneBytes), 0, m_walkTotalBytes);
        bytesShown = (ProgressStepEntries > 0 ? ProgressDoneBytesBase : 0) + walked;
        bytesTotal = stepBytes;
        part = double(bytesShown) / double(stepBytes);
    }
    int percent = barPercent(part);
    // The bar is full only when every entry of the step is walked and copied.
    if (stepWhole < stepEntries)
        percent = std::min(percent, std::max(barPercent(0.0), barPercent(1.0) - 1));
    // A copy shows its count of files done and the bytes copied too: on a slow medium the text
    // moves with each piece copied long before the bar moves by one percent.
    const QString name = ProgressName.isEmpty() ? ManageName : ProgressName;
    ReportProgress(percent, copying ? name + QString::fromUtf8(" のファイルコピー")
                                          + QStringLiteral(" (%1 / %2) ").arg(stepWhole).arg(stepEntries)
                                          + CopiedBytesText(bytesShown, bytesTotal)
                                    : name + QString::fromUtf8(" のメディア情報の取得"));
}

int TDigitalFruitManageItem::CountMediumEntries(const QString &relativeFolder, int depth, int limit) const
{
    if (MediumRoot.isEmpty() || !VirtualMedia)
        return 0;
    const TMediumFolder medium(MediumRoot);
    // A copy's bar follows bytes: the files' sizes are read too.
    const bool copying = VirtualMedia->CopyFiles;
    const std::vector<TMediumEntry> entries = medium.ReadEntries(relativeFolder, copying, nullptr, depth > 0, false);
    const int bound = limit > 0 ? std::min(limit, kMaxMediumWalkDepth) : kMaxMediumWalkDepth;
    const QString folderPrefix = relativeFolder.isEmpty() ? QStringLiteral("\\") : WithTrailingBackslash(relativeFolder);
    int count = static_cast<int>(entries.size());
    for (const TMediumEntry &entry : entries)
        if (!entry.isDir)
            m_walkTotalBytes += entry.size;
    // The count shows while a large medium is read.
    m_counted += count;
    ReportProgress(barPercent(0.0), (ProgressName.isEmpty() ? ManageName : ProgressName)
                          + QString::fromUtf8(" のメディアを読込中 (%1 件)").arg(ProgressTotalBase + m_counted));
    // A folder whose name is not UTF-8 cannot be reached by its name: the walk stops at it.
    for (const TMediumEntry &entry : entries)
        if (entry.isDir && entry.undecodableName.isEmpty() && limit >= 0 && depth + 1 <= bound)
            count += CountMediumEntries(folderPrefix + (UpperCaseNames ? IsoUpperName(entry.name) : entry.name),
                                        depth + 1, limit);
    return count;
}

QString TDigitalFruitManageItem::StylesheetPath(const QString &name) const
{
    const QString path = ConfigFilePath(ConfigFolder, name);
    if (path.isEmpty())
        return {};
    // A name from the import list or an index file never reaches outside the configuration folder.
    if (QFileInfo::exists(path) && !IsPathInside(ConfigFolder, path))
        return {};
    return path;
}

namespace {

// A manage XML whose stylesheet makes its output in parts is converted in one part per
// kConvertedItemsPerPart children of its root, at most kMaxConversionParts and one per processor.
constexpr int kConvertedItemsPerPart = 1000;
constexpr int kMaxConversionParts = 4;

int conversionParts(const TXMLDocument &source)
{
    const xmlNodePtr root = source.Active() ? xmlDocGetRootElement(source.RawDoc()) : nullptr;
    const int children = root ? static_cast<int>(std::min<unsigned long>(xmlChildElementCount(root), 1u << 20)) : 0;
    const int processors = std::max(1, QThread::idealThreadCount());
    return std::clamp(children / kConvertedItemsPerPart, 1, std::min(kMaxConversionParts, processors));
}

} // namespace

TDigitalFruitManageItem::TConverted TDigitalFruitManageItem::convertManageXml(const QString &xmlPath,
                                                                             const QString &sourcePath) const
{
    try {
        TCustomXmlDocument source;
        try {
            source.LoadFromFile(xmlPath);
        } catch (const std::exception &e) {
            // Why the delivered file cannot be read, named as it lies on the medium.
            const TXmlFileFacts facts = ReadXmlFileFacts(xmlPath);
            throw TQError(UserPath(sourcePath.isEmpty() ? xmlPath : sourcePath) + utf8("：")
                          + (facts.Problem.isEmpty() ? messageOf(e) : facts.Problem));
        }
        const QString style = StylesheetPath(ConvertXsl);
        if (style.isEmpty() || !QFileInfo(style).isFile())
            throw reasonError("XML変換用XSLファイルが有りません。",
                              style.isEmpty() ? QDir(ConfigFolder).filePath(ConvertXsl) : style);
        TQXslTransform transform;
        transform.LoadFromFile(style);
        TConverted converted;
        if (readsDrawingNameOrder())
            converted.drawingNameOrder = DrawingNameOrderOfDocument(source.DocumentElement());
        std::vector<TXMLDocument *> outputs;
        try {
            const int parts = transform.PartsFor(conversionParts(source));
            for (int k = 0; k < parts; ++k) {
                converted.parts.push_back(newConvertedDocument());
                outputs.push_back(converted.parts.back().get());
            }
            transform.TransformRootToParts(source, outputs);
        } catch (const std::exception &e) {
            throw reasonError("XSLでの解析中にエラーが発生しました。", messageOf(e));
        }
        return converted;
    } catch (const std::exception &e) {
        // The site's copy goes with a failed import: the message names the delivered file.
        throw TQError(ManageName + utf8("のXML解析に失敗しました。") + QStringLiteral("\r\n")
                      + NameSourceInstead(messageOf(e), xmlPath, sourcePath));
    }
}

void TDigitalFruitManageItem::takeConverted(TConverted converted)
{
    m_drawingNameOrder = converted.drawingNameOrder;
    const auto &parts = converted.parts;
    ConvertedDocument = parts.empty() ? newConvertedDocument() : parts.front();
    MoreConverted.assign(parts.begin() + (parts.empty() ? 0 : 1), parts.end());
}

std::vector<TCustomXmlDocument *> TDigitalFruitManageItem::convertedDocuments() const
{
    std::vector<TCustomXmlDocument *> docs;
    if (ConvertedDocument && ConvertedDocument->Active())
        docs.push_back(ConvertedDocument.get());
    for (const auto &part : MoreConverted)
        if (part && part->Active())
            docs.push_back(part.get());
    return docs;
}

void TDigitalFruitManageItem::StartReadXml()
{
    if (!readsManageXml() || FoundManageXmlPath.isEmpty())
        return;
    if (m_pendingRead.valid()) {
        if (m_pendingPath == FoundManageXmlPath)
            return;
        m_pendingRead.wait();
    }
    m_pendingPath = FoundManageXmlPath;
    m_pendingRead = std::async(std::launch::async, [this, path = m_pendingPath, source = FoundManageXmlSource] {
        return convertManageXml(path, source);
    });
}

bool TDigitalFruitManageItem::ReadXml()
{
    ReportProgress(100, ManageName + utf8(" のXMLデータを読込中"));
    // A conversion started earlier of the XML found last is taken as it ended (its failure is
    // raised here); one of an XML found before it is dropped.
    if (m_pendingRead.valid() && m_pendingPath == FoundManageXmlPath) {
        takeConverted(m_pendingRead.get());
        return true;
    }
    if (m_pendingRead.valid()) {
        m_pendingRead.wait();
        m_pendingRead = {};
    }
    takeConverted(convertManageXml(FoundManageXmlPath, FoundManageXmlSource));
    return true;
}

bool TDigitalFruitManageItem::LocateFiles()
{
    try {
        const std::vector<TCustomXmlDocument *> converted = convertedDocuments();
        if (!VirtualMedia || !VirtualMedia->Active() || converted.empty())
            return false;
        QList<TDomNode> files;
        for (TCustomXmlDocument *doc : converted)
            files += selectFromDocument(*doc, QStringLiteral("//res[@localeid=\"0\"]")).Nodes();
        // The subfolders the management file declares (site/subfolder/@path of its conversion):
        // a file named alone that is not in its folder is looked for in each of them.
        static const QRegularExpression folderSeparators(QStringLiteral("[/\\\\]"));
        QList<QStringList> subfolders;
        for (TCustomXmlDocument *doc : converted)
            for (const TDomNode &declared : selectFromDocument(*doc, QStringLiteral("/site/subfolder")).Nodes()) {
                const QStringList sub = declared.GetAttribute(QStringLiteral("path")).split(folderSeparators, Qt::SkipEmptyParts);
                if (!sub.isEmpty() && !sub.contains(QStringLiteral(".")) && !sub.contains(QStringLiteral(".."))
                    && !subfolders.contains(sub))
                    subfolders << sub;
            }
        const int total = static_cast<int>(files.size());
        // Each file is looked up as virtualmedia/media[@no=<medium>]/a[@name=<private folder>]/
        // a[@name=<each res/@path step>]/a[@name=<res/@name>] would select it (the first match in
        // document order), through an index of the folders reached: one XPath per file would
        // read its whole folder again for every file. Index files and media often differ in
        // letter case, so a path found nowhere exactly is looked up again ignoring case.
        TMediaEntryIndex ownExact(TMediaEntryIndex::Exact);
        TMediaEntryIndex ownFolded(TMediaEntryIndex::IgnoreCase);
        TMediaEntryIndex &index = SharedExactIndex ? *SharedExactIndex : ownExact;
        TMediaEntryIndex &folded = SharedFoldedIndex ? *SharedFoldedIndex : ownFolded;
        const QList<TDomNode> media = mediaOfNumber(*VirtualMedia, QString::number(MediumNo));
        QStringList base;
        if (!PrivateFolder.isEmpty())
            base << PrivateFolder;
        // The entry's folder as steps from the medium root ("." and a recursion mark are none).
        QStringList baseSteps;
        for (const QString &step : QString(PrivateFolder).remove(QLatin1Char('*')).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            if (step != QLatin1String("."))
                baseSteps << step;
        const QString progressText = ManageName + utf8(" のファイルの所在確認中");
        int done = 0;
        for (TDomNode res : files) {
            QStringList steps = res.GetAttribute(QStringLiteral("path")).split(QLatin1Char('/'));
            if (!steps.isEmpty() && steps.last().isEmpty())
                steps.removeLast();
            steps = base + steps;
            // A name written with a folder prefix ("PIC/P0000001.JPG", "PIC\P0000001.JPG") is
            // looked for below the res path, then below the entry's folder itself; it never
            // leaves that folder (no "." or ".." step). Found, the res names the file alone.
            // Blanks around a name (an ideographic one survives reading) are a slip: the name
            // within is looked for, and the link names it.
            const QString written = res.GetAttribute(QStringLiteral("name"));
            const QString name = written.trimmed().isEmpty() ? written : written.trimmed();
            static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
            const QStringList nameSteps = name.split(separators, Qt::SkipEmptyParts);
            QList<QStringList> candidates;
            if (nameSteps.size() <= 1 && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))) {
                candidates << (steps + QStringList{name});
                for (const QStringList &sub : subfolders)
                    candidates << (steps + sub + QStringList{name});
            } else if (!nameSteps.isEmpty()
                       && !nameSteps.contains(QStringLiteral(".")) && !nameSteps.contains(QStringLiteral(".."))) {
                candidates << (steps + nameSteps) << (base + nameSteps);
                // Written from the medium root ("PHOTO/PIC/P0000001.JPG", or with the drive the
                // medium had, "D:\PHOTO\PIC\P0000001.JPG"): the part below the entry's own folder.
                static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:$"));
                const QStringList fromRoot = drive.match(nameSteps.first()).hasMatch() ? nameSteps.mid(1) : nameSteps;
                if (fromRoot.size() > baseSteps.size()
                    && std::equal(baseSteps.begin(), baseSteps.end(), fromRoot.begin(), [](const QString &a, const QString &b) {
                           return a.compare(b, Qt::CaseInsensitive) == 0;
                       }))
                    candidates << (base + fromRoot.mid(baseSteps.size()));
            }
            TDomNode found;
            for (TMediaEntryIndex *lookup : {&index, &folded}) {
                for (const QStringList &candidate : candidates) {
                    for (const TDomNode &medium : media) {
                        found = firstEntryAt(*lookup, medium, candidate, 0);
                        if (!found.IsNull())
                            break;
                    }
                    if (!found.IsNull())
                        break;
                }
                if (!found.IsNull())
                    break;
            }
            if (!found.IsNull()) {
                res.SetAttribute(QStringLiteral("localeid"), found.GetAttribute(QStringLiteral("id")));
                // The link is the folder the file was found in: the name alone leads to it there.
                if ((name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) && !nameSteps.isEmpty())
                    res.SetAttribute(QStringLiteral("name"), nameSteps.last());
                else if (name != written)
                    res.SetAttribute(QStringLiteral("name"), name);
            }
            ++done;
            ReportProgress(static_cast<int>(qint64(done) * 100 / total), progressText);
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TDigitalFruitManageItem::TakeChildren(const QString &childName, bool reportProgress)
{
    if (!SiteDocument)
        throw TQError(utf8("サイト文書がありません。"));
    // A conversion made in parts holds the same contents in every part, each with its share of
    // the children: they are taken part after part, and a contents without its place in the site
    // is logged once, with the children of all parts.
    std::vector<QList<TDomNode>> parts;
    for (TCustomXmlDocument *doc : convertedDocuments())
        parts.push_back(contentsOf(*doc).Nodes());
    int total = 0;
    for (const QList<TDomNode> &part : parts)
        total += static_cast<int>(part.size());
    const QString progressText = ManageName + utf8(" のXMLデータを取込み中");
    int done = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        for (qsizetype i = 0; i < parts[p].size(); ++i) {
            const TDomNode &c = parts[p][i];
            const QString id = c.GetAttribute(QStringLiteral("id"));
            // The first part's contents counts the children of the same contents of the others.
            const bool counted = p == 0 || i >= parts[0].size();
            qsizetype children = counted ? c.ChildElements(childName).size() : 0;
            for (size_t q = 1; p == 0 && q < parts.size(); ++q)
                if (i < parts[q].size())
                    children += parts[q][i].ChildElements(childName).size();
            if (children > 0 && siteContents(*SiteDocument, id).IsNull())
                logWalk(utf8("取込み先の内容がSITE.XMLに有りません。") + QStringLiteral(" (id=") + id
                            + QStringLiteral(", ") + QString::number(children) + QLatin1Char(' ') + childName
                            + QLatin1Char(')'),
                        ManageName);
            const ICustomNodeListPtr list = CreateNodeList(c.SelectNodes(childName));
            // The converted document is read only for this: its items are moved, not copied.
            if (!SiteDocument->MoveItems(list, id))
                throw TQError(utf8("内容の取込みに失敗しました。") + QStringLiteral(" (id=") + id + QLatin1Char(')'));
            ++done;
            if (reportProgress)
                ReportProgress(static_cast<int>(qint64(done) * 100 / total), progressText);
        }
    }
}

bool TDigitalFruitManageItem::TakeIntoSite()
{
    try {
        TakeChildren(QStringLiteral("item"), true);
    } catch (const std::exception &e) {
        throw TQError(ManageName + utf8("のXML情報取込に失敗しました。") + QStringLiteral("\r\n") + messageOf(e));
    }
    return true;
}

// --- CAD importer --------------------------------------------------------------------------------

bool TDigitalFruitManageItemCad::ReadXml()
{
    TDigitalFruitManageItem::ReadXml();
    static const char *const fields[] = {"ライフサイクル", "整理番号", "図面種類", "図面番号", "改訂履歴"};
    try {
        TAnalysisCadFileName analysis;
        analysis.LoadDrawInfo(CadWorkTypePath);
        // The names are read in the order of the drawing standard the manage XML declares.
        analysis.SetOrder(m_drawingNameOrder);
        QList<TDomNode> items;
        for (TCustomXmlDocument *doc : convertedDocuments())
            items += selectFromDocument(*doc, QStringLiteral("//item")).Nodes();
        for (const TDomNode &item : items) {
            const QList<TDomNode> files = item.ChildElements(QStringLiteral("res"));
            // A drawing without a file keeps the fields it was given.
            if (files.isEmpty())
                continue;
            // A name written with its subfolder ("SUB01\\005C0CSZ.P21") is read by its file name.
            static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
            for (const TDomNode &res : files)
                analysis.AnalyzeName(res.GetAttribute(QStringLiteral("name")).section(separators, -1));
            for (TDomNode sf : item.ChildElements(QStringLiteral("sf"))) {
                const QString name = sf.GetAttribute(QStringLiteral("name"));
                for (const char *field : fields) {
                    if (name == utf8(field) && sf.HasAttribute(QStringLiteral("value")))
                        sf.SetAttribute(QStringLiteral("value"), analysis.GetValue(name));
                }
            }
        }
    } catch (const std::exception &e) {
        throw TQError(ManageName + utf8("のXML解析に失敗しました。") + QStringLiteral("\r\n") + messageOf(e));
    }
    return true;
}

// --- folder importers --------------------------------------------------------------------------

bool TDigitalFruitManageItemDirectory::GatherFiles()
{
    m_collectFolderIndexes = CheckFiles.Targets().isEmpty();
    TDigitalFruitManageItem::GatherFiles();
    Present = true;
    return true;
}

bool TDigitalFruitManageItemUserDirectory::GatherFiles()
{
    TDigitalFruitManageItem::GatherFiles();
    Present = true;
    return true;
}

bool TDigitalFruitManageItemDirectory::ReadXml()
{
    ReportProgress(100, ManageName + utf8(" のデータを読込中"));
    try {
        const QString style = StylesheetPath(ConvertXsl.isEmpty() ? QStringLiteral("CVDIR.XSL") : ConvertXsl);
        if (style.isEmpty() || !QFileInfo(style).isFile() || !VirtualMedia || !VirtualMedia->Active())
            return false;
        TQXslTransform transform;
        transform.LoadFromFile(style);
        auto converted = newConvertedDocument();

        // The entry's folder on every medium, merged into the first one found.
        QString xpath = QStringLiteral("virtualmedia/media");
        for (const QString &part : PrivateFolder.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            xpath += QStringLiteral("/a[@name=") + XPathLiteral(part) + QStringLiteral(" and @type=\"1\"]");
        const ICustomNodeListPtr folders = SelectNodes(*VirtualMedia, xpath);
        if (!folders || folders->GetCount() <= 0 || !MergeNamedTrees(*VirtualMedia, folders))
            return false;
        folders->Reset();
        if (!folders->Next())
            return false;
        TCustomXmlDocument folder;
        folder.LoadFromXML(folders->GetNode().Xml());
        transform.TransformNodeToDocument(folder.DocumentElement(), *converted);
        for (TDomNode c : contentsOf(*converted).Nodes())
            if (c.HasAttribute(QStringLiteral("id")))
                c.SetAttribute(QStringLiteral("id"), ContentsId);
        takeConverted({{converted}});
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TDigitalFruitManageItemDirectory::TakeIntoSite()
{
    TDigitalFruitManageItem::TakeIntoSite();
    try {
        TakeChildren(QStringLiteral("lf"), false);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TDigitalFruitManageItemUserDirectory::LocateFiles()
{
    if (!VirtualMedia || !VirtualMedia->Active())
        return true;
    const bool copying = VirtualMedia->CopyFiles;
    // What is to be copied, so that the bar follows the files and bytes the workers complete.
    qint64 totalFiles = 0;
    qint64 totalBytes = 0;
    auto tally = [&](const TDomNode &a) {
        ++totalFiles;
        bool ok = false;
        const qint64 bytes = a.GetAttribute(QStringLiteral("s")).toLongLong(&ok);
        if (ok && bytes > 0)
            totalBytes += bytes;
    };
    const TVirtualMediaDataSauce::TCopyCounts base = VirtualMedia->CopyCounts();
    auto report = [&] {
        if (!copying || !Prompts)
            return;
        const TVirtualMediaDataSauce::TCopyCounts now = VirtualMedia->CopyCounts();
        const qint64 files = now.doneFiles - base.doneFiles;
        // The bytes of copies in progress count as they are copied.
        const qint64 bytes = now.doneBytes - base.doneBytes;
        // Bytes rule the bar; a folder of empty files moves it by files.
        const int percent = totalBytes > 0 ? static_cast<int>(std::min(bytes, totalBytes) * 100 / totalBytes)
                                           : static_cast<int>(std::min(files, totalFiles) * 100 / std::max<qint64>(1, totalFiles));
        ReportProgress(percent, ManageName + utf8(" のファイルコピー") + QStringLiteral(" (%1 / %2) ").arg(files).arg(totalFiles)
                                    + CopiedBytesText(std::min(bytes, totalBytes), totalBytes));
    };
    if (copying) {
        ForEachSelectedFile(*VirtualMedia, tally);
        report();
    }
    std::function<void(const TDomNode &, const QString &)> walk = [&](const TDomNode &node, const QString &prefix) {
        for (TDomNode a : node.ChildElements(QStringLiteral("a"))) {
            // An entry the person left out is skipped with all it holds.
            if (a.GetAttribute(QStringLiteral("f")) != QLatin1String("y"))
                continue;
            const QString name = a.GetAttribute(QStringLiteral("name"));
            const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('\\') + name;
            const bool isFolder = a.GetAttribute(QStringLiteral("type")) == QLatin1String("1");
            const int id = VirtualMedia->RegisterMedia(path, MediumNo, isFolder, MediumRoot);
            if (!isFolder) {
                a.SetAttribute(QStringLiteral("id"), QString::number(id));
                // The bytes are copied by the workers; a failed copy ends the run.
                bool sized = false;
                const qint64 bytes = a.GetAttribute(QStringLiteral("s")).toLongLong(&sized);
                if (copying && !VirtualMedia->MakeMediaFilePath(path, MediumRoot, MediumNo, true, sized ? bytes : -1).isEmpty())
                    a.SetAttribute(QStringLiteral("copy"), QStringLiteral("yes"));
                if (copying)
                    report();
            }
            if (!a.ChildElements(QStringLiteral("a")).isEmpty())
                walk(a, path);
        }
    };
    for (TDomNode media : VirtualMedia->DocumentElement().ChildElements(QStringLiteral("media"))) {
        if (!media.HasChildNodes())
            continue;
        MediumRoot = media.GetAttribute(QStringLiteral("path"));
        int number = 1;
        MediumNo = ParseDecimalInt(media.GetAttribute(QStringLiteral("no")), number) ? number : 1;
        walk(media, QString());
        // The medium's copies lie in its folder of the site.
        if (copying && media.GetAttribute(QStringLiteral("loc")).isEmpty() && !VirtualMedia->SiteFolder.isEmpty())
            media.SetAttribute(QStringLiteral("loc"), QDir::cleanPath(VirtualMedia->SiteFolder) + QLatin1Char('/')
                                                          + VirtualMedia->MediaFolderName(MediumNo) + QLatin1Char('/'));
    }
    // The copy step ends when its copies are made.
    VirtualMedia->FinishCopies(report);
    report();
    return true;
}

bool TDigitalFruitManageItemUserDirectory::ReadXml()
{
    ReportProgress(100, ManageName + utf8(" のXMLデータを読込中"));
    try {
        const QString style = StylesheetPath(QStringLiteral("CVDIR2.XSL"));
        if (style.isEmpty() || !QFileInfo(style).isFile())
            throw reasonError("XML変換用XSLファイルが有りません。",
                              style.isEmpty() ? QDir(ConfigFolder).filePath(QStringLiteral("CVDIR2.XSL")) : style);
        if (!VirtualMedia || !VirtualMedia->Active() || !SiteDocument)
            throw TQError(utf8("メディア情報がありません。"));
        TQXslTransform transform;
        transform.LoadFromFile(style);
        const TDomNodeList params = transform.ParamElements();
        if (params.Length() > 0)
            TQXslTransform::SetParamText(params.Item(0), ManageName);
        auto converted = newConvertedDocument();
        try {
            transform.TransformNodeToDocument(VirtualMedia->DocumentElement(), *converted);
        } catch (const std::exception &e) {
            throw reasonError("XMLのコンバート中にエラーが発生しました。", messageOf(e));
        }
        const int id = SiteDocument->AddContents(QStringLiteral("6"), 0, utf8("参照資料"), ManageName, QStringLiteral("0"));
        if (id < 0)
            throw TQError(utf8("参照資料の内容(id=6)をSITE.XMLに追加出来ません。"));
        ContentsId = QString::number(id);
        for (TDomNode c : contentsOf(*converted).Nodes())
            if (c.HasAttribute(QStringLiteral("id")))
                c.SetAttribute(QStringLiteral("id"), ContentsId);
        takeConverted({{converted}});
    } catch (const std::exception &e) {
        throw TQError(ManageName + utf8("のXML解析に失敗しました。") + QStringLiteral("\r\n") + messageOf(e));
    }
    return true;
}

bool TDigitalFruitManageItemUserDirectory::TakeIntoSite()
{
    TDigitalFruitManageItem::TakeIntoSite();
    try {
        TakeChildren(QStringLiteral("lf"), false);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// --- TDigitalFruitManageFactory --------------------------------------------------------------

bool TDigitalFruitManageFactory::CreateItems(TDigitalFruitManageItemList &items)
{
    if (!Kind)
        return false;
    bool ok = true;
    for (int i = 0; i < Kind->Count(); ++i) {
        TImportXmlListFruitMg *manage = Kind->Item(i);
        if (!manage) {
            ok = false;
            continue;
        }
        TDigitalFruitManageItemPtr item;
        if (manage->ManageId == 1000) {
            item = std::make_unique<TDigitalFruitManageItemDirectory>();
        } else if (manage->IsCad) {
            item = std::make_unique<TDigitalFruitManageItemCad>();
            item->CadWorkTypePath = CadWorkTypePath;
        } else {
            item = std::make_unique<TDigitalFruitManageItemNormal>();
        }
        item->MediumRoot = Folder;
        item->VirtualMedia = VirtualMedia;
        item->SiteDocument = SiteDocument;
        item->ConfigFolder = ConfigFolder;
        item->ContentsName = manage->FruitName;
        item->ManageId = manage->ManageId;
        item->ManageName = manage->ManageName;
        item->ManageXmlName = manage->ManageXml;
        item->ManageDtdName = manage->ManageDtd;
        item->Version = manage->Version.trimmed();
        item->MediaCountXPath = manage->MediaCountElement;
        item->MediaMaxCountXPath = manage->MediaMaxCountElement;
        item->PrivateFolder = QString(manage->PrivateFolder).replace(QLatin1Char('/'), QLatin1Char('\\'));
        for (const QString &text : manage->SearchFolders)
            for (const QString &line : QString(text).replace(QLatin1Char('/'), QLatin1Char('\\')).split(QLatin1Char('\n')))
                item->SearchFolders << QString(line).remove(QLatin1Char('\r'));
        item->ConvertXsl = manage->ConvertXsl;
        if (manage->ManageId == 1000 && item->ConvertXsl.isEmpty())
            item->ConvertXsl = QStringLiteral("CVDIR.XSL");
        item->ContentsId = manage->ContentsId;

        if (const ICustomNodeListPtr checks = manage->GetCheckFiles()) {
            while (checks->Next())
                item->CheckFiles.AddTarget(ConfigFilePath(ConfigFolder, checks->GetAttribute(QStringLiteral("chkfile"))),
                                           checks->GetAttribute(QStringLiteral("xmlname")),
                                           checks->GetAttribute(QStringLiteral("name")));
        } else {
            ok = false;
        }
        items.push_back(std::move(item));
    }
    return ok;
}

bool TDigitalFruitManageFactory::CreateFolderItems(TDigitalFruitManageItemList &items)
{
    auto item = std::make_unique<TDigitalFruitManageItemUserDirectory>();
    item->MediumRoot = Folder;
    item->VirtualMedia = VirtualMedia;
    item->SiteDocument = SiteDocument;
    item->ConfigFolder = ConfigFolder;
    if (VirtualMedia)
        VirtualMedia->RegisterLocations = false;
    item->ContentsName = QString::fromUtf8("参照資料");
    item->ManageId = 1000;
    const QString clean = QDir::cleanPath(Folder);
    const QString last = QFileInfo(clean).fileName();
    item->ManageName = last.isEmpty() ? Folder : last;
    item->MediumNo = 1;
    item->ConvertXsl = QStringLiteral("CVDIR2.XSL");
    item->PrivateFolder = QStringLiteral("*");
    items.push_back(std::move(item));
    return true;
}
