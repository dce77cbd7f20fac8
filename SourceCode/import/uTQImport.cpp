// The import domain: folders, copy modes, opening and recognising the deliverable, the steps.
#include "uTQImport.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include "uTQImportList.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"
#include "uTQXmlDiagnosis.h"

namespace {

// Raises FolderMissingError for an empty path as well as for one that names no directory; the
// setters below call it before assigning, so a refused folder leaves the previous one in place.
void requireFolder(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw FolderMissingError(folder);
}

// Decodes the byte string as UTF-8, which the Japanese message literals of this file need.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// At most this many XML files of a folder are named when none of them is an index file.
constexpr int kMaxFilesNamed = 5;

// Why no deliverable kind of the list was recognised in `folder` (`chosen` the file or folder
// the person gave): each file looked at, as the person knows it, with the reason it was not
// taken, one per line.
QString explainNoKind(TImportXmlListDataSauce &list, const QString &chosen, const QString &folder)
{
    // The index file names of every kind, with the DTDs its versions name.
    QStringList indexNames;
    // Keyed by the upper-cased index name so that kinds spelling one index file in different cases
    // share one entry; indexNames keeps the first spelling seen, and each DTD is added once,
    // compared ignoring case.
    QMap<QString, QStringList> dtds;
    list.First();
    while (list.Next()) {
        TImportXmlListFruit *kind = list.Current();
        if (!kind)
            continue;
        // Reset rewinds the kind so that ReadCheckFiles visits each of its versions, each giving
        // an index name and possibly a DTD name.
        kind->Reset();
        while (kind->ReadCheckFiles()) {
            const QString key = kind->XmlName.toUpper();
            if (!dtds.contains(key))
                indexNames << kind->XmlName;
            QStringList &names = dtds[key];
            if (!kind->DtdName.isEmpty() && !names.contains(kind->DtdName, Qt::CaseInsensitive))
                names << kind->DtdName;
        }
    }
    const QString comma = utf8("、");
    // Only index names that the medium resolves to a file (non-empty path) are explained.
    const TMediumFolder medium(folder);
    QStringList reasons;
    for (const QString &name : indexNames) {
        const QString xml = medium.ResolveFile(name);
        if (xml.isEmpty())
            continue;
        const TXmlFileFacts facts = ReadXmlFileFacts(xml);
        const QStringList known = dtds.value(name.toUpper());
        // An unreadable file gives its read problem; a DTD not among the versions' DTDs gives a
        // wrong-version reason; any other case reports the DTD files as absent, since the kind
        // still was not taken.
        if (!facts.Read)
            reasons << UserPath(xml) + utf8("：") + facts.Problem;
        else if (!facts.SystemName.isEmpty() && !known.contains(facts.SystemName, Qt::CaseInsensitive))
            reasons << UserPath(xml) + utf8("：DTD「") + facts.SystemName + utf8("」は取り込める版のDTD（")
                           + known.join(comma) + utf8("）ではありません。");
        else
            reasons << UserPath(xml) + utf8("：DTDファイル（") + known.join(comma) + utf8("）が有りません。");
    }
    // When any index file was found, its reasons alone are returned.
    if (!reasons.isEmpty())
        return reasons.join(QStringLiteral("\r\n"));

    // No index file: the XML files given tell what was chosen instead.
    QStringList looked;
    // The chosen XML file comes first, then root XML files of the folder, skipping the chosen one,
    // up to kMaxFilesNamed in all: with a.xml chosen and seven XML files in the root, a.xml and
    // four others are named.
    const QFileInfo given(chosen);
    if (given.isFile() && chosen.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        looked << given.absoluteFilePath();
    for (const TMediumEntry &entry : medium.ReadEntries(QString()))
        if (!entry.isDir && entry.name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
            && looked.size() < kMaxFilesNamed && QFileInfo(entry.nativePath) != given)
            looked << entry.nativePath;
    for (const QString &file : looked) {
        const TXmlFileFacts facts = ReadXmlFileFacts(file);
        if (!facts.Read)
            reasons << UserPath(file) + utf8("：") + facts.Problem;
        else
            reasons << UserPath(file) + utf8("：ルート要素 <") + facts.RootName
                           + utf8("> は取り込める管理ファイルのものではありません。");
    }
    // The last line always names the folder and the index files it lacks; lines are joined with
    // CRLF.
    reasons << UserPath(folder) + utf8("：管理ファイル（") + indexNames.join(comma) + utf8("）が有りません。");
    return reasons.join(QStringLiteral("\r\n"));
}

} // namespace

TImportDomain::TImportDomain() = default;
TImportDomain::~TImportDomain() = default;

void TImportDomain::SetConfigFolder(const QString &folder)
{
    requireFolder(folder);
    m_configFolder = folder;
}

void TImportDomain::SetSiteFolder(const QString &folder)
{
    requireFolder(folder);
    m_siteFolder = folder;
}

void TImportDomain::SetWorkFolder(const QString &folder)
{
    requireFolder(folder);
    m_workFolder = folder;
}

// Not validated, unlike the other folders; it also reaches a media list that already exists.
void TImportDomain::SetProgramFolder(const QString &folder)
{
    m_programFolder = folder;
    if (m_deliverable && m_deliverable->GetVirtualMedia())
        m_deliverable->GetVirtualMedia()->ProgramFolder = folder;
}

// This setter and the three after it store the value for a deliverable opened later and pass it on
// to one already open.
void TImportDomain::SetPrompts(IImportPromptsPtr prompts)
{
    m_prompts = std::move(prompts);
    if (m_deliverable)
        m_deliverable->SetPrompts(m_prompts);
}

void TImportDomain::SetCheckUnitFactory(TCheckUnitFactory factory)
{
    m_checkUnitFactory = std::move(factory);
    if (m_deliverable)
        m_deliverable->SetCheckUnitFactory(m_checkUnitFactory);
}

void TImportDomain::SetWorkInfo(const TImportWorkInfo &info)
{
    m_workInfo = info;
    if (m_deliverable)
        m_deliverable->SetWorkInfo(info);
}

void TImportDomain::SetClock(TImportClock clock)
{
    m_clock = std::move(clock);
    if (m_deliverable)
        m_deliverable->SetClock(m_clock);
}

// Kind 0 builds a deliverable from the import list, kind 1 a plain folder, and any other kind
// returns false. The deliverable is built only once, so later calls reuse it whatever kind they
// pass.
bool TImportDomain::OpenDeliverable(int kind)
{
    const QString sitePath = QDir(m_siteFolder).filePath(QStringLiteral("SITE.XML"));
    if (!m_deliverable) {
        std::shared_ptr<TDigitalFruit> fruit;
        if (kind == 0) {
            auto list = std::make_shared<TImportXmlListDataSauce>();
            list->ConfigFolder = m_configFolder;
            if (!list->Load())
                throw TQError(kMsgImportListLoadFailed);
            m_comment = list->Comment;
            m_indexFileFilter = list->IndexFileFilter;
            fruit = std::make_shared<TDigitalFruitXml>(list);
        } else if (kind == 1) {
            fruit = std::make_shared<TDigitalFruitDirectory>();
        } else {
            return false;
        }
        fruit->SetFolders(m_configFolder, m_siteFolder, m_workFolder);
        fruit->SetPrompts(m_prompts);
        fruit->SetCheckUnitFactory(m_checkUnitFactory);
        fruit->SetWorkInfo(m_workInfo);
        fruit->SetClock(m_clock);
        m_deliverable = fruit;
    }

    // The site document is attached before SITE.XML is loaded; a failed load raises TQError naming
    // the file.
    if (!m_deliverable->GetSiteDocument()) {
        auto site = std::make_shared<TSiteDataSauce>();
        m_deliverable->SetSiteDocument(site);
        if (!site->Load(sitePath))
            throw TQError::CreateWithSource(QString::fromUtf8(kMsgSiteLoadFailed), sitePath);
    }
    // An existing media list is kept, and the copy mode is not pushed again here.
    if (m_deliverable->GetVirtualMedia())
        return true;

    auto media = std::make_shared<TVirtualMediaDataSauce>();
    media->ConfigFolder = m_configFolder;
    media->WorkFolder = m_workFolder;
    media->SiteFolder = m_siteFolder;
    media->ProgramFolder = m_programFolder;
    media->Locations = CreateLocateDataSauce(m_deliverable->GetSiteDocument());
    media->CopyFiles = m_copyFiles;
    // Locations may be null, and then no group comment is set; the comment differs for a folder
    // and for a deliverable on media.
    if (media->Locations)
        media->Locations->SetGroupComment(QString::fromUtf8(m_deliverable->IsDirectory() ? "フォルダ情報" : "成果品"));
    m_deliverable->SetVirtualMedia(media);
    m_deliverable->SetCopyFiles(m_copyFiles);
    return true;
}

// A path to a file stands for its folder; for example, a chosen file at D:/x/INDEX_C.XML makes
// D:/x the folder. Raises FolderMissingError when the path is empty or the folder does not exist.
bool TImportDomain::SelectIndexFile(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = path.isEmpty() ? QString() : info.isFile() ? info.absolutePath() : path;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw FolderMissingError(path);
    if (!m_deliverable)
        throw TQError(kMsgNotImportTarget);
    // The walk must never take in the site it fills (nor copy a site's files onto themselves).
    const TMediumFolder chosen(GetFullPath(folder));
    const QString overlap = chosen.SiteOverlapMessage(m_siteFolder);
    if (!overlap.isEmpty())
        throw TQError(overlap);
    // A folder without any file would make a site of nothing.
    if (m_deliverable->IsDirectory() && !chosen.HoldsAnyFile())
        throw TQError::CreateWithSource(utf8("取り込むフォルダにファイルが有りません。"), UserPath(GetFullPath(folder)));
    bool matched = false;
    // TQError passes through unchanged; any other std::exception becomes a TQError carrying its
    // what() text.
    try {
        matched = m_deliverable->SelectIndexFile(GetFullPath(folder));
    } catch (const TQError &) {
        throw;
    } catch (const std::exception &e) {
        throw TQError(e.what());
    }
    // Without an import list (a folder deliverable) the refusal is bare; with one, explainNoKind
    // lists each file looked at and why it was not taken.
    if (!matched) {
        // The refusal names the files looked at and why none was taken.
        const auto *xml = dynamic_cast<const TDigitalFruitXml *>(m_deliverable.get());
        const std::shared_ptr<TImportXmlListDataSauce> list = xml ? xml->ImportList() : nullptr;
        if (!list)
            throw TQError(kMsgNotImportTarget);
        throw TQError::CreateWithSource(utf8(kMsgNotImportTarget), explainNoKind(*list, path, GetFullPath(folder)));
    }
    return true;
}

// The three copy modes exclude each other: turning one on clears the other two, while turning one
// off leaves the others alone, so all three may end up off.
void TImportDomain::SetCopyFiles(bool on)
{
    m_copyFiles = on;
    if (on) {
        m_absolutePaths = false;
        m_relativePaths = false;
    }
    PushCopyMode();
}

void TImportDomain::SetAbsolutePath(bool on)
{
    m_absolutePaths = on;
    if (on) {
        m_copyFiles = false;
        m_relativePaths = false;
    }
    PushCopyMode();
}

void TImportDomain::SetRelativePath(bool on)
{
    m_relativePaths = on;
    if (on) {
        m_copyFiles = false;
        m_absolutePaths = false;
    }
    PushCopyMode();
}

// Does nothing before a deliverable exists; OpenDeliverable then passes on only the copy-files
// mode.
void TImportDomain::PushCopyMode()
{
    if (!m_deliverable)
        return;
    m_deliverable->SetCopyFiles(m_copyFiles);
    m_deliverable->SetAbsolutePath(m_absolutePaths);
    m_deliverable->SetRelativePath(m_relativePaths);
}

// The CAD checker is lent to the deliverable only for the gathering and is cleared on return and
// on any exception alike.
bool TImportDomain::GatherMedia()
{
    if (!m_deliverable)
        return false;
    m_deliverable->SetCadChecker(m_cadChecker);
    try {
        const bool result = m_deliverable->GatherMedia();
        m_deliverable->SetCadChecker(nullptr);
        return result;
    } catch (...) {
        m_deliverable->SetCadChecker(nullptr);
        throw;
    }
}

// The deliverable's result is discarded; failures reach the caller only as exceptions.
void TImportDomain::DataCheck(bool runRules)
{
    if (m_deliverable)
        m_deliverable->DataCheck(runRules);
}

void TImportDomain::FinishCheckResults()
{
    if (m_deliverable)
        m_deliverable->FinishCheckResults();
}

// This forwarder and those below give false, 0, an empty string or nullptr when no deliverable is
// open. GetMediaCount thus answers 0 before opening, although a deliverable starts with a count of
// 1.
bool TImportDomain::Analyze()
{
    return m_deliverable && m_deliverable->Analyze();
}

bool TImportDomain::CreateSiteData()
{
    return m_deliverable && m_deliverable->CreateSiteData();
}

void TImportDomain::First()
{
    if (m_deliverable)
        m_deliverable->First();
}

bool TImportDomain::Next()
{
    return m_deliverable && m_deliverable->Next();
}

TDigitalFruitManageItem *TImportDomain::CurrentImporter() const
{
    return m_deliverable ? m_deliverable->CurrentImporter() : nullptr;
}

int TImportDomain::GetMediaCount() const
{
    return m_deliverable ? m_deliverable->GetMediaCount() : 0;
}

bool TImportDomain::DataCheckConfigExists() const
{
    return m_deliverable && m_deliverable->DataCheckConfigExists();
}

QString TImportDomain::GetDrawInfoPath() const
{
    return m_deliverable ? m_deliverable->GetDrawInfoPath() : QString();
}

quint8 TImportDomain::GetCadStandard() const
{
    return m_deliverable ? m_deliverable->GetCadStandard() : 0;
}

TVirtualMediaDataSaucePtr TImportDomain::GetVirtualMedia() const
{
    return m_deliverable ? m_deliverable->GetVirtualMedia() : nullptr;
}
