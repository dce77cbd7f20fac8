// How the management-information editor's grid draws and edits its cells: the child-item mark,
// file thumbnails or names with their state, location folders in red when missing, and the
// editors of plain, drop-down and dialog cells.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

#include "uTQFileAccessObject.h"

class TManageGridModel;

// The grid's cell drawing and in-place editors. Cells the dialogs edit (an ellipsis column's
// "..." button, or a text of several lines) are handed to the editor window by EditRequested;
// an edited text is handed over by CellEdited, which writes it back and shows a refusal.
class TManageGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The text shown under the name of a missing file.
    static const QString kFileNotFound;

    TManageGridDelegate(IFileAccessObjectPtr fileAccess, QObject *parent = nullptr);
    ~TManageGridDelegate() override;

    void SetThumbnails(bool shown) { m_thumbnails = shown; }
    bool Thumbnails() const { return m_thumbnails; }

    // The name part of a file path ("\" or "/" separated).
    static QString FileName(const QString &path);
    // The grid model behind an index of a view (through its filter).
    static const TManageGridModel *SourceModel(const QModelIndex &index);
    static QString FieldName(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

signals:
    // The dialog of the cell is wanted (emitted after the in-place editor closed).
    void EditRequested(const QModelIndex &index);
    // An in-place editor ended with this text.
    void CellEdited(const QModelIndex &index, const QString &text);
    // The text of an open editor changed (typed, composed or chosen).
    void EditorTextChanged();

private:
    void drawText(QPainter *painter, const QRect &cell, const QString &text, const QColor &colour, bool wrap) const;
    void paintFile(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                   const QString &path) const;
    // A background load finished: the cells that wait for that file are drawn again.
    void thumbnailLoaded(const QString &path);

    IFileAccessObjectPtr m_fileAccess;
    bool m_thumbnails = false;
    // Cells drawn before their file's thumbnail was known, by lower-case path.
    mutable QHash<QString, QList<QPair<QPointer<QAbstractItemView>, QPersistentModelIndex>>> m_waiting;
};
