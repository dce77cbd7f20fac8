// The editor's cell drawing and in-place editors.
#include "uTQManageGridDelegate.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>

#include "uTQCellComposition.h"
#include "uTQEditorCommit.h"
#include "uTQManageGridModel.h"
#include "uTQOperationSystem.h"

// Draws and edits the grid's cells, choosing by the field name of the cell's column in the grid
// model found behind any proxies. "ischild" cells draw a folder icon when their value is "1",
// "filepath" cells draw a thumbnail or the file's name, and unselected "pathvalue" cells draw
// their text in red when it names no folder; other cells get the default drawing. When thumbnails
// are on and a file's thumbnail is neither cached nor settled, paint asks for it and records the
// view and cell in m_waiting; the file-access listener set in the constructor then calls
// thumbnailLoaded, which redraws those cells. Editors are refused for read-only columns, handed to
// the dialog through a deferred EditRequested for multi-line text, and otherwise made as a combo
// or a line edit whose result goes out through CellEdited.
const QString TManageGridDelegate::kFileNotFound = QStringLiteral("*ファイルが見つかりません*");

namespace {

// Selected and focused cells share the highlight background.
bool selectedOrFocused(const QStyleOptionViewItem &option)
{
    return option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
}

// A lone "\r" counts as a break as well as "\n", so text with only carriage returns is also sent
// to the dialog.
bool multiLine(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The item view an in-place editor belongs to.
QAbstractItemView *viewOf(QWidget *editor)
{
    // The search starts at the editor's parent, so the editor itself is never returned; a null
    // editor or one outside any view gives null.
    for (QWidget *w = editor ? editor->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *view = qobject_cast<QAbstractItemView *>(w))
            return view;
    }
    return nullptr;
}

// The child-item mark: a small folder glyph of the style.
QIcon childIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

} // namespace

TManageGridDelegate::TManageGridDelegate(IFileAccessObjectPtr fileAccess, QObject *parent)
    : QStyledItemDelegate(parent), m_fileAccess(std::move(fileAccess))
{
    // The listener captures this, so the destructor clears it before the delegate goes away.
    if (m_fileAccess)
        m_fileAccess->SetThumbnailListener([this](const QString &path) { thumbnailLoaded(path); });
}

TManageGridDelegate::~TManageGridDelegate()
{
    if (m_fileAccess)
        m_fileAccess->SetThumbnailListener({});
}

void TManageGridDelegate::thumbnailLoaded(const QString &path)
{
    // take() removes the entry, so each recorded cell is redrawn once per load; a cell whose view
    // is gone (null QPointer) or whose row was removed (invalid index) is skipped.
    const auto waiting = m_waiting.take(path.toLower());
    for (const auto &cell : waiting)
        if (cell.first && cell.second.isValid())
            cell.first->update(cell.second);
}

QString TManageGridDelegate::FileName(const QString &path)
{
    // With neither separator present both searches give -1, so mid(0) returns the whole path; for
    // "C:\a/b\c.jpg" '/' is at 4 and '\' at 6, giving "c.jpg".
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

const TManageGridModel *TManageGridDelegate::SourceModel(const QModelIndex &index)
{
    const QAbstractItemModel *model = index.model();
    // Unwraps a chain of proxies of any depth; the result is null for an invalid index or when the
    // innermost model is not a TManageGridModel.
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model))
        model = proxy->sourceModel();
    return qobject_cast<const TManageGridModel *>(model);
}

QString TManageGridDelegate::FieldName(const QModelIndex &index)
{
    const TManageGridModel *model = SourceModel(index);
    // An empty field name matches none of paint's special fields, so such cells get the default
    // drawing.
    return model ? model->Column(index.column()).fieldName : QString();
}

void TManageGridDelegate::drawText(QPainter *painter, const QRect &cell, const QString &text, const QColor &colour,
                                   bool wrap) const
{
    // The text keeps 2 pixels from the left and top edges and 4 from the right and bottom.
    const QRect r = cell.adjusted(2, 2, -4, -4);
    painter->save();
    painter->setPen(colour);
    QString shown = text;
    // "\r\n" becomes one "\n" first, so the single-line form turns each line break into exactly
    // one space, not two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (wrap)
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown);
    else
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          shown.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    painter->restore();
}

void TManageGridDelegate::paintFile(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                                    const QString &path) const
{
    const bool active = selectedOrFocused(option);
    painter->fillRect(option.rect, active ? option.palette.highlight() : option.palette.base());
    const QString name = FileName(path);
    // drawText wraps this, so the name and the not-found text show on separate lines.
    const QString missingText = name + QStringLiteral("\r\n") + kFileNotFound;
    if (m_thumbnails && m_fileAccess) {
        // A cached thumbnail covers the whole cell and skips the name.
        if (m_fileAccess->IsCached(path)) {
            m_fileAccess->DrawCached(path, painter, option.rect);
            return;
        }
        // Pictures are read on worker threads: until the file's thumbnail is known the cell
        // shows the file's name, and it is drawn again when the load has finished.
        switch (path.isEmpty() ? 0 : m_fileAccess->ThumbnailState(path)) {
        case 1: {
            const QIcon icon = m_fileAccess->ThumbnailIcon(path);
            if (!icon.isNull())
                icon.paint(painter, QRect(option.rect.topLeft(), QSize(32, 32)));
            return;
        }
        case 0:
            if (!name.isEmpty())
                drawText(painter, option.rect, missingText, Qt::red, true);
            return;
        default:
            break;
        }
        // When the painting widget is not an item view the cell is not recorded, so the finished
        // load does not redraw it.
        auto *view = qobject_cast<QAbstractItemView *>(const_cast<QWidget *>(option.widget));
        if (view && index.isValid()) {
            auto &cells = m_waiting[path.toLower()];
            const QPersistentModelIndex cell(index);
            bool known = false;
            // A cell painted several times before its load finishes is recorded only once.
            for (const auto &waiting : cells)
                known = known || (waiting.first == view && waiting.second == cell);
            if (!known)
                cells.append({QPointer<QAbstractItemView>(view), cell});
        }
        m_fileAccess->RequestThumbnail(path);
        drawText(painter, option.rect, name,
                 active ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::PlaceholderText),
                 true);
        return;
    }
    if (name.isEmpty())
        return;
    // The file counts as present when NormalizeLongPath gives a non-empty result.
    const bool exists = !NormalizeLongPath(path).isEmpty();
    if (!exists) {
        drawText(painter, option.rect, missingText, Qt::red, true);
        return;
    }
    drawText(painter, option.rect, name,
             active ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text), true);
}

void TManageGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString field = FieldName(index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (field == QLatin1String("ischild")) {
        painter->fillRect(option.rect,
                          selectedOrFocused(option) ? option.palette.highlight() : option.palette.base());
        if (text == QLatin1String("1")) {
            const QRect r(option.rect.center() - QPoint(8, 8), QSize(16, 16));
            childIcon().paint(painter, r);
        }
        return;
    }
    if (field == QLatin1String("filepath")) {
        paintFile(painter, option, index, text);
        return;
    }
    // Selected location cells skip this and use the default drawing; the text stays on one line
    // and is red when empty or not an existing folder.
    if (field == QLatin1String("pathvalue") && !(option.state & QStyle::State_Selected)) {
        painter->fillRect(option.rect, option.palette.base());
        const bool missing = text.isEmpty() || !QFileInfo(text).isDir();
        drawText(painter, option.rect, text, missing ? QColor(Qt::red) : option.palette.color(QPalette::Text), false);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

QWidget *TManageGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    const TManageGridModel *model = SourceModel(index);
    // Indexes not backed by the grid model get the default editor.
    if (!model)
        return QStyledItemDelegate::createEditor(parent, option, index);
    const TManageGridColumn column = model->Column(index.column());
    // A null editor means the view opens nothing for the cell.
    if (column.readOnly)
        return nullptr;
    auto *self = const_cast<TManageGridDelegate *>(this);
    const QPersistentModelIndex target(index);
    // A text of several lines is edited in the dialog: a one-line editor would lose its breaks.
    if (multiLine(index.data(Qt::EditRole).toString())) {
        // Deferred to the next event-loop pass so the view has finished its editor attempt; the
        // persistent index drops the request if the row vanished meanwhile.
        QTimer::singleShot(0, self, [self, target] {
            if (target.isValid())
                emit self->EditRequested(target);
        });
        return nullptr;
    }
    if (column.button == TManageGridButton::Auto) {
        auto *combo = new QComboBox(parent);
        combo->setEditable(true);
        for (const QString &entry : column.pickList) {
            // Multi-line pick-list entries are left out because the one-line combo cannot hold
            // them.
            if (!multiLine(entry))
                combo->addItem(entry);
        }
        // Each change of the editor's text is passed on so listeners can re-check the unsaved
        // state.
        OnEditorTextChanged(combo, [self] { emit self->EditorTextChanged(); });
        PrepareEditorOpening(parent, combo);
        return combo;
    }
    auto *edit = new QLineEdit(parent);
    edit->setFrame(false);
    if (column.button == TManageGridButton::Ellipsis) {
        QAction *button = edit->addAction(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                          QLineEdit::TrailingPosition);
        button->setText(QStringLiteral("..."));
        QPointer<QLineEdit> guard(edit);
        connect(button, &QAction::triggered, self, [self, target, guard] {
            // What was typed goes into the cell first (the dialog starts from it, and it is not
            // lost when the dialog is cancelled); then the dialog takes over.
            if (guard) {
                if (QAbstractItemView *view = viewOf(guard))
                    CommitOpenEditor(view);
            }
            // Both guard checks are needed because committing may already have ended or hidden the
            // editor.
            if (guard && guard->isVisible())
                emit self->closeEditor(guard, QAbstractItemDelegate::RevertModelCache);
            // Deferred so EditRequested comes after the in-place editor has closed.
            QTimer::singleShot(0, self, [self, target] {
                if (target.isValid())
                    emit self->EditRequested(target);
            });
        });
    }
    OnEditorTextChanged(edit, [self] { emit self->EditorTextChanged(); });
    PrepareEditorOpening(parent, edit);
    return edit;
}

void TManageGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // setEditText shows the cell's value even when it is not in the pick list.
        combo->setEditText(text);
        return;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        edit->setText(text);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void TManageGridDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    QString text;
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        text = combo->currentText();
    else if (auto *edit = qobject_cast<QLineEdit *>(editor))
        text = edit->text();
    else {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // An unchanged text emits nothing, so leaving an editor untouched reports no edit; the model
    // is never written here, only through the CellEdited listeners.
    if (text == index.data(Qt::EditRole).toString())
        return;
    emit const_cast<TManageGridDelegate *>(this)->CellEdited(index, text);
}

bool TManageGridDelegate::eventFilter(QObject *object, QEvent *event)
{
    // A message about the edited text (a folder outside the group, say) does not end the edit a
    // second time while its box is up.
    if (IsFocusLostToModalWindow(object, event))
        return false;
    return QStyledItemDelegate::eventFilter(object, event);
}
