// The GUI tests' Japanese input method (support/kanaim): loading it before the application object
// exists, and typing through it as a person does, key by key into the window with the keyboard.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace korvel::test {

// Makes Qt load the test input method; call before the application object is made.
inline void UseKanaInputMethod()
{
    qputenv("QT_IM_MODULE", "korvelkana");
    QCoreApplication::addLibraryPath(QStringLiteral(KORVEL_BINARY_DIR "/testplugins"));
}

// The input method Qt loaded (null when it did not load).
inline QObject *KanaInputMethod()
{
    return qApp ? qApp->property("korvelTestInputContext").value<QObject *>() : nullptr;
}

inline int KanaInputMethodCount(const char *method)
{
    int count = -1;
    if (QObject *im = KanaInputMethod())
        QMetaObject::invokeMethod(im, method, Qt::DirectConnection, Q_RETURN_ARG(int, count));
    return count;
}

// The word the input method is composing now (empty when none).
inline QString KanaPreedit()
{
    QString preedit;
    if (QObject *im = KanaInputMethod())
        QMetaObject::invokeMethod(im, "Preedit", Qt::DirectConnection, Q_RETURN_ARG(QString, preedit));
    return preedit;
}

// How the input method delivers the word being composed when Qt ends the composition, as desktop
// input methods differ (support/kanaim/TKanaInputContext.h).
enum class TKanaDelivery { OnCommit, OnReset, Twice, OnFocusOut, Never };

inline void SetKanaDelivery(TKanaDelivery delivery)
{
    if (QObject *im = KanaInputMethod())
        QMetaObject::invokeMethod(im, "SetDelivery", Qt::DirectConnection, Q_ARG(int, int(delivery)));
}

// Every way of delivering, for tests that run in each.
struct TKanaResetMode {
    const char *name;
    TKanaDelivery delivery;
};
inline constexpr TKanaResetMode kKanaResetModes[] = {
    {"delivers on commit, drops on reset", TKanaDelivery::OnCommit},
    {"delivers on reset", TKanaDelivery::OnReset},
    {"delivers on commit and again later", TKanaDelivery::Twice},
    {"delivers late on focus out only", TKanaDelivery::OnFocusOut},
    {"never delivers", TKanaDelivery::Never},
};

// Types keys into the active window, each through the input method first (as the desktop's
// keyboard does). Letters, digits and signs are keys of their own; {Space}, {Enter}, {Esc},
// {BS}, {Tab}, {F7} and {F9} name the other keys.
inline void TypeKeys(const QString &keys)
{
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QWidget *active = QApplication::activeWindow();
        QWindow *window = active ? active->windowHandle() : nullptr;
        if (!window)
            return;
        if (keys.at(i) == u'{') {
            const qsizetype end = keys.indexOf(u'}', i);
            const QString name = keys.mid(i + 1, end - i - 1);
            i = end;
            static const struct {
                const char *name;
                Qt::Key key;
            } named[] = {{"Space", Qt::Key_Space}, {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape},
                         {"BS", Qt::Key_Backspace}, {"Tab", Qt::Key_Tab},     {"F7", Qt::Key_F7},
                         {"F9", Qt::Key_F9}};
            Qt::Key key = Qt::Key_unknown;
            for (const auto &n : named)
                if (name == QLatin1String(n.name))
                    key = n.key;
            QTest::keyClick(window, key);
        } else {
            QTest::keyClick(window, keys.at(i).toLatin1());
        }
        // The program runs between two keys, as it does for a person typing.
        QCoreApplication::processEvents();
    }
}

// Another application's window takes the keyboard and gives it back to `back`: the program's
// windows are all inactive in between, and the input method sees its focus object go.
inline void AnotherWindowTakesTheFocus(QWidget *back)
{
    {
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        QApplication::setActiveWindow(&other);
        other.setFocus();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(back);
    QCoreApplication::processEvents();
}

// Keys typed on a closed cell and the word the input method makes of them.
struct TKanaWord {
    const char *name;
    const char *keys;
    const char *word;
};

// The words the editors' typing tests compose: each way of composing the input method offers.
inline constexpr TKanaWord kKanaWords[] = {
    {"romaji", "tesuto{Enter}", "てすと"},
    {"romaji with n", "kanri{Enter}", "かんり"},
    {"kanji conversion", "yamada{Space}{Enter}", "山田"},
    {"katakana", "aoki{F7}{Enter}", "アオキ"},
    {"wide Latin", "tesuto{F9}{Enter}", "ｔｅｓｕｔｏ"},
    {"two words", "kanri{Space}kokudou{Space}{Enter}", "管理国道"},
};

} // namespace korvel::test
