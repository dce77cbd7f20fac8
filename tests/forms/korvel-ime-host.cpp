// The window host of the real-input-method stage (scripts/test-ime.sh): opens the table editor or
// the management-information editor on a scratch copy of a fixture site as the program opens
// them (modal, with the program's own message boxes), and tells the script that types into it
// where its cells and buttons are and what happened, so that the script waits on events only.
//   korvel-ime-host table|manage <program folder with CONFIG/> <scratch folder>
// Writes one tab-separated line per fact to stdout:
//   file <path>                       the document the editor saves the typed cell into
//   cell <name> <x> <y>               the centre of a cell on the screen ("road" in the table
//                                     editor: 路線名; "drawing" in the management editor: 図面名;
//                                     "other": 種別 of the table editor, 図面名 of another row in
//                                     the management editor)
//   tab other <x> <y>                 the centre of another tab (table editor) or contents tab
//   window <id>                       the editor's X window
//   active <0|1>                      the program's windows lost or took the keyboard
//   button <name> <x> <y>             the centre of the editor's 保存 ("save") and 終了 ("exit")
//   ready                             the editor is shown and has the keyboard
//   focus <widget>                    the keyboard went to a widget (its class)
//   input <receiver> <preedit> <commit>   every input-method event a widget of the program gets
//   imready                           the first input-method event with a word (the input method
//                                     is attached to the focused widget and takes the keys)
//   key <key> <receiver>              a key that reached a widget as a key (the input method
//                                     left it): "Return", or the text of the key
//   plainkey <text>                   a letter that came as a plain key before "imready": the
//                                     input method was not attached yet; the letter is dropped
//                                     (the script sends it again)
//   dialog <n> <title> <message>      the n-th message box is shown and has the keyboard;
//   dialogbutton <n> <text> <x> <y>   its buttons follow, then "dialogready <n>"
//   shot <path>                       answers the command "shot <path>"
//   closed <result>                   the editor ended (QDialog's result)
// Reads commands, one per line, from stdin: "shot <path>" saves a picture of the active window.
#include "uTFrmManageEditor.h"
#include "uTFrmXmlEdit.h"
#include "uTQApplication.h"
#include "uTQDialogServices.h"
#include "uTQKorvel.h"
#include "uTQManageGridFilter.h"
#include "uTQManageGridModel.h"
#include "uTQModCommon.h"
#include "uTQXmlEditGrid.h"
#include "uTQXmlTableModel.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

void say(const QStringList &fields)
{
    // Tabs and line breaks inside a field would break the line format.
    QStringList clean;
    for (QString f : fields)
        clean << f.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QString());
    const QByteArray line = clean.join(QLatin1Char('\t')).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void sayPoint(QStringList fields, QWidget *widget, const QRect &local)
{
    const QPoint centre = widget->mapToGlobal(local.center());
    say(fields << QString::number(centre.x()) << QString::number(centre.y()));
}

// Reports the input-method events and the keys the program's widgets get. Until the input method
// has delivered its first word, a letter that arrives as a plain key is dropped and reported: the
// input method was not attached to the focused widget yet (its connection or engine still
// starting), and the letter would otherwise go into the cell as typed Latin text.
class TInputWatcher : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::InputMethod) {
            const auto *im = static_cast<QInputMethodEvent *>(event);
            say({QStringLiteral("input"), QString::fromLatin1(watched->metaObject()->className()), im->preeditString(),
                 im->commitString()});
            if (!m_imReady && (!im->preeditString().isEmpty() || !im->commitString().isEmpty())) {
                m_imReady = true;
                say({QStringLiteral("imready")});
            }
        } else if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // A key goes up the widgets until one takes it: it is reported where it first arrives,
            // the focused widget.
            if (QApplication::focusWidget() && watched != QApplication::focusWidget())
                return QObject::eventFilter(watched, event);
            const QString text = key->text();
            const bool letter = text.size() == 1 && text.at(0).isLetter() && text.at(0).unicode() < 128;
            if (!m_imReady && letter) {
                say({QStringLiteral("plainkey"), text});
                return true;
            }
            say({QStringLiteral("key"), key->key() == Qt::Key_Return ? QStringLiteral("Return") : text,
                 QString::fromLatin1(watched->metaObject()->className())});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_imReady = false;
};

// Reports every message box once it is on the screen (mapped and exposed): a click before that
// would land on the window below it. Without a window manager a box does not always get the
// keyboard, so the script answers it with the mouse.
class TBoxWatcher : public QObject {
public:
    TBoxWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &TBoxWatcher::look);
        m_timer.start(20);
    }

private:
    void look()
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()
                || box->property("korvelReported").toBool())
                continue;
            box->setProperty("korvelReported", true);
            const QString n = QString::number(++m_boxes);
            say({QStringLiteral("dialog"), n, box->windowTitle(), box->text()});
            for (QAbstractButton *b : box->buttons())
                sayPoint({QStringLiteral("dialogbutton"), n, b->text()}, b, b->rect());
            say({QStringLiteral("dialogready"), n});
        }
    }

    QTimer m_timer;
    int m_boxes = 0;
};

// Runs the commands read from stdin.
void runCommand(const QString &line)
{
    if (line.startsWith(QLatin1String("shot "))) {
        const QString path = line.mid(5);
        QWidget *window = QApplication::activeWindow();
        if (!window)
            window = QApplication::activeModalWidget();
        const bool saved = window && window->grab().save(path);
        say({saved ? QStringLiteral("shot") : QStringLiteral("shotfailed"), path});
    }
}

void reportWhenActive(QWidget *window, std::function<void()> report)
{
    // The editor is reported once it has the keyboard (no window manager hands it over later).
    auto *timer = new QTimer(window);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, report] {
        if (!window->isActiveWindow())
            return;
        timer->stop();
        report();
        say({QStringLiteral("ready")});
    });
    timer->start();
}

bool copyFile(const QString &from, const QString &to)
{
    if (QFile::copy(from, to)) {
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        return true;
    }
    std::fprintf(stderr, "korvel-ime-host: cannot copy %s to %s\n", qPrintable(from), qPrintable(to));
    return false;
}

int runTableEditor(const QString &scratch)
{
    const QString fixtures = QStringLiteral(KORVEL_FIXTURES_DIR);
    const QString config = scratch + "/xmlconfig";
    QDir().mkpath(config + "/xmledit");
    for (const QString &name : QDir(fixtures + "/xmltable/xmledit").entryList(QDir::Files))
        if (!copyFile(fixtures + "/xmltable/xmledit/" + name, config + "/xmledit/" + name))
            return 2;
    QDir().mkpath(scratch + "/xmlsite");
    const QString workInfo = scratch + "/xmlsite/WORKINFO.XML";
    if (!copyFile(fixtures + "/xmltable/WORKINFO.XML", workInfo))
        return 2;
    say({QStringLiteral("file"), workInfo});
    TTFrmXmlEdit table;
    table.SetConfigFolder(config);
    table.SetWorkInfoPath(workInfo);
    reportWhenActive(&table, [&table] {
        TQXmlEditGrid *grid = table.TGrdSt;
        const QModelIndex road = table.Model()->FindTabCell(1);
        sayPoint({QStringLiteral("cell"), QStringLiteral("road")}, grid->viewport(), grid->visualRect(road));
        const QModelIndex kind = table.Model()->index(road.row() + 1, road.column());
        sayPoint({QStringLiteral("cell"), QStringLiteral("other")}, grid->viewport(), grid->visualRect(kind));
        sayPoint({QStringLiteral("tab"), QStringLiteral("other")}, table.TTubMain, table.TTubMain->tabRect(2));
        say({QStringLiteral("window"), QString::number(table.winId())});
        sayPoint({QStringLiteral("button"), QStringLiteral("save")}, table.TButSave, table.TButSave->rect());
        sayPoint({QStringLiteral("button"), QStringLiteral("exit")}, table.TButCancel, table.TButCancel->rect());
    });
    const int result = table.exec();
    say({QStringLiteral("closed"), QString::number(result)});
    return 0;
}

int runManageEditor(const QString &programFolder, const QString &scratch)
{
    const QString fixtures = QStringLiteral(KORVEL_FIXTURES_DIR);
    const QString site = scratch + "/managesite";
    QDir().mkpath(site);
    for (const char *name : {"SITE.XML", "WORKINFO.XML"})
        if (!copyFile(fixtures + "/manageeditor/site/" + name, site + "/" + name))
            return 2;
    QDir().mkpath(scratch + "/managework");
    say({QStringLiteral("file"), site + "/SITE.XML"});
    TTFrmManageEditor editor;
    editor.SetSiteFolder(site);
    editor.SetProgramFolder(programFolder);
    editor.SetConfigFolder(QDir(programFolder).filePath("CONFIG"));
    editor.SetWorkFolder(scratch + "/managework");
    editor.ActionInitializeExecute();
    // Wide enough for the whole tool bar, 終了 included.
    editor.resize(std::max(editor.width(), editor.TActTlBrMain->sizeHint().width() + 40), editor.height());
    reportWhenActive(&editor, [&editor] {
        TManageGridPane *pane = editor.MainPane();
        int row = -1;
        for (int r = 0; r < pane->model->rowCount(); ++r)
            if (pane->model->RowKey(r) == QLatin1String("item:13"))
                row = r;
        const int column = pane->model->CaptionIndex(QString::fromUtf8("図面名"));
        const QModelIndex cell = pane->filter->mapFromSource(pane->model->index(row, column));
        pane->grid->scrollTo(cell);
        sayPoint({QStringLiteral("cell"), QStringLiteral("drawing")}, pane->grid->viewport(), pane->grid->visualRect(cell));
        for (int r = 0; r < pane->model->rowCount(); ++r)
            if (pane->model->RowKey(r) == QLatin1String("item:14"))
                sayPoint({QStringLiteral("cell"), QStringLiteral("other")}, pane->grid->viewport(),
                         pane->grid->visualRect(pane->filter->mapFromSource(pane->model->index(r, column))));
        const int other = editor.TTubContents->currentIndex() == 0 ? 1 : 0;
        sayPoint({QStringLiteral("tab"), QStringLiteral("other")}, editor.TTubContents, editor.TTubContents->tabRect(other));
        say({QStringLiteral("window"), QString::number(editor.winId())});
        for (const auto &[name, action] : {std::pair{QStringLiteral("save"), editor.ActionSaveData},
                                           std::pair{QStringLiteral("exit"), editor.ActionExit}}) {
            // A button the tool bar has no room for is not on the screen: it is not reported.
            QWidget *button = editor.TActTlBrMain->widgetForAction(action);
            if (button && button->isVisible())
                sayPoint({QStringLiteral("button"), name}, button, button->rect());
        }
    });
    const int result = editor.exec();
    say({QStringLiteral("closed"), QString::number(result)});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || (args[1] != QLatin1String("table") && args[1] != QLatin1String("manage"))) {
        std::fprintf(stderr, "usage: korvel-ime-host table|manage <program folder> <scratch folder>\n");
        return 2;
    }
    const QString programFolder = args[2];
    const QString scratch = args[3];
    SetMessageBoxService(std::make_shared<TQtMessageBoxService>());

    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "korvel-ime-host: no temporary folder: %s\n", qUtf8Printable(temp.errorString()));
        return 2;
    }
    TApplicationInfoOptions options;
    options.programFolder = programFolder;
    options.tempFolder = temp.path();
    CreateApplicationInfo(3, options);
    CreateApplicationManagers();

    TInputWatcher inputs;
    app.installEventFilter(&inputs);
    QObject::connect(&app, &QApplication::focusChanged, &app, [](QWidget *, QWidget *now) {
        if (now)
            say({QStringLiteral("focus"), QString::fromLatin1(now->metaObject()->className())});
    });
    TBoxWatcher boxes;
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [](Qt::ApplicationState state) {
        say({QStringLiteral("active"), state == Qt::ApplicationActive ? QStringLiteral("1") : QStringLiteral("0")});
    });

    QByteArray pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &commands, [&pending, &commands] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            runCommand(QString::fromUtf8(pending.left(end)));
            pending.remove(0, end + 1);
        }
    });

    const int code = args[1] == QLatin1String("table") ? runTableEditor(scratch) : runManageEditor(programFolder, scratch);
    ReleaseApplicationManagers();
    return code;
}
