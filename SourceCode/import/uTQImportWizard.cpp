// The import wizard's logic: preparation, pages and the step sequencer.
#include "uTQImportWizard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <sys/stat.h>

#include "uTQImportCommon.h"
#include "uTQImportList.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"
#include "uTQWorkInfoRegist.h"

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

const char *const kDefaultExclusions[] = {"*.ann", "*.bak", "*.dat", "*.dll", "*.exe", "*.ibm",
                                          "*.idw", "*.ini", "*.lab", "*.mdb", "*.sys"};

// Why a chosen file cannot be looked at (a folder on the way without search permission, an I/O
// error): the file and the system's reason. "" when it is there, or simply missing.
QString unreadableChoice(const QString &path)
{
    const int error = LookFailure(path);
    if (error == 0)
        return {};
    return utf8("ファイルを読み込めません。") + QStringLiteral("\r\n") + path + QStringLiteral("\r\n")
           + DescribeFileError(error, path);
}

// The extension as the exclusion list compares it: from the last "." on, "" when none.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

bool strictNonNegative(const QString &text, qint64 &value)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    value = text.toLongLong();
    return true;
}

// The product of non-negative factors, the largest qint64 when it would not fit.
qint64 saturatedProduct(std::initializer_list<qint64> factors)
{
    for (const qint64 f : factors)
        if (f == 0)
            return 0;
    qint64 product = 1;
    for (const qint64 f : factors)
        if (__builtin_mul_overflow(product, f, &product))
            return std::numeric_limits<qint64>::max();
    return product;
}

// Every element below `node`, depth first.
void forEachDescendant(const TDomNode &node, const std::function<void(TDomNode)> &visit)
{
    for (const TDomNode &child : node.ChildElements()) {
        visit(child);
        forEachDescendant(child, visit);
    }
}

} // namespace

TImportWizard::TImportWizard()
{
    for (const char *line : kDefaultExclusions)
        m_exclusions << QString::fromLatin1(line);
}

TImportWizard::~TImportWizard()
{
    if (m_domain)
        m_domain->SetCadChecker(nullptr);
}

void TImportWizard::fail(const QString &message)
{
    // A new site goes with the failed run: its paths would lead nowhere.
    m_lastError = m_siteIsNew ? MessageForRemovedSite(message, SiteFolder) : message;
    if (Prompts)
        Prompts->ShowError(m_lastError);
}

// --- preparation -------------------------------------------------------------------------------

TImportActionPtr TImportWizard::addAction(TImportActionList &list, const char *name, const char *caption, int tag,
                                          std::function<void()> run, const char *hint)
{
    auto action = std::make_shared<TImportAction>();
    action->Name = QString::fromLatin1(name);
    action->Caption = utf8(caption);
    action->Hint = utf8(hint);
    action->Tag = tag;
    action->Execute = std::move(run);
    list.append(action);
    return action;
}

void TImportWizard::buildActions()
{
    m_xmlActions.clear();
    m_dirActions.clear();
    m_otherActions.clear();
    auto endPage = [this] {
        const qsizetype end = m_pages.indexOf(TImportPage::End);
        if (end >= 0)
            m_pageIndex = static_cast<int>(end);
        if (View)
            View->ShowEndPage();
    };
    addAction(m_xmlActions, "ActionImportXmlSearchDir", "メディア情報の取得", 10, [this] { m_domain->GatherMedia(); },
              "注意1.#13メディア媒体が複数の場合には、都度メディア交換をして頂きます。#13注意2.#13システムにファイルをコピー"
              "する場合には、ファイルコピーも行ないます。");
    addAction(m_xmlActions, "ActionImportXmlDataCheck", "XMLデータチェック", 5, [this] { m_domain->DataCheck(true); });
    addAction(m_xmlActions, "ActionImportXmlCadDataCheck", "CADデータチェック", 5, [this] { cadDataCheck(); },
              "検査条件や文字条件を#13設定します。");
    addAction(m_xmlActions, "ActionImportXmlConstatation", "データ取り込みの確認", 5, [this] { confirmation(); });
    addAction(m_xmlActions, "ActionImportXmlMapping", "XMLの解析", 10, [this] { m_domain->Analyze(); });
    addAction(m_xmlActions, "ActionImportXmlSiteDataCreate", "閲覧用データの作成", 10, [this] { m_domain->CreateSiteData(); });
    addAction(m_xmlActions, "ActionImportXmlEnd", "終了", 10, endPage);
    addAction(m_xmlActions, "ActionImportOk", "次へ(&N)", 10, [this] { ActionImportOk(); })->Visible = false;
    addAction(m_xmlActions, "ActionImportNo", "終了(&E)", 10, [this] { ActionImportNo(); })->Visible = false;
    addAction(m_xmlActions, "ActionImportViewCheck", "XMLデータのチェック結果を確認する。", 10, {})->Visible = false;

    addAction(m_dirActions, "ActionImportDirCopyFile", "ファイルのコピー", 10, [this] { m_domain->Analyze(); });
    addAction(m_dirActions, "ActionImportDirSiteDataCreate", "閲覧用データの作成", 10, [this] { m_domain->CreateSiteData(); });
    addAction(m_dirActions, "ActionImportDirEnd", "終了", 10, endPage);

    addAction(m_otherActions, "ActionResistWorkinfo", "WORKINFO.XMLに情報の登録", 10, [this] { registerWorkInfo(); });
}

TImportActionPtr TImportWizard::Action(const QString &name) const
{
    for (const TImportActionList *list : {&m_xmlActions, &m_dirActions, &m_otherActions})
        for (const TImportActionPtr &action : *list)
            if (action->Name == name)
                return action;
    return nullptr;
}

bool TImportWizard::PrepareImport()
{
    m_siteIsNew = !SiteFolder.isEmpty() && ResolveStoredPath(SiteFolder, QStringLiteral("SITE.XML")).isEmpty();
    try {
        for (const char *name : {"SITE.XML", "WORKINFO.XML"}) {
            const QString source = ConfigFilePath(ConfigFolder, QString::fromLatin1(name));
            if (source.isEmpty() || !QFileInfo(source).isFile())
                throw TQError(QString::fromLatin1(name) + utf8("ファイルがCONFIGフォルダに有りません。"));
            // An existing document is kept; a copy that was tried and failed (a full disk) ends here.
            QString reason;
            if (!CopyTemplateFile(source, QDir(SiteFolder).filePath(QString::fromLatin1(name)), true, &reason)
                && !reason.isEmpty())
                throw TQError(QString::fromLatin1(name) + utf8("のコピーに失敗しました。") + "\r\n" + reason);
        }

        m_domain = std::make_unique<TImportDomain>();
        m_domain->SetConfigFolder(ConfigFolder);
        m_domain->SetSiteFolder(SiteFolder);
        m_domain->SetWorkFolder(WorkFolder);
        m_domain->SetPrompts(Prompts);
        if (CheckUnitFactory)
            m_domain->SetCheckUnitFactory(CheckUnitFactory);
        m_domain->SetClock(Clock);

        m_cadChecker.reset();
        if (CadCheckOffered) {
            m_cadChecker = CadCheckerFactory ? CadCheckerFactory() : std::make_shared<TNullCadChecker>();
            if (m_cadChecker) {
                m_cadChecker->SetWorkFolder(QDir(ProgramFolder).filePath(QStringLiteral("TMP")));
                m_cadChecker->SetRecordFolder(CadRecordFolder);
                m_domain->SetCadChecker(m_cadChecker);
            }
        }

        buildActions();
        m_steps.Clear();
        if (IsDeliverableImport()) {
            m_domain->OpenDeliverable(0);
            m_pages = {TImportPage::Welcome, TImportPage::Choice, TImportPage::SetFile, TImportPage::CadSet,
                       TImportPage::Start,   TImportPage::Info,   TImportPage::End};
            m_caption = utf8("成果品情報取込ウィザード");
            if (!DataCheckOffered) {
                Action(QStringLiteral("ActionImportXmlConstatation"))->Visible = false;
                Action(QStringLiteral("ActionImportXmlDataCheck"))->Visible = false;
            }
            if (!CadCheckOffered || !m_cadChecker || !m_cadChecker->IsInstalled())
                Action(QStringLiteral("ActionImportXmlCadDataCheck"))->Visible = false;
            m_steps.BuildFromActionList(m_xmlActions);
        } else if (ImportKind == 1 || ImportKind == 4) {
            m_domain->OpenDeliverable(1);
            m_pages = {TImportPage::WelcomeDir, TImportPage::SelectDir, TImportPage::SetFile,
                       TImportPage::Start,      TImportPage::Info,      TImportPage::End};
            m_caption = utf8("フォルダ情報取込ウィザード");
            m_steps.BuildFromActionList(m_dirActions);
        } else {
            throw TQError(utf8("サポートされていません。"));
        }
        m_copyChosen = ImportKind == 3 || ImportKind == 4;
        m_runState = 0;
        m_suspended = false;
        m_pageIndex = 0;
        showPage();
        return true;
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        return false;
    }
}

// --- pages -------------------------------------------------------------------------------------

TImportPage TImportWizard::CurrentPage() const
{
    return m_pageIndex >= 0 && m_pageIndex < m_pages.size() ? m_pages[m_pageIndex] : TImportPage::End;
}

void TImportWizard::ActionPageNext()
{
    validatePage();
    if (m_pageIndex + 1 < m_pages.size()) {
        ++m_pageIndex;
        showPage();
    }
}

void TImportWizard::ActionPageBack()
{
    if (m_pageIndex <= 0)
        return;
    --m_pageIndex;
    try {
        showPage();
    } catch (const std::exception &) {
    }
}

void TImportWizard::ActionPageView()
{
    showPage();
}

void TImportWizard::showPage()
{
    if (!m_domain)
        return;
    switch (CurrentPage()) {
    case TImportPage::CadSet: {
        const QString path = m_domain->GetDrawInfoPath();
        if (path.isEmpty() || !QFileInfo(path).isFile())
            throw TQError(utf8("設定ファイルがありません。") + QStringLiteral("\r\n") + path);
        m_workTypes.LoadFromFile(path);
        break;
    }
    case TImportPage::SetFile:
        UpdateSpace();
        break;
    case TImportPage::Start:
        for (int i = 0; i < m_steps.Count(); ++i) {
            TActionSelectorItem *line = m_steps.Line(i);
            if (line->Action && line->Action->Name == QLatin1String("ActionImportXmlDataCheck"))
                line->SetState(m_domain->DataCheckConfigExists() ? 5 : 11);
            if (line->IsCadLine) {
                const quint8 standard = m_domain->GetCadStandard();
                if (standard != 0) {
                    line->SetState(5);
                    if (m_cadChecker)
                        m_cadChecker->SetStandard(standard);
                } else {
                    line->SetState(11);
                }
            }
        }
        break;
    default:
        break;
    }
}

void TImportWizard::validatePage()
{
    switch (CurrentPage()) {
    case TImportPage::Choice: {
        // A refused file is named with the reason, not only asked for again (also when the
        // reason was that it could not be looked at when chosen).
        if (m_kindRows.isEmpty() && !m_choiceError.isEmpty())
            throw TQError(m_choiceError, FocusXmlFile);
        if (m_xmlFilePath.isEmpty() || !QFileInfo(m_xmlFilePath).isFile()) {
            // A file that is there but cannot be looked at is named with the reason.
            const QString unreadable = unreadableChoice(m_xmlFilePath);
            if (!unreadable.isEmpty())
                throw TQError(unreadable, FocusXmlFile);
            // A file chosen that is not there (any more: a medium that went away) is named.
            if (!m_xmlFilePath.isEmpty())
                throw TQError(utf8("指定したXMLファイルが有りません。") + utf8(kMsgSetXmlFile) + QStringLiteral("\r\n[")
                                  + QDir::toNativeSeparators(m_xmlFilePath) + QLatin1Char(']'),
                              FocusXmlFile);
            throw TQError(utf8(kMsgSetXmlFile), FocusXmlFile);
        }
        const bool anyTicked = std::any_of(m_kindRows.begin(), m_kindRows.end(), [](const TImportKindRow &r) { return r.Ticked; });
        if (!anyTicked)
            throw TQError(utf8(kMsgChooseTarget), FocusKindList);
        break;
    }
    case TImportPage::CadSet:
        if (!m_workTypes.Active()
            || SelectNode(m_workTypes, QString::fromUtf8("//lf[@enable=\"y\" and @name=\"図面種類\"]")).IsNull())
            throw TQError(utf8(kMsgChooseDrawingKind), FocusWorkTypeTree);
        SaveXmlPretty(m_workTypes, m_domain->GetDrawInfoPath());
        break;
    case TImportPage::SelectDir:
        if (m_folderPath.isEmpty())
            throw TQError(utf8(kMsgChooseTarget), FocusFolder);
        // A refused folder is named with the reason again, never imported in part.
        if (!m_folderError.isEmpty())
            throw TQError(m_folderError, FocusFolder);
        // A site of nothing is never made: some file must be left by the exclusions.
        if (!anyFileIncluded())
            throw TQError(utf8("取り込むファイルが有りません。フォルダのファイルはすべて除外されています。") + QStringLiteral("\r\n[")
                              + m_folderPath + QLatin1Char(']'),
                          FocusFolder);
        break;
    case TImportPage::SetFile:
        UpdateSpace();
        if (ShowsSpaceWarning())
            throw TQError(utf8(kMsgDiskSpace), FocusCopyChoice);
        break;
    default:
        break;
    }
}

bool TImportWizard::SetXmlFilePath(const QString &text)
{
    m_xmlFilePath = text.trimmed();
    m_choiceError.clear();
    if (!m_domain || m_xmlFilePath.isEmpty())
        return false;
    struct stat st {};
    const int error = ::stat(QFile::encodeName(m_xmlFilePath).constData(), &st) == 0 ? 0 : errno;
    if (error != 0 || !S_ISREG(st.st_mode)) {
        // No rows of an earlier choice stand for this one; a file that could not be looked at (an
        // I/O error of a failing medium) is named with the reason when the page is left.
        m_kindRows.clear();
        if (error != 0 && error != ENOENT && error != ENOTDIR)
            m_choiceError = utf8("ファイルを読み込めません。") + QStringLiteral("\r\n") + m_xmlFilePath
                            + QStringLiteral("\r\n") + DescribeFileError(error, m_xmlFilePath);
        return false;
    }
    try {
        m_domain->SelectIndexFile(m_xmlFilePath);
    } catch (const std::exception &e) {
        // The rows of an earlier choice no longer stand for the deliverable.
        m_kindRows.clear();
        m_choiceError = QString::fromUtf8(e.what());
        fail(m_choiceError);
        return false;
    }
    m_kindRows.clear();
    m_domain->First();
    while (m_domain->Next()) {
        const TDigitalFruitManageItem *importer = m_domain->CurrentImporter();
        // One row per entry taken in: of the versions of one manage XML, the one it declares.
        if (!importer->Listed)
            continue;
        TImportKindRow row;
        row.ContentsName = importer->ContentsName;
        row.ManageName = importer->ManageName;
        row.FromMedia = QStringLiteral("1");
        row.ToMedia = QString::number(m_domain->GetMediaCount());
        row.Place = QDir(importer->MediumRoot).filePath(importer->PrivateFolder);
        m_kindRows.append(row);
    }
    return true;
}

void TImportWizard::SetWorkTypeChecked(const TDomNode &element, bool checked)
{
    const QString value = checked ? QStringLiteral("y") : QStringLiteral("n");
    auto apply = [&value](TDomNode node) {
        if (node.HasAttribute(QStringLiteral("enable")) && node.GetAttribute(QStringLiteral("enable")) != QLatin1String("d"))
            node.SetAttribute(QStringLiteral("enable"), value);
    };
    if (element.IsNull())
        return;
    apply(element);
    forEachDescendant(element, apply);
    for (TDomNode up = element.ParentNode(); !up.IsNull() && up.NodeType() == TDomNodeType::Element; up = up.ParentNode())
        if (up.GetAttribute(QStringLiteral("enable")) != QLatin1String("y"))
            apply(up);
}

// --- folder selection ----------------------------------------------------------------------------

void TImportWizard::SelectFolder(const QString &folder)
{
    m_folderPath = folder.trimmed();
    m_folderError.clear();
    if (!m_domain || m_folderPath.isEmpty())
        return;
    try {
        m_domain->SelectIndexFile(m_folderPath);
    } catch (const std::exception &e) {
        // A walk stopped midway leaves part of the folder listed: going on would import that part.
        m_folderError = QString::fromUtf8(e.what());
        throw;
    }
    ApplyExclusions();
}

bool TImportWizard::PassesExclusion(const QStringList &lines, const QString &name)
{
    const QString extension = extensionOf(name);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('*')) && extensionOf(line).compare(extension, Qt::CaseInsensitive) == 0)
            return false;
        if (line.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

void TImportWizard::ApplyExclusions()
{
    const TVirtualMediaDataSaucePtr media = m_domain ? m_domain->GetVirtualMedia() : nullptr;
    if (!media || !media->Active())
        return;
    std::function<void(const TDomNode &)> walk = [&](const TDomNode &node) {
        for (TDomNode a : node.ChildElements(QStringLiteral("a"))) {
            const QString f = a.GetAttribute(QStringLiteral("f"));
            if ((f.isEmpty() || f == QLatin1String("y")) && a.HasAttribute(QStringLiteral("f")))
                a.SetAttribute(QStringLiteral("f"), PassesExclusion(m_exclusions, a.GetAttribute(QStringLiteral("name")))
                                                        ? QStringLiteral("y")
                                                        : QStringLiteral("n"));
            walk(a);
        }
    };
    for (const TDomNode &m : media->DocumentElement().ChildElements(QStringLiteral("media")))
        walk(m);
}

bool TImportWizard::anyFileIncluded() const
{
    const TVirtualMediaDataSaucePtr media = m_domain ? m_domain->GetVirtualMedia() : nullptr;
    if (!media || !media->Active())
        return false;
    // Only entries marked "y" are taken, and a folder left out takes its files with it.
    std::function<bool(const TDomNode &)> walk = [&](const TDomNode &node) {
        for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
            if (a.GetAttribute(QStringLiteral("f")) != QLatin1String("y"))
                continue;
            if (a.GetAttribute(QStringLiteral("type")) == QLatin1String("0") || walk(a))
                return true;
        }
        return false;
    };
    for (const TDomNode &m : media->DocumentElement().ChildElements(QStringLiteral("media")))
        if (walk(m))
            return true;
    return false;
}

bool TImportWizard::AddExclusionFilter(const QString &text)
{
    QString line = text.trimmed();
    if (line.isEmpty())
        return false;
    if (line.startsWith(QLatin1Char('.')))
        line.prepend(QLatin1Char('*'));
    bool added = false;
    if (!m_exclusions.contains(line, Qt::CaseInsensitive)) {
        m_exclusions << line;
        added = true;
    }
    ApplyExclusions();
    return added;
}

bool TImportWizard::RemoveExclusionFilter(const QString &text)
{
    const QString line = text.trimmed();
    for (qsizetype i = 0; i < m_exclusions.size(); ++i) {
        if (m_exclusions[i].compare(line, Qt::CaseInsensitive) == 0) {
            m_exclusions.removeAt(i);
            return true;
        }
    }
    return false;
}

void TImportWizard::SetFolderEntryChecked(const TDomNode &entry, bool checked)
{
    const QString value = checked ? QStringLiteral("y") : QStringLiteral("n");
    auto apply = [&value](TDomNode node) {
        if (node.NodeName() == QLatin1String("a") && node.HasAttribute(QStringLiteral("f")))
            node.SetAttribute(QStringLiteral("f"), value);
    };
    if (entry.IsNull())
        return;
    apply(entry);
    forEachDescendant(entry, apply);
    for (TDomNode up = entry.ParentNode(); !up.IsNull() && up.NodeName() == QLatin1String("a"); up = up.ParentNode())
        if (up.GetAttribute(QStringLiteral("f")) != QLatin1String("y"))
            apply(up);
}

qint64 TImportWizard::SelectedFolderSize() const
{
    const TVirtualMediaDataSaucePtr media = m_domain ? m_domain->GetVirtualMedia() : nullptr;
    if (!media || !media->Active())
        return 0;
    qint64 total = 0;
    // Only what the folder import takes: selected files inside selected folders.
    ForEachSelectedFile(*media, [&](const TDomNode &a) {
        qint64 size = 0;
        if (strictNonNegative(a.GetAttribute(QStringLiteral("s")), size))
            total = size > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + size;
    });
    return total;
}

// --- copy page ---------------------------------------------------------------------------------

void TImportWizard::SetCopyChosen(bool copy)
{
    m_copyChosen = copy;
    UpdateSpace();
}

void TImportWizard::SetMediaSizeText(const QString &text)
{
    const QString t = text.trimmed();
    qint64 size = 0;
    if (t.isEmpty())
        m_mediaSizeText = QStringLiteral("0");
    else if (strictNonNegative(t, size))
        m_mediaSizeText = t;
    else
        m_mediaSizeText = QStringLiteral("650");
    UpdateSpace();
}

void TImportWizard::UpdateSpace()
{
    qint64 available = 0;
    if (FreeSpaceProbe)
        available = FreeSpaceProbe(SiteFolder);
    else
        available = QStorageInfo(SiteFolder).bytesAvailable();
    m_freeSpace = std::max<qint64>(0, available) / 100 * 95;
    if (IsDeliverableImport()) {
        qint64 size = 0;
        strictNonNegative(m_mediaSizeText, size);
        const int count = m_domain ? std::max(0, m_domain->GetMediaCount()) : 0;
        m_requiredSpace = saturatedProduct({size, qint64(1024) * 1024, count});
    } else {
        m_requiredSpace = SelectedFolderSize();
    }
}

QString TImportWizard::FormatMegabytes(qint64 bytes)
{
    return EditStrDelimiter(QString::number(bytes / 1024 / 1024), QStringLiteral(","), 3) + QLatin1Char(' ');
}

// --- steps -------------------------------------------------------------------------------------

void TImportWizard::waitRound()
{
    if (View)
        View->ProcessEvents();
    QThread::msleep(100);
}

void TImportWizard::ActionImport()
{
    if (!m_domain)
        return;
    // No copy and no file of the data check outlives the run, however it ends (a failure of the
    // check's files was raised by the step that needed them). A run that failed or was cancelled
    // removes the copies it made: an existing site keeps only what it held before.
    struct TFinishRun {
        TImportDomain &domain;
        const int &runState;
        ~TFinishRun()
        {
            const TVirtualMediaDataSaucePtr media = domain.GetVirtualMedia();
            try {
                if (media)
                    media->FinishCopies();
            } catch (...) {
            }
            try {
                domain.FinishCheckResults();
            } catch (...) {
            }
            if (media && runState != 1) {
                const int left = media->RemoveCopiesMade();
                if (left > 0)
                    if (const auto log = RunningInfo())
                        log->AddError(QString::fromUtf8("取り込みで作成したファイルを削除できませんでした。") + "\r\n"
                                      + domain.GetSiteFolder());
            }
        }
    } finishRun{*m_domain, m_runState};
    try {
        if (CurrentPage() == TImportPage::Start)
            ++m_pageIndex;
        m_runState = 1;
        m_suspended = false;
        if (!m_copyChosen) {
            m_domain->SetAbsolutePath(true);
            m_domain->SetRelativePath(m_relativePath);
        } else {
            m_domain->SetCopyFiles(true);
        }
        if (m_cadChecker) {
            const TImportActionPtr cad = Action(QStringLiteral("ActionImportXmlCadDataCheck"));
            const TActionSelectorItem *cadLine = m_steps.FindLine(QStringLiteral("ActionImportXmlCadDataCheck"));
            const bool cadRuns = cad && cad->Enabled && cadLine && cadLine->IsChecked();
            m_cadChecker->SetLocalCopy(!m_copyChosen && m_domain->GetMediaCount() >= 2 && cadRuns);
            const IDigitalFruitPtr fruit = m_domain->GetDeliverable();
            m_cadChecker->SetStandard(m_domain->GetCadStandard());
            if (fruit)
                m_cadChecker->SetFilter(fruit->GetCadFilter());
            m_cadChecker->SetDrawInfoFile(m_domain->GetDrawInfoPath());
        }
        m_domain->SetProgramFolder(ProgramFolder);

        m_steps.Reset();
        Action(QStringLiteral("ActionResistWorkinfo"))->Execute();
        while (m_steps.HasNext()) {
            while (m_suspended) {
                if (!View) {
                    m_suspended = false;
                    break;
                }
                waitRound();
            }
            if (m_runState == 2)
                m_steps.MoveToLast();
            TActionSelectorItem *line = m_steps.NextLine();
            if (!line)
                break;
            if (View)
                View->StepStarted(*line);
            if (line->IsChecked() && line->Action && line->Action->Execute)
                line->Action->Execute();
            if (View)
                View->StepFinished(*line);
        }
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
        m_steps.MoveToLast();
        m_runState = 2;
        if (TActionSelectorItem *last = m_steps.NextLine()) {
            try {
                if (last->Action && last->Action->Execute)
                    last->Action->Execute();
            } catch (const std::exception &) {
            }
        }
    }
}

void TImportWizard::registerWorkInfo()
{
    // Each run starts from no work information; only its own index file fills it.
    m_workInfo = TImportWorkInfo();
    if (IsDeliverableImport())
        RegisterWorkInfo(m_xmlFilePath, ConfigFolder, SiteFolder, m_workInfo);
    m_domain->SetWorkInfo(m_workInfo);
}

void TImportWizard::FinishCheckResults()
{
    if (m_domain)
        m_domain->FinishCheckResults();
}

void TImportWizard::cadDataCheck()
{
    if (!m_cadChecker)
        return;
    if (const TVirtualMediaDataSaucePtr media = m_domain->GetVirtualMedia())
        media->FinishCopies();
    FinishCheckResults();
    if (!QFileInfo(QDir(SiteFolder).filePath(QStringLiteral("KORVELCHKLIST.XML"))).isFile())
        m_domain->DataCheck(false);
    const IImportPromptsPtr prompts = Prompts;
    auto progress = [prompts](ICadChecker *, const QString &file, int position, int count) {
        if (prompts)
            prompts->Progress(count > 0 ? static_cast<int>(qint64(position) * 100 / count) : 0,
                              QFileInfo(file).fileName() + utf8(" のチェック中 ( ") + QString::number(position)
                                  + QStringLiteral(" / ") + QString::number(count) + QStringLiteral(" )"));
    };
    m_cadChecker->SetOnBeforeFile(progress);
    m_cadChecker->SetOnAfterFile(progress);
    try {
        m_cadChecker->SetStandard(m_domain->GetCadStandard());
        if (const IDigitalFruitPtr fruit = m_domain->GetDeliverable())
            m_cadChecker->SetFilter(fruit->GetCadFilter());
        m_cadChecker->CheckFiles(nullptr);
    } catch (...) {
        m_cadChecker->SetOnBeforeFile({});
        m_cadChecker->SetOnAfterFile({});
        throw;
    }
    m_cadChecker->SetOnBeforeFile({});
    m_cadChecker->SetOnAfterFile({});
    m_cadChecker->SaveResults(QDir(CadRecordFolder).filePath(QStringLiteral("KORVELCHKCADLIST.XML")));
}

QStringList TImportWizard::CheckResultFiles() const
{
    QStringList files;
    if (!m_domain)
        return files;
    m_domain->First();
    while (m_domain->Next())
        for (const TChkFile &file : m_domain->CurrentImporter()->CheckFiles.Files())
            if (!file.VerificationPath.trimmed().isEmpty())
                files << file.VerificationPath;
    return files;
}

bool TImportWizard::CanViewChecks() const
{
    const TImportActionPtr xml = Action(QStringLiteral("ActionImportXmlDataCheck"));
    const TImportActionPtr cad = Action(QStringLiteral("ActionImportXmlCadDataCheck"));
    if ((!xml || !xml->Visible) && (!cad || !cad->Visible))
        return false;
    if (!CheckResultFiles().isEmpty())
        return true;
    return cad && cad->Enabled && m_cadChecker && !m_cadChecker->GetCadFiles().isEmpty();
}

void TImportWizard::confirmation()
{
    // A run cancelled while the checks ran is not asked again.
    if (m_runState == 2)
        return;
    m_runState = 0;
    if (!View) {
        m_runState = 1;
        return;
    }
    View->ShowConfirmation(CanViewChecks());
    while (m_runState == 0)
        waitRound();
}

void TImportWizard::ActionPageSuspend()
{
    m_suspended = true;
}

void TImportWizard::ActionPageReStart()
{
    m_suspended = false;
}

void TImportWizard::ActionPageCancel()
{
    m_runState = 2;
    m_suspended = false;
}

void TImportWizard::ActionImportOk()
{
    m_runState = 1;
}

void TImportWizard::ActionImportNo()
{
    m_runState = 2;
}

int TImportWizard::ActionPageEnd() const
{
    return m_runState == 1 ? 1 : 2;
}
