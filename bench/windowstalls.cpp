// Window stalls on large sites: drives the management editor through its contents tabs and opens
// the check-result viewer on a long check list, printing the longest time the window's event loop
// went without running, per step, and the viewer's open time and peak memory.
//   windowstalls editor SITE_FOLDER PROGRAM_FOLDER
//   windowstalls checklist-gen FILE ENTRIES
//   windowstalls checklist FILE [VERIFICATION_FILE]
//   windowstalls result-gen FILE PHOTOS
//   windowstalls site PROGRAM_FOLDER [WORKINFO]   (sites under PROGRAM_FOLDER/DATA, the first the
//       large one; the table editor opens WORKINFO, by default the first site's)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <sys/resource.h>

#include "uTFrmDataCheckView.h"
#include "uTFrmManageEditor.h"
#include "uTFrmManageSite.h"
#include "uTFrmXmlEdit.h"
#include "uTQKorvel.h"
#include "uTQManage.h"

namespace {

// Runs the event loop for `ms` milliseconds.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Records the longest gap between two runs of a zero-interval timer on the window's thread.
class TStallMeter : public QObject {
public:
    TStallMeter()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    // The longest gap since the last call, in seconds, counting a gap still open.
    double Take()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double s = double(std::max(m_longest, now - m_last)) / 1e9;
        m_longest = 0;
        m_last = now;
        return s;
    }
    // Lets the loop run a moment after a step, then prints the step's longest stall.
    void Report(const QString &step)
    {
        spin(300);
        const double s = Take();
        m_worst = std::max(m_worst, s);
        std::printf("%-40s longest stall %.3f s\n", step.toUtf8().constData(), s);
        std::fflush(stdout);
    }
    // The longest stall of every step reported.
    double Worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_worst = 0;
};


long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int editor(const QString &site, const QString &program)
{
    TStallMeter meter;
    QElapsedTimer all;
    all.start();
    TTFrmManageEditor form;
    form.SetSiteFolder(site);
    form.SetProgramFolder(program);
    form.SetConfigFolder(program + "/CONFIG");
    form.SetWorkFolder(program + "/../work");
    // Queued as a click on 編集 would be: the open runs inside the event loop.
    QTimer::singleShot(0, &form, [&] {
        form.ActionInitializeExecute();
        form.show();
    });
    meter.Report("open");
    for (int i = 0; i < form.TTubContents->count(); ++i) {
        const QString name = form.TTubContents->tabText(i);
        QTimer::singleShot(0, &form, [&form, i] { form.TTubContents->setCurrentIndex(i); });
        meter.Report("tab " + name);
    }
    std::printf("worst %.3f s, peak %ld KB, all %.1f s\n", meter.Worst(), peakKb(), all.elapsed() / 1000.0);
    return 0;
}

int checklistGen(const QString &path, int entries)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<verification d=\"2024-03-05\" n=\"工事\" nt=\"工事名称\" "
            "c=\"K-001\" ct=\"工事番号\">\n");
    for (int i = 1; i <= entries; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(7, '0');
        const QByteArray folder = "\\PHOTO\\PIC" + QByteArray::number(i % 20);
        f.write("  <manage f=\"\" m=\"\" y=\"\" c=\"\" file=\"" + folder + "\\P" + n + ".JPG\">");
        if (i % 3 == 0)
            f.write("<e id=\"1\" eid=\"" + QByteArray::number(i) +
                    "\" name=\"写真\" msg=\"取り込まれないファイルです。\" gp=\"ファイル\"/>");
        f.write("</manage>\n");
    }
    f.write("</verification>\n");
    return f.error() == QFile::NoError ? 0 : 1;
}

// A verification file of a photo index with `photos` photos of three fields, every tenth with an error.
int resultGen(const QString &path, int photos)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<photodata>\n");
    for (int i = 1; i <= photos; ++i) {
        const QByteArray n = QByteArray::number(i);
        f.write("<写真情報><写真タイトル>T" + n + (i % 10 == 0 ? "<e eid=\"" + n + "\" name=\"写真タイトル\" msg=\"m\"/>" : QByteArray()) +
                "</写真タイトル><撮影年月日>2004-01-01</撮影年月日><写真ファイル名>P" + n + ".JPG</写真ファイル名></写真情報>\n");
    }
    f.write("<info m=\"写真管理\" file=\"\\PHOTO\\PHOTO.XML\"/></photodata>\n");
    return f.error() == QFile::NoError ? 0 : 1;
}

int checklist(const QString &path, const QString &result = QString())
{
    TStallMeter meter;
    QElapsedTimer t;
    t.start();
    TTFrmDataCheckView form;
    bool opened = false;
    QTimer::singleShot(0, &form, [&] {
        form.OpenCheckList(path);
        if (!result.isEmpty())
            form.AddCheckResult(result);
        form.show();
        opened = true;
    });
    while (!opened)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    const double open = t.elapsed() / 1000.0;
    spin(300);
    std::printf("check list open %.2f s, longest stall %.3f s, peak %ld KB, short tree top rows %d\n", open,
                meter.Take(), peakKb(), form.ShortTree().rowCount(form.ShortTree().index(0, 0)));
    return 0;
}

// Services whose management editor closes at once (the page then re-reads the site).
class TClosedEditorServices : public TUnavailableSitePageServices {
public:
    void OpenManageEditor(QWidget *, const TManageEditorRequest &) override {}
};

// The site page on the sites of a program folder: the list, a selection, the page's work after
// the management editor closes, and the table editor on the first site's WORKINFO.XML.
int sitePage(const QString &program, QString workInfo)
{
    TApplicationInfoOptions options;
    options.programFolder = program;
    options.tempFolder = program + "/../tmp";
    CreateApplicationInfo(4, options);
    CreateApplicationManagers();
    const IApplicationInfoPtr info = ApplicationInfo();
    TStallMeter meter;
    {
        TTFrmManageSite page(nullptr, TSitePageOptions{{"KORVEL"}, {}, {}, {}, {}, {}});
        page.SetServices(std::make_shared<TClosedEditorServices>());
        page.SetManageManager(info->GetManageManager());
        QTimer::singleShot(0, &page, [&] {
            page.show();
            page.TTimerViewTimer();
        });
        meter.Report("site list");
        std::printf("  %d sites listed\n", page.TLstVwSite->topLevelItemCount());
        QTimer::singleShot(0, &page, [&] {
            page.TLstVwSite->setCurrentItem(page.TLstVwSite->topLevelItem(0));
            page.TTimerViewTimer();
        });
        meter.Report("select the large site");
        bool closed = false;
        QTimer::singleShot(0, &page, [&] {
            page.ActionManageEditSiteExecute();
            closed = true;
        });
        // Until the page's work after the editor is over.
        QElapsedTimer bound;
        bound.start();
        while (!closed && bound.elapsed() < 600000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        meter.Report("management editor closed");
        if (workInfo.isEmpty())
            workInfo = info->GetManageManager()->GetItem(0)->GetFolder() + "/WORKINFO.XML";
        TTFrmXmlEdit table;
        table.SetConfigFolder(info->GetSystemConfigFolder());
        table.SetWorkInfoPath(workInfo);
        QTimer::singleShot(0, &table, [&] { table.show(); });
        meter.Report("table editor open");
        for (int i = 1; i < table.TTubMain->count(); ++i) {
            QTimer::singleShot(0, &table, [&table, i] { table.TTubMain->setCurrentIndex(i); });
            meter.Report("table editor tab " + table.TTubMain->tabText(i));
        }
        table.hide();
    }
    ReleaseApplicationManagers();
    std::printf("worst %.3f s, peak %ld KB\n", meter.Worst(), peakKb());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString cmd = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (cmd == "editor" && argc == 4)
        return editor(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (cmd == "checklist-gen" && argc == 4)
        return checklistGen(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (cmd == "checklist" && (argc == 3 || argc == 4))
        return checklist(QString::fromLocal8Bit(argv[2]), argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    if (cmd == "result-gen" && argc == 4)
        return resultGen(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (cmd == "site" && (argc == 3 || argc == 4))
        return sitePage(QString::fromLocal8Bit(argv[2]), argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    std::fprintf(stderr, "usage: windowstalls site PROGRAM [WORKINFO] | editor SITE PROGRAM | checklist-gen FILE N | checklist FILE [RESULT] | result-gen FILE N\n");
    return 2;
}
