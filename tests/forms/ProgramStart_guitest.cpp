// Starts the built program itself (offscreen) from a scratch copy of its program folder.
#include "FormsTestSupport.h"
#include "uTFrmMain.h"

#include <QProcess>
#include <QRegularExpression>

using namespace korvel::test;

namespace {

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString built = QStringLiteral(KORVEL_BINARY_DIR) + "/program/KORVEL";
        if (!QFileInfo(built).isExecutable())
            GTEST_SKIP() << "the program is not built: " << built.toStdString();
        program = scratch.file("prog/KORVEL");
        copyFiles(configPath(), scratch.file("prog/CONFIG"));
        ASSERT_TRUE(QFile::copy(built, program));
        QDir().mkpath(scratch.file("tmp"));
        QDir().mkpath(scratch.file("run"));
        QFile(scratch.file("run")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", scratch.file("tmp"));
        env.insert("XDG_RUNTIME_DIR", scratch.file("run"));
        env.insert("KORVEL_STATE_FILE", scratch.file("state"));
    }
    void TearDown() override
    {
        for (auto &p : running) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(hungRunBoundMs()))
                p->kill();
        }
    }
    QProcess *Start(const QStringList &arguments)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted(hungRunBoundMs()));
        running.push_back(std::move(p));
        return running.back().get();
    }
    QStringList State() const { return QString::fromUtf8(readFile(scratch.file("state"))).split('\n', Qt::SkipEmptyParts); }
    // Waits until the state file holds `count` lines starting with `prefix`.
    testing::AssertionResult WaitFor(const QString &prefix, int count = 1)
    {
        return EventWait(QStringLiteral("%1 line(s) \"%2...\" in the state file").arg(count).arg(prefix.trimmed()),
                         [&] { return State().filter(QRegularExpression("^" + QRegularExpression::escape(prefix))).size() >= count; })
            .wait();
    }

    ScratchDir scratch;
    QString program;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> running;
};

} // namespace

TEST_F(ProgramStartTest, SecondStartRaisesTheFirstAndEndsTemporaryStartOpensItsOwnWindow)
{
    QProcess *first = Start({});
    ASSERT_TRUE(WaitFor("shown\t"));
    EXPECT_EQ(State().first(), QStringLiteral("shown\tPondal Pro 1.2.0\t"));

    QProcess *second = Start({});
    ASSERT_TRUE(second->waitForFinished(hungRunBoundMs()));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(State().contains(QStringLiteral("raised\tPondal Pro 1.2.0\tyes")));
    EXPECT_TRUE(State().contains(QStringLiteral("raise-answered\tyes")));
    EXPECT_EQ(State().filter(QRegularExpression("^shown")).size(), 1); // the second made no window

    Start({QString::fromLatin1(KTemporaryStartWord)});
    ASSERT_TRUE(WaitFor("shown\t", 2));
    EXPECT_TRUE(State().contains(QString::fromUtf8("shown\tPondal Pro 1.2.0\tテンポラリ起動")));

    // A termination signal closes the windows as the user would: work folders go, and the
    // temporary start leaves a program folder that is no work-folder copy alone.
    for (auto &p : running) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        ASSERT_TRUE(p->waitForFinished(hungRunBoundMs()));
        EXPECT_EQ(p->exitCode(), 0);
    }
    running.clear();
    EXPECT_TRUE(QDir(scratch.file("tmp")).entryList({"{KORVEL*"}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(QFile::exists(program));
    Q_UNUSED(first);
}

// Started through the dynamic loader, as a program kept on a noexec mount is, the program starts
// once, finds its program folder beside the executable (not the loader's) and ends as usual.
TEST_F(ProgramStartTest, ThroughTheDynamicLoaderItRunsFromItsOwnFolder)
{
    const QString loader = dynamicLoaderPath();
    ASSERT_FALSE(loader.isEmpty());
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(loader, {program});
    ASSERT_TRUE(p->waitForStarted(hungRunBoundMs()));
    running.push_back(std::move(p));
    ASSERT_TRUE(WaitFor("shown\t"));
    EXPECT_EQ(State().first(), QStringLiteral("shown\tPondal Pro 1.2.0\t"));
    EXPECT_TRUE(QFileInfo(scratch.file("prog/DATA")).isDir());
    EXPECT_TRUE(QFileInfo(scratch.file("prog/RUZUVIROVE")).isDir());
    QProcess *first = running.back().get();
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(hungRunBoundMs()));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

KORVEL_GUITEST_MAIN()
