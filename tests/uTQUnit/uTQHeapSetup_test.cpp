#include "uTQHeapSetup.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kOutVariable[] = "KORVEL_HEAP_TEST_OUT";

void writeOutcome(const char *path, const char *how)
{
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    const std::string text = std::string(how) + "\n" + (tunables ? tunables : "<unset>") + "\n";
    if (FILE *f = std::fopen(path, "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// What a child started with `tunables` (nullptr: none) and `mark` reports: whether it was started
// again, and the heap settings it then runs with.
QList<QByteArray> outcome(const char *tunables, const char *mark)
{
    QTemporaryDir dir;
    const QByteArray out = dir.filePath(QStringLiteral("outcome")).toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        if (tunables)
            setenv("GLIBC_TUNABLES", tunables, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        if (mark)
            setenv("KORVEL_HEAP_SET", mark, 1);
        else
            unsetenv("KORVEL_HEAP_SET");
        setenv(kOutVariable, out.constData(), 1);
        std::string filter = "--gtest_filter=HeapSetupChild.*";
        char *argv[] = {const_cast<char *>("heap-test"), filter.data(), nullptr};
        UseLargeHeapPages(argv);
        writeOutcome(out.constData(), std::getenv("KORVEL_HEAP_SET") ? "kept, marked" : "kept");
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QFile file(QString::fromLocal8Bit(out));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

} // namespace

// The program as started again: it tells how it runs.
TEST(HeapSetupChild, WritesHowItRuns)
{
    if (const char *out = std::getenv(kOutVariable))
        writeOutcome(out, "restarted");
}

TEST(HeapSetup, StartsAgainOnceWithLargePagesUnlessChosenBefore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the heap settings are left to the sanitizer's own allocator (or there is no C library to set)";
#endif
    const char *ours = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864";
    const struct {
        const char *tunables;
        const char *mark;
        const char *how;
        std::string runsWith;
    } cases[] = {
        {nullptr, nullptr, "restarted", ours},
        {"", nullptr, "restarted", ours},
        // Other settings stay, ours are added.
        {"glibc.pthread.rseq=0", nullptr, "restarted", std::string("glibc.pthread.rseq=0:") + ours},
        // Heap settings chosen by whoever started the program are theirs.
        {"glibc.malloc.arena_max=2", nullptr, "kept", "glibc.malloc.arena_max=2"},
        // Started again already (the settings may have been dropped on the way): no second time,
        // and the programs it starts get the environment it was first given.
        {ours, "-", "kept", "<unset>"},
        {ours, "=glibc.pthread.rseq=0", "kept", "glibc.pthread.rseq=0"},
        {nullptr, "=", "kept", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tunables ? c.tunables : "(none)");
        const QList<QByteArray> lines = outcome(c.tunables, c.mark);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0].toStdString(), c.how);
        EXPECT_EQ(lines[1].toStdString(), c.runsWith);
    }
}
