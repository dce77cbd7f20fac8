// The import wizard window over the headless wizard logic.
#include "uTFrmImportWizard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "uTFrmDlgSetPath.h"
#include "uTQActionSelectorView.h"
#include "uTQDialogServices.h"
#include "uTQImportList.h"
#include "uTQLabelEx.h"
#include "uTQModCommon.h"

namespace {

// The page table and captions are stored as UTF-8 char arrays, and this turns each one into a
// QString.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Labels and memos break at LF; the texts carry CR LF.
QString lines(const QString &text)
{
    // Works on a copy and replaces only CR LF pairs. A lone CR or LF is left as it is.
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Sets the wait cursor for one scope and restores it when the scope ends, including on an
// exception (as in pageNext). It cannot be copied, so each set is matched by exactly one restore.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// What each page shows: title, comment, picture, page sheet and the buttons it enables.
struct TPageLook {
    TImportPage page;
    const char *title;
    const char *comment;
    // Index passed to pagePicture.
    int picture;
    // Index into m_sheets, the pages of the stacked widget.
    int sheet;
    // Enabled states given to ActionPageBack, ActionPageNext and ActionPageEnd when the page is
    // presented.
    bool back;
    bool next;
    bool end;
};

// Searched linearly by lookOf. Sheet 7 appears in no entry, and End and Constatation use sheets 8
// and 9.
const TPageLook kPages[] = {
    {TImportPage::Welcome, "ようこそ",
     "成果品情報取込みウィザードにようこそ。\r\nメディアの準備が整いましたら「次へ」を押してください。", 0, 0, false, true,
     true},
    {TImportPage::WelcomeDir, "ようこそ",
     "フォルダ情報の取り込みウィザードにようこそ。\r\nメディアの準備が整いましたら「次へ」を押してください。", 0, 0, false,
     true, true},
    {TImportPage::Choice, "取り込む情報の指定", "「参照」ボタンから、XMLファイルを指定してください。", 1, 1, false, true, true},
    {TImportPage::CadSet, "図面の設計・工事共通の対象工種の指定", "図面の設計・工事共通の対象工種の指定", 2, 2, true, true, true},
    {TImportPage::Start, "情報取り込みの開始", "宜しければ「開始」ボタンを押してください。", 3, 3, true, true, true},
    {TImportPage::Info, "インポート中状況説明", "", 4, 4, false, false, false},
    {TImportPage::SelectDir, "取込みフォルダの指定",
     "「参照」ボタンから、取込み対象フォルダを指定してください。\r\n後に、取込み対象フォルダの指定と、情報として取込まない\r\n"
     "ファイルの指定を行ってください。",
     1, 5, false, true, true},
    {TImportPage::SetFile, "ファイルコピーの設定",
     "オリジナルファイルの、メディアまでのパス情報を登録するか、\r\nシステムが管理するフォルダにコピーするかを指定します。", 1, 6,
     true, true, true},
    {TImportPage::End, "取り込みの完了", "取り込みが完了しました。", 5, 8, false, false, true},
    {TImportPage::Constatation, "取り込みの確認", "データ取り込みの実施を指定します。", 4, 9, false, false, true},
};

const TPageLook &lookOf(TImportPage page)
{
    for (const TPageLook &look : kPages)
        if (look.page == page)
            return look;
    // A page missing from the table takes the Welcome look.
    return kPages[0];
}

// The memo text shown on the WelcomeDir page; presentPage converts its CR LF breaks.
const char kWelcomeDirMemo[] = "\r\n フォルダ情報取込ウィザードでは、指定されたフォルダの情報を\r\n 取込むことが出来ます。\r\n\r\n"
                               " ※取込み対象となるのは、先頭（指定されたルート）フォルダから、\r\n   10階層までとなっています。";
// A run that did not go through must not read as finished.
const char kEndCancelledComment[] = "取り込みを中止しました。";

// The picture beside the pages, by index: welcome, choice, work types, start, progress, end.
QPixmap pagePicture(int index)
{
    // Six icons, one per picture index; the clamp below keeps the lookup inside them.
    static const QStyle::StandardPixmap icons[] = {QStyle::SP_DriveCDIcon,       QStyle::SP_FileDialogContentsView,
                                                   QStyle::SP_FileDialogListView, QStyle::SP_MediaPlay,
                                                   QStyle::SP_BrowserReload,      QStyle::SP_DialogApplyButton};
    QPixmap picture(150, 300);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 300);
    gradient.setColorAt(0, QColor(0, 128, 128));
    gradient.setColorAt(1, QColor(0, 48, 64));
    painter.fillRect(picture.rect(), gradient);
    // An out-of-range index, such as 7 or -1, draws the welcome icon.
    const int i = index >= 0 && index < 6 ? index : 0;
    const QIcon icon = QApplication::style()->standardIcon(icons[i]);
    // The 64-pixel icon is centred across the 150-pixel picture: (150 - 64) / 2 = 43.
    painter.drawPixmap(43, 110, icon.pixmap(64, 64));
    return picture;
}

QIcon styleIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

// The import list's filter "text|patterns|text|patterns" (patterns split at ";") as name filters.
QStringList nameFilters(const QString &filter)
{
    // Pairs are read as text then patterns. For example, "XML|*.xml;*.XML|All|*.*" becomes "XML
    // (*.xml *.XML)" and "All (*.*)". A trailing text with no patterns, or a pair whose patterns
    // are all empty, is dropped.
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (!patterns.isEmpty())
            out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // An empty or unusable filter still gives the dialog one all-files entry.
    if (out.isEmpty())
        out << u("すべてのファイル (*)");
    return out;
}

// Position of the item's node in m_workTypeNodes or m_folderNodes.
constexpr int kNodeRole = Qt::UserRole;
// The last state written by setCheck; tickChanged compares it with the box to find real tick
// changes.
constexpr int kStateRole = Qt::UserRole + 1;
// Marks folder items, so expanding or collapsing swaps only their icons.
constexpr int kFolderRole = Qt::UserRole + 2;

void setCheck(QTreeWidgetItem *item, bool checked)
{
    // The state is also stored under kStateRole. An itemChanged signal that does not change the
    // tick, such as a text or icon change, then matches the stored value and is ignored.
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kStateRole, checked);
}

// A click on a tick: the node and all below it take the state; unticked nodes above it are ticked with it.
void propagateCheck(QTreeWidgetItem *item, bool checked)
{
    // A std::function, so the lambda can call itself for each child.
    std::function<void(QTreeWidgetItem *)> down = [&](QTreeWidgetItem *node) {
        setCheck(node, checked);
        for (int i = 0; i < node->childCount(); ++i)
            down(node->child(i));
    };
    down(item);
    // Unticking leaves the ancestors as they are. Ticking ticks every unticked ancestor up to the
    // root.
    if (checked)
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            if (up->checkState(0) != Qt::Checked)
                setCheck(up, true);
}

// An item with a tick box and its icon.
void makeTickable(QTreeWidgetItem *item, QStyle::StandardPixmap icon)
{
    // Sets only the flag and the icon. The box appears once a check state is set on the item.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setIcon(0, styleIcon(icon));
}

// Ties an item to its node: the item keeps the node's index in the list.
void bindNode(QTreeWidgetItem *item, QList<TDomNode> &nodes, const TDomNode &node)
{
    // The index is taken before the append, so it is the node's position in the list. The list
    // must be cleared together with its tree.
    item->setData(0, kNodeRole, static_cast<int>(nodes.size()));
    nodes.append(node);
}

// An empty page with its margin-free column layout.
QWidget *newSheet(QVBoxLayout *&layout)
{
    // The sheet has no parent until buildForm adds it to the stacked widget, which then owns it.
    auto *sheet = new QWidget();
    layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return sheet;
}

// A captioned path box with its "参照" button, as one row.
QHBoxLayout *pathRow(QWidget *sheet, const char *caption, QLineEdit *&edit, const char *editName,
                     QPushButton *&button, const char *buttonName)
{
    // The widgets are parented to the sheet; the caller adds the returned row to its layout.
    auto *row = new QHBoxLayout();
    TQLabelEx *title = TQLabelEx::CreateTitle(u(caption), sheet);
    title->setFixedSize(100, 24);
    edit = new QLineEdit(sheet);
    edit->setObjectName(QString::fromLatin1(editName));
    button = new QPushButton(u("参照(&L)"), sheet);
    button->setObjectName(QString::fromLatin1(buttonName));
    // Without auto-default, pressing Enter in the box does not click the browse button.
    button->setAutoDefault(false);
    row->addWidget(title);
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
}

} // namespace

// The wizard's view and prompts, answered by the form while it exists.
class TImportWizardBridge : public IImportPrompts, public IImportWizardView {
public:
    // The wizard holds the bridge as Prompts and View and may keep it after the form is gone. The
    // destructor calls Detach, and the QPointer also clears itself, so later calls do nothing or
    // fall back.
    explicit TImportWizardBridge(TTFrmImportWizard *form) : m_form(form) {}
    void Detach() { m_form = nullptr; }

    QString PromptMedium(int mediumNo, const QString &currentPath) override
    {
        // With no form, the answer is an empty string, the same as a cancelled promptFolder.
        return m_form ? m_form->promptFolder(MediaPromptText(mediumNo), currentPath) : QString();
    }
    QString PromptMediumPath(int mediumNo, const QString &path) override
    {
        return m_form ? m_form->promptFolder(MediaPathPromptText(mediumNo), path) : QString();
    }
    void Progress(int percent, const QString &text) override
    {
        if (m_form)
            m_form->progress(percent, text);
    }
    // Step progress goes to the same bar and label as overall progress.
    void StepProgress(int percent, const QString &text) override
    {
        if (m_form)
            m_form->progress(percent, text);
    }
    void ShowError(const QString &message) override
    {
        if (m_form)
            m_form->showError(message);
        else
            ShowErrorMessage(message);
    }
    void ProcessEvents() override
    {
        if (m_form)
            m_form->waitRound();
    }
    void StepStarted(TActionSelectorItem &line) override
    {
        if (m_form)
            m_form->lineStarted(line);
    }
    void StepFinished(TActionSelectorItem &line) override
    {
        if (m_form)
            m_form->lineFinished(line);
    }
    void ShowConfirmation(bool canViewChecks) override
    {
        if (m_form)
            m_form->showConfirmation(canViewChecks);
    }
    void ShowEndPage() override
    {
        if (m_form)
            m_form->showEndPage();
    }

private:
    // Becomes null on its own when the form is destroyed, even before Detach.
    QPointer<TTFrmImportWizard> m_form;
};

// --- entry point ---------------------------------------------------------------------------------

bool ShowImportWizard(QWidget *owner, const TImportWizardSettings &settings)
{
    // The order matters: settings first, then preparation, then the modal loop. A failed
    // preparation returns false and nothing is shown.
    TTFrmImportWizard form(owner);
    form.ApplySettings(settings);
    if (!form.PrepareImport())
        return false;
    return form.exec() == QDialog::Accepted;
}

// --- form ----------------------------------------------------------------------------------------

TTFrmImportWizard::TTFrmImportWizard(QWidget *parent)
    : QDialog(parent), m_wizard(std::make_unique<TImportWizard>())
{
    // The bridge is set as prompts and view before any preparation, so the wizard's calls reach
    // this form.
    m_bridge = std::make_shared<TImportWizardBridge>(this);
    m_wizard->Prompts = m_bridge;
    m_wizard->View = m_bridge;
    // Every checker made for the wizard gets a pump that repaints but holds back user input while
    // it runs.
    m_wizard->CadCheckerFactory = [] {
        TCadCheckerOptions options;
        // The window is repainted while the checker runs; the person's input waits.
        options.pump = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
        return CreateCadChecker(options);
    };
    setObjectName(QStringLiteral("TTFrmImportWizard"));
    setWindowTitle(u("成果品情報取込ウィザード"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    buildForm();
    resize(660, 470);
}

TTFrmImportWizard::~TTFrmImportWizard()
{
    // Detaching first stops wizard callbacks made during teardown from reaching a half-destroyed
    // form.
    m_bridge->Detach();
    // The step lines show items of the wizard's step list: they go first.
    delete Steps;
    Steps = nullptr;
    // The trees and their node lists are emptied before the wizard is released.
    TTvwCadClass->clear();
    TTvwImportFolder->clear();
    m_workTypeNodes.clear();
    m_folderNodes.clear();
    m_wizard.reset();
}

void TTFrmImportWizard::ApplySettings(const TImportWizardSettings &settings)
{
    m_wizard->ConfigFolder = settings.configFolder;
    m_wizard->SiteFolder = settings.siteFolder;
    m_wizard->ProgramFolder = settings.programFolder;
    m_wizard->WorkFolder = settings.workFolder;
    m_wizard->CadRecordFolder = settings.cadRecordFolder;
    m_wizard->ImportKind = settings.importKind;
    m_wizard->DataCheckOffered = settings.dataCheckOffered;
    m_wizard->CadCheckOffered = settings.cadCheckOffered;
    m_wizard->ProductName = settings.productName;
    m_wizard->ProductVersion = settings.productVersion;
}

// m_preparing routes preparation failures to the error box (see showError). m_prepared lets the
// navigation handlers act.
bool TTFrmImportWizard::PrepareImport()
{
    m_preparing = true;
    const bool ok = m_wizard->PrepareImport();
    m_preparing = false;
    if (!ok)
        return false;
    m_prepared = true;
    setWindowTitle(m_wizard->Caption());
    // The step lines can be built only once preparation has produced the wizard's step list.
    Steps->Build(m_wizard->Steps());
    // m_filling keeps the textChanged from clearing the box from reaching xmlFileChanged.
    m_filling = true;
    TTxtXmlPath->clear();
    TLstExclusionFile->clear();
    TLstExclusionFile->addItems(m_wizard->ExclusionList());
    m_filling = false;
    presentCurrentPage();
    return true;
}

QAction *TTFrmImportWizard::makeAction(const char *name, const char *caption)
{
    auto *action = new QAction(u(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A button carries one action at a time. The links of its previous action are dropped first, so a
// click never triggers two actions.
void TTFrmImportWizard::setButtonAction(QPushButton *button, QAction *action)
{
    for (const QMetaObject::Connection &link : m_buttonLinks.value(button))
        disconnect(link);
    auto sync = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    // Copies the action's caption and enabled state now; the changed link below repeats this on
    // every later change.
    sync();
    QList<QMetaObject::Connection> links;
    // A disabled action does not run when triggered.
    links << connect(button, &QPushButton::clicked, action, &QAction::trigger);
    links << connect(action, &QAction::changed, button, sync);
    m_buttonLinks[button] = links;
    // Recorded so ButtonAction can tell which action a button carries now, as waitRound does.
    m_buttonActions[button] = action;
}

QAction *TTFrmImportWizard::ButtonAction(QPushButton *button) const
{
    return m_buttonActions.value(button);
}

void TTFrmImportWizard::buildForm()
{
    ActionPageNext = makeAction("ActionPageNext", "次へ(&N)");
    ActionPageBack = makeAction("ActionPageBack", "戻る(&B)");
    ActionPageEnd = makeAction("ActionPageEnd", "終了(&E)");
    ActionImport = makeAction("ActionImport", "開始(&I)");
    ActionPageSuspend = makeAction("ActionPageSuspend", "一時停止(&T)");
    ActionPageReStart = makeAction("ActionPageReStart", "再開(&R)");
    ActionPageCancel = makeAction("ActionPageCancel", "中止(&C)");
    // The confirmation page puts these two on the Next and End buttons, so they use the same
    // captions.
    ActionImportOk = makeAction("ActionImportOk", "次へ(&N)");
    ActionImportNo = makeAction("ActionImportNo", "終了(&E)");
    ActionImportViewCheck = makeAction("ActionImportViewCheck", "XMLデータのチェック結果を確認する。");
    connect(ActionPageNext, &QAction::triggered, this, &TTFrmImportWizard::pageNext);
    connect(ActionPageBack, &QAction::triggered, this, &TTFrmImportWizard::pageBack);
    connect(ActionPageEnd, &QAction::triggered, this, &TTFrmImportWizard::pageEnd);
    connect(ActionImport, &QAction::triggered, this, &TTFrmImportWizard::startImport);
    connect(ActionPageSuspend, &QAction::triggered, this, &TTFrmImportWizard::suspendRun);
    connect(ActionPageReStart, &QAction::triggered, this, &TTFrmImportWizard::restartRun);
    connect(ActionPageCancel, &QAction::triggered, this, &TTFrmImportWizard::cancelRun);
    // Forwarded straight to the wizard; the step that is waiting takes the answer.
    connect(ActionImportOk, &QAction::triggered, this, [this] { m_wizard->ActionImportOk(); });
    connect(ActionImportNo, &QAction::triggered, this, [this] { m_wizard->ActionImportNo(); });
    connect(ActionImportViewCheck, &QAction::triggered, this, &TTFrmImportWizard::viewChecks);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);

    // Title panel: the page title and its comment on white.
    auto *titlePanel = new QFrame(this);
    titlePanel->setObjectName(QStringLiteral("TPnlFrameTitle"));
    titlePanel->setAutoFillBackground(true);
    QPalette white = titlePanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    titlePanel->setPalette(white);
    auto *titleLayout = new QVBoxLayout(titlePanel);
    titleLayout->setContentsMargins(12, 8, 12, 8);
    titleLayout->setSpacing(4);
    TLblFrameName = new QLabel(titlePanel);
    TLblFrameName->setObjectName(QStringLiteral("TLblFrameName"));
    QFont bold = TLblFrameName->font();
    bold.setBold(true);
    TLblFrameName->setFont(bold);
    TLblFrameComment = new QLabel(titlePanel);
    TLblFrameComment->setObjectName(QStringLiteral("TLblFrameComment"));
    TLblFrameComment->setWordWrap(true);
    TLblFrameComment->setContentsMargins(16, 0, 0, 0);
    // Three lines of height keep the title panel from resizing between pages whose comments have
    // one to three lines.
    TLblFrameComment->setMinimumHeight(TLblFrameComment->fontMetrics().lineSpacing() * 3);
    TLblFrameComment->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleLayout->addWidget(TLblFrameName);
    titleLayout->addWidget(TLblFrameComment);
    layout->addWidget(titlePanel);
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);

    auto *middle = new QHBoxLayout();
    middle->setContentsMargins(8, 8, 8, 8);
    middle->setSpacing(8);
    TImgFrame = new QLabel(this);
    TImgFrame->setObjectName(QStringLiteral("TImgFrame"));
    TImgFrame->setFixedSize(150, 300);
    TImgFrame->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    middle->addWidget(TImgFrame, 0, Qt::AlignTop);
    TPCmFrame = new QStackedWidget(this);
    TPCmFrame->setObjectName(QStringLiteral("TPCmFrame"));
    middle->addWidget(TPCmFrame, 1);
    layout->addLayout(middle, 1);

    // The indices must match the sheet values in kPages, since presentPage looks sheets up by
    // them.
    m_sheets[0] = buildWelcomeSheet();
    m_sheets[1] = buildChoiceSheet();
    m_sheets[2] = buildCadSetSheet();
    m_sheets[3] = buildStartSheet();
    m_sheets[4] = buildInfoSheet();
    m_sheets[5] = buildSelectDirSheet();
    m_sheets[6] = buildSetFileSheet();
    m_sheets[7] = new QWidget(); // "管理台帳の選択": no page list uses it
    m_sheets[8] = buildEndSheet();
    m_sheets[9] = buildConstatationSheet();
    for (QWidget *sheet : m_sheets)
        TPCmFrame->addWidget(sheet);

    // Created once, before any page is shown. presentPage later moves it between the Start sheet's
    // group and the progress panel. TGbxStartSteps must already exist, so buildStartSheet has to
    // run first.
    Steps = new TActionSelectorPanel(TGbxStartSteps);
    TGbxStartSteps->layout()->addWidget(Steps);
    Steps->OnCadSettings = [this] { cadSettings(); };

    auto *rule2 = new QFrame(this);
    rule2->setFrameShape(QFrame::HLine);
    rule2->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule2);
    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(8, 8, 8, 0);
    buttons->addStretch(1);
    TButBack = new QPushButton(this);
    TButBack->setObjectName(QStringLiteral("TButBack"));
    TButNext = new QPushButton(this);
    TButNext->setObjectName(QStringLiteral("TButNext"));
    TButEnd = new QPushButton(this);
    TButEnd->setObjectName(QStringLiteral("TButEnd"));
    for (QPushButton *button : {TButBack, TButNext, TButEnd}) {
        button->setMinimumWidth(90);
        button->setAutoDefault(false);
    }
    buttons->addWidget(TButBack);
    buttons->addWidget(TButNext);
    buttons->addSpacing(16);
    buttons->addWidget(TButEnd);
    layout->addLayout(buttons);
    // The starting actions; presentPage sets them again for each page.
    setButtonAction(TButBack, ActionPageBack);
    setButtonAction(TButNext, ActionPageNext);
    setButtonAction(TButEnd, ActionPageEnd);
    TPCmFrame->setCurrentIndex(0);
}

QWidget *TTFrmImportWizard::buildWelcomeSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    TMemoWelcomComment = new QPlainTextEdit(sheet);
    TMemoWelcomComment->setObjectName(QStringLiteral("TMemoWelcomComment"));
    TMemoWelcomComment->setReadOnly(true);
    layout->addWidget(TMemoWelcomComment);
    return sheet;
}

QWidget *TTFrmImportWizard::buildChoiceSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    layout->addLayout(pathRow(sheet, "XMLファイル", TTxtXmlPath, "TTxtXmlPath", TButXmlPath, "TButXmlPath"));
    TLstVwImportFruit = new QTreeWidget(sheet);
    TLstVwImportFruit->setObjectName(QStringLiteral("TLstVwImportFruit"));
    TLstVwImportFruit->setRootIsDecorated(false);
    TLstVwImportFruit->setHeaderLabels({u("基準（案）"), u("管理情報"), u("Media"), u("To Media"), u("場所")});
    TLstVwImportFruit->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(TLstVwImportFruit, 1);

    connect(TButXmlPath, &QPushButton::clicked, this, &TTFrmImportWizard::browseXmlFile);
    connect(TTxtXmlPath, &QLineEdit::textChanged, this, &TTFrmImportWizard::xmlFileChanged);
    // Only column-0 tick changes are copied into the wizard's KindRows, by row position. This
    // relies on fillKindList making one top-level item per row, in the same order.
    connect(TLstVwImportFruit, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (m_filling || column != 0)
            return;
        const int row = TLstVwImportFruit->indexOfTopLevelItem(item);
        QList<TImportKindRow> &rows = m_wizard->KindRows();
        if (row >= 0 && row < rows.size())
            rows[row].Ticked = item->checkState(0) == Qt::Checked;
    });
    return sheet;
}

QWidget *TTFrmImportWizard::buildCadSetSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    TTvwCadClass = new QTreeWidget(sheet);
    TTvwCadClass->setObjectName(QStringLiteral("TTvwCadClass"));
    TTvwCadClass->setHeaderHidden(true);
    layout->addWidget(TTvwCadClass);
    connect(TTvwCadClass, &QTreeWidget::itemChanged, this, &TTFrmImportWizard::workTypeChanged);
    return sheet;
}

QWidget *TTFrmImportWizard::buildStartSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    TQLabelEx *caption = TQLabelEx::CreateTitle(u(" 情報取込ウィザードの処理手順"), sheet);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setFixedHeight(24);
    layout->addWidget(caption);
    auto *group = new QGroupBox(sheet);
    group->setObjectName(QStringLiteral("TGbxStartSteps"));
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    // Kept so buildForm and presentPage can place the step panel inside it.
    TGbxStartSteps = group;
    layout->addWidget(group, 1);
    return sheet;
}

QWidget *TTFrmImportWizard::buildInfoSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    TLblFrame5Thing = new QLabel(sheet);
    TLblFrame5Thing->setObjectName(QStringLiteral("TLblFrame5Thing"));
    TLblFrame5Thing->setWordWrap(true);
    TPrgFrame5Import = new QProgressBar(sheet);
    TPrgFrame5Import->setObjectName(QStringLiteral("TPrgFrame5Import"));
    TPrgFrame5Import->setRange(0, 100);
    TPrgFrame5Import->setValue(0);
    TPnlFrame5Steps = new QFrame(sheet);
    TPnlFrame5Steps->setObjectName(QStringLiteral("TPnlFrame5Steps"));
    auto *panelLayout = new QVBoxLayout(TPnlFrame5Steps);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TLblFrame5Thing);
    layout->addWidget(TPrgFrame5Import);
    layout->addWidget(TPnlFrame5Steps, 1);
    return sheet;
}

QWidget *TTFrmImportWizard::buildSelectDirSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    layout->addLayout(
        pathRow(sheet, "対象フォルダ", TTxtImportFolder, "TTxtImportFolder", TButSelectFolder, "TButSelectFolder"));
    // Only a folder walked through "参照" is imported, so the box shows it and takes no typing.
    TTxtImportFolder->setReadOnly(true);

    auto *groups = new QHBoxLayout();
    auto *treeGroup = new QGroupBox(u("取込み対象フォルダと設定"), sheet);
    auto *treeLayout = new QVBoxLayout(treeGroup);
    TTvwImportFolder = new QTreeWidget(treeGroup);
    TTvwImportFolder->setObjectName(QStringLiteral("TTvwImportFolder"));
    TTvwImportFolder->setHeaderHidden(true);
    treeLayout->addWidget(TTvwImportFolder);
    groups->addWidget(treeGroup, 3);

    auto *filterGroup = new QGroupBox(u("取込み対象外ﾌｧｲﾙの指定"), sheet);
    auto *filterLayout = new QVBoxLayout(filterGroup);
    TTxtFileFilter = new QLineEdit(filterGroup);
    TTxtFileFilter->setObjectName(QStringLiteral("TTxtFileFilter"));
    TTxtFileFilter->setToolTip(u("特定の拡張子を指定する場合には、「*.拡張子」と入力してください。"));
    auto *filterButtons = new QHBoxLayout();
    TButAddFilter = new QPushButton(u("追加"), filterGroup);
    TButAddFilter->setObjectName(QStringLiteral("TButAddFilter"));
    TButDeleteFilter = new QPushButton(u("削除"), filterGroup);
    TButDeleteFilter->setObjectName(QStringLiteral("TButDeleteFilter"));
    for (QPushButton *button : {TButAddFilter, TButDeleteFilter}) {
        button->setAutoDefault(false);
        filterButtons->addWidget(button);
    }
    TLstExclusionFile = new QListWidget(filterGroup);
    TLstExclusionFile->setObjectName(QStringLiteral("TLstExclusionFile"));
    filterLayout->addWidget(TTxtFileFilter);
    filterLayout->addLayout(filterButtons);
    filterLayout->addWidget(TLstExclusionFile, 1);
    groups->addWidget(filterGroup, 2);
    layout->addLayout(groups, 1);

    connect(TButSelectFolder, &QPushButton::clicked, this, &TTFrmImportWizard::browseFolder);
    connect(TTvwImportFolder, &QTreeWidget::itemChanged, this, &TTFrmImportWizard::folderEntryChanged);
    // Only folder items swap between the open and closed icons.
    connect(TTvwImportFolder, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem *item) {
        if (item->data(0, kFolderRole).toBool())
            item->setIcon(0, styleIcon(QStyle::SP_DirOpenIcon));
    });
    connect(TTvwImportFolder, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem *item) {
        if (item->data(0, kFolderRole).toBool())
            item->setIcon(0, styleIcon(QStyle::SP_DirClosedIcon));
    });
    connect(TButAddFilter, &QPushButton::clicked, this, &TTFrmImportWizard::addExclusion);
    connect(TButDeleteFilter, &QPushButton::clicked, this, &TTFrmImportWizard::removeExclusion);
    // The clicked entry is copied into the box, which removeExclusion then reads.
    connect(TLstExclusionFile, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { TTxtFileFilter->setText(item->text()); });
    return sheet;
}

QWidget *TTFrmImportWizard::buildSetFileSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    auto *figures = new QGridLayout();
    // Builds one figure row: a fixed caption, a right-aligned value label and a unit.
    auto figure = [&](int row, const char *caption, QLabel *&value, const char *objectName, const char *unit) {
        TQLabelEx *title = TQLabelEx::CreateTitle(u(caption), sheet);
        title->setFixedSize(120, 24);
        value = new QLabel(sheet);
        value->setObjectName(QString::fromLatin1(objectName));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(100);
        figures->addWidget(title, row, 0);
        figures->addWidget(value, row, 1);
        figures->addWidget(new QLabel(u(unit), sheet), row, 2);
    };
    figure(0, "ディスク空き容量", NLblDiskFreeSize, "NLblDiskFreeSize", "MB");
    figure(1, "メディア枚数", NLblMediaCount, "NLblMediaCount", "枚");
    figure(2, "必要なディスク容量", NLblDiskExSize, "NLblDiskExSize", "MB");
    figures->setColumnStretch(3, 1);
    layout->addLayout(figures);
    LblDiskSpaceWarning = new QLabel(u("ディスク容量が不足しています。"), sheet);
    LblDiskSpaceWarning->setObjectName(QStringLiteral("LblDiskSpaceWarning"));
    QPalette red = LblDiskSpaceWarning->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LblDiskSpaceWarning->setPalette(red);
    LblDiskSpaceWarning->setVisible(false);
    layout->addWidget(LblDiskSpaceWarning);

    auto *choice = new QGroupBox(sheet);
    auto *choiceLayout = new QVBoxLayout(choice);
    TRdoFileCopyFalse = new QRadioButton(u("ファイルのコピーは行なわない（絶対パスを登録）"), choice);
    TRdoFileCopyFalse->setObjectName(QStringLiteral("TRdoFileCopyFalse"));
    TChkRelativePath = new QCheckBox(u("実行ファイルからの相対パスで登録"), choice);
    TChkRelativePath->setObjectName(QStringLiteral("TChkRelativePath"));
    TChkRelativePath->setToolTip(u("メディアにソフトを含めて配布する場合などに使用します。"));
    TRdoFileCopyTrue = new QRadioButton(u("ファイルのコピーを行う"), choice);
    TRdoFileCopyTrue->setObjectName(QStringLiteral("TRdoFileCopyTrue"));
    auto *sizeRow = new QHBoxLayout();
    TQLabelEx *sizeTitle = TQLabelEx::CreateTitle(u("メディア容量"), choice);
    sizeTitle->setFixedSize(120, 24);
    TCmbMediaSize = new QComboBox(choice);
    TCmbMediaSize->setObjectName(QStringLiteral("TCmbMediaSize"));
    TCmbMediaSize->setEditable(true);
    TCmbMediaSize->addItems({QStringLiteral("230"), QStringLiteral("640"), QStringLiteral("650"), QStringLiteral("1300"),
                             QStringLiteral("4700")});
    // The starting size; presenting the SetFile page replaces it with the wizard's text.
    TCmbMediaSize->setEditText(QStringLiteral("650"));
    sizeRow->setContentsMargins(24, 0, 0, 0);
    sizeRow->addWidget(sizeTitle);
    sizeRow->addWidget(TCmbMediaSize);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB"), choice));
    sizeRow->addStretch(1);
    auto *relativeRow = new QHBoxLayout();
    relativeRow->setContentsMargins(24, 0, 0, 0);
    relativeRow->addWidget(TChkRelativePath);
    choiceLayout->addWidget(TRdoFileCopyFalse);
    choiceLayout->addLayout(relativeRow);
    choiceLayout->addWidget(TRdoFileCopyTrue);
    choiceLayout->addLayout(sizeRow);
    layout->addWidget(choice);
    layout->addStretch(1);

    connect(TRdoFileCopyFalse, &QRadioButton::clicked, this, &TTFrmImportWizard::copyChoiceClicked);
    connect(TRdoFileCopyTrue, &QRadioButton::clicked, this, &TTFrmImportWizard::copyChoiceClicked);
    connect(TCmbMediaSize, &QComboBox::currentTextChanged, this, &TTFrmImportWizard::mediaSizeChanged);
    // Toggles made while the page is being filled are not sent back to the wizard.
    connect(TChkRelativePath, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_wizard->SetRelativePath(on);
    });
    return sheet;
}

QWidget *TTFrmImportWizard::buildEndSheet()
{
    // The End page shows only the title and the comment.
    return new QWidget();
}

QWidget *TTFrmImportWizard::buildConstatationSheet()
{
    QVBoxLayout *layout = nullptr;
    QWidget *sheet = newSheet(layout);
    auto *intro = new QLabel(u("データチェック画面では、各種基準に基づいた工事情報等の文字数チェックはもとより、書類・写真・図面などのファイル"
                               "命名規則やファイルの存在チェック等の結果を閲覧することができます。"),
                             sheet);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(u("【データチェック結果】"), sheet));
    TButViewCheck = new QToolButton(sheet);
    TButViewCheck->setObjectName(QStringLiteral("TButViewCheck"));
    // The button follows the action, which showConfirmation enables or disables.
    TButViewCheck->setDefaultAction(ActionImportViewCheck);
    TButViewCheck->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ActionImportViewCheck->setIcon(styleIcon(QStyle::SP_FileDialogInfoView));
    ActionImportViewCheck->setToolTip(ActionImportViewCheck->text());
    TButViewCheck->setIconSize(QSize(32, 32));
    row->addWidget(TButViewCheck);
    row->addStretch(1);
    layout->addLayout(row);
    auto *next = new QLabel(u("データの取り込みを開始するには、「次へ」ボタンをクリックして下さい。"), sheet);
    next->setWordWrap(true);
    auto *end = new QLabel(u("取り込みを中止する場合は、「終了」ボタンをクリックして下さい。"), sheet);
    end->setWordWrap(true);
    layout->addWidget(next);
    layout->addWidget(end);
    layout->addStretch(1);
    return sheet;
}

// --- pages ---------------------------------------------------------------------------------------

void TTFrmImportWizard::presentCurrentPage()
{
    presentPage(m_wizard->CurrentPage());
}

void TTFrmImportWizard::presentPage(TImportPage page)
{
    const TPageLook &look = lookOf(page);
    m_shownPage = page;
    TImgFrame->setPixmap(pagePicture(look.picture));
    // Each page starts from the plain Back, Next and End actions. This undoes swaps from earlier
    // pages, such as Import on Start or Cancel and Suspend on Info.
    setButtonAction(TButNext, ActionPageNext);
    setButtonAction(TButBack, ActionPageBack);
    setButtonAction(TButEnd, ActionPageEnd);
    ActionPageBack->setEnabled(look.back);
    ActionPageNext->setEnabled(look.next);
    ActionPageEnd->setEnabled(look.end);
    TButNext->setVisible(true);
    TButBack->setVisible(true);
    QString memo;
    // Only Welcome (from the domain's comment, when there is a domain) and WelcomeDir get memo
    // text; every other page empties the memo.
    if (page == TImportPage::Welcome && m_wizard->Domain())
        memo = m_wizard->Domain()->GetComment();
    else if (page == TImportPage::WelcomeDir)
        memo = u(kWelcomeDirMemo);
    TMemoWelcomComment->setPlainText(lines(memo));
    TPCmFrame->setCurrentWidget(m_sheets[look.sheet]);
    TLblFrameName->setText(u(look.title));
    TLblFrameComment->setText(lines(u(look.comment)));

    switch (page) {
    case TImportPage::CadSet:
        fillWorkTypeTree();
        break;
    case TImportPage::Start:
        // The one step panel is re-parented each time, because the Info page takes it away from
        // the Start sheet.
        Steps->setParent(TGbxStartSteps);
        TGbxStartSteps->layout()->addWidget(Steps);
        Steps->Refresh();
        Steps->show();
        setButtonAction(TButNext, ActionImport);
        // Import takes Next's place and the enabled state the table gives Next.
        ActionImport->setEnabled(look.next);
        break;
    case TImportPage::Info:
        Steps->setParent(TPnlFrame5Steps);
        TPnlFrame5Steps->layout()->addWidget(Steps);
        Steps->Refresh();
        Steps->show();
        setButtonAction(TButNext, ActionPageCancel);
        setButtonAction(TButBack, ActionPageSuspend);
        // Cancel stays off until the run is suspended (see suspendRun and waitRound).
        ActionPageCancel->setEnabled(false);
        ActionPageSuspend->setEnabled(true);
        break;
    case TImportPage::SetFile:
        // m_filling keeps the radio, check box and combo signals fired while loading from writing
        // back to the wizard.
        m_filling = true;
        TRdoFileCopyTrue->setChecked(m_wizard->CopyChosen());
        TRdoFileCopyFalse->setChecked(!m_wizard->CopyChosen());
        TChkRelativePath->setChecked(m_wizard->RelativePath());
        TCmbMediaSize->setEditText(m_wizard->MediaSizeText());
        m_filling = false;
        updateCopyControls();
        showSpaceFigures();
        break;
    case TImportPage::End:
        TButNext->setVisible(false);
        TButBack->setVisible(false);
        // A RunState other than 1 replaces the completion comment with the cancelled text.
        if (m_wizard->RunState() != 1)
            TLblFrameComment->setText(u(kEndCancelledComment));
        break;
    default:
        break;
    }
}

void TTFrmImportWizard::showPlainMessage(const QString &text)
{
    GetMessageBoxService()->ShowMessage(TMessageKind::Info, GetMessageBoxTitle(), text);
}

void TTFrmImportWizard::focusHandle(qintptr handle)
{
    // Maps a focus handle carried by TQError to its widget; FocusNone and unknown handles move no
    // focus.
    QWidget *target = nullptr;
    switch (handle) {
    case FocusXmlFile: target = TTxtXmlPath; break;
    case FocusKindList: target = TLstVwImportFruit; break;
    case FocusWorkTypeTree: target = TTvwCadClass; break;
    case FocusFolder: target = TTxtImportFolder; break;
    case FocusCopyChoice: target = TRdoFileCopyTrue; break;
    default: break;
    }
    if (target)
        target->setFocus();
}

void TTFrmImportWizard::pageNext()
{
    // Ignored before preparation and while a run is going.
    if (!m_prepared || m_running)
        return;
    const int before = m_wizard->PageIndex();
    QString message;
    qintptr focus = FocusNone;
    // The wait cursor ends with this block, so it is gone before any message box.
    try {
        TWaitCursor wait;
        m_wizard->ActionPageNext();
    } catch (const TQError &e) {
        message = e.Message();
        focus = e.FocusHandle();
    } catch (const std::exception &e) {
        // Other exceptions give a message but no focus target.
        message = QString::fromUtf8(e.what());
    }
    if (message.isEmpty()) {
        presentCurrentPage();
        return;
    }
    // A page that could not be shown is not entered: the wizard stays on the page it was on.
    if (m_wizard->PageIndex() != before)
        m_wizard->ActionPageBack();
    // The page is redrawn first, so the message box opens over the page the wizard stayed on.
    presentCurrentPage();
    showPlainMessage(message);
    focusHandle(focus);
}

void TTFrmImportWizard::pageBack()
{
    if (!m_prepared || m_running)
        return;
    m_wizard->ActionPageBack();
    presentCurrentPage();
}

void TTFrmImportWizard::pageEnd()
{
    if (m_running) {
        // The end page came from the run's last step: close once the run has returned.
        m_closeRequested = true;
        return;
    }
    // The wizard's answer decides the result: 1 accepts and anything else rejects.
    done(m_wizard->ActionPageEnd() == 1 ? QDialog::Accepted : QDialog::Rejected);
}

// Escape and the close box both come here during a run, and the run is cancelled rather than
// abandoned.
void TTFrmImportWizard::reject()
{
    if (m_running) {
        // Closing during the run cancels it; the form closes when the run has ended.
        m_closeRequested = true;
        cancelRun();
        return;
    }
    QDialog::reject();
}

void TTFrmImportWizard::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        // The close is ignored so the window stays while the run unwinds; reject cancels the run
        // and the form closes later.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

// --- choice page ---------------------------------------------------------------------------------

void TTFrmImportWizard::browseXmlFile()
{
    TFileRequest request;
    request.title = u("ファイルを開く");
    // Without a domain the filter is empty, and nameFilters gives the all-files entry.
    request.nameFilters = nameFilters(m_wizard->Domain() ? m_wizard->Domain()->GetIndexFileFilter() : QString());
    request.initialPath = TTxtXmlPath->text().trimmed();
    QString chosen;
    // Setting the text fires xmlFileChanged, which loads the file.
    if (GetFilePicker()->SelectFile(this, request, chosen))
        TTxtXmlPath->setText(chosen);
}

void TTFrmImportWizard::xmlFileChanged(const QString &text)
{
    // Changes made while filling, or before preparation, are not passed to the wizard.
    if (m_filling || !m_prepared)
        return;
    const QString path = text.trimmed();
    // Only an existing file is loaded under the wait cursor. m_waitCursor lets showError restore
    // the cursor before its box, and the restore below is then skipped, so there is one restore
    // per set.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        processEvents();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A failure restores the cursor before its message (see showError).
        m_waitCursor = true;
        // The untrimmed text is passed to the wizard.
        m_wizard->SetXmlFilePath(text);
        if (m_waitCursor)
            QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    } else {
        // The box names no file now: the page check reads the text the wizard keeps.
        m_wizard->SetXmlFilePath(text);
    }
    // The kind list is rebuilt after every change, even when the box names no file.
    fillKindList();
}

void TTFrmImportWizard::fillKindList()
{
    // m_filling keeps the setCheckState calls below from reaching the itemChanged handler as
    // clicks.
    m_filling = true;
    TLstVwImportFruit->clear();
    for (const TImportKindRow &row : m_wizard->KindRows()) {
        auto *item = new QTreeWidgetItem(TLstVwImportFruit, {row.ContentsName, row.ManageName, row.FromMedia,
                                                             row.ToMedia, row.Place});
        makeTickable(item, QStyle::SP_FileDialogDetailedView);
        item->setCheckState(0, row.Ticked ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
}

// --- work-type page ------------------------------------------------------------------------------

void TTFrmImportWizard::fillWorkTypeTree()
{
    // Rebuilt from the wizard's document each time the CadSet page is shown. An inactive document
    // leaves the tree empty.
    TWaitCursor wait;
    m_filling = true;
    TTvwCadClass->clear();
    m_workTypeNodes.clear();
    TCustomXmlDocument &document = m_wizard->WorkTypeDocument();
    if (!document.Active()) {
        m_filling = false;
        return;
    }
    const QString kindName = u("図面種類");
    auto makeItem = [&](const TDomNode &element, QTreeWidgetItem *parent) {
        // An element whose name attribute is "図面種類" is a kind, shown as its code and value with a
        // file icon. Other elements show only their value with a folder icon.
        const bool kind = element.GetAttribute(QStringLiteral("name")) == kindName;
        const QString text = kind ? element.GetAttribute(QStringLiteral("code")) + QLatin1Char(' ')
                                        + element.GetAttribute(QStringLiteral("value"))
                                  : element.GetAttribute(QStringLiteral("value"));
        auto *item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(TTvwCadClass, {text});
        makeTickable(item, kind ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
        // A node is ticked when its enable attribute is exactly "y".
        setCheck(item, element.GetAttribute(QStringLiteral("enable")) == QLatin1String("y"));
        bindNode(item, m_workTypeNodes, element);
        // Only non-kind children expand their parent, so a node whose children are all kinds stays
        // collapsed.
        if (!kind && parent)
            parent->setExpanded(true);
        return item;
    };
    std::function<void(const TDomNode &, QTreeWidgetItem *)> addChildren = [&](const TDomNode &element,
                                                                              QTreeWidgetItem *parent) {
        for (const TDomNode &child : element.ChildElements())
            addChildren(child, makeItem(child, parent));
    };
    const TDomNode top = document.DocumentElement();
    // The root is bound too, at index 0, so ticking it reaches the wizard like any other node.
    QTreeWidgetItem *root = makeItem(top, nullptr);
    // The root shows the document element's value whatever its name.
    root->setText(0, top.GetAttribute(QStringLiteral("value")));
    root->setIcon(0, styleIcon(QStyle::SP_DirIcon));
    addChildren(top, root);
    root->setExpanded(true);
    TTvwCadClass->setCurrentItem(root);
    m_filling = false;
}

void TTFrmImportWizard::workTypeChanged(QTreeWidgetItem *item, int column)
{
    tickChanged(item, column, TTvwCadClass, m_workTypeNodes, &TImportWizard::SetWorkTypeChecked);
}

void TTFrmImportWizard::tickChanged(QTreeWidgetItem *item, int column, QTreeWidget *tree,
                                    const QList<TDomNode> &nodes,
                                    void (TImportWizard::*take)(const TDomNode &, bool))
{
    if (m_filling || column != 0)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    // An unchanged tick means the signal came from a text or icon change, or from a setCheck
    // already recorded, so nothing is done.
    if (item->data(0, kStateRole).toBool() == checked)
        return;
    const int index = item->data(0, kNodeRole).toInt();
    // The propagation fires itemChanged for every node it touches; m_filling makes those signals
    // return at once.
    m_filling = true;
    propagateCheck(item, checked);
    tree->setCurrentItem(item);
    m_filling = false;
    // The wizard is told only of the clicked node. The ticks propagated to descendants and
    // ancestors change the view alone.
    if (index >= 0 && index < nodes.size())
        ((*m_wizard).*take)(nodes[index], checked);
}

// --- folder page ---------------------------------------------------------------------------------

void TTFrmImportWizard::browseFolder()
{
    TFolderRequest request;
    request.title = u("取込み先となる、ROOT（先頭）フォルダの指定");
    request.caption = request.title;
    request.initialFolder = TTxtImportFolder->text();
    QString chosen;
    // Next is disabled while the picker is open and then given back its earlier state.
    const bool nextWasEnabled = ActionPageNext->isEnabled();
    ActionPageNext->setEnabled(false);
    const bool picked = GetFolderPicker()->SelectFolder(this, request, chosen);
    ActionPageNext->setEnabled(nextWasEnabled);
    if (!picked)
        return;
    TTxtImportFolder->setText(chosen);
    // Until the walk is done the tree shows one line with its progress instead of nothing.
    m_filling = true;
    TTvwImportFolder->clear();
    m_folderNodes.clear();
    m_walkLine = new QTreeWidgetItem(TTvwImportFolder, {u("フォルダを読み込んでいます…")});
    m_filling = false;
    // Paints the placeholder line before the long walk begins.
    processEvents();
    QString message;
    {
        TWaitCursor wait;
        try {
            // Errors are kept and shown only after the wait cursor is restored.
            m_wizard->SelectFolder(chosen);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        // Building the tree of a large folder takes a while of its own.
        if (m_walkLine && message.isEmpty()) {
            m_walkLine->setText(0, u("フォルダの一覧を作成しています…"));
            processEvents();
        }
        // Cleared before buildFolderTree deletes the line with the tree, so progress no longer
        // writes to it.
        m_walkLine = nullptr;
        buildFolderTree();
    }
    if (!message.isEmpty())
        showPlainMessage(message);
}

void TTFrmImportWizard::buildFolderTree()
{
    m_filling = true;
    TTvwImportFolder->clear();
    m_folderNodes.clear();
    const TVirtualMediaDataSaucePtr media = m_wizard->Domain() ? m_wizard->Domain()->GetVirtualMedia() : nullptr;
    if (!media || !media->Active()) {
        m_filling = false;
        return;
    }
    // Entries are "a" elements: type "1" is a folder, and f "y" is ticked. The result is whether
    // any direct child is ticked; the results of deeper levels are not used.
    std::function<bool(const TDomNode &, QTreeWidgetItem *)> addEntries = [&](const TDomNode &node,
                                                                             QTreeWidgetItem *parent) {
        bool any = false;
        for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
            const bool folder = a.GetAttribute(QStringLiteral("type")) == QLatin1String("1");
            auto *item = new QTreeWidgetItem(parent, {a.GetAttribute(QStringLiteral("name"))});
            makeTickable(item, folder ? QStyle::SP_DirClosedIcon : QStyle::SP_FileIcon);
            item->setData(0, kFolderRole, folder);
            bindNode(item, m_folderNodes, a);
            const bool checked = a.GetAttribute(QStringLiteral("f")) == QLatin1String("y");
            setCheck(item, checked);
            any = checked || any;
            addEntries(a, item);
        }
        return any;
    };
    for (const TDomNode &m : media->DocumentElement().ChildElements(QStringLiteral("media"))) {
        QString path = m.GetAttribute(QStringLiteral("path"));
        // Trailing separators are removed but one character is kept. "D:\Data\" becomes "D:\Data"
        // and is named "Data". "/" stays "/", gives an empty name, and is named "/".
        while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
            path.chop(1);
        const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        QString name = cut >= 0 ? path.mid(cut + 1) : path;
        if (name.isEmpty())
            name = path;
        auto *root = new QTreeWidgetItem(TTvwImportFolder, {name});
        makeTickable(root, QStyle::SP_DirOpenIcon);
        root->setData(0, kFolderRole, true);
        bindNode(root, m_folderNodes, m);
        // A medium's root is ticked when at least one of its top-level entries is ticked.
        setCheck(root, addEntries(m, root));
        root->setExpanded(true);
    }
    m_filling = false;
}

void TTFrmImportWizard::folderEntryChanged(QTreeWidgetItem *item, int column)
{
    tickChanged(item, column, TTvwImportFolder, m_folderNodes, &TImportWizard::SetFolderEntryChecked);
}

void TTFrmImportWizard::addExclusion()
{
    const QString text = TTxtFileFilter->text();
    // A blank filter is ignored.
    if (text.trimmed().isEmpty())
        return;
    const bool added = m_wizard->AddExclusionFilter(text);
    // The list is refilled only when the wizard takes the filter, and the last row is selected.
    // The folder tree is rebuilt either way.
    if (added) {
        TLstExclusionFile->clear();
        TLstExclusionFile->addItems(m_wizard->ExclusionList());
        TLstExclusionFile->setCurrentRow(TLstExclusionFile->count() - 1);
    }
    buildFolderTree();
}

void TTFrmImportWizard::removeExclusion()
{
    const QString text = TTxtFileFilter->text().trimmed();
    // Finds the filter's position ignoring case, so the row after it can be selected. The list
    // stays as it is when the filter is not found or the wizard does not remove it.
    const qsizetype at = [&] {
        const QStringList list = m_wizard->ExclusionList();
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].compare(text, Qt::CaseInsensitive) == 0)
                return i;
        return qsizetype(-1);
    }();
    if (at < 0 || !m_wizard->RemoveExclusionFilter(text))
        return;
    TLstExclusionFile->clear();
    TLstExclusionFile->addItems(m_wizard->ExclusionList());
    // For [a, b, c], removing b (at 1) leaves [a, c] and selects c. Removing c (at 2) selects row
    // 1. An emptied list gives -1, and nothing is selected.
    const int row = static_cast<int>(std::min<qsizetype>(at, TLstExclusionFile->count() - 1));
    if (row >= 0) {
        TLstExclusionFile->setCurrentRow(row);
        TTxtFileFilter->setText(TLstExclusionFile->item(row)->text());
    }
    TLstExclusionFile->update();
}

// --- copy page -----------------------------------------------------------------------------------

void TTFrmImportWizard::updateCopyControls()
{
    const bool copy = TRdoFileCopyTrue->isChecked();
    // The media size applies only to a deliverable import that copies files, and the relative path
    // only when nothing is copied.
    TCmbMediaSize->setEnabled(m_wizard->IsDeliverableImport() && copy);
    TChkRelativePath->setEnabled(!copy);
}

void TTFrmImportWizard::showSpaceFigures()
{
    NLblDiskFreeSize->setText(TImportWizard::FormatMegabytes(m_wizard->FreeSpace()));
    // The media count can be shown only with a domain; without one it reads 0.
    NLblMediaCount->setText(QString::number(m_wizard->Domain() ? m_wizard->Domain()->GetMediaCount() : 0)
                            + QLatin1Char(' '));
    NLblDiskExSize->setText(TImportWizard::FormatMegabytes(m_wizard->RequiredSpace()));
    LblDiskSpaceWarning->setVisible(m_wizard->ShowsSpaceWarning());
}

void TTFrmImportWizard::copyChoiceClicked()
{
    // Wired to clicked, so only a person's click reaches here; m_filling still guards the loading
    // on presentPage.
    if (m_filling)
        return;
    {
        TWaitCursor wait;
        m_wizard->SetCopyChosen(TRdoFileCopyTrue->isChecked());
    }
    updateCopyControls();
    showSpaceFigures();
}

void TTFrmImportWizard::mediaSizeChanged(const QString &text)
{
    if (m_filling)
        return;
    m_wizard->SetMediaSizeText(text);
    // The wizard may keep a different text than the one typed. The box is then set to the wizard's
    // text, under m_filling so this handler is not entered again.
    if (m_wizard->MediaSizeText() != text) {
        m_filling = true;
        TCmbMediaSize->setEditText(m_wizard->MediaSizeText());
        m_filling = false;
    }
    showSpaceFigures();
}

// --- steps ---------------------------------------------------------------------------------------

void TTFrmImportWizard::startImport()
{
    if (!m_prepared || m_running)
        return;
    // Shows the progress page, with Suspend and Cancel, before the run starts.
    presentPage(TImportPage::Info);
    // Shown before the run; the run's own state starts afresh, so no click is taken yet.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Counts the ticked steps so the bar is split into equal parts. For example, 4 ticked steps
    // give 25 each.
    m_barSteps = 0;
    for (int i = 0; i < m_wizard->Steps().Count(); ++i)
        if (const TActionSelectorItem *line = m_wizard->Steps().Line(i); line && line->IsChecked())
            ++m_barSteps;
    m_barStep = -1;
    m_barValue = 0;
    TPrgFrame5Import->setValue(0);
    // ActionImport runs to its end here, pumping events through waitRound and progress. m_running
    // blocks navigation, and it turns close and End into requests handled below.
    m_running = true;
    m_wizard->ActionImport();
    m_running = false;
    m_runningLine.reset();
    m_barSteps = 0;
    // No step line is left marked as running, even after a cancelled run.
    for (int i = 0; i < Steps->Count(); ++i)
        Steps->Line(i)->SetRunning(false);
    // A run that did not show the End page itself gets it here.
    if (m_shownPage != TImportPage::End)
        presentPage(TImportPage::End);
    // A close asked for during the run, through pageEnd or reject, happens only now that the run
    // has returned.
    if (m_closeRequested)
        done(m_wizard->ActionPageEnd() == 1 ? QDialog::Accepted : QDialog::Rejected);
}

void TTFrmImportWizard::suspendRun()
{
    m_wizard->ActionPageSuspend();
    // Back now carries Restart, and Cancel is offered. Next is left disabled until waitRound sees
    // the run waiting.
    setButtonAction(TButBack, ActionPageReStart);
    ActionPageReStart->setEnabled(true);
    ActionPageCancel->setEnabled(true);
    // Cancel is offered once the run waits between its steps.
    TButNext->setEnabled(false);
}

void TTFrmImportWizard::restartRun()
{
    // Restarting goes back to the running layout, with Cancel off.
    m_wizard->ActionPageReStart();
    setButtonAction(TButBack, ActionPageSuspend);
    ActionPageSuspend->setEnabled(true);
    ActionPageCancel->setEnabled(false);
}

void TTFrmImportWizard::cancelRun()
{
    m_wizard->ActionPageCancel();
    // Nothing is left to suspend or cancel: the run goes to its end step.
    setButtonAction(TButBack, ActionPageSuspend);
    ActionPageSuspend->setEnabled(false);
    ActionPageCancel->setEnabled(false);
}

void TTFrmImportWizard::processEvents()
{
    QCoreApplication::processEvents();
}

void TTFrmImportWizard::waitRound()
{
    // The run waits between its steps: a suspended run may now be cancelled.
    if (m_running && m_wizard->IsSuspended() && ButtonAction(TButNext) == ActionPageCancel)
        TButNext->setEnabled(ActionPageCancel->isEnabled());
    // Every wait round also lets the window repaint and take clicks.
    processEvents();
}

void TTFrmImportWizard::lineStarted(TActionSelectorItem &line)
{
    if (TActionSelectorLine *view = Steps->LineOf(line))
        view->SetRunning(true);
    // The earlier step's marker is released before the new one is made.
    m_runningLine.reset();
    m_runningLine = std::make_unique<TRunningStep>(QStringLiteral("取り込み: %1").arg(line.Caption()));
    // Only ticked steps advance the bar part, capped at the last part. With 3 steps the part runs
    // -1 to 0, 1, 2 and stays at 2.
    if (m_barSteps > 0 && line.IsChecked())
        m_barStep = std::min(m_barStep + 1, m_barSteps - 1);
    emit stepStarted(line.Caption());
    processEvents();
}

void TTFrmImportWizard::lineFinished(TActionSelectorItem &line)
{
    if (TActionSelectorLine *view = Steps->LineOf(line))
        view->SetRunning(false);
    m_runningLine.reset();
    if (m_barSteps > 0 && m_barStep >= 0 && line.IsChecked()) {
        // For 3 steps, finishing part 1 gives (1 + 1) * 100 / 3 = 66. The max keeps the bar from
        // moving back.
        m_barValue = std::max(m_barValue, (m_barStep + 1) * 100 / m_barSteps);
        TPrgFrame5Import->setValue(m_barValue);
    }
    if (m_shownPage == TImportPage::Constatation) {
        // Back to the progress page after the confirmation.
        presentCurrentPage();
        processEvents();
    }
}

void TTFrmImportWizard::showConfirmation(bool canViewChecks)
{
    // The Constatation look is drawn first; then Next and End carry the answers and Back is turned
    // off.
    presentPage(TImportPage::Constatation);
    setButtonAction(TButNext, ActionImportOk);
    setButtonAction(TButEnd, ActionImportNo);
    ActionImportOk->setEnabled(true);
    ActionImportNo->setEnabled(true);
    ActionImportViewCheck->setEnabled(canViewChecks);
    ActionPageBack->setEnabled(false);
}

void TTFrmImportWizard::showEndPage()
{
    presentPage(TImportPage::End);
}

void TTFrmImportWizard::viewChecks()
{
    const QString siteFolder = m_wizard->SiteFolder;
    TDataCheckViewerRequest request;
    QString message;
    try {
        {
            TWaitCursor wait;
            // The wait cursor covers only the gathering, not the viewer's own modal window.
            m_wizard->FinishCheckResults();
            request.cadChecker = m_wizard->CadChecker();
            request.productName = m_wizard->ProductName;
            request.productVersion = m_wizard->ProductVersion;
            // The check list is passed only when the file exists. An empty path opens the viewer
            // with the CAD results alone.
            const QString list = QDir(siteFolder).filePath(QStringLiteral("KORVELCHKLIST.XML"));
            if (QFileInfo(list).isFile())
                request.checkListPath = list;
            request.checkResults = m_wizard->CheckResultFiles();
        }
        // A set ViewerOpener replaces the viewer, for example with a test double.
        if (ViewerOpener)
            ViewerOpener(this, request);
        else
            ShowDataCheckViewer(this, request);
        // Results rechecked in the viewer are kept.
        const ICadCheckerPtr checker = m_wizard->CadChecker();
        // Saved only when the checker has results and a record folder is set.
        if (checker && checker->HasResults() && !m_wizard->CadRecordFolder.isEmpty())
            checker->SaveResults(QDir(m_wizard->CadRecordFolder).filePath(QStringLiteral("KORVELCHKCADLIST.XML")));
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    QCoreApplication::processEvents();
    if (!message.isEmpty())
        showPlainMessage(message);
}

void TTFrmImportWizard::cadSettings()
{
    const ICadCheckerPtr checker = m_wizard->CadChecker();
    // Without a CAD checker, the CAD settings button does nothing.
    if (!checker)
        return;
    try {
        TWaitCursor wait;
        checker->RunInteractive(this);
    } catch (const std::exception &e) {
        showPlainMessage(QString::fromUtf8(e.what()));
    }
}

// --- prompts -------------------------------------------------------------------------------------

QString TTFrmImportWizard::promptFolder(const QString &comment, const QString &path)
{
    // A set FolderPrompter answers instead of the path dialog.
    if (FolderPrompter)
        return FolderPrompter(this, comment, path);
    TTFrmDlgSetPath dialog(this);
    dialog.SetComment(lines(comment));
    dialog.SetPath(path);
    // Cancel gives an empty path, the same as a detached bridge.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.Path().trimmed();
}

void TTFrmImportWizard::progress(int percent, const QString &text)
{
    TLblFrame5Thing->setText(text);
    if (m_barSteps > 0 && m_barStep >= 0) {
        // The step percent fills the current part of the bar. For example, with 4 steps, part 1 at
        // 50 % gives (100 + 50) / 4 = 37. The max keeps the bar from moving back.
        m_barValue = std::max(m_barValue, (m_barStep * 100 + std::clamp(percent, 0, 100)) / m_barSteps);
        TPrgFrame5Import->setValue(m_barValue);
    } else {
        // Outside a run with counted steps, such as the folder walk, the percent is shown as it
        // is, clamped to 0–100.
        TPrgFrame5Import->setValue(std::clamp(percent, 0, 100));
    }
    if (m_walkLine)
        m_walkLine->setText(0, QStringLiteral("%1 (%2%)").arg(text).arg(std::clamp(percent, 0, 100)));
    processEvents();
}

void TTFrmImportWizard::showError(const QString &message)
{
    // The preparation's failures take the error box; those of the pages and steps a plain box.
    // The wait cursor of the file box is put away before the box.
    if (m_waitCursor) {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
    // m_preparing is true only inside PrepareImport.
    if (m_preparing)
        ShowErrorMessage(message);
    else
        showPlainMessage(message);
}
