// Qt's own file and folder dialogs as the program shows them.
#include "uTQFileDialogJa.h"

#include "uTQColumnFit.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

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
}
