// What the forms ask of a person through the platform: message boxes, folder pickers and the
// file picker. Each is an interface with its Qt implementation here; tests install their own.
#pragma once

#include "uTQModCommon.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

// The Qt message boxes: captions "確認", "エラー" and "情報"; Yes/No buttons "はい(&Y)" and
// "いいえ(&N)", otherwise one "OK" button.
class TQtMessageBoxService : public IMessageBoxService {
public:
    bool ShowMessage(TMessageKind kind, const QString &caption, const QString &text) override;
};

// The caption a message box of that kind shows ("確認", "エラー", "情報").
QString MessageBoxCaption(TMessageKind kind);

// One request for a folder.
struct TFolderRequest {
    QString title;         // window title
    QString caption;       // instruction shown above the folder tree
    QString root;          // top of the browse; empty: the whole file system
    QString initialFolder; // where the picker starts; the top when it does not exist
    QPoint position;       // top-left of the dialog on the screen, when hasPosition
    bool hasPosition = false;
};

// Asks for a folder. True and the chosen folder when one was chosen; false when cancelled.
class IFolderPicker {
public:
    virtual ~IFolderPicker() = default;
    virtual bool SelectFolder(QWidget *parent, const TFolderRequest &request, QString &chosen) = 0;
};
using IFolderPickerPtr = std::shared_ptr<IFolderPicker>;

// One request for an existing file.
struct TFileRequest {
    QString title;
    QStringList nameFilters;  // e.g. "all files (*)"
    QString initialPath;
    bool executableOnly = false; // only executable files can be chosen
};

// Asks for an existing file. True and its path when one was chosen; false when cancelled.
class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    virtual bool SelectFile(QWidget *parent, const TFileRequest &request, QString &chosen) = 0;
};
using IFilePickerPtr = std::shared_ptr<IFilePicker>;

class TQtFolderPicker : public IFolderPicker {
public:
    bool SelectFolder(QWidget *parent, const TFolderRequest &request, QString &chosen) override;
};

class TQtFilePicker : public IFilePicker {
public:
    bool SelectFile(QWidget *parent, const TFileRequest &request, QString &chosen) override;
};

// The pickers the forms use. Null restores the Qt ones.
void SetFolderPicker(IFolderPickerPtr picker);
IFolderPickerPtr GetFolderPicker();
void SetFilePicker(IFilePickerPtr picker);
IFilePickerPtr GetFilePicker();
