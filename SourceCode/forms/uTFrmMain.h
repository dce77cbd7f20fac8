// The main window: a row of page tabs over the docking panel that holds one page at a time,
// the status bar, the tray icon, the busy indication and the clean-up when the program closes.
#pragma once

#include "FormPnl.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <functional>

class TTFrmMain;

// The word that marks a temporary start (a restart from a program copy in the work folder).
inline constexpr const char *KTemporaryStartWord = "aivcneuldjfjrcxz";

// True when one argument after the program name is exactly the temporary-start word.
bool IsTemporaryStart(const QStringList &arguments);
// True when `programFolder` is a program copy inside a run's work folder area: below a folder
// "{KORVEL…}" directly under the temporary folder (or that folder itself), without links.
bool IsTemporaryProgramCopy(const QString &programFolder, const QString &tempFolder);

// Creates the page of a page action (0 site, 1 settings, 2 version) with the window as owner.
using TPageFactory = std::function<QWidget *(int action, TTFrmMain *owner)>;

struct TMainWindowOptions {
    QStringList arguments;     // the whole command line, program name first
    TPageFactory pageFactory;  // empty: the program's pages
};

// The main window "TTFrmMain".
class TTFrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TTFrmMain(const TMainWindowOptions &options, QWidget *parent = nullptr);
    ~TTFrmMain() override;

    bool IsTemporary() const { return m_temporary; }
    // The text of status panel 0 and of the hint (status text).
    QString StatusPanelText() const { return m_statusPanel0->text(); }
    QString StatusHintText() const { return m_statusHint->text(); }
    bool IsBusy() const { return m_busy; }

    // Asked by a later start: raises the window when its title is `title`.
    bool RaiseFromOtherStart(const QString &title);
    // Restores the window from the tray and hides the tray icon.
    void RestoreFromTray();

    // The page actions in tab order, and the status-message action.
    QList<QAction *> ActionManagerTab;
    QAction *ActionShowManage = nullptr;
    QAction *ActionShowConfig = nullptr;
    QAction *ActionShowVersion = nullptr;
    QAction *ActionShowStatusMessage = nullptr;

    QTabBar *TTubMain = nullptr;
    TFormPanel *TFrmPanel = nullptr;
    QStatusBar *TSbarMain = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;

    // Closes and destroys the docked page, when there is one.
    void CloseDockedPage();
    // Tab change: busy on, close the docked page, run the action of the tab, busy off.
    void TTubMainChange(int index);

signals:
    // Emitted after the page of an action was created and docked.
    void PageShown(int action, QWidget *page);

protected:
    bool event(QEvent *event) override;
    void customEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void ShowPage(int action);
    QWidget *CreatePage(int action);
    void SetBusy(bool on);

    TMainWindowOptions m_options;
    bool m_temporary = false;
    bool m_busy = false;
    bool m_closed = false;
    QLabel *m_statusPanel0 = nullptr;
    QLabel *m_statusHint = nullptr;
};
