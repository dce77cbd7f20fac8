// The importers of an import and the factory that builds them.
#include "uTQImportItem.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "uTQImportCommon.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"
#include "uTQMediumFolder.h"
#include "uTQOperationSystem.h"
#include "uTQXml.h"

namespace {

void logWalk(const QString &text, const QString &path)
{
    if (const auto log = RunningInfo())
        log->AddError(text + QStringLiteral("\r\n") + path);
}

QString withoutTrailingBackslashes(QString path)
{
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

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

TDigitalFruitManageItem::~TDigitalFruitManageItem() = default;

void TDigitalFruitManageItem::ReportProgress(int percent, const QString &text) const
{
    if (Prompts)
        Prompts->Progress(percent, text);
}

bool TDigitalFruitManageItem::GatherFiles()
{
    m_xmlWalked = false;
    m_dtdWalked = false;

    // The private folder: "." is the medium root, a "*" makes the walk recursive.
    QString start;
    const bool recurse = PrivateFolder.contains(QLatin1Char('*'));
    if (PrivateFolder != QLatin1String(".")) {
        start = PrivateFolder;
        if (recurse)
            start.chop(1);
    }
    GatherMediumFiles(withoutTrailingBackslashes(start), 0, recurse ? kPrivateFolderWalkLevels : -1);

    for (QString line : SearchFolders) {
        if (line == QLatin1String(".") || line.trimmed().isEmpty())
            continue;
        const bool lineRecurses = line.contains(QLatin1Char('*'));
        if (lineRecurses)
            line.chop(1);
        const QString folder =
            PrivateFolder != QLatin1String(".") ? WithTrailingBackslash(PrivateFolder) + line : line;
        GatherMediumFiles(withoutTrailingBackslashes(folder), 0, lineRecurses ? 0 : -1);
    }

    if (m_xmlWalked && m_dtdWalked)
        Present = true;
    return true;
}

bool TDigitalFruitManageItem::ReadXml()
{
    return false;
}

bool TDigitalFruitManageItem::LocateFiles()
{
    return false;
}

bool TDigitalFruitManageItem::TakeIntoSite()
{
    return false;
}

void TDigitalFruitManageItem::GatherMediumFiles(const QString &relativeFolder, int depth, int limit)
{
    // An unset medium root never stands for the file-system root.
    if (MediumRoot.isEmpty() || !VirtualMedia)
        return;
    const TMediumFolder medium(MediumRoot);
    const std::vector<TMediumEntry> entries = medium.ReadEntries(relativeFolder);
    const int bound = limit > 0 ? std::min(limit, kMaxMediumWalkDepth) : kMaxMediumWalkDepth;
    const bool copying = VirtualMedia->CopyFiles;
    const QString progressText =
        ManageName + QString::fromUtf8(copying ? " のファイルコピー" : " のメディア情報の取得");
    const QString folderPrefix = relativeFolder.isEmpty() ? QStringLiteral("\\") : WithTrailingBackslash(relativeFolder);
    const QString siteFolder = VirtualMedia->SiteFolder;

    const int count = static_cast<int>(entries.size());
    int read = 0;
    for (const TMediumEntry &entry : entries) {
        const QString name = UpperCaseNames ? IsoUpperName(entry.name) : entry.name;
        const QString relativeName = folderPrefix + name;
        if (entry.isDir) {
            VirtualMedia->AddVirtualMediaFolder(relativeName, MediumNo, MediumRoot);
            if (limit >= 0) {
                if (depth + 1 <= bound)
                    GatherMediumFiles(relativeName, depth + 1, limit);
                else
                    logWalk(QString::fromUtf8("階層が深すぎるため読み込みませんでした。"), entry.nativePath);
            }
        } else {
            const QString copy = VirtualMedia->AddVirtualMediaFile(
                relativeName, MediumNo, MediumRoot, QString::number(entry.size),
                entry.lastWrite.toString(QStringLiteral("yyyy-MM-dd")));
            if (!copy.isEmpty() && (siteFolder.isEmpty() || !IsPathInside(siteFolder, copy)))
                throw TQError::CreateWithSource(QString::fromUtf8(kMsgCopyOutsideSite), copy);
            if (CadChecker)
                CadChecker->CollectCadFiles(copying && !copy.isEmpty() ? copy : entry.nativePath, ManageName,
                                            QString::number(MediumNo), relativeName);
            if (!copy.isEmpty()) {
                if (name.compare(ManageXmlName, Qt::CaseInsensitive) == 0) {
                    FoundManageXmlPath = copy;
                    m_xmlWalked = true;
                }
                if (!ManageDtdName.isEmpty() && name.compare(ManageDtdName, Qt::CaseInsensitive) == 0)
                    m_dtdWalked = true;
                if (IsXmlFile(copy))
                    CheckFiles.AddFile(copy, MediumNo, folderPrefix);
            }
        }
        ++read;
        ReportProgress(static_cast<int>(qint64(read) * 100 / count), progressText);
    }
}

// --- folder importers --------------------------------------------------------------------------

bool TDigitalFruitManageItemDirectory::GatherFiles()
{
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
