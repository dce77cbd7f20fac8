// The table editor window: edits a site's facility ledger data in WORKINFO.XML as form-like grids,
// one tab per table definition of the site's facility type, and saves on request.
#pragma once

#include "uTQXmlEditSession.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStatusBar;
class QTabBar;
class TQXmlEditGrid;
class TQXmlTableModel;

// Modal editor "管理台帳情報編集"; set the configuration folder and WORKINFO.XML before showing.
class TTFrmXmlEdit : public QDialog {
    Q_OBJECT
public:
    explicit TTFrmXmlEdit(QWidget *parent = nullptr);
    ~TTFrmXmlEdit() override;

    void SetConfigFolder(const QString &folder) { m_configFolder = folder; }
    void SetWorkInfoPath(const QString &path) { m_workInfoPath = path; }

    // The first activation's set-up (run by the first show): loads the document, reads the
    // facility type, makes the tabs and shows the first one. Failures show their message.
    void FormActivate();
    // Builds the grid of the tab at that index.
    void TTubMainChange(int index);
    void TButSaveClick();
    void TButCancelClick();
    void TButAddXmlElementClick();
    void TButDelXmlElementClick();
    // F1 to F12 (n from 1): shows tab n when it exists, is not current and no cell is edited.
    bool SelectTabByKey(int n);

    // Ends the grid's open cell editor and takes its value; false when the value was refused
    // (the editor stays open). Every action that saves, closes or rebuilds the grid runs it first.
    bool CommitEdit();
    bool IsModified() const;
    // Whether anything differs from the file: the document, or the open cell's typed text.
    bool HasUnsavedChanges() const;
    TQXmlTableModel *Model() const { return m_model; }
    TQXmlEditSession &Session() { return m_session; }

    QTabBar *TTubMain = nullptr;
    TQXmlEditGrid *TGrdSt = nullptr;
    QWidget *TPalCom = nullptr;
    QPushButton *TButSave = nullptr;
    QPushButton *TButCancel = nullptr;
    QPushButton *TButAddXmlElement = nullptr;
    QPushButton *TButDelXmlElement = nullptr;
    QStatusBar *TSbarMain = nullptr;
    QLabel *TLblStatus = nullptr;
    // The changed mark: shown while anything differs from the file, an open cell included.
    QLabel *TLblModified = nullptr;

public slots:
    // Closing asks first when there are unsaved changes.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void updateElementButtons();
    void updateModifiedMark();

    QString m_configFolder;
    QString m_workInfoPath;
    TQXmlEditSession m_session;
    TQXmlTableModel *m_model = nullptr;
    bool m_activated = false;
    int m_shownTab = -1; // the tab whose grid is built
};

// Opens the editor modally for a site's WORKINFO.XML (the site page's edit action).
int ShowXmlTableEditor(QWidget *parent, const QString &configFolder, const QString &workInfoPath);
