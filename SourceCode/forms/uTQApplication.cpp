#include "uTQApplication.h"

#include "uTQColumnFit.h"

#include <QHeaderView>
#include <QPointer>

#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQThrowSite.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <exception>

namespace {

// The texts of Qt's file list that Qt's Japanese catalogue lacks: the kinds of folders, drives
// and links in the "種類" column. Asked before the catalogue; every other text is left to it.
class TQtFileListTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char *source;
            const char *text;
        } texts[] = {
            {"Drive", "ドライブ"},
            {"Folder", "フォルダー"},
            {"File Folder", "ファイル フォルダー"},
            {"Alias", "エイリアス"},
            {"Shortcut", "ショートカット"},
        };
        for (const auto &t : texts)
            if (std::strcmp(source, t.source) == 0)
                return QString::fromUtf8(t.text);
        return {};
    }
};

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Dates, month and day names and the kinds of files in Qt's own dialogs and date fields are
    // Japanese whatever the system's language, like every other text of the program.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // "qt" gathers the catalogues of every Qt module (qtbase among them).
    auto *translator = new QTranslator(this);
    m_qtTranslations = translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"),
                                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (m_qtTranslations)
        installTranslator(translator);
    else
        delete translator;
    installTranslator(new TQtFileListTexts(this));
}

namespace {

// A list's column titles are shown whole when the list is shown, and again when its columns or
// their titles change.
void fitHeaderOnShow(QObject *receiver)
{
    auto *header = qobject_cast<QHeaderView *>(receiver);
    if (!header || header->orientation() != Qt::Horizontal)
        return;
    FitColumnTitles(header);
    if (header->property("korvelFitsTitles").toBool())
        return;
    header->setProperty("korvelFitsTitles", true);
    const QPointer<QHeaderView> guard(header);
    const auto refit = [guard] {
        if (guard && guard->isVisible())
            FitColumnTitles(guard);
    };
    QObject::connect(header, &QHeaderView::sectionCountChanged, header, refit, Qt::QueuedConnection);
    QObject::connect(header, &QHeaderView::geometriesChanged, header, refit, Qt::QueuedConnection);
}

} // namespace

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        const bool result = QApplication::notify(receiver, event);
        if (event->type() == QEvent::Show)
            fitHeaderOnShow(receiver);
        return result;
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
