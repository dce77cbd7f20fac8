// The check-result viewer form.
#include "uTFrmDataCheckView.h"
#include "uTQBackgroundWork.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "printformat_chkdata.h"
#include "uTCadCheckResults.h"
#include "uTQCheckReportData.h"
#include "uTQCheckResultCsv.h"
#include "uTQCheckResultDialogs.h"
#include "uTQError.h"
#include "uTQIniFile.h"
#include "uTQKorvel.h"
#include "uTQOperationSystem.h"
#include "uTQModCommon.h"
#include "uTQTermination.h"

namespace {

// The hourglass while a handler runs, restored however it ends.
class TWaitCursor {
public:
    // Sets the application's override cursor. Qt stacks override cursors, so the destructor's
    // single restore undoes only this one. Copying is deleted so that one object never restores
    // twice.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// The pictures of the tree nodes by image index (see TTreeImage): none for top nodes.
QIcon treeIcon(int index)
{
    // The look of one image index: a fill colour, outlined in a darker shade, and whether it is
    // drawn as a circle or as a tall rounded rectangle.
    struct TLook {
        QColor colour;
        bool round;
    };
    // Indexed by the model's image index. Entry 0 is never drawn because index 0 returns early
    // below; it only keeps the later entries at their indices.
    static const TLook looks[] = {
        {Qt::transparent, false},   {QColor(70, 110, 200), false}, {QColor(210, 50, 50), false},
        {QColor(140, 140, 140), true}, {QColor(220, 120, 30), true}, {QColor(40, 150, 70), false},
        {QColor(200, 40, 140), false}, {QColor(170, 170, 170), false}, {QColor(90, 90, 180), true},
    };
    // Index 0, a negative index, or one past the table's end gives a null icon. The tree delegate
    // then leaves the item's own decoration untouched.
    if (index <= 0 || index >= static_cast<int>(std::size(looks)))
        return {};
    // A 16x16 transparent pixmap to match the icon size the tree views are given. The half-pixel
    // offsets below put the 1-pixel antialiased outline on whole pixels.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(looks[index].colour.darker(140));
    p.setBrush(looks[index].colour);
    // A round look is a 9x9 circle centred on the pixmap's centre (3.5 + 4.5 = 8). Any other look
    // is an 11x13 rounded rectangle.
    if (looks[index].round)
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    else
        p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 2, 2);
    return QIcon(pixmap);
}

// Gives each tree item the picture for its ImageIndexRole value, so the model only needs to supply
// a number.
class TTreeImageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option first. An icon set here replaces anything it took from the
    // decoration role. Items whose index draws nothing keep the base result.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QIcon icon = treeIcon(index.data(TCheckTreeModel::ImageIndexRole).toInt());
        if (!icon.isNull()) {
            option->icon = icon;
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(16, 16);
        }
    }
};

// Draws the result grid: highlighted selection except in the summary, the grouping lines of the
// summary, ruled cells in the other modes, single-line text inset by 2/2/4/4 pixels.
class TGridDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference to the grid, so the grid must outlive the delegate. The mode is read
    // through the callback on every paint, so switching grid modes needs no new delegate.
    TGridDelegate(const TCheckGridModel &grid, std::function<quint8()> mode, QObject *parent)
        : QStyledItemDelegate(parent), m_grid(grid), m_mode(std::move(mode))
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const quint8 mode = m_mode();
        // Cell and RowCount count the header as grid row 0, so table row 0 is grid row 1.
        const int row = index.row() + 1;  // grid row
        const int col = index.column();
        const QRect r = option.rect;
        painter->save();
        // In summary mode a selected row is painted like any other row, with no highlight.
        const bool selected = (option.state & QStyle::State_Selected) && mode != gmSummary;
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        // The text is inset 2 pixels on the left and top and 4 on the right and bottom. It is
        // drawn on one line with the grid's alignment for the column, centred vertically.
        const QRect textRect = r.adjusted(2, 2, -4, -4);
        painter->drawText(textRect, static_cast<int>(m_grid.ColumnAlignment(col) | Qt::AlignVCenter) | Qt::TextSingleLine,
                          index.data().toString());
        if (option.state & QStyle::State_HasFocus) {
            QPen focus(option.palette.text().color(), 1, Qt::DotLine);
            painter->setPen(focus);
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        painter->setPen(QColor(128, 128, 128));
        // RowCount includes the header, so the last data row is RowCount - 1.
        const bool last = row == m_grid.RowCount() - 1;
        const bool fourthFilled = !m_grid.Cell(3, row).isEmpty();
        // Grouping rule: a row with text in column 3 is ruled across every cell. A row other than
        // the last with columns 0 and 3 both empty is ruled in every column except 0, so the first
        // column reads as one block for its group.
        if (fourthFilled || (!last && m_grid.Cell(0, row).isEmpty() && m_grid.Cell(3, row).isEmpty() && col != 0))
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        // Outside the summary every cell gets a bottom and right line, giving a full ruled grid.
        // This may draw over the grouping line above.
        if (mode != gmSummary) {
            painter->drawLine(r.bottomLeft(), r.bottomRight());
            painter->drawLine(r.topRight(), r.bottomRight());
        }
        painter->restore();
    }

private:
    // The form's own grid model. The delegate is parented to the table view, which the form
    // deletes before its member models.
    const TCheckGridModel &m_grid;
    std::function<quint8()> m_mode;
};

// The form as the entry-point reference: deletes the form with the last reference unless the
// parent already did.
class TDataCheckViewer : public IDataCheckViewer {
public:
    // The form gets the caller's widget as parent. QPointer turns null if that parent deletes the
    // form first, which form() checks.
    explicit TDataCheckViewer(QWidget *parent) : m_form(new TTFrmDataCheckView(parent)) {}
    // Deleting the form here covers the case where no parent deleted it. If one already did, the
    // pointer is null and the delete does nothing.
    ~TDataCheckViewer() override { delete m_form.data(); }
    void SetCadChecker(ICadCheckerPtr checker) override { form()->SetCadChecker(std::move(checker)); }
    void OpenCheckList(const QString &path) override { form()->OpenCheckList(path); }
    void AddCheckResult(const QString &path) override { form()->AddCheckResult(path); }
    void SetProductName(const QString &name) override { form()->ProductName = name; }
    void SetProductVersion(const QString &version) override { form()->ProductVersion = version; }
    // Runs the dialog modally and returns its result code.
    int ShowModal() override { return form()->exec(); }

private:
    // Every call made through the reference after the form is gone raises TQError instead of
    // touching a deleted widget.
    TTFrmDataCheckView *form() const
    {
        if (!m_form)
            throw TQError(QStringLiteral("データチェック結果の画面は既に閉じられています。"));
        return m_form.data();
    }
    QPointer<TTFrmDataCheckView> m_form;
};

// Object names that Action() looks up. Each is registered by buildForm, and callers use the result
// without a null check.
const QString kActionNextError = QStringLiteral("ActionNextError");
const QString kActionBackError = QStringLiteral("ActionBackError");
const QString kActionJumpError = QStringLiteral("ActionJumpError");
const QString kActionNextCadError = QStringLiteral("ActionNextCadError");
const QString kActionBackCadError = QStringLiteral("ActionBackCadError");
const QString kActionShowCadFile = QStringLiteral("ActionShowCadFile");
const QString kActionRemoveCadHistory = QStringLiteral("ActionRemoveCadHistory");
const QString kActionViewErrRepTree = QStringLiteral("ActionViewErrRepTree");
const QString kActionViewXMLTree = QStringLiteral("ActionViewXMLTree");

// The ini section where the form's width and height are kept.
const QString kSizeSection = QStringLiteral("TTFrmDataCheckView");
// Path set by SetDataCheckViewSettingsFile. While it is empty, the standard config location is
// used.
QString g_settingsFile;

// A checker that is not installed and has checked none of its files has nothing to show: the
// files it lists were never checked.
bool hasCadResults(const ICadChecker &checker)
{
    // An installed checker always counts as having results, whatever its files' states are.
    if (checker.IsInstalled())
        return true;
    for (const auto &entry : checker.GetCadFiles())
        if (entry.second && (entry.second->ChkState == TCadFile::StateChecked || entry.second->RecordCount() > 0))
            return true;
    return false;
}

} // namespace

// Overrides where the viewer keeps its size. An empty path brings back the default location.
void SetDataCheckViewSettingsFile(const QString &path)
{
    g_settingsFile = path;
}

QString DataCheckViewSettingsFile()
{
    if (!g_settingsFile.isEmpty())
        return g_settingsFile;
    // The default is "korvel/forms.ini" under the platform's generic config directory.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/korvel/forms.ini");
}

// Starts from the default size. The saved size is used only if both of its dimensions reach the
// minimum, so a missing entry read as 0x0 falls back. The result is then bounded per dimension by
// the available screen area; for example, 1200x800 on a 1024x768 area becomes 1024x768.
QSize TTFrmDataCheckView::InitialSize(const QSize &saved, const QRect &available)
{
    QSize size = DefaultSize();
    if (saved.width() >= MinimumSize().width() && saved.height() >= MinimumSize().height())
        size = saved;
    if (available.isValid())
        size = size.boundedTo(available.size());
    return size;
}

// Each call creates a new form owned by the returned reference.
IDataCheckViewerPtr CreateDataCheckViewer(QWidget *parent)
{
    return std::make_shared<TDataCheckViewer>(parent);
}

// Builds a viewer from a request and shows it modally. The checker and product texts are set
// before the check list is read. Each result file is added after the list, in the request's order.
int ShowDataCheckViewer(QWidget *owner, const TDataCheckViewerRequest &request)
{
    const IDataCheckViewerPtr viewer = CreateDataCheckViewer(owner);
    if (request.cadChecker)
        viewer->SetCadChecker(request.cadChecker);
    viewer->SetProductName(request.productName);
    viewer->SetProductVersion(request.productVersion);
    if (!request.checkListPath.isEmpty())
        viewer->OpenCheckList(request.checkListPath);
    for (const QString &path : request.checkResults) {
        // A checked file on a read-only medium has no verification file; the rest still shows.
        if (!QFileInfo(path).isFile() && NormalizeLongPath(path).isEmpty()) {
            if (const IApplicationRunningInfoPtr log = RunningInfo())
                log->AddError(QStringLiteral("検証ファイルが有りません。") + path);
            continue;
        }
        viewer->AddCheckResult(path);
    }
    // Returns the dialog's exec result.
    return viewer->ShowModal();
}

// The presentation is created with the form as argument, and m_dt holds the current row and CAD
// file number. Both must exist before buildForm, because its callbacks use them.
TTFrmDataCheckView::TTFrmDataCheckView(QWidget *parent) : QDialog(parent)
{
    m_presentation = std::make_shared<TDataCheckPresentation>(this);
    m_dt = std::make_shared<TFrmDt>();
    buildForm();
}

// Disconnecting from this first keeps selection changes fired during teardown from reaching the
// form's handlers. Deleting the splitter removes the views while the member models still exist;
// the base destructor would delete its child widgets only after those members.
TTFrmDataCheckView::~TTFrmDataCheckView()
{
    // The views go before the models they show, which are members of the form.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(m_tvwErrorRep),
                                    static_cast<QAbstractItemView *>(m_tvwXmlElement),
                                    static_cast<QAbstractItemView *>(m_grdErrMsg)})
        view->selectionModel()->disconnect(this);
    delete m_mainSplitter;
}

// Every action is added to the dialog, so its shortcut works anywhere in the form. It is also
// added to m_actions for lookup by name. The hint, when given, is shown both as tooltip and as
// status tip.
QAction *TTFrmDataCheckView::makeAction(const QString &name, const QString &caption, const QString &category,
                                        const QString &hint)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(name);
    action->setProperty("category", category);
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    addAction(action);
    m_actions.append(action);
    return action;
}

// Linear search by object name. Returns null for an unknown name.
QAction *TTFrmDataCheckView::Action(const QString &name) const
{
    for (QAction *a : m_actions)
        if (a->objectName() == name)
            return a;
    return nullptr;
}

QAction *TTFrmDataCheckView::BackButtonAction() const { return m_butBack->defaultAction(); }

QAction *TTFrmDataCheckView::NextButtonAction() const { return m_butNext->defaultAction(); }

// Builds the actions, tool bar, tree stack, grid, step buttons, XML pane and status bar. It then
// sets the initial state: step buttons in error mode, the short tree on top, and an empty summary
// grid.
void TTFrmDataCheckView::buildForm()
{
    setWindowTitle(QStringLiteral("データチェック結果"));
    setObjectName(QStringLiteral("TTFrmDataCheckView"));
    // The last size the viewer was closed with, else one that shows every summary column.
    QSize saved;
    // A settings file that cannot be read leaves the saved size empty, so InitialSize falls back
    // to the default.
    try {
        const TQIniFile ini(DataCheckViewSettingsFile(), TQIniFile::Encoding::Utf8);
        saved = QSize(ini.ReadInteger(kSizeSection, QStringLiteral("Width"), 0),
                      ini.ReadInteger(kSizeSection, QStringLiteral("Height"), 0));
    } catch (const TQError &) {
    }
    // Without a screen the rectangle is invalid and the size is not bounded.
    resize(InitialSize(saved, screen() ? screen()->availableGeometry() : QRect()));
    QFont formFont;
    // Fallback list of families for the Japanese UI font, at 12 pixels.
    formFont.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("Noto Sans CJK JP")});
    formFont.setPixelSize(12);
    setFont(formFont);

    const QString ops = QStringLiteral("操作");
    const QString bar = QStringLiteral("ツールバー");
    QAction *next = makeAction(kActionNextError, QStringLiteral("下へ"), ops, QStringLiteral("次のエラー情報へ進む。"));
    QAction *back = makeAction(kActionBackError, QStringLiteral("上へ"), ops, QStringLiteral("前のエラー情報へ戻る。"));
    QAction *jump = makeAction(kActionJumpError, QStringLiteral("エラーにジャンプ"), ops, QStringLiteral("項目にジャンプします。"));
    jump->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    // The error step actions stay disabled until the detailed tree is shown; viewDetailTree
    // enables them.
    for (QAction *a : {next, back, jump})
        a->setEnabled(false);
    QAction *close = makeAction(QStringLiteral("ActionCloseWindwo"), QStringLiteral("閉じる(&X)"), bar);
    QAction *viewShort = makeAction(kActionViewErrRepTree, QStringLiteral("簡易表示(&V)"), bar);
    // The short view is the one shown first, so its own toggle starts hidden.
    viewShort->setVisible(false);
    QAction *viewDetail = makeAction(kActionViewXMLTree, QStringLiteral("詳細表示(&W)"), bar);
    QAction *print = makeAction(QStringLiteral("ActionPrint"), QStringLiteral("印刷(&P)"), bar);
    QAction *exportCsvAction = makeAction(QStringLiteral("ActionExport"), QStringLiteral("CSVで保存(&C)"), bar);
    QAction *closeTree = makeAction(QStringLiteral("ActionCloseTreeView"), QStringLiteral("階層を閉じる(&T)"), bar);
    QAction *nextCad = makeAction(kActionNextCadError, QStringLiteral("下へ"), ops);
    QAction *backCad = makeAction(kActionBackCadError, QStringLiteral("上へ"), ops);
    QAction *showCad = makeAction(kActionShowCadFile, QStringLiteral("CADビューア"), ops);
    // Hidden until switchStepButtons enters CAD mode. Its visibility decides which of the jump and
    // CAD-viewer buttons is shown.
    showCad->setVisible(false);
    QAction *removeCad = makeAction(kActionRemoveCadHistory, QStringLiteral("条件削除(&D)"), bar);

    // stepError moves by +1 or -1 rows. 0 keeps the current row and just jumps to its error again.
    connect(next, &QAction::triggered, this, [this] { stepError(1); });
    connect(back, &QAction::triggered, this, [this] { stepError(-1); });
    connect(jump, &QAction::triggered, this, [this] { stepError(0); });
    connect(close, &QAction::triggered, this, &QDialog::reject);
    connect(viewShort, &QAction::triggered, this, [this] { viewShortTree(); });
    connect(viewDetail, &QAction::triggered, this, [this] { viewDetailTree(); });
    connect(print, &QAction::triggered, this, [this] { printReport(); });
    connect(exportCsvAction, &QAction::triggered, this, [this] { exportCsv(); });
    connect(closeTree, &QAction::triggered, this, [this] { closeTreeView(); });
    connect(nextCad, &QAction::triggered, this, [this] { stepCadRow(1); });
    connect(backCad, &QAction::triggered, this, [this] { stepCadRow(-1); });
    // The same handler either rechecks (false) or removes a check record (true), depending on the
    // grid mode.
    connect(showCad, &QAction::triggered, this, [this] { runCadAction(false); });
    connect(removeCad, &QAction::triggered, this, [this] { runCadAction(true); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("ActionToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolBar->addAction(close);
    m_toolBar->addSeparator();
    m_toolBar->addAction(viewShort);
    m_toolBar->addAction(viewDetail);
    m_toolBar->addSeparator();
    m_toolBar->addAction(closeTree);
    m_toolBar->addSeparator();
    m_toolBar->addAction(print);
    m_toolBar->addSeparator();
    m_toolBar->addAction(exportCsvAction);
    m_toolBar->addSeparator();
    m_toolBar->addAction(removeCad);
    // The tool buttons take their captions with the "&" kept, so that Alt and the letter press them.
    for (QAction *a : m_toolBar->actions())
        if (!a->isSeparator())
            a->setIconText(a->text());
    layout->addWidget(m_toolBar);

    // Trees on the left, stacked in the same place with the short view on top.
    auto *main = new QSplitter(Qt::Horizontal, this);
    m_mainSplitter = main;
    main->setObjectName(QStringLiteral("TSplTrrToErrMsg"));
    m_treeStack = new QStackedWidget(main);
    m_treeStack->setObjectName(QStringLiteral("TPalTree"));
    // The two trees share one place in a stacked widget. Only one is visible, and the view toggles
    // switch between them.
    m_tvwErrorRep = new QTreeView(m_treeStack);
    m_tvwErrorRep->setObjectName(QStringLiteral("TTvwErrorRep"));
    m_tvwXmlElement = new QTreeView(m_treeStack);
    m_tvwXmlElement->setObjectName(QStringLiteral("TTvwXMLElement"));
    m_treeStack->addWidget(m_tvwErrorRep);
    m_treeStack->addWidget(m_tvwXmlElement);
    // The short tree and the detailed tree are wired the same way. The flag tells treeNodeSelected
    // whether to also show the element's XML.
    connectTree(m_tvwErrorRep, m_shortTree, false);
    connectTree(m_tvwXmlElement, m_detailTree, true);

    // Result grid with the step buttons, and the XML pane below.
    auto *result = new QSplitter(Qt::Vertical, main);
    result->setObjectName(QStringLiteral("TSplMain"));
    auto *gridPanel = new QWidget(result);
    gridPanel->setObjectName(QStringLiteral("TPalErrorMessage"));
    auto *gridLayout = new QVBoxLayout(gridPanel);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_grdErrMsg = new QTableView(gridPanel);
    m_grdErrMsg->setObjectName(QStringLiteral("TTGrdStErrmsg"));
    // The grid model is a form member, shared by the view and the delegate.
    m_grdErrMsg->setModel(&m_grid);
    m_grdErrMsg->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grdErrMsg->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grdErrMsg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grdErrMsg->setShowGrid(false);
    m_grdErrMsg->setWordWrap(false);
    m_grdErrMsg->verticalHeader()->hide();
    m_grdErrMsg->verticalHeader()->setDefaultSectionSize(24);
    m_grdErrMsg->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grdErrMsg->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: #808080; font-weight: bold; border: 1px solid #606060; }"));
    // Returns mode 0 once done() has reset the presentation, so painting after close still works.
    m_grdErrMsg->setItemDelegate(new TGridDelegate(m_grid, [this] { return m_presentation ? m_presentation->GetGridMode() : 0; },
                                                   m_grdErrMsg));
    // Lets the grid model measure text in the table's font, so it can size its columns. The widths
    // come back through ColumnWidthChanged.
    m_grid.SetTextWidth([this](const QString &text) { return m_grdErrMsg->fontMetrics().horizontalAdvance(text); });
    connect(&m_grid, &TCheckGridModel::ColumnWidthChanged, m_grdErrMsg,
            [this](int column, int width) { m_grdErrMsg->setColumnWidth(column, width); });
    // Maps the table's current row back to a grid row (+1 for the header). Any change of the
    // current cell, by click or by selectGridRow, ends in gridCellSelected.
    connect(m_grdErrMsg->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    gridCellSelected(current.row() + 1);
            });
    gridLayout->addWidget(m_grdErrMsg);

    auto *info = new QWidget(gridPanel);
    info->setObjectName(QStringLiteral("TPalErrorInfo"));
    auto *infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(4, 2, 4, 2);
    // Text-only tool buttons. Their actions are attached later, by setDefaultAction here and in
    // switchStepButtons.
    auto button = [info](const QString &name) {
        auto *b = new QToolButton(info);
        b->setObjectName(name);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    m_butBack = button(QStringLiteral("TButBitBack"));
    m_butNext = button(QStringLiteral("TButBitNext"));
    m_butJump = button(QStringLiteral("TButBitJump"));
    m_butViewCad = button(QStringLiteral("TButBitViewCad"));
    m_butJump->setDefaultAction(jump);
    m_butViewCad->setDefaultAction(showCad);
    m_butViewCad->setVisible(false);
    // The jump and CAD-viewer buttons share one slot. Whenever the CAD action's visibility
    // changes, exactly one of the two is shown.
    connect(showCad, &QAction::changed, this, [this, showCad] {
        m_butViewCad->setVisible(showCad->isVisible());
        m_butJump->setVisible(!showCad->isVisible());
    });
    infoLayout->addWidget(m_butBack);
    infoLayout->addWidget(m_butNext);
    infoLayout->addStretch();
    infoLayout->addWidget(m_butJump);
    infoLayout->addWidget(m_butViewCad);
    gridLayout->addWidget(info);

    m_memoXml = new QPlainTextEdit(result);
    m_memoXml->setObjectName(QStringLiteral("TMemoXML"));
    m_memoXml->setReadOnly(true);
    m_memoXml->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memoXml->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memoXml->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    result->addWidget(gridPanel);
    result->addWidget(m_memoXml);
    // Gives the XML pane 124 pixels of the already sized dialog. When the window grows, only the
    // grid gains height.
    result->setSizes({height() - 124, 124});
    result->setStretchFactor(0, 1);

    main->addWidget(m_treeStack);
    main->addWidget(result);
    // The tree column starts 250 pixels wide. When the window is resized, only the result side
    // stretches.
    main->setSizes({250, width() - 250});
    main->setStretchFactor(1, 1);
    layout->addWidget(main, 1);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("TStBarMain"));
    layout->addWidget(m_statusBar);

    // Gives the back and next buttons their first actions and the error-mode shortcuts.
    switchStepButtons(false);
    m_treeStack->setCurrentWidget(m_tvwErrorRep);
    // An empty summary layout, so the grid has its columns before any list is read.
    m_grid.Reset(TDataCheckPresentation::Layout(gmSummary));
}

// Model signals drive the view: expand, collapse and select. The view's current item is passed
// back to the model and to the form. The lambda captures the model by reference, which holds
// because both trees are form members.
void TTFrmDataCheckView::connectTree(QTreeView *view, TCheckTreeModel &model, bool detailed)
{
    view->setModel(&model);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setItemDelegate(new TTreeImageDelegate(view));
    view->setIconSize(QSize(16, 16));
    connect(&model, &TCheckTreeModel::ExpandRequested, view, [view](const QModelIndex &i) { view->expand(i); });
    connect(&model, &TCheckTreeModel::CollapseRequested, view, [view](const QModelIndex &i) { view->collapse(i); });
    // An invalid index only clears the selection; the current item stays where it was.
    connect(&model, &TCheckTreeModel::SelectRequested, view, [view](const QModelIndex &i) {
        if (!i.isValid()) {
            view->selectionModel()->clearSelection();
            return;
        }
        view->scrollTo(i);
        // Setting the current index emits currentChanged. Selections made by the model therefore
        // run the same handler as a user's click.
        view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    });
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &model, detailed](const QModelIndex &current) {
                model.SetSelectedFromView(current);
                treeNodeSelected(model, current, detailed);
            });
}

void TTFrmDataCheckView::SetRemoveCadHistoryEnabled(bool enabled)
{
    // Does nothing if the action name is not registered.
    if (QAction *a = Action(kActionRemoveCadHistory))
        a->setEnabled(enabled);
}

// --- Entry points ----------------------------------------------------------------------------------

void TTFrmDataCheckView::SetCadChecker(ICadCheckerPtr checker)
{
    // A checker with nothing to show is dropped, so the presentation receives a null checker and
    // no CAD branch is built for it.
    if (checker && !hasCadResults(*checker))
        checker.reset();
    if (m_presentation)
        m_presentation->SetCadChecker(std::move(checker));
}

void TTFrmDataCheckView::OpenCheckList(const QString &path)
{
    if (!m_presentation)
        return;
    // Held for the whole load, so the step stays recorded until the method returns or throws.
    const TRunningStep step(QStringLiteral("データチェック結果: チェックリストの読み込み [%1]").arg(path));
    m_presentation->SetCheckListPath(path);
    // Reading a long list takes a while: it runs on a thread of its own while the window goes on
    // answering, and can be given up (the viewer then does not open).
    const IDataCheckPresentationPtr presentation = m_presentation;
    if (!RunWhileAnswering(this, QStringLiteral("チェックリストを読み込んでいます..."), [presentation] { presentation->LoadCheckList(); },
                           QStringLiteral("データチェック結果")))
        throw TQError(QStringLiteral("チェックリストの読み込みを中止しました。[%1]").arg(path));
    // The trees are built only after the load finishes, on the calling thread. The summary is
    // shown once the check-list flag is set.
    m_presentation->BuildTrees(m_shortTree, m_detailTree);
    m_checkListOpened = true;
    m_presentation->ShowSummary(m_grid);
}

void TTFrmDataCheckView::AddCheckResult(const QString &path)
{
    const TRunningStep step(QStringLiteral("データチェック結果: チェック結果の読み込み [%1]").arg(path));
    if (!m_presentation)
        return;
    // A verification file of a large delivery is read on a thread of its own, as the list is.
    auto read = std::make_shared<TReadCheckResult>();
    if (!RunWhileAnswering(this, QStringLiteral("チェック結果を読み込んでいます..."), [read, path] { *read = ReadCheckResult(path); },
                           QStringLiteral("データチェック結果")))
        throw TQError(QStringLiteral("チェック結果の読み込みを中止しました。[%1]").arg(path));
    // The event loop ran during the read, so the form may have been closed and its presentation
    // reset. The presentation is checked again before use.
    if (m_presentation)
        m_presentation->AddReadCheckResult(*read, m_detailTree);
}

// Runs its extra work only on the first show. Later shows, after hide and show, change nothing.
void TTFrmDataCheckView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A site with CAD results but no check list still shows its CAD branch.
    if (!m_checkListOpened && m_presentation && m_presentation->GetCadChecker()) {
        m_presentation->AddCadNodes(m_shortTree, m_detailTree);
        if (m_shortTree.TopCount() > 0)
            m_shortTree.Select(m_shortTree.Top(0));
    }
}

void TTFrmDataCheckView::done(int result)
{
    // Only a normal window's size is saved. A maximised, minimised or full-screen size would be
    // bounded on the next open anyway, and would not reflect the user's chosen size.
    if (!isMaximized() && !isMinimized() && !isFullScreen()) {
        try {
            TQIniFile ini(DataCheckViewSettingsFile(), TQIniFile::Encoding::Utf8);
            // Creates the folder of the settings file, which may not exist yet, before writing.
            QDir().mkpath(QFileInfo(ini.FileName()).absolutePath());
            ini.WriteInteger(kSizeSection, QStringLiteral("Width"), width());
            ini.WriteInteger(kSizeSection, QStringLiteral("Height"), height());
        } catch (const TQError &) {
            // A size that cannot be kept only means the next viewer opens at its default size.
        }
    }
    // The size is written before the base class closes the dialog. The presentation is released
    // after it.
    QDialog::done(result);
    // The presentation lives until the form closes; its documents go with it.
    m_presentation.reset();
}

// --- Trees and grid ------------------------------------------------------------------------------

void TTFrmDataCheckView::switchStepButtons(bool cad)
{
    // Chooses the CAD pair or the error pair of step actions for the back and next buttons.
    QAction *back = Action(cad ? kActionBackCadError : kActionBackError);
    QAction *next = Action(cad ? kActionNextCadError : kActionNextError);
    // One pair carries the shortcuts at a time, so Ctrl+N is never ambiguous.
    Action(kActionNextError)->setShortcut(cad ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_N));
    Action(kActionBackError)->setShortcut(cad ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_B));
    Action(kActionNextCadError)->setShortcut(cad ? QKeySequence(Qt::CTRL | Qt::Key_N) : QKeySequence());
    // A tool button offers every action it ever carried as a menu: keep only the current one.
    for (auto [button, action] : {std::pair{m_butBack, back}, std::pair{m_butNext, next}}) {
        for (QAction *old : button->actions())
            if (old != action)
                button->removeAction(old);
        // setDefaultAction also adds the action to the button's action list, which is why the
        // older actions are removed first.
        button->setDefaultAction(action);
    }
    // Emits the action's changed signal, which swaps the jump button for the CAD-viewer button.
    Action(kActionShowCadFile)->setVisible(cad);
}

// Picks what the grid shows from the node's place in the tree. The CAD top gives the CAD summary
// at row 1, file 1. A CAD file node gives the summary at its Data row. A child of a CAD file shows
// that file's detail at its position. Any other node with Data >= 0 shows its errors. Nodes with
// negative Data leave the grid as it was but still switch to error buttons.
void TTFrmDataCheckView::treeNodeSelected(TCheckTreeModel &model, const QModelIndex &index, bool detailed)
{
    TCheckTreeNode *node = model.NodeAt(index);
    if (!node || !m_presentation)
        return;
    TWaitCursor wait;
    const QString &cadTop = CheckResultText::CadTop;
    TCheckTreeNode *parent = node->Parent();
    // A grandparent exists only from level 2 down.
    TCheckTreeNode *grand = node->Level() >= 2 ? parent->Parent() : nullptr;
    bool cad = false;
    if (node->Level() == 0) {
        if (node->Text == cadTop) {
            m_presentation->ShowCadSummary(m_grid);
            selectGridRow(1);
            setRow(1);
            m_dt->SetCadFileNo(1);
            cad = true;
        } else {
            m_presentation->ShowSummary(m_grid);
        }
    } else if (node->Level() == 1 && parent->Text == cadTop) {
        m_presentation->ShowCadSummary(m_grid);
        selectGridRow(node->Data);
        setRow(node->Data);
        m_dt->SetCadFileNo(node->Data);
        cad = true;
    } else if (node->Level() == 2 && grand && grand->Text == cadTop) {
        m_presentation->ShowCadFileDetail(m_grid, parent->Data);
        // Positions count from 1 like grid rows; the third child (index 2) selects row 3.
        const int position = node->Index() + 1;
        selectGridRow(position);
        setRow(position);
        m_dt->SetCadFileNo(parent->Data);
        cad = true;
    } else if (node->Data >= 0) {
        m_presentation->ShowErrors(m_grid, node->Data);
        if (detailed) {
            // The memo's text is passed in and out. The pane is replaced only when ShowElementXml
            // reports that it produced text.
            QString memo = m_memoXml->toPlainText();
            if (m_presentation->ShowElementXml(memo, node->Data))
                m_memoXml->setPlainText(memo);
        }
    }
    switchStepButtons(cad);
}

// Only rows 1 to RowCount - 1 can be selected; with RowCount 5 that is rows 1 to 4. Header row 0
// and out-of-range rows are ignored. Setting the current index runs gridCellSelected.
void TTFrmDataCheckView::selectGridRow(int row)
{
    if (row < 1 || row >= m_grid.RowCount())
        return;
    m_grdErrMsg->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grdErrMsg->selectionModel()->setCurrentIndex(m_grid.index(row - 1, 0), QItemSelectionModel::ClearAndSelect |
                                                                                 QItemSelectionModel::Rows);
}

// Public entry that selects a grid row exactly as the form's own navigation does.
void TTFrmDataCheckView::ClickGridRow(int row)
{
    selectGridRow(row);
}

QString TTFrmDataCheckView::gridFirstCell(int row) const { return m_grid.Cell(0, row); }

// The first cell as an integer under ParseStrictInt. A cell that does not parse gives the
// fallback, so callers can tell "no number" apart.
int TTFrmDataCheckView::gridFirstCellInt(int row, int fallback) const
{
    int value = 0;
    return ParseStrictInt(gridFirstCell(row), value) ? value : fallback;
}

// In CAD record mode, removal is disabled for the row whose first cell is exactly "1" and enabled
// for every other row.
void TTFrmDataCheckView::setRow(int row)
{
    m_dt->SetRow(row);
    if (m_presentation && m_presentation->GetGridMode() == gmCadRecords)
        SetRemoveCadHistoryEnabled(gridFirstCell(row) != QLatin1String("1"));
}

// In CAD summary mode, the first cell is the file number. A cell that is not a number sets it to
// -1.
void TTFrmDataCheckView::gridCellSelected(int row)
{
    setRow(row);
    if (m_presentation && m_presentation->GetGridMode() == gmCadSummary)
        m_dt->SetCadFileNo(gridFirstCellInt(row, -1));
}

// --- Navigation ------------------------------------------------------------------------------------

void TTFrmDataCheckView::stepError(int delta)
{
    if (!m_presentation)
        return;
    int row = m_dt->GetRow() + delta;
    row = qMax(1, qMin(row, m_grid.RowCount() - 1));
    selectGridRow(row);
    m_dt->SetRow(row);
    // The row's first cell is the error number. A negative result from SelectErrorNode means no
    // node was found, and the grid is neither scrolled nor the XML updated.
    const int index = m_presentation->SelectErrorNode(gridFirstCellInt(row, 0));
    if (index < 0)
        return;
    m_grdErrMsg->scrollTo(m_grid.index(row - 1, 0), QAbstractItemView::PositionAtTop);
    QString memo = m_memoXml->toPlainText();
    if (m_presentation->ShowElementXml(memo, index))
        m_memoXml->setPlainText(memo);
}

// Same clamping as stepError. Only the row changes, through setRow, so the remove action is
// updated in record mode.
void TTFrmDataCheckView::stepCadRow(int delta)
{
    int row = m_dt->GetRow() + delta;
    row = qMax(1, qMin(row, m_grid.RowCount() - 1));
    selectGridRow(row);
    setRow(row);
}

// Removes a record, or rechecks a file or record, through the checker. On a change it rebuilds the
// CAD nodes and returns to the CAD summary. It then re-selects the short-tree node that was
// selected before, by position. Errors from the checker are shown in a message box.
void TTFrmDataCheckView::runCadAction(bool remove)
{
    if (!m_presentation)
        return;
    const ICadCheckerPtr checker = m_presentation->GetCadChecker();
    if (!checker)
        return;
    // The short tree's selection, to select again afterwards.
    int first = -1, second = -1;
    if (TCheckTreeNode *s = m_shortTree.Selected()) {
        if (s->Level() == 1) {
            first = s->Index();
        } else if (s->Level() == 2) {
            first = s->Parent()->Index();
            second = s->Index();
        }
    }
    const quint8 mode = m_presentation->GetGridMode();
    const int row = m_dt->GetRow();
    try {
        bool changed = false;
        if (remove) {
            // Records can only be removed while the grid lists a file's records.
            if (mode != gmCadRecords)
                return;
            // The stored file number is 1-based and the checker's index 0-based. The record is
            // identified by the row's first cell.
            changed = checker->RemoveCheckRecord(m_dt->GetCadFileNo() - 1, gridFirstCellInt(row, 0));
        } else if (mode == gmCadSummary) {
            // In the summary the row's first cell is the 1-based file number. Record 0 is passed
            // here, whereas record mode passes the row's record.
            changed = checker->RunRecheck(gridFirstCellInt(row, -1) - 1, this, 0);
        } else if (mode == gmCadRecords) {
            changed = checker->RunRecheck(m_dt->GetCadFileNo() - 1, this, gridFirstCellInt(row, 0));
        }
        // A recheck may run its own window, during which the form can be closed. The presentation
        // is checked again for that reason.
        if (!changed || !m_presentation)
            return;
        m_presentation->RefreshCadNodes(m_shortTree, m_detailTree);
        m_presentation->ShowCadSummary(m_grid);
        selectGridRow(1);
        setRow(1);
        m_dt->SetCadFileNo(1);
        // The file node is expanded and selected first, then its child if one exists at the
        // remembered index. Each select runs treeNodeSelected, so the grid ends on the deepest
        // node found.
        if (TCheckTreeNode *cad = m_shortTree.FindTop(CheckResultText::CadTop)) {
            if (TCheckTreeNode *child = cad->Child(first)) {
                m_shortTree.Expand(child);
                m_shortTree.Select(child);
                if (TCheckTreeNode *grandChild = child->Child(second)) {
                    m_shortTree.Expand(grandChild);
                    m_shortTree.Select(grandChild);
                }
            }
        }
    } catch (const std::exception &e) {
        GetMessageBoxService()->ShowMessage(TMessageKind::Error, windowTitle(), QString::fromUtf8(e.what()));
    }
}

// --- Views -----------------------------------------------------------------------------------------

void TTFrmDataCheckView::viewShortTree()
{
    // Leaving the detailed view clears the XML pane and disables error stepping, which needs the
    // detailed tree. The two view toggles then swap visibility.
    m_memoXml->clear();
    m_treeStack->setCurrentWidget(m_tvwErrorRep);
    for (const QString &name : {kActionNextError, kActionBackError, kActionJumpError})
        Action(name)->setEnabled(false);
    Action(kActionViewErrRepTree)->setVisible(false);
    Action(kActionViewXMLTree)->setVisible(true);
}

void TTFrmDataCheckView::viewDetailTree()
{
    // The detailed view enables error stepping. The XML pane starts empty until a node or step
    // fills it.
    m_memoXml->clear();
    m_treeStack->setCurrentWidget(m_tvwXmlElement);
    for (const QString &name : {kActionNextError, kActionBackError, kActionJumpError})
        Action(name)->setEnabled(true);
    Action(kActionViewXMLTree)->setVisible(false);
    Action(kActionViewErrRepTree)->setVisible(true);
}

void TTFrmDataCheckView::closeTreeView()
{
    // Only the children of each tree's first top node are collapsed. That top node stays open, and
    // an empty tree is skipped.
    for (TCheckTreeModel *tree : {&m_shortTree, &m_detailTree}) {
        TCheckTreeNode *top = tree->Top(0);
        if (!top)
            continue;
        for (int i = 0; i < top->Count(); ++i)
            tree->Collapse(top->Child(i));
    }
}

// --- Outputs ---------------------------------------------------------------------------------------

void TTFrmDataCheckView::exportCsv()
{
    // A cancelled file choice ends the export silently. Without a presentation the export fails
    // with the no-check-list message.
    QString path;
    const TSaveFileRequest request{windowTitle(), CheckResultCsvText::DefaultFileName, {QStringLiteral("CSV (*.csv)")},
                                   QStringLiteral("csv")};
    if (!GetSaveFilePicker()->SelectSaveFile(this, request, path))
        return;
    try {
        if (!m_presentation)
            throw TQError(CheckResultCsvText::NoCheckList);
        const QStringList lines = BuildCheckResultCsv(*m_presentation, ProductName, ProductVersion);
        SaveCheckResultCsv(path, lines);
    } catch (const std::exception &e) {
        // Any failure while building or saving shows the failure prefix with the exception text.
        // The saved message is then not shown.
        ShowErrorMessage(CheckResultCsvText::SaveFailed + QString::fromUtf8(e.what()));
        return;
    }
    ShowInfoMessage(path + CheckResultCsvText::Saved);
}

void TTFrmDataCheckView::printReport()
{
    if (!m_presentation)
        return;
    try {
        // The report data is taken from the presentation and the product texts. The output service
        // then decides where the report goes: printer, preview or PDF. Exceptions from either step
        // end in an error message.
        TPrintFormatChkData report(BuildCheckReportData(*m_presentation, ProductName, ProductVersion));
        GetReportOutput()->Run(this, report);
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}
