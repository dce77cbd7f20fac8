// Qt's own file and folder dialogs as the program shows them.
#include "uTQFileDialogJa.h"

#include "uTQColumnFit.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace {

// The columns of the file system model.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

} // namespace

QVariant TQFileListJa::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kDateColumn)) {
        if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == kDateColumn) {
                const QDateTime modified = files->lastModified(source);
                return modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString();
            }
            if (!files->isDir(source))
                return QLocale().formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
            return QString();
        }
    }
    return QIdentityProxyModel::data(index, role);
}

void PrepareFileDialog(QFileDialog &dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new TQFileListJa(&dialog));
    // The detail list's titles (名前, サイズ, タイプ, 更新日時) are shown whole at the opening size,
    // whatever width Qt or the dialog's saved layout gives them.
    FitColumnTitles(&dialog);
    // The detail list's columns widen to their entries (names, kinds such as フォルダー, dates)
    // as a folder is listed and its details come in, so that nothing is cut at the opening size;
    // a column is never narrowed here.
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || !view->model())
        return;
    const QPointer<QTreeView> guard(view);
    const auto fit = [guard] {
        if (!guard || !guard->model())
            return;
        guard->setProperty("korvelFitPending", false);
        QHeaderView *header = guard->header();
        // The entries' width, as the item view measures it (QTreeView hides it behind protected).
        const QAbstractItemView *list = guard.data();
        for (int i = 0; i < header->count(); ++i) {
            if (!header->isSectionHidden(i))
                header->resizeSection(i, std::max(header->sectionSize(i), list->sizeHintForColumn(i)));
        }
        FitColumnTitles(guard);
    };
    // One measure for a burst of changes.
    const auto later = [guard, fit] {
        if (!guard || guard->property("korvelFitPending").toBool())
            return;
        guard->setProperty("korvelFitPending", true);
        QTimer::singleShot(0, guard, fit);
    };
    QAbstractItemModel *model = view->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, later);
    QObject::connect(model, &QAbstractItemModel::dataChanged, view, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, view, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, view, later);
}
