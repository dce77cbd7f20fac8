// The application object of the main program: it loads Qt's own Japanese texts and catches
// exceptions that escape an event handler, writing the unhandled-exception entry to the log.
#pragma once

#include <QApplication>
#include <QDateTime>

// QApplication whose event delivery catches escaping exceptions; nothing is shown to the user.
// Qt's own dialogs (file and folder pickers, print setup and preview, standard buttons) speak
// Japanese like the rest of the program, whatever the system's language.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    // Whether Qt's Japanese translations were found and installed.
    bool QtTranslationsLoaded() const { return m_qtTranslations; }

private:
    bool m_qtTranslations = false;
};

// The log text of an unhandled exception: date and time "yyyy/MM/dd hh:mm:ss", the fixed text
// "未対処のエラーが発生しました。", the message and "例外発生アドレス=$" + eight hex digits,
// each line ending in CR LF.
QString FormatUnhandledException(const QDateTime &when, const QString &message, quint32 address);

// Adds that entry (now, message, address) to the process-wide log as an information entry.
void LogUnhandledException(const QString &message, quint32 address);

// The handler for the exception being caught: its message and throw site. Call it only inside
// a catch block.
void LogCurrentException();
