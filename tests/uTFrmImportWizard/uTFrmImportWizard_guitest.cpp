// The import wizard window driven through its pages and steps on scratch copies of the delivery
// fixtures with the shipped configuration.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>
#include <memory>

#include "../forms/FormsTestSupport.h"
#include "uTFrmDlgSetPath.h"
#include "uTFrmImportWizard.h"
#include "uTQActionSelectorView.h"
#include "uTQImportList.h"

using namespace korvel::test;

namespace {

// Converts a UTF-8 literal, so the Japanese texts compare correctly with what the wizard shows.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Copies a folder tree recursively, so every test works on its own copy of the delivery fixtures.
void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &info : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // Copies keep each entry's name; QFile::copy does not replace an existing file, and each
        // test starts with a fresh folder.
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            copyTree(info.filePath(), target);
        else
            QFile::copy(info.filePath(), target);
    }
}

// Names only, without folders, sorted; the same name in two folders appears twice.
QStringList fileNamesBelow(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QFileInfo(it.next()).fileName();
    names.sort();
    return names;
}

// Walks every item of the tree, parents before children, and returns the first whose first column
// matches, or null.
QTreeWidgetItem *findItem(QTreeWidget *tree, const std::function<bool(const QString &)> &match)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (match((*it)->text(0)))
            return *it;
    return nullptr;
}

// File picker driven by a queue of answers; an empty queue reports a cancelled dialog by returning
// false, and every request is recorded.
struct ScriptedFilePicker : IFilePicker {
    QStringList answers;
    QList<TFileRequest> requests;
    bool SelectFile(QWidget *, const TFileRequest &request, QString &chosen) override
    {
        requests << request;
        if (answers.isEmpty())
            return false;
        chosen = answers.takeFirst();
        return true;
    }
};

// Runs `poll` on every pass of the event loop while it lives (the wizard processes events while
// its steps run and while it waits), as a person acting on what the window shows.
class Poller {
public:
    // A timer with interval 0 fires on each pass of whatever event loop runs, also the nested
    // loops the wizard enters during its steps and modal dialogs.
    explicit Poller(std::function<void()> poll) : m_poll(std::move(poll))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_poll(); });
        m_timer.start(0);
    }

private:
    std::function<void()> m_poll;
    // The QTimer stops when the Poller is destroyed, so a Poller must outlive the blocking click
    // it watches.
    QTimer m_timer;
};

// Each test has a scratch site and work folder and a copy of the deliveries, and a wizard made
// through open with its clock, free-space probe and viewer replaced.
class ImportWizardForm : public ProgramFixture {
protected:
    void SetUp() override
    {
        // The base fixture runs first, because the steps below use its program folder, scratch
        // folder and message service.
        ProgramFixture::SetUp();
        CreateInfo(3);
        files = std::make_shared<ScriptedFilePicker>();
        SetFilePicker(files);
        site = scratch.file("site");
        work = scratch.file("work");
        QDir().mkpath(site);
        QDir().mkpath(work);
        media = scratch.file("media");
        copyTree(fixturePath("deliveries"), media);
    }
    void TearDown() override
    {
        // The window is destroyed first, while the file picker and the base fixture's services it
        // may use are still installed.
        form.reset();
        SetFilePicker(nullptr);
        ProgramFixture::TearDown();
    }

    TImportWizardSettings settings(quint8 kind, bool dataCheck) const
    {
        // Settings that point at the scratch folders and the program folder's CONFIG; kind and the
        // offer of the XML data check come from the test.
        TImportWizardSettings s;
        s.siteFolder = site;
        s.configFolder = programFolder + "/CONFIG";
        s.programFolder = programFolder;
        s.workFolder = work;
        s.productName = QStringLiteral("KORVEL");
        s.productVersion = QStringLiteral("1.0");
        s.importKind = kind;
        s.dataCheckOffered = dataCheck;
        return s;
    }

    // A prepared, shown wizard.
    TTFrmImportWizard &open(quint8 kind, bool dataCheck)
    {
        // Each call makes a new window, so a test can open several in turn.
        form = std::make_unique<TTFrmImportWizard>();
        TImportWizardSettings s = settings(kind, dataCheck);
        // adjust lets a test change the settings before they are applied, as the CAD test does.
        if (adjust)
            adjust(s);
        form->ApplySettings(s);
        // Set after ApplySettings, so the test's checker factory is the one the wizard uses.
        if (checkerFactory)
            form->Wizard().CadCheckerFactory = checkerFactory;
        // Reports 1 TiB free by default (1 << 40 bytes), so the free-space check passes whatever
        // the real disk holds.
        form->Wizard().FreeSpaceProbe = [this](const QString &) { return freeBytes; };
        // A fixed clock makes the media file name predictable: 2005-03-04 05:06:07 gives
        // MEDIA2005-03-04-050607.XML.
        form->Wizard().Clock = [] { return QDateTime(QDate(2005, 3, 4), QTime(5, 6, 7)); };
        // Records the viewer request and returns 0 at once instead of showing the data check
        // viewer.
        form->ViewerOpener = [this](QWidget *, const TDataCheckViewerRequest &request) {
            viewerRequests << request;
            return 0;
        };
        // Collects the captions of the steps in the order they start.
        QObject::connect(form.get(), &TTFrmImportWizard::stepStarted, [this](const QString &caption) { started << caption; });
        // Preparation must succeed before the window is shown; the failed-preparation test covers
        // the other case.
        EXPECT_TRUE(form->PrepareImport());
        form->show();
        return *form;
    }

    // Enters the index file on the choice page and goes on to the start page.
    void toStartPage(const QString &index, bool copy)
    {
        // Queues the index file for the browse button, then goes through the copy page with the
        // given choice.
        ASSERT_EQ(form->ShownPage(), TImportPage::Choice);
        files->answers << index;
        form->TButXmlPath->click();
        form->TButNext->click();
        ASSERT_EQ(form->ShownPage(), TImportPage::SetFile);
        (copy ? form->TRdoFileCopyTrue : form->TRdoFileCopyFalse)->click();
        // Presses Next until the start page; each press must change the page, otherwise the
        // failure shows the last box text, which names why the page was kept.
        while (form->ShownPage() != TImportPage::Start) {
            const TImportPage before = form->ShownPage();
            form->TButNext->click();
            ASSERT_NE(form->ShownPage(), before) << lastMessage().toStdString();
        }
    }

    // The text of the last message box as shown (a plain box shows the message alone).
    QString lastMessage() const { return messages->shown.isEmpty() ? QString() : messages->shown.last().text; }

    // Each caption joins the line's number label and its tick box text, for example "  1." and the
    // step name.
    QStringList stepCaptions() const
    {
        QStringList captions;
        for (int i = 0; i < form->Steps->Count(); ++i)
            captions << form->Steps->Line(i)->NumberLabel->text() + form->Steps->Line(i)->TickBox->text();
        return captions;
    }

    QString site;
    QString work;
    QString media;
    // Free space reported by the probe; a test can lower it to make the disk check fail.
    qint64 freeBytes = qint64(1) << 40;
    std::shared_ptr<ScriptedFilePicker> files;
    std::unique_ptr<TTFrmImportWizard> form;
    QStringList started;
    QList<TDataCheckViewerRequest> viewerRequests;
    std::function<void(TImportWizardSettings &)> adjust;
    // When empty, the wizard keeps its own way of making the CAD checker.
    std::function<ICadCheckerPtr()> checkerFactory;
};

// An installed CAD checker that records what the wizard asks of it.
struct RecordingCadChecker : TNullCadChecker {
    int interactive = 0;
    int checked = 0;
    QStringList saved;
    bool IsInstalled() const override { return true; }
    void RunInteractive(QObject *) override { ++interactive; }
    bool CheckFiles(QObject *) override
    {
        ++checked;
        return true;
    }
    bool SaveResults(const QString &path) override
    {
        saved << path;
        return true;
    }
};

// Line texts as the step panel shows them.
QString lineText(const char *number, const char *caption)
{
    return QString::fromLatin1(number) + u(caption);
}

} // namespace

// A single-medium construction delivery goes through every page with copying and the XML data
// check, and ends accepted with the site files written.
TEST_F(ImportWizardForm, OneMediumCopiedThroughEveryPageEndsWithOk)
{
    open(0, true);
    EXPECT_EQ(form->windowTitle(), u("成果品情報取込ウィザード"));
    EXPECT_EQ(form->TLblFrameName->text(), u("ようこそ"));
    EXPECT_EQ(form->TLblFrameComment->text(),
              u("成果品情報取込みウィザードにようこそ。\nメディアの準備が整いましたら「次へ」を押してください。"));
    EXPECT_FALSE(form->TMemoWelcomComment->toPlainText().isEmpty());
    EXPECT_FALSE(form->TButBack->isEnabled());
    EXPECT_TRUE(form->TButNext->isEnabled());
    EXPECT_EQ(form->TButNext->text(), u("次へ(&N)"));
    EXPECT_EQ(form->TButEnd->text(), u("終了(&E)"));

    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::Choice);
    // No file yet: the page's message, the file box focused, the page kept.
    form->TButNext->click();
    EXPECT_EQ(lastMessage(), u(kMsgSetXmlFile));
    EXPECT_EQ(form->focusWidget(), form->TTxtXmlPath);
    EXPECT_EQ(form->ShownPage(), TImportPage::Choice);

    const QString index = media + "/construction-1medium/INDEX_C.XML";
    files->answers << index;
    form->TButXmlPath->click();
    ASSERT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(files->requests[0].nameFilters.join("\n").contains("INDEX_C.XML")) << files->requests[0].nameFilters.join("|").toStdString();
    EXPECT_EQ(form->TTxtXmlPath->text(), index);
    // One list row per kind row of the wizard; at least three for this delivery.
    ASSERT_EQ(form->TLstVwImportFruit->topLevelItemCount(), form->Wizard().KindRows().size());
    ASSERT_GE(form->TLstVwImportFruit->topLevelItemCount(), 3);
    // The first row is ticked, and both of its count columns show 1.
    QTreeWidgetItem *row = form->TLstVwImportFruit->topLevelItem(0);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_EQ(row->text(2), QStringLiteral("1"));
    EXPECT_EQ(row->text(3), QStringLiteral("1"));
    // Unticking every row blocks the page; one tick is enough.
    for (int i = 0; i < form->TLstVwImportFruit->topLevelItemCount(); ++i)
        form->TLstVwImportFruit->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    // With no row ticked the page refuses and focuses the list.
    form->TButNext->click();
    EXPECT_EQ(lastMessage(), u(kMsgChooseTarget));
    EXPECT_EQ(form->focusWidget(), form->TLstVwImportFruit);
    row->setCheckState(0, Qt::Checked);
    form->TButNext->click();

    ASSERT_EQ(form->ShownPage(), TImportPage::SetFile);
    EXPECT_EQ(form->TLblFrameName->text(), u("ファイルコピーの設定"));
    EXPECT_TRUE(form->TRdoFileCopyFalse->isChecked());
    EXPECT_FALSE(form->TCmbMediaSize->isEnabled());
    EXPECT_TRUE(form->TChkRelativePath->isEnabled());
    // Choosing to copy enables the media size and disables relative paths; one medium of the
    // default 650 MB.
    form->TRdoFileCopyTrue->click();
    EXPECT_TRUE(form->Wizard().CopyChosen());
    EXPECT_TRUE(form->TCmbMediaSize->isEnabled());
    EXPECT_FALSE(form->TChkRelativePath->isEnabled());
    EXPECT_EQ(form->NLblMediaCount->text(), QStringLiteral("1 "));
    EXPECT_EQ(form->NLblDiskExSize->text(), QStringLiteral("650 "));
    EXPECT_TRUE(form->LblDiskSpaceWarning->isHidden());
    // A media size that is not a number falls back to 650; 4700 MB fits the disk.
    form->TCmbMediaSize->setEditText(QStringLiteral("x"));
    EXPECT_EQ(form->TCmbMediaSize->currentText(), QStringLiteral("650"));
    form->TCmbMediaSize->setEditText(QStringLiteral("4700"));
    // 4700 MB is shown with a thousands separator, and still fits the 1 TiB the probe reports.
    EXPECT_EQ(form->NLblDiskExSize->text(), QStringLiteral("4,700 "));
    form->TButNext->click();

    ASSERT_EQ(form->ShownPage(), TImportPage::CadSet);
    ASSERT_GE(form->TTvwCadClass->topLevelItemCount(), 1);
    EXPECT_EQ(form->TTvwCadClass->topLevelItem(0)->text(0), u("図面の設計・工事共通の対象工種"));
    form->TButNext->click();

    ASSERT_EQ(form->ShownPage(), TImportPage::Start);
    EXPECT_EQ(form->TButNext->text(), u("開始(&I)"));
    // Six steps with the XML data check offered, numbered from 1 with the number right-aligned.
    EXPECT_EQ(stepCaptions(), QStringList({lineText("  1.", "メディア情報の取得"), lineText("  2.", "XMLデータチェック"),
                                           lineText("  3.", "データ取り込みの確認"), lineText("  4.", "XMLの解析"),
                                           lineText("  5.", "閲覧用データの作成"), lineText("  6.", "終了")}));
    // Steps that always run are grayed and fixed; the checks are ticked and may be unticked.
    TActionSelectorLine *gather = form->Steps->Line(0);
    EXPECT_EQ(gather->TickBox->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(gather->TickBox->isEnabled());
    EXPECT_TRUE(gather->Explanation->isVisibleTo(form.get()));
    EXPECT_TRUE(gather->Explanation->text().startsWith(u("注意1.\nメディア媒体が複数の場合には")));
    ASSERT_TRUE(form->Wizard().Domain()->DataCheckConfigExists());
    // The data check line is ticked and can be unticked, which also turns off its action.
    TActionSelectorLine *check = form->Steps->Line(1);
    EXPECT_EQ(check->TickBox->checkState(), Qt::Checked);
    ASSERT_TRUE(check->TickBox->isEnabled());
    check->TickBox->click();
    EXPECT_EQ(check->TickBox->checkState(), Qt::Unchecked);
    EXPECT_FALSE(check->Item().Action->Enabled);
    EXPECT_FALSE(check->Item().IsChecked());
    check->TickBox->click();
    EXPECT_TRUE(check->Item().IsChecked());
    // An optional screenshot of the start page, taken only when the variable names a file.
    if (qEnvironmentVariableIsSet("KORVEL_WIZARD_SCREENSHOT"))
        form->grab().save(qEnvironmentVariable("KORVEL_WIZARD_SCREENSHOT"));

    // The progress page's texts as the bar moves: they name only the entries the delivery has
    // (INDE_C04, PHOTO05, DRAWF04; the list also has INDE_C05, INDE_C03, PHOTO04 and DRAWF05),
    // and the copy count only grows.
    QStringList progressTexts;
    QList<int> barValues;
    // Records the label text at each bar change, so the texts below can be checked in the order
    // they were shown.
    QObject::connect(form->TPrgFrame5Import, &QProgressBar::valueChanged, form.get(), [&](int value) {
        progressTexts << form->TLblFrame5Thing->text();
        barValues << value;
    });

    // The confirmation page: the check results can be viewed, "次へ" goes on.
    bool confirmed = false;
    bool confirmationLineBold = false;
    QString confirmationTitle;
    // The run starts from the Next click below and returns only at the end, so the confirmation
    // page is handled from inside it, once.
    Poller person([&] {
        if (confirmed || form->ShownPage() != TImportPage::Constatation)
            return;
        confirmed = true;
        confirmationTitle = form->TLblFrameName->text();
        // The confirmation step's line is read while it runs; it is expected bold.
        confirmationLineBold = form->Steps->Line(2)->TickBox->font().bold();
        EXPECT_FALSE(form->TButBack->isEnabled());
        EXPECT_EQ(form->TButEnd->text(), u("終了(&E)"));
        EXPECT_TRUE(form->TButViewCheck->isEnabled());
        // The view button goes to ViewerOpener, which records the request; Next then goes on with
        // the import.
        form->TButViewCheck->click();
        form->TButNext->click();
    });
    form->TButNext->click();

    EXPECT_TRUE(confirmed);
    EXPECT_EQ(confirmationTitle, u("取り込みの確認"));
    // Captures the done and total counts of each copy text; across texts both are expected only to
    // grow.
    static const QRegularExpression copyCount(u(" のファイルコピー \\((\\d+) / (\\d+)\\)"));
    int copyTexts = 0;
    int lastDone = -1;
    int lastTotal = -1;
    for (const QString &text : progressTexts) {
        SCOPED_TRACE(text.toStdString());
        for (const char *absent : {"INDE_C05", "INDE_C03", "PHOTO04", "DRAWF05"})
            EXPECT_FALSE(text.contains(QString::fromLatin1(absent)));
        const QRegularExpressionMatch m = copyCount.match(text);
        if (!m.hasMatch())
            continue;
        ++copyTexts;
        EXPECT_GE(m.captured(1).toInt(), lastDone);
        EXPECT_GE(m.captured(2).toInt(), lastTotal);
        lastDone = m.captured(1).toInt();
        lastTotal = m.captured(2).toInt();
    }
    EXPECT_GT(copyTexts, 0) << progressTexts.join("\n").toStdString();
    // One bar for the whole run: from the start it only goes forward, to 100 % at the end.
    ASSERT_FALSE(barValues.isEmpty());
    // The bar only moves forward through the whole run and ends at 100.
    for (qsizetype i = 1; i < barValues.size(); ++i)
        EXPECT_GE(barValues[i], barValues[i - 1]) << "at " << progressTexts[i].toStdString();
    EXPECT_EQ(barValues.last(), 100);
    EXPECT_TRUE(confirmationLineBold);
    // One viewer request, with the check list written to the site folder and three check results.
    ASSERT_EQ(viewerRequests.size(), 1);
    EXPECT_EQ(viewerRequests[0].checkListPath, QDir(site).filePath("KORVELCHKLIST.XML"));
    EXPECT_EQ(viewerRequests[0].checkResults.size(), 3);
    EXPECT_EQ(viewerRequests[0].productName, QStringLiteral("KORVEL"));
    EXPECT_EQ(started, QStringList({u("メディア情報の取得"), u("XMLデータチェック"), u("データ取り込みの確認"), u("XMLの解析"),
                                    u("閲覧用データの作成"), u("終了")}));
    // After the run no line is bold, so bold marks only the step that is running.
    for (int i = 0; i < form->Steps->Count(); ++i)
        EXPECT_FALSE(form->Steps->Line(i)->TickBox->font().bold()) << i;

    ASSERT_EQ(form->ShownPage(), TImportPage::End);
    EXPECT_EQ(form->TLblFrameName->text(), u("取り込みの完了"));
    EXPECT_EQ(form->TLblFrameComment->text(), u("取り込みが完了しました。"));
    EXPECT_TRUE(form->TButNext->isHidden());
    EXPECT_TRUE(form->TButBack->isHidden());
    form->TButEnd->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->isVisible());
    // The media file name comes from the fixed clock set in open.
    for (const char *name : {"SITE.XML", "WORKINFO.XML", "DRAWFINF.XML", "MEDIA2005-03-04-050607.XML"})
        EXPECT_TRUE(QFileInfo(QDir(site).filePath(QString::fromLatin1(name))).isFile()) << name;
    EXPECT_TRUE(QFileInfo(QDir(site).filePath("00000/PHOTO/PIC/P0000001.JPG")).isFile());
    EXPECT_TRUE(readFile(QDir(site).filePath("WORKINFO.XML")).contains(u("北辰地区改良工事").toUtf8()));
    EXPECT_TRUE(messages->shown.size() == 2) << lastMessage().toStdString();
}

// A design delivery on two media; medium 2's folder is asked for while the run goes on.
TEST_F(ImportWizardForm, SecondMediumIsAskedForItsFolder)
{
    // Kind 3 starts with copying chosen.
    open(3, false);
    EXPECT_TRUE(form->Wizard().CopyChosen());
    form->TButNext->click();
    toStartPage(media + "/design-2media/MEDIA1/INDEX_D.XML", true);
    // Without the XML data check offered the steps are numbered without gaps.
    EXPECT_EQ(stepCaptions(), QStringList({lineText("  1.", "メディア情報の取得"), lineText("  2.", "XMLの解析"),
                                           lineText("  3.", "閲覧用データの作成"), lineText("  4.", "終了")}));

    // The person answers the medium prompt (the folder path dialog) with medium 2's folder.
    QStringList comments;
    QStringList offered;
    // Answers the modal path dialog with medium 2's folder and records the prompt and the path
    // offered in it.
    Poller person([&] {
        auto *dialog = qobject_cast<TTFrmDlgSetPath *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        comments << dialog->TLblComment->text();
        offered << dialog->TTxtPath->text();
        dialog->TTxtPath->setText(media + "/design-2media/MEDIA2");
        dialog->TButOK->click();
    });
    form->TButNext->click();

    // The prompt text uses CRLF, and the label is compared after CRLF is turned into LF.
    EXPECT_EQ(comments, QStringList({QString(MediaPromptText(2)).replace("\r\n", "\n")}));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_FALSE(offered[0].isEmpty());
    ASSERT_EQ(form->ShownPage(), TImportPage::End);
    form->TButEnd->click();
    EXPECT_EQ(form->result(), QDialog::Accepted) << lastMessage().toStdString();
    // Files of both media are in the site, under 00001 and 00000.
    EXPECT_TRUE(QFileInfo(QDir(site).filePath("00001/REPORT/REPORT02.PDF")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(site).filePath("00000/REPORT/REPORT01.PDF")).isFile());
}

// Cancelling before the steps or while they run ends with Rejected; the started captions show how
// far each run got.
TEST_F(ImportWizardForm, CancelAtAPageOrDuringTheStepsEndsCancelled)
{
    // "終了" on a page before the start.
    open(0, false);
    form->TButNext->click();
    form->TButEnd->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_FALSE(form->isVisible());

    // Suspending then cancelling, ending at the confirmation, closing the window, and cancelling
    // the medium prompt.
    enum class TAct { SuspendThenCancel, DeclineConfirmation, CloseWindow, UnansweredMedium };
    struct TCase {
        const char *name;
        TAct act;
        bool dataCheck;
        const char *index;
        QStringList expected;
    } cases[] = {
        {"suspend, then cancel", TAct::SuspendThenCancel, false, "construction-1medium/INDEX_C.XML",
         {u("メディア情報の取得"), u("終了")}},
        {"終了 at the confirmation", TAct::DeclineConfirmation, true, "construction-1medium/INDEX_C.XML",
         {u("メディア情報の取得"), u("XMLデータチェック"), u("データ取り込みの確認"), u("終了")}},
        {"window closed", TAct::CloseWindow, false, "construction-1medium/INDEX_C.XML",
         {u("メディア情報の取得"), u("終了")}},
        // A failed step goes to the end page without starting the end step's line.
        {"medium prompt cancelled", TAct::UnansweredMedium, false, "design-2media/MEDIA1/INDEX_D.XML",
         {u("メディア情報の取得")}},
    };
    // Each case clears the site, the captions and the boxes, then opens a new window.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(site).removeRecursively();
        QDir().mkpath(site);
        started.clear();
        messages->shown.clear();
        open(0, c.dataCheck);
        form->TButNext->click();
        toStartPage(media + "/" + QString::fromLatin1(c.index), true);
        int stage = 0;
        // Acts only while the steps run, so nothing happens on the pages before the start.
        Poller person([&] {
            if (!form->IsRunning())
                return;
            switch (c.act) {
            case TAct::SuspendThenCancel:
                // While running, Back becomes pause and then resume; Next is disabled until the
                // run is paused, when it becomes cancel.
                if (stage == 0 && form->ShownPage() == TImportPage::Info) {
                    EXPECT_EQ(form->TButBack->text(), u("一時停止(&T)"));
                    EXPECT_FALSE(form->TButNext->isEnabled());
                    form->TButBack->click();
                    EXPECT_EQ(form->TButBack->text(), u("再開(&R)"));
                    stage = 1;
                } else if (stage == 1 && form->TButNext->isEnabled()) {
                    EXPECT_EQ(form->TButNext->text(), u("中止(&C)"));
                    form->TButNext->click();
                    stage = 2;
                }
                break;
            case TAct::DeclineConfirmation:
                if (stage == 0 && form->ShownPage() == TImportPage::Constatation) {
                    form->TButEnd->click();
                    stage = 1;
                }
                break;
            case TAct::CloseWindow:
                if (stage == 0) {
                    form->close();
                    stage = 1;
                }
                break;
            case TAct::UnansweredMedium:
                // Cancels the path dialog for medium 2, which fails the first step.
                if (auto *dialog = qobject_cast<TTFrmDlgSetPath *>(QApplication::activeModalWidget())) {
                    dialog->TButCancel->click();
                    stage = 1;
                }
                break;
            }
        });
        // Blocks until the run ends; the poller has acted during it.
        form->TButNext->click();
        EXPECT_GE(stage, 1);
        EXPECT_EQ(started, c.expected);
        if (c.act == TAct::CloseWindow) {
            // The window closed itself once the run had ended.
            EXPECT_FALSE(form->isVisible());
        } else {
            ASSERT_EQ(form->ShownPage(), TImportPage::End);
            EXPECT_EQ(form->TLblFrameComment->text(), u("取り込みを中止しました。"));
            form->TButEnd->click();
        }
        EXPECT_EQ(form->result(), QDialog::Rejected);
        if (c.act == TAct::UnansweredMedium) {
            EXPECT_EQ(lastMessage(), u(kMsgImportCancelled));
        }
    }
}

// A file that is not an index is refused as soon as the path is entered, before Next is pressed.
TEST_F(ImportWizardForm, UnrecognisedIndexFileIsRefused)
{
    open(0, false);
    form->TButNext->click();
    form->TTxtXmlPath->setText(media + "/reference-folder/REFDOCS/README.TXT");
    // The refusal names the folder looked at and why nothing in it was taken.
    const QString refusal = lastMessage();
    EXPECT_TRUE(refusal.startsWith(u("取り込み対象外のXMLファイルを指定してください。"))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(media + "/reference-folder/REFDOCS" + u("：管理ファイル"))) << refusal.toStdString();
    EXPECT_EQ(messages->shown.last().kind, TMessageKind::Info);
    EXPECT_EQ(form->TLstVwImportFruit->topLevelItemCount(), 0);
    EXPECT_EQ(form->TTxtXmlPath->text(), media + "/reference-folder/REFDOCS/README.TXT");
    // Going on says the same again, not only that something is to be chosen.
    form->TButNext->click();
    EXPECT_EQ(lastMessage(), refusal);
    EXPECT_EQ(form->ShownPage(), TImportPage::Choice);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Preparation with an empty CONFIG folder fails: one error box, ShowImportWizard returns false,
// and no wizard window is visible.
TEST_F(ImportWizardForm, FailedPreparationShowsNoWindow)
{
    TImportWizardSettings s = settings(0, false);
    s.configFolder = scratch.file("empty");
    QDir().mkpath(s.configFolder);
    EXPECT_FALSE(ShowImportWizard(nullptr, s));
    ASSERT_EQ(messages->shown.size(), 1);
    EXPECT_EQ(messages->shown[0].kind, TMessageKind::Error);
    EXPECT_EQ(messages->Messages(), QStringList({u("SITE.XMLファイルがCONFIGフォルダに有りません。")}));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<TTFrmImportWizard *>(w) && w->isVisible());
}

// Drawing kinds chosen on the CAD page are saved to DRAWFINF.XML and read back when going back to
// that page.
TEST_F(ImportWizardForm, WorkTypesSurviveGoingBackAndForth)
{
    open(0, false);
    form->TButNext->click();
    toStartPage(media + "/construction-1medium/INDEX_C.XML", false);
    form->TButBack->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::CadSet);
    EXPECT_TRUE(form->TButBack->isEnabled());
    QTreeWidgetItem *root = form->TTvwCadClass->topLevelItem(0);
    ASSERT_TRUE(root);
    // Unticking the root unticks everything below it: no drawing kind is left.
    root->setCheckState(0, Qt::Checked);
    root->setCheckState(0, Qt::Unchecked);
    form->TButNext->click();
    EXPECT_EQ(lastMessage(), u(kMsgChooseDrawingKind));
    EXPECT_EQ(form->focusWidget(), form->TTvwCadClass);
    ASSERT_EQ(form->ShownPage(), TImportPage::CadSet);
    // Ticking one drawing kind ticks the classes above it.
    QTreeWidgetItem *plan = findItem(form->TTvwCadClass, [](const QString &t) { return t.startsWith("PL "); });
    ASSERT_TRUE(plan);
    // Ticking a leaf also ticks its parent.
    plan->setCheckState(0, Qt::Checked);
    EXPECT_EQ(plan->parent()->checkState(0), Qt::Checked);
    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::Start);
    form->TButBack->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::CadSet);
    // Drawn again from the saved DRAWFINF.XML.
    int ticked = 0;
    // Counts ticked leaves, which are what the saved file marks as enabled.
    for (QTreeWidgetItemIterator it(form->TTvwCadClass); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked && (*it)->childCount() == 0)
            ++ticked;
    plan = findItem(form->TTvwCadClass, [](const QString &t) { return t.startsWith("PL "); });
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->checkState(0), Qt::Checked);
    EXPECT_GE(ticked, 1);
    TCustomXmlDocument saved;
    saved.LoadFromFile(QDir(site).filePath("DRAWFINF.XML"));
    const ICustomNodeListPtr enabled = SelectNodes(saved, u("//lf[@enable='y' and @name='図面種類']"));
    ASSERT_TRUE(enabled);
    // The count of enabled drawing-kind nodes found by the query equals the ticked leaves.
    EXPECT_EQ(enabled->GetCount(), ticked);
}

// Folder import: a folder is walked into a tree, exclusions and ticks decide what is copied, and
// the site records the root folder.
TEST_F(ImportWizardForm, FolderImportWithExclusionsAndTicks)
{
    open(4, false);
    EXPECT_EQ(form->windowTitle(), u("フォルダ情報取込ウィザード"));
    EXPECT_TRUE(form->TMemoWelcomComment->toPlainText().contains(u("10階層までとなっています。")));
    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::SelectDir);
    // The exclusion list starts with eleven patterns; Next without a folder refuses and focuses
    // the folder box.
    EXPECT_EQ(form->TLstExclusionFile->count(), 11);
    form->TButNext->click();
    EXPECT_EQ(lastMessage(), u(kMsgChooseTarget));
    EXPECT_EQ(form->focusWidget(), form->TTxtImportFolder);

    const QString refdocs = media + "/reference-folder/REFDOCS";
    folders->answers << refdocs;
    // While the folder is walked the tree shows one line with the walk's progress.
    QStringList walkLines;
    {
        // Scoped so the watch stops once the browse click has returned; it records each text of
        // the single line shown during the walk.
        Poller watch([&] {
            if (form->TTvwImportFolder->topLevelItemCount() == 1)
                walkLines << form->TTvwImportFolder->topLevelItem(0)->text(0);
        });
        form->TButSelectFolder->click();
    }
    // Repeated texts are dropped; the first, a percentage text, a count text and the last one must
    // be there.
    walkLines.removeDuplicates();
    ASSERT_GE(walkLines.size(), 2) << walkLines.join(" / ").toStdString();
    EXPECT_EQ(walkLines.first(), u("フォルダを読み込んでいます…"));
    EXPECT_TRUE(walkLines.filter(QStringLiteral("(100%)")).size() >= 1) << walkLines.join(" / ").toStdString();
    // The count of the entries read shows first, the making of the tree last.
    EXPECT_TRUE(walkLines.filter(u("件)")).size() >= 1) << walkLines.join(" / ").toStdString();
    EXPECT_EQ(walkLines.last(), u("フォルダの一覧を作成しています…"));
    ASSERT_EQ(folders->requests.size(), 1);
    EXPECT_EQ(folders->requests[0].title, u("取込み先となる、ROOT（先頭）フォルダの指定"));
    EXPECT_EQ(form->TTxtImportFolder->text(), refdocs);
    ASSERT_EQ(form->TTvwImportFolder->topLevelItemCount(), 1);
    EXPECT_EQ(form->TTvwImportFolder->topLevelItem(0)->text(0), QStringLiteral("REFDOCS"));
    auto item = [&](const char *name) {
        return findItem(form->TTvwImportFolder, [name](const QString &t) { return t == QLatin1String(name); });
    };
    // A file that matches an exclusion is unticked, and one that matches none is ticked.
    ASSERT_TRUE(item("MEMO0001.BAK"));
    EXPECT_EQ(item("MEMO0001.BAK")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(item("README.TXT")->checkState(0), Qt::Checked);

    // ".txt" is stored as "*.txt" and selected; "*.TXT" adds nothing; the tree follows.
    form->TTxtFileFilter->setText(".txt");
    form->TButAddFilter->click();
    EXPECT_EQ(form->TLstExclusionFile->count(), 12);
    EXPECT_EQ(form->TLstExclusionFile->currentItem()->text(), QStringLiteral("*.txt"));
    EXPECT_EQ(item("README.TXT")->checkState(0), Qt::Unchecked);
    form->TTxtFileFilter->setText("*.TXT");
    form->TButAddFilter->click();
    EXPECT_EQ(form->TLstExclusionFile->count(), 12);
    // Deleting removes the selected pattern, eleven again, and the box then shows "*.sys".
    form->TButDeleteFilter->click();
    EXPECT_EQ(form->TLstExclusionFile->count(), 11);
    EXPECT_EQ(form->TTxtFileFilter->text(), QStringLiteral("*.sys"));
    // Ticks decide what is taken: README.TXT back in, the MAP folder out.
    item("README.TXT")->setCheckState(0, Qt::Checked);
    item("MEMO0001.TXT")->setCheckState(0, Qt::Checked);
    item("MAP")->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(item("SITEMAP.JPG")->checkState(0), Qt::Unchecked);
    const TVirtualMediaDataSaucePtr list = form->Wizard().Domain()->GetVirtualMedia();
    EXPECT_EQ(SelectNode(*list, "//a[@name='SITEMAP.JPG']").GetAttribute("f"), QStringLiteral("n"));
    EXPECT_EQ(SelectNode(*list, "//a[@name='README.TXT']").GetAttribute("f"), QStringLiteral("y"));

    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::SetFile);
    // Folder import always copies, so the media size is disabled and the space needed equals the
    // selected size.
    EXPECT_TRUE(form->TRdoFileCopyTrue->isChecked());
    EXPECT_FALSE(form->TCmbMediaSize->isEnabled());
    EXPECT_EQ(form->Wizard().RequiredSpace(), form->Wizard().SelectedFolderSize());
    EXPECT_EQ(form->NLblDiskExSize->text(), TImportWizard::FormatMegabytes(form->Wizard().SelectedFolderSize()));
    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::Start);
    EXPECT_EQ(stepCaptions(), QStringList({lineText("  1.", "ファイルのコピー"), lineText("  2.", "閲覧用データの作成"),
                                           lineText("  3.", "終了")}));
    form->TButNext->click();
    ASSERT_EQ(form->ShownPage(), TImportPage::End);
    form->TButEnd->click();
    EXPECT_EQ(form->result(), QDialog::Accepted) << lastMessage().toStdString();
    // Only ticked files are copied.
    const QStringList copied = fileNamesBelow(site);
    EXPECT_TRUE(copied.contains("README.TXT"));
    EXPECT_TRUE(copied.contains("MEMO0001.TXT"));
    EXPECT_FALSE(copied.contains("SITEMAP.JPG"));
    EXPECT_FALSE(copied.contains("MEMO0001.BAK"));
    TCustomXmlDocument doc;
    doc.LoadFromFile(QDir(site).filePath("SITE.XML"));
    EXPECT_EQ(SelectNode(doc, "//contents[@id='6']/contents[1]").GetAttribute("value"), QStringLiteral("REFDOCS"));
}

// The CAD step offers its settings button, and checks and saves results only when ticked.
TEST_F(ImportWizardForm, CadLineOffersItsSettingsAndRunsOnlyWhenTicked)
{
    const QString record = scratch.file("cad");
    QDir().mkpath(record);
    // Runs twice, ticked and unticked, each with a new checker and a clean site.
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked);
        QDir(site).removeRecursively();
        QDir().mkpath(site);
        started.clear();
        auto checker = std::make_shared<RecordingCadChecker>();
        checkerFactory = [checker] { return checker; };
        adjust = [&](TImportWizardSettings &s) {
            s.cadCheckOffered = true;
            s.cadRecordFolder = record;
        };
        open(0, false);
        form->TButNext->click();
        toStartPage(media + "/construction-1medium/INDEX_C.XML", false);
        TActionSelectorLine *cad = form->Steps->Line(1);
        ASSERT_TRUE(cad);
        EXPECT_EQ(cad->TickBox->text(), u("CADデータチェック"));
        EXPECT_EQ(cad->TickBox->checkState(), Qt::Checked);
        // The settings button runs the checker interactively once, whatever the tick.
        EXPECT_TRUE(cad->CadButton->isVisibleTo(form.get()));
        EXPECT_EQ(cad->CadButton->text(), u("CADデータチェックの設定"));
        EXPECT_EQ(cad->Explanation->text(), u("検査条件や文字条件を\n設定します。"));
        cad->CadButton->click();
        EXPECT_EQ(checker->interactive, 1);
        if (!ticked)
            cad->TickBox->click();
        form->TButNext->click();
        ASSERT_EQ(form->ShownPage(), TImportPage::End);
        // Five steps start either way.
        EXPECT_EQ(started.size(), 5);
        EXPECT_EQ(checker->checked, ticked ? 1 : 0);
        EXPECT_FALSE(checker->GetLocalCopy());
        // The results are saved to the record folder only after a check.
        EXPECT_EQ(checker->saved, ticked ? QStringList({QDir(record).filePath("KORVELCHKCADLIST.XML")}) : QStringList());
        form->TButEnd->click();
        EXPECT_EQ(form->result(), QDialog::Accepted);
    }
}

KORVEL_GUITEST_MAIN()
