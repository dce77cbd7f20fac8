#include "uTQApplication.h"

#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQThrowSite.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // "qt" gathers the catalogues of every Qt module (qtbase among them).
    auto *translator = new QTranslator(this);
    m_qtTranslations = translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"),
                                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_qtTranslations)
        installTranslator(translator);
    else
        delete translator;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        LogCurrentException();
    }
    return false;
}

QString FormatUnhandledException(const QDateTime &when, const QString &message, quint32 address)
{
    const QString crlf = QStringLiteral("\r\n");
    return when.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) + crlf
           + QString::fromUtf8("未対処のエラーが発生しました。") + crlf
           + message + crlf
           + QString::fromUtf8("例外発生アドレス=$") + QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper()
           + crlf;
}

void LogUnhandledException(const QString &message, quint32 address)
{
    if (IApplicationRunningInfoPtr log = RunningInfo())
        log->AddInfo(FormatUnhandledException(QDateTime::currentDateTime(), message, address));
}

void LogCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        // Messages of the program's exceptions are UTF-8.
        LogUnhandledException(QString::fromUtf8(e.what()), ThrowSiteOffset(&e));
    } catch (...) {
        LogUnhandledException(QString::fromUtf8("不明な例外です。"), ThrowSiteOffset(nullptr));
    }
}
