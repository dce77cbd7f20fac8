// Qt's own file and folder dialogs as the program shows them: the same dialog on every desktop,
// with the file list's dates and sizes written in Japanese like the rest of the program.
#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

// The file list of a file dialog with the modification dates and the file sizes formatted for
// the program's language (QLocale()); the file system model writes them in the system's
// language, which is English on a system without a Japanese locale.
class TQFileListJa : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override;
};

// Makes `dialog` Qt's own dialog (not the desktop's, which speaks the desktop's language) with
// the Japanese file list above.
void PrepareFileDialog(QFileDialog &dialog);
