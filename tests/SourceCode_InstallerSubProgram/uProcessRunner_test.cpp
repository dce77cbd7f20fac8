#include "TestSupport.h"
#include "uProcessRunner.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using korvel::test::ScratchDir;
using korvel::test::readFile;

namespace {

// Copies the stand-in setup program into the folder under the given name.
QString installFake(const QString &folder, const QString &name)
{
    const QString path = folder + "/" + name;
    QFile::copy(QStringLiteral(SETUP_FAKE_PROGRAM), path);
    return path;
}

QStringList recorded(const QString &file)
{
    // SkipEmptyParts drops the empty piece after the last newline, leaving one entry per recorded
    // line.
    return QString::fromUtf8(readFile(file)).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(SetupProcessRunner, ReportsStartAndExitStatus)
{
    // Every failure to start must give started false and exit code -1, whatever the reason.
    struct Case { QString program; QStringList args; bool started; int exitCode; };
    const Case cases[] = {
        {"/bin/true", {}, true, 0},
        {"/bin/false", {}, true, 1},
        {SETUP_FAKE_PROGRAM, {"--exit", "7"}, true, 7},
        {"/nonexistent/setup.exe", {}, false, -1},
        {"", {}, false, -1},
        {"true", {}, false, -1},         // a bare name is never looked up in PATH
        {"bin/true", {}, false, -1},     // nor a relative path
        {"/etc/hostname", {}, false, -1}, // not executable
        {"/bin", {}, false, -1},         // a folder
    };
    THandleWindowsProcess runner;
    for (const Case &c : cases) {
        const TProcessOutcome o = runner.RunAndWait(c.program, c.args);
        EXPECT_EQ(o.started, c.started) << c.program.toStdString();
        EXPECT_EQ(o.exitCode, c.exitCode) << c.program.toStdString();
        EXPECT_FALSE(o.crashed);
    }
}

TEST(SetupProcessRunner, PassesArgumentsVerbatimInProgramFolder)
{
    ScratchDir dir;
    const QString program = installFake(dir.file(""), "setup.exe");
    const QString record = dir.file("record.txt");
    qputenv("SETUP_HELPER_RECORD", QFile::encodeName(record));
    // Shell syntax, quotes, a wildcard and an empty argument must all arrive one for one and
    // unchanged.
    const QStringList args = {"-s", "-f1/tmp/a folder/setup.iss", "$(touch x)", "a;b", "\"quoted\"", "*", ""};
    THandleWindowsProcess runner;
    const TProcessOutcome o = runner.RunAndWait(program, args);
    qunsetenv("SETUP_HELPER_RECORD");
    ASSERT_TRUE(o.started);
    // The recorded folder must be the program's own folder, compared in canonical form.
    QStringList expected = {"cwd=" + QFileInfo(dir.path()).canonicalFilePath()};
    for (const QString &a : args)
        expected << "arg=" + a;
    EXPECT_EQ(recorded(record), expected);
    // No x file means "$(touch x)" arrived as plain text and was never run by a shell.
    EXPECT_FALSE(QFileInfo::exists(dir.file("x")));
}

TEST(SetupProcessRunner, ShellOpenStartsOnlyExecutables)
{
    THandleWindowsProcess runner;
    EXPECT_TRUE(runner.ShellOpen("/bin/true", {}));
    EXPECT_FALSE(runner.ShellOpen("/nonexistent/instmsiw.exe", {}));
    EXPECT_FALSE(runner.ShellOpen("true", {}));
    EXPECT_FALSE(runner.ShellOpen("/etc/hostname", {}));
}
