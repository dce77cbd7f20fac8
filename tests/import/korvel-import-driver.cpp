// korvel-import-driver: imports a deliverable (or a folder) into a new site without any window,
// through the same run the import wizard drives. Built with the tests; not installed.
//
//   korvel-import-driver --config DIR --data DIR --index FILE [--kind 0|1|3|4] [--copy|--register]
//                        [--medium N=DIR]... [--media-size MB] [--verbose] [--no-sync]
//
// The new site is made in the data folder; the prompt for medium N is answered with the folder
// given for it (a medium without an answer cancels). On success the new site folder is printed
// on the last line and the exit code is 0; otherwise the message is printed and the code is 1,
// and no site is left behind. Wrong arguments give the usage and code 2. --media-size answers the
// copy page's media size (the room the page asks for); --verbose prints every progress report on
// standard error; --no-sync (the import bench only) leaves out the syncs that put the copies on the
// disk before SITE.XML is written and the finished site before success is reported.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>

#include "DriverSupport.h"
#include "ImportConfirmingView.h"
#include "uTQHeapSetup.h"
#include "uTQImportSite.h"
#include "uTQKorvel.h"
#include "uTQModCommon.h"

using korvel::test::printLine;

namespace {

int usage(const QString &problem)
{
    return korvel::test::usage(problem, QStringLiteral("usage: korvel-import-driver --config DIR --data DIR "
                                                       "--index FILE [--kind 0|1|3|4] [--copy|--register] "
                                                       "[--medium N=DIR|N=-]... [--media-size MB] [--verbose]"));
}

// Answers the medium prompts from the command line and keeps the messages shown.
class TDriverPrompts : public IImportPrompts {
public:
    QMap<int, QString> media;
    QString lastError;
    bool verbose = false;

    // "-": the answer is read from standard input after the question "medium N?" on standard output.
    QString PromptMedium(int mediumNo, const QString &) override
    {
        if (media.value(mediumNo) != QLatin1String("-"))
            return media.value(mediumNo);
        printLine(stdout, QStringLiteral("medium %1?").arg(mediumNo));
        char line[4096];
        if (!std::fgets(line, sizeof line, stdin))
            return {};
        return QString::fromLocal8Bit(line).trimmed();
    }
    // The given folder did not hold the medium: asking again would give the same answer, unless
    // the answers are read from standard input.
    QString PromptMediumPath(int mediumNo, const QString &path) override
    {
        return media.value(mediumNo) == QLatin1String("-") ? PromptMedium(mediumNo, path) : QString();
    }
    void Progress(int percent, const QString &text) override
    {
        if (verbose)
            printLine(stderr, QString::number(percent) + QStringLiteral("% ") + text);
    }
    void StepProgress(int percent, const QString &text) override { Progress(percent, text); }
    // Every message shown, in order: the first is often the cause of the later ones.
    void ShowError(const QString &message) override
    {
        lastError = lastError.isEmpty() ? message : lastError + QLatin1Char('\n') + message;
    }
};

} // namespace

int main(int argc, char **argv)
{
    UseLargeHeapPages();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString config;
    QString data;
    TImportScript script;
    int kind = 0;
    auto prompts = std::make_shared<TDriverPrompts>();

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&](QString &out) { return korvel::test::takeValue(args, i, out); };
        QString text;
        if (arg == QLatin1String("--config")) {
            if (!value(config))
                return usage(QStringLiteral("--config needs a folder"));
        } else if (arg == QLatin1String("--data")) {
            if (!value(data))
                return usage(QStringLiteral("--data needs a folder"));
        } else if (arg == QLatin1String("--index")) {
            if (!value(script.IndexPath))
                return usage(QStringLiteral("--index needs a file"));
        } else if (arg == QLatin1String("--kind")) {
            if (!value(text) || !QStringList{"0", "1", "3", "4"}.contains(text))
                return usage(QStringLiteral("--kind takes 0, 1, 3 or 4"));
            kind = text.toInt();
        } else if (arg == QLatin1String("--copy")) {
            script.CopyMode = 1;
        } else if (arg == QLatin1String("--register")) {
            script.CopyMode = 0;
        } else if (arg == QLatin1String("--media-size")) {
            if (!value(script.MediaSizeText))
                return usage(QStringLiteral("--media-size needs a number of MB"));
        } else if (arg == QLatin1String("--verbose")) {
            prompts->verbose = true;
        } else if (arg == QLatin1String("--no-sync")) {
            // The bench's figure without the syncs: never for a real import.
            SetFileSystemSync([](int) { return 0; });
        } else if (arg == QLatin1String("--medium")) {
            const qsizetype eq = value(text) ? text.indexOf(QLatin1Char('=')) : -1;
            bool ok = false;
            const int number = eq > 0 ? text.left(eq).toInt(&ok) : 0;
            if (!ok || number < 1)
                return usage(QStringLiteral("--medium takes N=DIR"));
            prompts->media.insert(number, text.mid(eq + 1));
        } else {
            return usage(QStringLiteral("unknown argument: ") + arg);
        }
    }
    if (config.isEmpty() || data.isEmpty() || script.IndexPath.isEmpty())
        return usage(QStringLiteral("--config, --data and --index are required"));

    // A program folder of the run's own whose KORVEL.INI names the configuration folder.
    QTemporaryDir programFolder;
    if (!programFolder.isValid())
        return usage(QStringLiteral("no temporary folder"));
    QFile ini(programFolder.filePath(QStringLiteral("KORVEL.INI")));
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write("[appconfig]\nsysconfig=" + QDir(config).absolutePath().toUtf8() + "\n") < 0)
        return usage(QStringLiteral("cannot write KORVEL.INI"));
    ini.close();

    int code = 1;
    try {
        TApplicationInfoOptions options;
        options.programFolder = programFolder.path();
        options.tempFolder = programFolder.filePath(QStringLiteral("TEMP"));
        CreateApplicationInfo(6, options);
        const IApplicationInfoPtr info = ApplicationInfo();
        const IManageManagerPtr manager = CreateManageManager(info);

        TImportWizard wizard;
        auto view = std::make_shared<korvel::test::TConfirmingView>();
        view->wizard = &wizard;
        wizard.ConfigFolder = info->GetSystemConfigFolder();
        wizard.ProgramFolder = info->GetProgramFolder();
        wizard.WorkFolder = info->GetWorkFolder();
        wizard.ImportKind = static_cast<quint8>(kind);
        wizard.DataCheckOffered = info->DataCheckEnabled();
        wizard.CadCheckOffered = info->CadCheckEnabled();
        wizard.ProductName = info->GetSoftName();
        wizard.ProductVersion = info->GetVersion();
        wizard.Prompts = prompts;
        wizard.View = view;

        TNewSiteImport result = ImportNewSite(*manager, QDir(data).absolutePath(), wizard, script);
        if (result.Ok) {
            printLine(stdout, result.Item->GetFolder());
            code = 0;
        } else {
            printLine(stderr, prompts->lastError.isEmpty() ? QString::fromUtf8("取り込みを中止しました。") : prompts->lastError);
            // The new site goes; a removal that half-fails says what is left.
            if (result.Item && !result.Item->RemoveFolder())
                printLine(stderr, QString::fromUtf8("作成中の現場のフォルダを削除できませんでした。") + QLatin1Char('\n')
                                      + result.Item->LeftoverFolder());
            result.Item.reset();
        }
    } catch (const std::exception &e) {
        printLine(stderr, QString::fromUtf8(e.what()));
        code = 1;
    }
    ReleaseApplicationManagers();
    return code;
}
