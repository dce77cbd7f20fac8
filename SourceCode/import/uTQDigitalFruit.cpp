// The deliverable of one import: kinds, gathering of the media and the data-check driver.
#include "uTQDigitalFruit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "uTQImportCommon.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"
#include "uTQManageVersions.h"
#include "uTQMediumAccount.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"
#include "uTQValidateReference.h"
#include "uTQXml.h"
#include "uTQXmlDiagnosis.h"

namespace {

QString withTrailingSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A progress handler that passes a percentage and text on to the prompts, when there are any,
// placing it within [from, from + span] of the step's bar.
auto progressTo(IImportPromptsPtr prompts, double from = 0.0, double span = 1.0)
{
    return [prompts, from, span](auto *, int percent, const QString &text) {
        if (prompts)
            prompts->Progress(PartPercent(from, span, percent), text);
    };
}

// The prompts of one part of a step (an entry, a file, a medium): the part's 0 to 100 % fills its
// share of the step's bar, so that a step made of several parts fills the bar once and only
// goes forward.
class TPartPrompts : public IImportPrompts {
public:
    TPartPrompts(IImportPromptsPtr whole, double from, double span) : m_whole(std::move(whole)), m_from(from), m_span(span) {}
    QString PromptMedium(int mediumNo, const QString &currentPath) override
    {
        return m_whole->PromptMedium(mediumNo, currentPath);
    }
    QString PromptMediumPath(int mediumNo, const QString &path) override
    {
        return m_whole->PromptMediumPath(mediumNo, path);
    }
    void Progress(int percent, const QString &text) override { m_whole->Progress(PartPercent(m_from, m_span, percent), text); }
    void StepProgress(int percent, const QString &text) override
    {
        m_whole->StepProgress(PartPercent(m_from, m_span, percent), text);
    }
    void ShowError(const QString &message) override { m_whole->ShowError(message); }

private:
    IImportPromptsPtr m_whole;
    double m_from;
    double m_span;
};

// Element paths of `node`'s tree that name delivered files (their names end "ファイル名"; a
// "…日本語名" or other descriptive field never does): for each, whether any delivered value can
// be a file's name. The rule made for them passes the values that cannot.
void collectFileElements(const TDomNode &node, QStringList path, QMap<QStringList, bool> &elements)
{
    path << node.NodeName();
    const QList<TDomNode> children = node.ChildElements();
    if (!children.isEmpty()) {
        for (const TDomNode &child : children)
            collectFileElements(child, path, elements);
        return;
    }
    if (!node.NodeName().endsWith(QString::fromUtf8("ファイル名")))
        return;
    const QString value = node.Text().trimmed();
    if (value.isEmpty())
        return;
    const auto found = elements.constFind(path);
    const bool fileName = CanNameDeliveredFile(value);
    elements.insert(path, found == elements.constEnd() ? fileName : found.value() || fileName);
}

} // namespace

QStringList DrawingFoldersOf(const TDigitalFruitManageItemList &items)
{
    QStringList folders;
    const auto add = [&folders](const QString &folder) {
        if (!folder.isEmpty() && !folders.contains(folder, Qt::CaseInsensitive))
            folders << folder;
    };
    for (const auto &item : items)
        if (dynamic_cast<const TDigitalFruitManageItemCad *>(item.get()) && item->Present)
            add(item->PrivateFolder);
    for (const auto &item : items)
        if (dynamic_cast<const TDigitalFruitManageItemCad *>(item.get()))
            add(item->PrivateFolder);
    // Folder entries of drawing contents (2xx: 発注図 in DRAWINGS beside 完成図 in DRAWINGF).
    for (const auto &item : items)
        if (item->ManageId == 1000 && item->ContentsId.size() == 3 && item->ContentsId.startsWith(QLatin1Char('2')))
            add(item->PrivateFolder);
    return folders;
}

QString WritePresenceRules(const QString &xmlPath, const QString &folder, const QString &manageName, const QString &target,
                           const QStringList &drawingFolders)
{
    TCustomXmlDocument rules;
    try {
        TCustomXmlDocument doc;
        doc.LoadFromFile(xmlPath);
        QMap<QStringList, bool> elements;
        if (!doc.DocumentElement().IsNull())
            collectFileElements(doc.DocumentElement(), {}, elements);
        // Looked for in a folder or any folder below it; only the values that can name a file are.
        const auto whereIn = [](const QString &inFolder) {
            QString where = QStringLiteral("0");
            for (const QString &part : QString(inFolder).remove(QLatin1Char('*')).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
                where += QLatin1Char('|') + part;
            return where + QStringLiteral("|*||\\||n");
        };
        const QString where = whereIn(folder);
        // A drawing an index names (打合せ簿 関連資料/図面ファイル名) is delivered with the
        // kind's drawings, not in the index's own folder.
        QStringList drawingPlaces;
        for (const QString &drawingFolder : drawingFolders)
            drawingPlaces << whereIn(drawingFolder);
        const QString drawingWhere = drawingPlaces.isEmpty() ? where : drawingPlaces.join(QStringLiteral("|||"));

        rules.LoadFromXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><checkschema/>"));
        TDomNode info = rules.DocumentElement().AddElement(QStringLiteral("info"));
        info.SetAttribute(QStringLiteral("f"), QString());
        info.SetAttribute(QStringLiteral("m"), manageName);
        info.SetAttribute(QStringLiteral("y"), QString());
        info.SetAttribute(QStringLiteral("c"), QFileInfo(xmlPath).fileName());
        int checked = 0;
        for (auto it = elements.constBegin(); it != elements.constEnd(); ++it) {
            if (!it.value())
                continue;
            // The rule entries along the path, shared with the paths before it.
            TDomNode at = rules.DocumentElement();
            for (const QString &name : it.key()) {
                TDomNode next;
                for (const TDomNode &e : at.ChildElements(QStringLiteral("e")))
                    if (e.GetAttribute(QStringLiteral("n")) == name)
                        next = e;
                if (next.IsNull()) {
                    next = at.AddElement(QStringLiteral("e"));
                    next.SetAttribute(QStringLiteral("n"), name);
                }
                at = next;
            }
            at.SetAttribute(QStringLiteral("b"), it.key().constLast() == QString::fromUtf8(kDrawingFileElement) ? drawingWhere : where);
            ++checked;
        }
        if (checked == 0)
            return {};
    } catch (const std::exception &) {
        return {};
    }
    // Rules that cannot be written would leave the entry's files unchecked unseen: the failure
    // (the file and the reason) ends the check.
    SaveXmlPretty(rules, target);
    return target;
}

std::optional<TCheckFinding> UncheckedFinding(const TXmlFileFacts &facts, const QString &xmlPath,
                                              const QString &rulePath)
{
    const auto text = [](const char *t) { return QString::fromUtf8(t); };
    TCheckFinding finding;
    finding.CheckName = text("検査実施確認");
    const QString fileName = QFileInfo(xmlPath).fileName();
    if (!facts.Read) {
        finding.Name = fileName;
        finding.Value = fileName;
        finding.Message = text("XMLファイルを読み込めないため検査できませんでした。");
        finding.Factor = facts.Problem;
        finding.Repair = text("XMLファイルを正しい形式で作成し直してください。");
        return finding;
    }
    finding.Name = facts.RootName;
    if (rulePath.isEmpty()) {
        finding.Value = fileName;
        finding.Message = text("検査の規則ファイルが無いため検査できませんでした。");
        finding.Repair = text("取込み対象情報ファイル（IPXMLLST.XML）で、") + fileName
                         + text("を検査する規則ファイル（datachecks/checkfile）を指定してください。");
        return finding;
    }
    const TXmlFileFacts rules = ReadXmlFileFacts(rulePath);
    if (rules.Read)
        return std::nullopt;
    const QString ruleName = QFileInfo(rulePath).fileName();
    finding.Value = ruleName;
    finding.Message = text("検査の規則ファイルを読み込めないため検査できませんでした。");
    finding.Factor = ruleName + text("：") + rules.Problem;
    finding.Repair = text("CONFIGフォルダの規則ファイル（") + ruleName + text("）を確かめてください。");
    return finding;
}

// --- TDigitalFruit -----------------------------------------------------------------------------

TDigitalFruit::TDigitalFruit() = default;
TDigitalFruit::~TDigitalFruit()
{
    try {
        FinishCheckResults();
    } catch (const std::exception &) {
        // The run ends anyway; its failure was or is reported by the step that waited.
    }
    if (m_checkTail.valid())
        m_checkTail.wait();
}

void TDigitalFruit::FinishCheckResults()
{
    if (m_checkWritten.valid()) {
        try {
            m_checkWritten.get();
        } catch (...) {
            m_checkTailError = std::current_exception();
        }
    }
    // A failure stays: every later wait reports it, as the check step itself would have.
    if (m_checkTailError)
        std::rethrow_exception(m_checkTailError);
}

void TDigitalFruit::SetCopyFiles(bool on)
{
    m_copyFiles = on;
    if (m_virtualMedia)
        m_virtualMedia->CopyFiles = on;
}

void TDigitalFruit::SetAbsolutePath(bool on)
{
    m_absolutePaths = on;
}

void TDigitalFruit::SetRelativePath(bool on)
{
    m_relativePaths = on;
    if (m_virtualMedia)
        m_virtualMedia->RelativePaths = on;
}

void TDigitalFruit::SetVirtualMedia(TVirtualMediaDataSaucePtr media)
{
    m_virtualMedia = std::move(media);
    if (m_virtualMedia) {
        m_virtualMedia->CopyFiles = m_copyFiles;
        m_virtualMedia->RelativePaths = m_relativePaths;
    }
    for (const auto &importer : m_importers)
        importer->VirtualMedia = m_virtualMedia;
}

void TDigitalFruit::SetFolders(const QString &configFolder, const QString &siteFolder, const QString &workFolder)
{
    m_configFolder = configFolder;
    m_siteFolder = siteFolder;
    m_workFolder = workFolder;
}

bool TDigitalFruit::DataCheckConfigExists() const
{
    if (m_dataCheckConfig.isEmpty())
        return false;
    return QFileInfo(ConfigFilePath(m_configFolder, m_dataCheckConfig)).isFile();
}

TDigitalFruitManageItem *TDigitalFruit::CurrentImporter() const
{
    return Importer(m_position);
}

TDigitalFruitManageItem *TDigitalFruit::Importer(int index) const
{
    if (index < 0 || index >= ImporterCount())
        return nullptr;
    return m_importers[static_cast<size_t>(index)].get();
}

bool TDigitalFruit::Next()
{
    if (m_position + 1 >= ImporterCount())
        return false;
    ++m_position;
    return true;
}

void TDigitalFruit::ReportProgress(int percent, const QString &text) const
{
    if (m_prompts)
        m_prompts->Progress(percent, text);
}

void TDigitalFruit::GiveImportersPrompts()
{
    for (const auto &importer : m_importers)
        importer->Prompts = m_prompts;
}

bool TDigitalFruit::RecognisesMedium(int mediumNo)
{
    return GetMediumNumber() == mediumNo;
}

void TDigitalFruit::BringMedium(int mediumNo)
{
    // An empty answer cancels; any other answer becomes the medium path.
    bool asked = false;
    auto take = [this, &asked](const QString &answer) {
        asked = true;
        if (answer.trimmed().isEmpty())
            throw TImportCancel();
        m_mediumPath = GetFullPath(answer);
    };

    if (!RecognisesMedium(mediumNo) && m_prompts)
        take(m_prompts->PromptMedium(mediumNo, m_mediumPath));
    for (int round = 0; round < 4 && m_prompts && !RecognisesMedium(mediumNo); ++round)
        take(m_prompts->PromptMediumPath(mediumNo, m_mediumPath));
    // A medium still not recognised is read as it stands, but only from an existing folder.
    if (!RecognisesMedium(mediumNo) && (m_mediumPath.isEmpty() || !QFileInfo(m_mediumPath).isDir()))
        throw FolderMissingError(m_mediumPath);
    // A later medium given as the data location or a site's folder would take in the site itself.
    const QString overlap = TMediumFolder(m_mediumPath).SiteOverlapMessage(m_siteFolder);
    if (!overlap.isEmpty())
        throw TQError(overlap);
    // The first medium, unless it was asked for again, is the one whose index chose the kind,
    // unchanged since; any other is taken as it is now.
    if (mediumNo == 1 && !asked && m_mediumSnapshot.IsSet() && m_mediumSnapshot.Root() == QDir::cleanPath(m_mediumPath))
        m_mediumSnapshot.Require();
    else
        m_mediumSnapshot = TMediumSnapshot::Take(m_mediumPath, m_chosenBy);
    m_snapshotMediumNo = mediumNo;
}

void TDigitalFruit::requireMediumAsTaken() const
{
    if (m_mediumSnapshot.IsSet())
        m_mediumSnapshot.Require(m_virtualMedia ? m_virtualMedia->WalkedFiles(m_snapshotMediumNo)
                                                : std::vector<std::pair<QString, TWalkedFile>>());
}

bool TDigitalFruit::GatherMedia()
{
    GiveImportersPrompts();
    m_mediaCount = std::max(1, m_mediaCount);
    m_readAhead = std::make_shared<TXmlReadAhead>();
    m_leftOut = std::make_shared<TMediumLeftOut>();
    m_checkListStarted = false;
    for (const auto &importer : m_importers) {
        importer->ReadAhead = m_readAhead;
        importer->LeftOut = m_leftOut;
    }
    for (int n = 1; n <= m_mediaCount; ++n) {
        First();
        // The copies from the medium in hand are done before it is swapped, and it was read
        // whole: still the medium that was walked.
        if (n >= 2 && m_virtualMedia)
            m_virtualMedia->FinishCopies();
        if (n >= 2)
            requireMediumAsTaken();
        BringMedium(n);
        m_currentMediumNo = n;
        const bool upperCase = MediumShowsLowerCase();
        m_leftOut->SetMedium(n, m_mediumPath);
        // Every entry of the kind walks the medium, present or not: the progress names an entry
        // only when its files are on the medium (another walks as the medium), and its count
        // runs on over the entries of the step. Every entry is counted before the first walks,
        // so that the bar, the count and the megabytes cover the whole medium and only go
        // forward; over several media each medium fills its own part of the bar.
        const double barSpan = 1.0 / m_mediaCount;
        const double barFrom = barSpan * (n - 1);
        qint64 stepEntries = 0;
        qint64 stepBytes = 0;
        for (const auto &owned : m_importers) {
            TDigitalFruitManageItem *importer = owned.get();
            importer->MediumRoot = m_mediumPath;
            importer->MediumNo = n;
            importer->LastMedium = n == m_mediaCount;
            importer->UpperCaseNames = upperCase;
            importer->ProgressName = importer->FilesOnMedium()
                                         ? importer->ManageName
                                         : QStringLiteral("%1 枚目のメディア").arg(n);
            importer->ProgressBarFrom = barFrom;
            importer->ProgressBarSpan = barSpan;
            importer->ProgressDoneBase = stepEntries;
            importer->ProgressTotalBase = stepEntries;
            importer->ProgressStepEntries = 0;
            if (m_prompts) {
                importer->CountEntries();
                stepEntries += importer->WalkedEntries();
                stepBytes += importer->CountedBytes();
            }
        }
        qint64 walked = 0;
        qint64 walkedBytes = 0;
        for (const auto &owned : m_importers) {
            TDigitalFruitManageItem *importer = owned.get();
            importer->ProgressDoneBase = walked;
            importer->ProgressTotalBase = walked;
            importer->ProgressStepEntries = stepEntries;
            importer->ProgressStepBytes = stepBytes;
            importer->ProgressDoneBytesBase = walkedBytes;
            importer->ReportEntryStart();
            if (dynamic_cast<TDigitalFruitManageItemCad *>(importer)) {
                importer->CadChecker = m_cadChecker;
                try {
                    importer->GatherFiles();
                } catch (...) {
                    importer->CadChecker.reset();
                    throw;
                }
                importer->CadChecker.reset();
            } else if (dynamic_cast<TDigitalFruitManageItemNormal *>(importer)
                       || dynamic_cast<TDigitalFruitManageItemDirectory *>(importer)) {
                importer->GatherFiles();
            } else {
                throw TQError(kMsgUnsupportedObject);
            }
            walked += importer->WalkedEntries();
            walkedBytes += importer->CountedBytes();
        }
        // Every file of the medium is taken in or named as left out while the medium is here.
        if (m_virtualMedia)
            RecordFilesNotTakenIn(*m_virtualMedia, n, m_mediumPath, upperCase, *m_leftOut);
    }
    // Each manage XML is taken in once, by the entry of the version it declares (with a finding
    // when that version's DTD is on no medium), or stops the import naming it: an entry never
    // drops out unseen, and no XML is taken in twice by the entries of two versions.
    TakeInOneEntryPerManageXml(m_importers);
    return true;
}

namespace {

// A verification file that could not be written ends the import with the reason. A check that
// read no document has no file to write: its false result is no failure.
void requireResultSaved(bool saved, const ICheckUnitDomain &unit)
{
    if (saved)
        return;
    const QString reason = unit.GetLastSaveError();
    if (!reason.isEmpty())
        throw TQError(reason);
}

void requireCheckListSaved(bool saved, const QString &path)
{
    if (!saved)
        throw TQError(QString::fromUtf8("XMLファイルを保存できません。[") + path + QStringLiteral("]"));
}

} // namespace

void TDigitalFruit::startLeftOutList()
{
    // Without a data check the check list names only what the import left out.
    if (m_leftOutList || m_checkListStarted || !m_leftOut || m_siteFolder.isEmpty() || m_leftOut->Entries().empty())
        return;
    const TCheckUnitFactory factory = m_checkUnitFactory ? m_checkUnitFactory : DefaultCheckUnitFactory();
    const ICheckUnitDomainPtr unit = factory();
    if (!unit)
        return;
    const QString checkList = withTrailingSlash(m_siteFolder) + QStringLiteral("KORVELCHKLIST.XML");
    // A folder added to a site keeps the site's check list: its entries follow the list's own.
    if (QFileInfo(checkList).isFile())
        unit->ContinueCheckList(checkList);
    else
        unit->CreateCheckList(m_workInfo.WorkName, m_workInfo.WorkNameElement, m_workInfo.WorkCodeElement,
                              m_workInfo.WorkCode);
    m_leftOutList = unit;
}

void TDigitalFruit::listLeftOutUnchecked()
{
    startLeftOutList();
    const ICheckUnitDomainPtr unit = std::exchange(m_leftOutList, nullptr);
    if (!unit)
        return;
    for (const TLeftOutListing &listing : LeftOutListings(*m_leftOut))
        unit->ListEntry(listing.displayName, {listing.finding});
    const QString checkList = withTrailingSlash(m_siteFolder) + QStringLiteral("KORVELCHKLIST.XML");
    requireCheckListSaved(unit->SaveCheckList(checkList), checkList);
    unit->FreeCheckList();
    m_checkListStarted = true;
}

bool TDigitalFruit::DataCheck(bool runRules)
{
    FinishCheckResults();
    const TCheckUnitFactory factory = m_checkUnitFactory ? m_checkUnitFactory : DefaultCheckUnitFactory();
    m_checkUnit = factory();
    if (!m_checkUnit)
        return false;
    m_checkListStarted = true;
    // The run exists only while the check runs.
    struct TRelease {
        ICheckUnitDomainPtr &unit;
        ~TRelease() { unit.reset(); }
    } release{m_checkUnit};
    ICheckUnitDomain &unit = *m_checkUnit;

    // The gathered index files do not change any more: their conversion for the mapping step
    // runs beside the check.
    for (const auto &importer : m_importers)
        if (importer->Present)
            importer->StartReadXml();

    unit.SetVirtualMedia(m_virtualMedia);
    unit.SetReadAhead(m_readAhead);
    unit.SetRuleFile(ConfigFilePath(m_configFolder, m_dataCheckConfig));
    unit.SetWorkFolder(withTrailingSlash(m_workFolder));
    // Each checked file fills its share of the step's bar.
    auto fileShare = std::make_shared<std::pair<double, double>>(0.0, 1.0);
    unit.SetOnProgress([prompts = m_prompts, fileShare](auto *, int percent, const QString &text) {
        if (prompts)
            prompts->Progress(PartPercent(fileShare->first, fileShare->second, percent), text);
    });
    unit.LoadSchema();
    GiveImportersPrompts();
    unit.CreateCheckList(m_workInfo.WorkName, m_workInfo.WorkNameElement, m_workInfo.WorkCodeElement,
                         m_workInfo.WorkCode);

    // The files in check order.
    std::vector<std::pair<TDigitalFruitManageItem *, TChkFile *>> files;
    for (const auto &importer : m_importers)
        if (importer->Present)
            for (TChkFile &file : importer->CheckFiles.Files())
                files.emplace_back(importer.get(), &file);

    // A checked file's result is written when the next file's turn comes; the last one's is
    // written with the check list while the import goes on (FinishCheckResults waits).
    struct TPendingResult {
        QString verification; // "" when no file was checked
        QString rule;         // a rule file written for this check only, removed after it
    } pending;
    auto dropRule = [](const TPendingResult &result) {
        if (!result.rule.isEmpty())
            QFile::remove(result.rule);
    };
    for (size_t k = 0; k < files.size(); ++k) {
        TDigitalFruitManageItem *importer = files[k].first;
        TChkFile &file = *files[k].second;
        *fileShare = {double(k) / double(files.size()), 1.0 / double(files.size())};
        // The previous result first: the next file's rule file may take the same name.
        if (!pending.verification.isEmpty()) {
            const bool saved = unit.SaveResult(pending.verification);
            dropRule(std::exchange(pending, {}));
            requireResultSaved(saved, unit);
        }
        const QFileInfo info(file.FilePath);
        QString rule = file.RuleFile;
        if (rule.isEmpty() && file.PresenceRules) {
            // The files an index lists lie in its own folder (an index of a search folder) or below.
            const QString own = QString(file.RelativeFolder).remove(QLatin1Char('\\'), Qt::CaseSensitive).isEmpty()
                                    ? importer->PrivateFolder
                                    : file.RelativeFolder;
            rule = WritePresenceRules(file.FilePath, own, importer->ManageName,
                                      QDir(m_workFolder).filePath(QStringLiteral("KORVELRULE_") + info.fileName()),
                                      DrawingFoldersOf(m_importers));
            // An index that names no file has nothing to check; one that cannot be read is
            // listed as not checked.
            if (rule.isEmpty() && ReadXmlFileFacts(file.FilePath).Read)
                continue;
        }
        file.VerificationPath = withTrailingSlash(info.absolutePath()) + QStringLiteral("KORVELCHK_") + info.fileName();
        const bool prepared = unit.CheckFile(file.FilePath, rule, m_drawInfoPath, file.RelativeFolder + info.fileName());
        if (runRules)
            unit.RunCheck();
        // A file the import takes in but the check cannot read, or has no rules for, is never
        // left out of the check list unseen.
        bool read = true;
        if (!prepared) {
            const TXmlFileFacts facts = ReadXmlFileFacts(file.FilePath);
            read = facts.Read;
            if (const std::optional<TCheckFinding> unchecked = UncheckedFinding(facts, file.FilePath, rule))
                unit.AddFinding(*unchecked);
        }
        for (const TCheckFinding &finding : file.Findings)
            unit.AddFinding(finding);
        if (!read) {
            // No verification file can be written of it: the check list alone names it.
            file.VerificationPath.clear();
            dropRule({QString(), rule != file.RuleFile ? rule : QString()});
            continue;
        }
        pending = {file.VerificationPath, rule != file.RuleFile ? rule : QString()};
    }
    // The entries of the media that the import leaves out are named in the check list, each with
    // the reason, after the files it checked.
    const QList<TLeftOutListing> leftOut = m_leftOut ? LeftOutListings(*m_leftOut) : QList<TLeftOutListing>();
    if (!leftOut.isEmpty() && !pending.verification.isEmpty()) {
        const bool saved = unit.SaveResult(pending.verification);
        dropRule(std::exchange(pending, {}));
        requireResultSaved(saved, unit);
    }
    for (const TLeftOutListing &listing : leftOut)
        unit.ListEntry(listing.displayName, {listing.finding});
    unit.SetOnProgress({});
    unit.SetReadAhead(nullptr);
    dropReadAhead();
    const QString checkList = withTrailingSlash(m_siteFolder) + QStringLiteral("KORVELCHKLIST.XML");
    // The run (and all it holds) goes with the writing thread. Waiting for the files ends when
    // they are written; the run is freed after that.
    if (m_checkTail.valid())
        m_checkTail.wait();
    std::promise<void> written;
    m_checkWritten = written.get_future();
    m_checkTail = std::async(std::launch::async,
                             [run = m_checkUnit, pending, checkList, dropRule, written = std::move(written)]() mutable {
        try {
            bool saved = true;
            if (pending.verification.isEmpty())
                requireCheckListSaved(run->SaveCheckList(checkList), checkList);
            else
                saved = run->SaveLastResult(pending.verification, checkList);
            dropRule(pending);
            requireResultSaved(saved, *run);
            run->FreeCheckList();
            written.set_value();
        } catch (...) {
            dropRule(pending);
            written.set_exception(std::current_exception());
        }
        run.reset();
    });
    return true;
}

namespace {

bool isNormalOrCad(TDigitalFruitManageItem *importer)
{
    return dynamic_cast<TDigitalFruitManageItemNormal *>(importer) || dynamic_cast<TDigitalFruitManageItemCad *>(importer);
}

bool isDirectory(TDigitalFruitManageItem *importer)
{
    return dynamic_cast<TDigitalFruitManageItemDirectory *>(importer) != nullptr;
}

// Only the normal, CAD and folder importers are run.
void requireSupported(TDigitalFruitManageItem *importer)
{
    if (!isNormalOrCad(importer) && !isDirectory(importer))
        throw TQError(kMsgUnsupportedObject);
}

} // namespace

void TDigitalFruit::ForEachPresent(int mediumNo, const std::function<void(TDigitalFruitManageItem &)> &step,
                                   double from, double span)
{
    int present = 0;
    for (const auto &owned : m_importers)
        present += owned->Present ? 1 : 0;
    // Each entry fills its share of [from, from + span] of the step's bar.
    int k = 0;
    for (const auto &owned : m_importers) {
        TDigitalFruitManageItem *importer = owned.get();
        if (!importer->Present)
            continue;
        const double share = span / std::max(1, present);
        const double start = from + share * k++;
        ReportProgress(PartPercent(start, 0.0, 0), importer->ManageName);
        importer->MediumNo = mediumNo;
        if (m_prompts)
            importer->Prompts = std::make_shared<TPartPrompts>(m_prompts, start, share);
        try {
            step(*importer);
        } catch (...) {
            importer->Prompts = m_prompts;
            throw;
        }
        importer->Prompts = m_prompts;
    }
}

TDigitalFruitManageFactory TDigitalFruit::NewFactory(const QString &folder) const
{
    TDigitalFruitManageFactory factory;
    factory.Folder = folder;
    factory.VirtualMedia = m_virtualMedia;
    factory.SiteDocument = m_siteDocument;
    factory.CadWorkTypePath = m_drawInfoPath;
    factory.ConfigFolder = m_configFolder;
    return factory;
}

void TDigitalFruit::ReportStepProgress(int percent, const QString &text) const
{
    if (m_prompts)
        m_prompts->StepProgress(percent, text);
}

void TDigitalFruit::dropReadAhead()
{
    m_readAhead.reset();
    for (const auto &importer : m_importers)
        importer->ReadAhead.reset();
}

bool TDigitalFruit::Analyze()
{
    dropReadAhead();
    GiveImportersPrompts();
    // The reading fills the first half of the step's bar, the linking per medium the second.
    ForEachPresent(m_currentMediumNo, [](TDigitalFruitManageItem &importer) {
        requireSupported(&importer);
        importer.ReadXml();
    }, 0.0, 0.5);
    // A file is linked to the first medium on which its place is found. The media list does not
    // change while the files are located: every entry looks its folders up through one index.
    const auto exact = std::make_shared<TMediaEntryIndex>(TMediaEntryIndex::Exact);
    const auto folded = std::make_shared<TMediaEntryIndex>(TMediaEntryIndex::IgnoreCase);
    struct TShare {
        const TDigitalFruitManageItemList &importers;
        ~TShare()
        {
            for (const auto &importer : importers) {
                importer->SharedExactIndex.reset();
                importer->SharedFoldedIndex.reset();
            }
        }
    } share{m_importers};
    for (const auto &importer : m_importers) {
        importer->SharedExactIndex = exact;
        importer->SharedFoldedIndex = folded;
    }
    for (int n = 1; n <= m_mediaCount; ++n) {
        m_currentMediumNo = n;
        ForEachPresent(n, [](TDigitalFruitManageItem &importer) {
            requireSupported(&importer);
            if (isNormalOrCad(&importer))
                importer.LocateFiles();
        }, 0.5 + 0.5 * (n - 1) / m_mediaCount, 0.5 / m_mediaCount);
    }
    return true;
}

bool TDigitalFruit::CreateSiteData()
{
    GiveImportersPrompts();
    ReportStepProgress(33, QString::fromUtf8("システムにXMLデータを取込み中"));
    ForEachPresent(m_currentMediumNo, [](TDigitalFruitManageItem &importer) {
        requireSupported(&importer);
        importer.TakeIntoSite();
    }, 0.33, 0.33);

    ReportStepProgress(66, QString::fromUtf8("階層情報の作成中"));
    if (!m_siteDocument)
        throw TQError(QString::fromUtf8(kMsgSiteLoadFailed));
    TLfDataSauce hierarchy(*m_siteDocument);
    hierarchy.OnProgress = progressTo(m_prompts, 0.66, 0.34);
    try {
        hierarchy.BuildHierarchy(true);
    } catch (const std::exception &e) {
        throw TQError(QString::fromUtf8("階層情報の作成に失敗しました。") + QStringLiteral("\r\n") + QString::fromUtf8(e.what()));
    }

    ReportStepProgress(100, QString::fromUtf8("データの保存中"));
    listLeftOutUnchecked();
    SaveSiteData();
    // The data check's files were written meanwhile; the import is done once they are.
    FinishCheckResults();
    return true;
}

void TDigitalFruit::SaveSiteData()
{
    if (!m_siteDocument)
        throw TQError(QString::fromUtf8(kMsgSiteLoadFailed));
    // Every copy is made before a document names it; a failed one ends the import here.
    if (m_virtualMedia)
        m_virtualMedia->FinishCopies();
    // The medium in hand was read whole: its walk, copies and accounting saw the medium that was
    // taken, not one that changed or went away meanwhile (an empty mount point reads as a medium
    // without files).
    requireMediumAsTaken();
    // ... and is on the disk before SITE.XML names it: after a power cut a site never lists a
    // photo whose copy is empty. One sync of the site's file system costs less than one per copy.
    if (m_virtualMedia && m_virtualMedia->AnyCopyMade())
        SyncFileSystemOf(m_siteFolder, QString::fromUtf8("コピーしたファイルをディスクに書き込めません。"));
    const QString siteXml = QDir(m_siteFolder).filePath(QStringLiteral("SITE.XML"));
    if (IsDirectory()) {
        // A folder is added to an existing site: its SITE.XML is written last, so that a failure
        // leaves it as it was (and the media list written before it is removed).
        const QString mediaList = saveMediaList();
        try {
            SaveXmlPretty(*m_siteDocument, siteXml);
        } catch (...) {
            if (!mediaList.isEmpty())
                QFile::remove(mediaList);
            throw;
        }
        // The site with the added folder is on the disk when the import reports it: the new
        // SITE.XML and the media list replaced and added in the site folder. (A new site is
        // synced when its creation lock goes.)
        SyncFileSystemOf(m_siteFolder, QString::fromUtf8("取り込んだデータをディスクに書き込めません。"));
        return;
    }
    // A new site: the site document and the media list are two documents, written at the same
    // time (a failure removes the whole site).
    auto site = std::async(std::launch::async, [this, siteXml] { SaveXmlPretty(*m_siteDocument, siteXml); });
    struct TWait { // the site's writing ends before this function does, whatever happens
        std::future<void> &site;
        ~TWait()
        {
            if (site.valid())
                site.wait();
        }
    } wait{site};
    std::exception_ptr mediaFailure;
    try {
        saveMediaList();
    } catch (...) {
        mediaFailure = std::current_exception();
    }
    site.get(); // a failure of the site document is the one reported, as when it came first
    if (mediaFailure)
        std::rethrow_exception(mediaFailure);
}

QString TDigitalFruit::saveMediaList()
{
    if (!m_virtualMedia)
        return {};
    m_virtualMedia->FinishCopies(); // the media list is saved with its final copy marks
    // A deliverable without any file still gets its (empty) media list.
    if (!m_virtualMedia->Active())
        m_virtualMedia->LoadFromXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"shift_jis\"?><virtualmedia></virtualmedia>"));
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString path = QDir(m_siteFolder).filePath(MediaListFileName(now));
    SaveXmlPretty(*m_virtualMedia, path);
    return path;
}

// --- TDigitalFruitXml ----------------------------------------------------------------------------

TDigitalFruitXml::TDigitalFruitXml(std::shared_ptr<TImportXmlListDataSauce> importList)
    : m_importList(std::move(importList))
{
}

TDigitalFruitXml::~TDigitalFruitXml() = default;

bool TDigitalFruitXml::SelectIndexFile(const QString &folder)
{
    m_mediumPath = folder;
    m_indexFilePath.clear();
    m_indexFileName.clear();
    if (!m_importList)
        return false;
    const TMediumFolder medium(folder);
    m_importList->First();
    while (m_importList->Next()) {
        TImportXmlListFruit *kind = m_importList->Current();
        if (!kind)
            continue;
        kind->Reset();
        while (kind->ReadCheckFiles()) {
            // A kind matches only when its index XML is there, and its DTD when one is named.
            const QString xml = medium.ResolveFile(kind->XmlName);
            if (xml.isEmpty())
                continue;
            if (!kind->DtdName.isEmpty() && medium.ResolveFile(kind->DtdName).isEmpty())
                continue;
            m_indexFilePath = xml;
            m_indexFileName = kind->XmlName;
            // The medium as the kind was chosen: a later look must find the same index files.
            m_chosenBy = QStringList{kind->XmlName, kind->DtdName};
            m_mediumSnapshot = TMediumSnapshot::Take(folder, m_chosenBy);
            m_snapshotMediumNo = 1;
            SetUpFromKind(kind, folder);
            return true;
        }
    }
    return false;
}

void TDigitalFruitXml::SetUpFromKind(TImportXmlListFruit *kind, const QString &folder)
{
    // The media count first: an index that does not give it ends the import before anything is
    // written into the site. A count of none or fewer still has the medium in hand to import.
    m_mediumNumberXPath = kind->MediaCountXPath;
    m_mediaCountXPath = kind->MediaMaxCountXPath;
    m_mediaCount = std::max(1, ReadMediaCount());

    // The kind's CAD work-type file becomes the site's DRAWFINF.XML.
    const QString drawInfo = ConfigFilePath(m_configFolder, kind->CadDrawInfo);
    if (drawInfo.isEmpty() || !QFileInfo(drawInfo).isFile())
        throw TQError(QString::fromUtf8(kMsgCadDrawInfoMissing) + QStringLiteral("\n\r")
                      + (drawInfo.isEmpty() ? m_configFolder : drawInfo));
    const QString target = withTrailingSlash(m_siteFolder) + QStringLiteral("DRAWFINF.XML");
    QString reason;
    if (!CopyTemplateFile(drawInfo, target, false, &reason))
        throw TQError::CreateWithSource(QString::fromUtf8(kMsgCadDrawInfoCopyFailed),
                                        reason.isEmpty() ? target : target + "\r\n" + reason);
    m_drawInfoPath = target;
    m_cadStandard = StandardFromText(kind->CadCheckType);
    m_cadFilter = kind->CadCheckFileFilter;

    m_importers.clear();
    m_position = -1;
    TDigitalFruitManageFactory factory = NewFactory(folder);
    factory.Kind = kind;
    factory.CreateItems(m_importers);

    m_dataCheckConfig = kind->DataCheckConfig;
    // The kind list shows one entry per manage XML: the version the medium's XML would be taken in by.
    ListEntriesTakenIn(m_importers, folder, m_mediaCount);
}

int TDigitalFruitXml::ReadNumber(const QString &path, const QString &xpath, const char *what)
{
    // A kind that names no such element is delivered on one medium.
    if (xpath.isEmpty())
        return 1;
    const auto refuse = [&](const QString &reason) {
        return TQError(QString::fromUtf8(what) + QString::fromUtf8("を読み取れないため取り込めません。") + QStringLiteral("\r\n")
                       + QString::fromUtf8("ファイル：") + UserPath(path) + QStringLiteral("\r\n")
                       + QString::fromUtf8("要素：") + xpath + QStringLiteral("\r\n")
                       + QString::fromUtf8("理由：") + reason);
    };
    TCustomXmlDocument doc;
    try {
        doc.LoadFromFile(path);
    } catch (const std::exception &e) {
        const TXmlFileFacts facts = ReadXmlFileFacts(path);
        // The reason as the file's facts tell it: opened or read (with the system's reason), or
        // read but no XML.
        throw refuse(facts.Problem.isEmpty()
                         ? QString::fromUtf8("ファイルを読み込めません。") + WithoutFileUrls(QString::fromUtf8(e.what()))
                         : facts.Problem);
    }
    const ICustomNodeListPtr nodes = SelectNodes(doc, xpath);
    if (!nodes || nodes->GetCount() <= 0)
        throw refuse(QString::fromUtf8("要素が有りません。"));
    QString text;
    if (nodes->Next())
        text = nodes->GetText();
    if (text.trimmed().isEmpty())
        throw refuse(QString::fromUtf8("要素の値が空です。"));
    int value = 0;
    if (!ParseDecimalInt(text, value))
        throw refuse(QString::fromUtf8("要素の値「") + text + QString::fromUtf8("」が数値ではありません。"));
    return value;
}

int TDigitalFruitXml::ReadMediaCount()
{
    return ReadNumber(m_indexFilePath, m_mediaCountXPath, "メディア総枚数");
}

int TDigitalFruitXml::GetMediumNumber()
{
    if (m_indexFileName.isEmpty())
        return 1;
    return ReadNumber(TMediumFolder(m_mediumPath).ResolveFile(m_indexFileName), m_mediumNumberXPath, "メディア番号");
}

bool TDigitalFruitXml::RecognisesMedium(int mediumNo)
{
    if (m_indexFileName.isEmpty())
        return false;
    const TMediumFolder medium(m_mediumPath);
    if (medium.ResolveFile(m_indexFileName).isEmpty()) {
        // An index that is there but cannot be looked at is named, never taken for another medium.
        medium.RequireReadableFile(m_indexFileName);
        return false;
    }
    // An index that cannot tell its number is named, never taken for another medium.
    try {
        return GetMediumNumber() == mediumNo;
    } catch (const TQError &e) {
        throw TQError(QString::fromUtf8("%1 枚目のメディア（").arg(mediumNo) + UserPath(m_mediumPath)
                      + QString::fromUtf8("）：") + e.Message());
    }
}

bool TDigitalFruitXml::MediumShowsLowerCase()
{
    const QString found = TMediumFolder(m_mediumPath).ResolveFile(m_indexFileName);
    if (found.isEmpty())
        return false;
    const QString stored = QFileInfo(found).fileName();
    const QString lowered = m_indexFileName.toLower();
    return stored != m_indexFileName && stored == lowered && lowered != m_indexFileName;
}

// --- TDigitalFruitDirectory ----------------------------------------------------------------------

bool TDigitalFruitDirectory::SelectIndexFile(const QString &folder)
{
    m_mediumPath = folder;
    m_importers.clear();
    m_position = -1;

    // Every choice of folder starts a new, empty media list with the same settings.
    if (m_virtualMedia) {
        auto fresh = std::make_shared<TVirtualMediaDataSauce>();
        fresh->CopyFiles = m_virtualMedia->CopyFiles;
        fresh->RelativePaths = m_virtualMedia->RelativePaths;
        fresh->Locations = m_virtualMedia->Locations;
        fresh->SiteFolder = m_virtualMedia->SiteFolder;
        fresh->ProgramFolder = m_virtualMedia->ProgramFolder;
        fresh->WorkFolder = m_virtualMedia->WorkFolder;
        fresh->ConfigFolder = m_virtualMedia->ConfigFolder;
        m_virtualMedia = fresh;
    }

    // The folder as it is before its walk; a folder that is not there is named by the walk.
    m_chosenBy.clear();
    m_mediumSnapshot = QFileInfo(folder).isDir() ? TMediumSnapshot::Take(folder) : TMediumSnapshot();
    m_snapshotMediumNo = 1;
    NewFactory(folder).CreateFolderItems(m_importers);
    m_mediaCount = 1;
    // What the walk leaves out of the folder is named in the site's check list.
    m_leftOut = std::make_shared<TMediumLeftOut>();
    m_leftOut->SetMedium(1, folder);
    m_leftOutList.reset();
    m_checkListStarted = false;
    for (const auto &importer : m_importers)
        importer->LeftOut = m_leftOut;

    // The walk only records the folder: what is copied is decided when the person has chosen.
    GiveImportersPrompts();
    const bool copying = m_virtualMedia && m_virtualMedia->CopyFiles;
    if (m_virtualMedia)
        m_virtualMedia->CopyFiles = false;
    try {
        for (const auto &importer : m_importers)
            importer->GatherFiles();
    } catch (...) {
        if (m_virtualMedia)
            m_virtualMedia->CopyFiles = copying;
        throw;
    }
    if (m_virtualMedia)
        m_virtualMedia->CopyFiles = copying;
    return true;
}

bool TDigitalFruitDirectory::Analyze()
{
    GiveImportersPrompts();
    // A check list of the site that cannot be taken up stops the import before anything is copied.
    startLeftOutList();
    ForEachPresent(m_currentMediumNo, [](TDigitalFruitManageItem &importer) {
        importer.LocateFiles();
        importer.ReadXml();
    });
    return true;
}

bool TDigitalFruitDirectory::CreateSiteData()
{
    GiveImportersPrompts();
    ForEachPresent(m_currentMediumNo, [](TDigitalFruitManageItem &importer) { importer.TakeIntoSite(); });
    ReportStepProgress(100, QString::fromUtf8("データの保存中"));
    listLeftOutUnchecked();
    SaveSiteData();
    // The data check's files were written meanwhile; the import is done once they are.
    FinishCheckResults();
    return true;
}
