#include "uTFrmXmlEdit.h"

#include "uTQEditorCommit.h"
#include "uTQError.h"
#include "uTQModCommon.h"
#include "uTQTermination.h"
#include "uTQXmlEditGrid.h"
#include "uTQXmlEditGridDelegate.h"
#include "uTQXmlTableModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The application-start cursor for the lifetime of the object.
class TCursorScope {
public:
    TCursorScope() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TCursorScope() { QApplication::restoreOverrideCursor(); }
    TCursorScope(const TCursorScope &) = delete;
    TCursorScope &operator=(const TCursorScope &) = delete;
};

} // namespace

TTFrmXmlEdit::TTFrmXmlEdit(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TTFrmXmlEdit"));
    setWindowTitle(QStringLiteral("管理台帳情報編集"));
    resize(820, 600);

    m_model = new TQXmlTableModel(this);
    m_model->SetDocument(m_session.Document());

    TTubMain = new QTabBar(this);
    TTubMain->setObjectName(QStringLiteral("TTubMain"));
    TTubMain->setExpanding(false);
    TTubMain->setUsesScrollButtons(true);
    TTubMain->setFocusPolicy(Qt::NoFocus);

    TGrdSt = new TQXmlEditGrid(this);
    TGrdSt->SetTableModel(m_model);

    TPalCom = new QWidget(this);
    TPalCom->setObjectName(QStringLiteral("TPalCom"));
    TButAddXmlElement = new QPushButton(QStringLiteral("add"), TPalCom);
    TButAddXmlElement->setObjectName(QStringLiteral("TButAddXmlElement"));
    TButAddXmlElement->hide();
    TButDelXmlElement = new QPushButton(QStringLiteral("内容の削除(&D)"), TPalCom);
    TButDelXmlElement->setObjectName(QStringLiteral("TButDelXmlElement"));
    TButDelXmlElement->hide();
    TButSave = new QPushButton(QStringLiteral("保存(&S)"), TPalCom);
    TButSave->setObjectName(QStringLiteral("TButSave"));
    TButSave->setEnabled(false);
    TButCancel = new QPushButton(QStringLiteral("終了(&E)"), TPalCom);
    TButCancel->setObjectName(QStringLiteral("TButCancel"));
    for (QPushButton *b : {TButAddXmlElement, TButDelXmlElement, TButSave, TButCancel}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::TabFocus);
    }
    auto *buttons = new QHBoxLayout(TPalCom);
    buttons->setContentsMargins(6, 4, 6, 4);
    buttons->addWidget(TButAddXmlElement);
    buttons->addWidget(TButDelXmlElement);
    buttons->addStretch(1);
    buttons->addWidget(TButSave);
    buttons->addWidget(TButCancel);

    TSbarMain = new QStatusBar(this);
    TSbarMain->setObjectName(QStringLiteral("TSbarMain"));
    TSbarMain->setSizeGripEnabled(false);
    TLblStatus = new QLabel(TSbarMain);
    TSbarMain->addWidget(TLblStatus, 1);
    TLblModified = new QLabel(QStringLiteral("変更あり"), TSbarMain);
    TLblModified->setObjectName(QStringLiteral("TLblModified"));
    TSbarMain->addPermanentWidget(TLblModified);
    TLblModified->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TTubMain);
    layout->addWidget(TGrdSt, 1);
    layout->addWidget(TPalCom);
    layout->addWidget(TSbarMain);

    connect(TTubMain, &QTabBar::currentChanged, this, &TTFrmXmlEdit::TTubMainChange);
    connect(TButSave, &QPushButton::clicked, this, &TTFrmXmlEdit::TButSaveClick);
    connect(TButCancel, &QPushButton::clicked, this, &TTFrmXmlEdit::TButCancelClick);
    connect(TButAddXmlElement, &QPushButton::clicked, this, &TTFrmXmlEdit::TButAddXmlElementClick);
    connect(TButDelXmlElement, &QPushButton::clicked, this, &TTFrmXmlEdit::TButDelXmlElementClick);
    connect(TGrdSt, &TQXmlEditGrid::statusTextChanged, TLblStatus, &QLabel::setText);
    // The changed mark follows the document and the open cell's text as it is typed.
    connect(m_model, &TQXmlTableModel::modifiedChanged, this, &TTFrmXmlEdit::updateModifiedMark);
    if (auto *delegate = qobject_cast<TQXmlEditGridDelegate *>(TGrdSt->itemDelegate())) {
        connect(delegate, &TQXmlEditGridDelegate::EditorTextChanged, this, &TTFrmXmlEdit::updateModifiedMark);
        connect(delegate, &QAbstractItemDelegate::closeEditor, this,
                [this] { QTimer::singleShot(0, this, [this] { updateModifiedMark(); }); });
    }
    // The form sees the grid's keys first, so F2 picks tab 2 before it starts an edit.
    TGrdSt->installEventFilter(this);
}

bool TTFrmXmlEdit::eventFilter(QObject *object, QEvent *event)
{
    if (object == TGrdSt && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12 && SelectTabByKey(key - Qt::Key_F1 + 1))
            return true;
    }
    return QDialog::eventFilter(object, event);
}

TTFrmXmlEdit::~TTFrmXmlEdit() { ForgetUnsavedForSignal(this); }

void TTFrmXmlEdit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_activated) {
        m_activated = true;
        FormActivate();
    }
}

void TTFrmXmlEdit::FormActivate()
{
    const QSignalBlocker block(TTubMain);
    while (TTubMain->count() > 0)
        TTubMain->removeTab(0);
    try {
        m_session.SetConfigFolder(m_configFolder);
        m_session.LoadDocument(m_workInfoPath);
        m_model->SetDocument(m_session.Document());
        const QString facility = m_session.ReadFacilityType();
        setWindowTitle(TQXmlEditSession::Caption(facility));
        m_session.LoadTabs(facility);
        const QList<TXmlEditTab> &tabs = m_session.Tabs();
        for (int i = 0; i < tabs.size(); ++i)
            TTubMain->addTab(TQXmlEditSession::TabCaption(tabs.at(i).name, i + 1));
        TButSave->setEnabled(true);
    } catch (const TQError &e) {
        ShowErrorMessage(e.Message());
        return;
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    if (TTubMain->count() > 0) {
        TTubMain->setCurrentIndex(0);
        TTubMainChange(0);
    }
}

bool TTFrmXmlEdit::CommitEdit()
{
    return CommitOpenEditor(TGrdSt);
}

void TTFrmXmlEdit::TTubMainChange(int index)
{
    if (index < 0)
        return;
    // The open cell's value goes into the document before the grid of the other tab replaces it;
    // a value refused there keeps the tab that shows it.
    if (!CommitEdit()) {
        if (m_shownTab >= 0 && m_shownTab < TTubMain->count() && m_shownTab != index) {
            const QSignalBlocker block(TTubMain);
            TTubMain->setCurrentIndex(m_shownTab);
        }
        return;
    }
    m_shownTab = index;
    QCoreApplication::processEvents();
    {
        TCursorScope cursor;
        setEnabled(false);
        try {
            m_model->BuildGrid(m_session.LoadDefinition(index));
            for (const QString &message : m_model->MissingPathMessages())
                ShowErrorMessage(message);
        } catch (const TQError &e) {
            ShowErrorMessage(e.Message());
        } catch (const std::exception &e) {
            ShowErrorMessage(QString::fromUtf8(e.what()));
        }
        updateElementButtons();
        setEnabled(true);
    }
    TGrdSt->SelectCell(m_model->FindTabCell(1));
    TGrdSt->setFocus();
}

void TTFrmXmlEdit::updateElementButtons()
{
    const bool canAdd = m_model->CanAddElement();
    TButAddXmlElement->setText(m_model->AddCaption() + QStringLiteral("(&A)"));
    TButAddXmlElement->setVisible(canAdd);
    TButDelXmlElement->setVisible(canAdd);
}

void TTFrmXmlEdit::keyPressEvent(QKeyEvent *event)
{
    // F1 to F12 reach the form from every control that does not use them itself (the grid and
    // the buttons pass them on); an open editor blocks the change.
    const int key = event->key();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        if (SelectTabByKey(key - Qt::Key_F1 + 1))
            event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TTFrmXmlEdit::SelectTabByKey(int n)
{
    const int index = n - 1;
    if (index >= TTubMain->count() || index == TTubMain->currentIndex() || TGrdSt->IsEditing())
        return false;
    TTubMain->setCurrentIndex(index); // builds the tab through currentChanged
    return true;
}

void TTFrmXmlEdit::TButSaveClick()
{
    // The buttons take no focus from the grid: the open cell is ended here, so that its value
    // is saved (or refused before anything is asked).
    if (!CommitEdit())
        return;
    if (ShowConfirmMessage(QStringLiteral("保存しますか?")))
        return;
    bool saved = false;
    try {
        TCursorScope cursor;
        saved = m_session.Save();
    } catch (const std::exception &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    if (saved) {
        m_model->SetModified(false);
        updateModifiedMark();
        TSbarMain->showMessage(QStringLiteral("保存しました。"), 5000);
        ShowInfoMessage(QStringLiteral("保存が完了しました。"));
    } else {
        // The writer's message names the file and the reason (a full disk with the space).
        const QString reason = m_session.SaveError();
        ShowErrorMessage(reason.isEmpty()
                             ? QStringLiteral("XMLファイルを保存できません。[") + m_session.WorkInfoPath() + QStringLiteral("]")
                             : reason);
    }
}

void TTFrmXmlEdit::TButCancelClick() { close(); }

void TTFrmXmlEdit::TButAddXmlElementClick()
{
    if (!CommitEdit())
        return;
    try {
        m_model->AddRepeatedElement();
    } catch (const TQError &e) {
        ShowErrorMessage(e.Message());
    }
    TGrdSt->SelectCell(m_model->FindTabCell(1));
    TGrdSt->setFocus();
}

void TTFrmXmlEdit::TButDelXmlElementClick()
{
    if (!CommitEdit())
        return;
    const QModelIndex cell = TGrdSt->SelectedCell();
    if (cell.isValid() && !TGrdSt->SelectedRepeatedElement().IsNull()) {
        try {
            m_model->RemoveRepeatedElement(cell);
        } catch (const TQError &e) {
            ShowErrorMessage(e.Message());
        }
        TGrdSt->SelectCell(m_model->FindTabCell(1));
    }
    TGrdSt->setFocus();
}

bool TTFrmXmlEdit::IsModified() const { return m_model->IsModified(); }

bool TTFrmXmlEdit::HasUnsavedChanges() const { return m_model->IsModified() || OpenEditorDiffers(TGrdSt); }

void TTFrmXmlEdit::updateModifiedMark()
{
    const bool changed = HasUnsavedChanges();
    TLblModified->setVisible(changed);
    NoteUnsavedForSignal(this, windowTitle(), m_workInfoPath, changed);
}

void TTFrmXmlEdit::reject()
{
    // Ended by a signal (a log-out or a shutdown) nobody answers a question: the window closes,
    // the file keeps what was saved, and a change not saved is named on the standard error.
    if (IsEndingBySignal()) {
        if (HasUnsavedChanges())
            ReportUnsavedAtSignal(windowTitle(), m_workInfoPath);
        QDialog::reject();
        return;
    }
    // 終了, Escape and the window's close button all come here: the open cell counts as a change
    // (and a refused value keeps the window open for correction).
    if (!CommitEdit())
        return;
    if (m_model->IsModified()
        && ShowConfirmMessage(QStringLiteral("保存されていませんが、終了して宜しいですか?")))
        return;
    QDialog::reject();
}

int ShowXmlTableEditor(QWidget *parent, const QString &configFolder, const QString &workInfoPath)
{
    TTFrmXmlEdit form(parent);
    form.SetConfigFolder(configFolder);
    form.SetWorkInfoPath(workInfoPath);
    return form.exec();
}
