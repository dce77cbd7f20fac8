// The check-result viewer form: the short and detailed trees, the result grid and the XML pane
// over the presentation, with error stepping, the CAD checker actions, CSV export and printing.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <memory>

#include "uTQDataCheckPresentation.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;
class QTreeView;

// The entry points through which the import wizard and the site page open the viewer.
class IDataCheckViewer {
public:
    virtual ~IDataCheckViewer() = default;
    // Hands over the CAD results; call before OpenCheckList, which builds the CAD branch.
    virtual void SetCadChecker(ICadCheckerPtr checker) = 0;
    // Loads the site's KORVELCHKLIST.XML and builds the trees. Raises TQError.
    virtual void OpenCheckList(const QString &path) = 0;
    // Adds one verification file to the detailed view. Raises TQError.
    virtual void AddCheckResult(const QString &path) = 0;
    virtual void SetProductName(const QString &name) = 0;
    virtual void SetProductVersion(const QString &version) = 0;
    // Shows the viewer modally; its result.
    virtual int ShowModal() = 0;
};
using IDataCheckViewerPtr = std::shared_ptr<IDataCheckViewer>;

// A new viewer owned by the returned reference (the parent only places it).
IDataCheckViewerPtr CreateDataCheckViewer(QWidget *parent);

// Everything a caller hands the viewer, in the order it takes it.
struct TDataCheckViewerRequest {
    ICadCheckerPtr cadChecker;   // none when there are no CAD results
    QString productName;         // empty from the site page
    QString productVersion;
    QString checkListPath;       // empty: no check list (CAD results only)
    QStringList checkResults;    // verification files; those that do not exist are skipped
};
// Opens the viewer with the request in the callers' order and shows it modally; the modal result.
// Saving changed CAD results afterwards (HasResults, SaveResults) stays with the caller. Failures
// of the check list reach the caller.
int ShowDataCheckViewer(QWidget *owner, const TDataCheckViewerRequest &request);

// The INI file (UTF-8) where the viewer keeps the size it was last closed with; by default
// korvel/forms.ini in the user's configuration folder. Empty restores the default.
void SetDataCheckViewSettingsFile(const QString &path);
QString DataCheckViewSettingsFile();

// The grid row the navigation works from and the CAD file whose records or row are current.
class IFrmDt {
public:
    virtual ~IFrmDt() = default;
    virtual int GetRow() const = 0;
    virtual void SetRow(int row) = 0;
    virtual int GetCadFileNo() const = 0;
    virtual void SetCadFileNo(int no) = 0;
};
using IFrmDtPtr = std::shared_ptr<IFrmDt>;

class TFrmDt : public IFrmDt {
public:
    int GetRow() const override { return m_row; }
    void SetRow(int row) override { m_row = row; }
    int GetCadFileNo() const override { return m_cadFileNo; }
    void SetCadFileNo(int no) override { m_cadFileNo = no; }

private:
    int m_row = 1;
    int m_cadFileNo = 1;
};

// The modal check-result viewer "データチェック結果".
class TTFrmDataCheckView : public QDialog, public IDataCheckViewer, public IDataCheckViewOwner {
    Q_OBJECT
public:
    explicit TTFrmDataCheckView(QWidget *parent = nullptr);
    ~TTFrmDataCheckView() override;

    // Set by the caller before the form is shown; empty unless set.
    QString ProductName;
    QString ProductVersion;

    void SetCadChecker(ICadCheckerPtr checker) override;
    void OpenCheckList(const QString &path) override;
    void AddCheckResult(const QString &path) override;
    void SetProductName(const QString &name) override { ProductName = name; }
    void SetProductVersion(const QString &version) override { ProductVersion = version; }
    int ShowModal() override { return exec(); }

    void SetRemoveCadHistoryEnabled(bool enabled) override;

    // The size the viewer opens with when it has none kept: the tree and every summary column
    // side by side, and small enough for a 1366 x 768 screen.
    static QSize DefaultSize() { return {900, 600}; }
    static QSize MinimumSize() { return {400, 300}; }
    // The kept size when it is usable, else the default; never larger than the screen area.
    static QSize InitialSize(const QSize &saved, const QRect &available);

    // The parts the handlers work on (also read by tests).
    IDataCheckPresentationPtr Presentation() const { return m_presentation; }
    IFrmDtPtr Position() const { return m_dt; }
    TCheckTreeModel &ShortTree() { return m_shortTree; }
    TCheckTreeModel &DetailTree() { return m_detailTree; }
    TCheckGridModel &Grid() { return m_grid; }
    QTreeView *ShortTreeView() const { return m_tvwErrorRep; }
    QTreeView *DetailTreeView() const { return m_tvwXmlElement; }
    QTableView *GridView() const { return m_grdErrMsg; }
    QPlainTextEdit *XmlMemo() const { return m_memoXml; }
    QAction *Action(const QString &name) const;
    // The actions the two step buttons carry now.
    QAction *BackButtonAction() const;
    QAction *NextButtonAction() const;
    // Selects a grid row (1-based) and makes it the navigation row, as a click on it does.
    void ClickGridRow(int row);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    QAction *makeAction(const QString &name, const QString &caption, const QString &category,
                        const QString &hint = QString());
    void connectTree(QTreeView *view, TCheckTreeModel &model, bool detailed);
    void treeNodeSelected(TCheckTreeModel &model, const QModelIndex &index, bool detailed);
    void switchStepButtons(bool cad);
    void selectGridRow(int row);
    void setRow(int row);
    void gridCellSelected(int row);
    QString gridFirstCell(int row) const;
    int gridFirstCellInt(int row, int fallback) const;
    void stepError(int delta);
    void stepCadRow(int delta);
    void runCadAction(bool remove);
    void viewShortTree();
    void viewDetailTree();
    void closeTreeView();
    void exportCsv();
    void printReport();

    IDataCheckPresentationPtr m_presentation;
    IFrmDtPtr m_dt;
    TCheckTreeModel m_shortTree;
    TCheckTreeModel m_detailTree;
    TCheckGridModel m_grid;
    bool m_shownOnce = false;
    bool m_checkListOpened = false;

    QToolBar *m_toolBar = nullptr;
    QWidget *m_mainSplitter = nullptr;
    QStackedWidget *m_treeStack = nullptr;
    QTreeView *m_tvwErrorRep = nullptr;
    QTreeView *m_tvwXmlElement = nullptr;
    QTableView *m_grdErrMsg = nullptr;
    QToolButton *m_butBack = nullptr;
    QToolButton *m_butNext = nullptr;
    QToolButton *m_butJump = nullptr;
    QToolButton *m_butViewCad = nullptr;
    QPlainTextEdit *m_memoXml = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<QAction *> m_actions;
};
