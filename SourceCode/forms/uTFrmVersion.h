// The version page docked by the main window: program name and version, legal notice, credits
// and four tabs of information texts (history, plans, Q&A, the running-information log).
#pragma once

#include "uTQRunningInfo.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTabBar;

// The version page; SetInfoFolder names the folder of VRHISTOR.DT, VRPLAN.DT and VRFQ.DT. Each
// edition reads its own texts from the folder's VERSION/<edition number>/ when that holds them,
// so that its page describes only what it shows; otherwise the folder's own files.
class TTFrmVersion : public QWidget {
    Q_OBJECT
public:
    explicit TTFrmVersion(QWidget *parent = nullptr);

    // The log whose entries the tab "起動中の情報" shows (not owned; empty: nothing shown).
    void SetRunningInfo(IApplicationRunningInfoPtr log) { m_runningInfo = std::move(log); }
    // Stores the folder and fills the memo for the selected tab at once.
    void SetInfoFolder(const QString &folder);
    QString InfoFolder() const { return m_infoFolder; }

    // The file shown by tab 0, 1 or 2.
    static QString InfoFileName(int tab);
    // The folder below the information folder that holds an edition's own texts.
    static QString EditionFolderName(int edition);

    QLabel *TLblAppName = nullptr;
    QLabel *TLblLegalNotice = nullptr;
    QLabel *TLblGLDPNG = nullptr;
    QLabel *TLblTTrayIcon = nullptr;
    QTabBar *TTubInfo = nullptr;
    QPlainTextEdit *TMemoInfo = nullptr;

private:
    void FillMemo();

    QString m_infoFolder;
    int m_edition = 0; // of the running program
    IApplicationRunningInfoPtr m_runningInfo;
};
