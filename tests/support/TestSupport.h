// Helpers shared by the tests: fixture paths, scratch folders and small file utilities.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace korvel::test {

// Absolute path of a file or folder under tests/fixtures.
QString fixturePath(const QString &relative);
// Absolute path of a file or folder under the repository's CONFIG/.
QString configPath(const QString &relative = QString());
// Writes bytes to a file, creating missing parent folders; returns false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
// Reads a whole (small) file; empty when missing.
QByteArray readFile(const QString &path);
// Text encoded as CP932 (Shift_JIS as Windows writes it).
QByteArray toCp932(const QString &text);
// Copies a folder tree (hidden entries too) below `to`; the targets that could not be copied.
QStringList copyFolderTree(const QString &from, const QString &to);
// Every file below a folder (hidden ones too), relative to it, sorted.
QStringList filesBelow(const QString &folder);
// Copies the files directly in a folder (no subfolders) into `to`.
void copyFiles(const QString &from, const QString &to);

// The ways a plain file that was listed turns uncopyable before it is copied, each failing for
// root too: removed, replaced by a folder, replaced by a FIFO.
struct TFileSpoiling {
    const char *what;
    std::function<void(const QString &file)> spoil;
};
const std::vector<TFileSpoiling> &fileSpoilings();

// A scratch folder removed at the end of the test, with everything in it: names that are not
// UTF-8, folders a test made unreadable or unwritable (links are removed, never followed).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.path() + "/" + relative; }
private:
    QTemporaryDir m_dir;
};

// Removes a folder tree by its raw names, as ScratchDir does at its end; true when it is gone.
bool removeTree(const QString &path);

// The dynamic loader this test program was started by (its program interpreter), to start a
// program through it as one kept on a noexec mount is started; empty when there is none.
QString dynamicLoaderPath();

// A folder for what a test writes for a person to look at (a printed report, a picture of a
// window): below the test program's own home folder, removed at its end, unless
// KORVEL_TEST_OUTPUT names a folder to keep them in. Made when missing.
QString testOutputFolder(const QString &name);

// The bound of every wait for another process or thread. It only ends a run that hangs, so it is
// long enough for the busiest machine; KORVEL_TEST_WAIT_MS sets another (a quick look at a hang).
int hungRunBoundMs();

// Waiting for an event another process or thread causes (a file appears, a line is written).
// The bound starts with the object and only ends a hung run; nothing waits on the clock for the
// event itself.
class EventWait {
public:
    EventWait(QString what, std::function<bool()> happened, int boundMs = hungRunBoundMs());
    // True once the event happened or the bound ran out: for loops that poll the wait themselves.
    bool settled();
    // Blocks until settled; the result names the event and the bound when it never came.
    testing::AssertionResult wait();
    // Whether the event happened, with the same message; never blocks.
    testing::AssertionResult result();

private:
    QString m_what;
    std::function<bool()> m_happened;
    int m_boundMs;
    QDeadlineTimer m_deadline;
    bool m_happenedSeen = false;
};

// While it lives, file access runs as an unprivileged user when the tests run as root, so that
// read-only cases mean something (root writes anywhere). active() is false when the tests run as
// root but the rights could not be dropped; the scope then changes nothing.
class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope &) = delete;
    UnprivilegedScope &operator=(const UnprivilegedScope &) = delete;
    bool active() const { return m_active; }
    // Hands a folder made before the scope to the user the scope runs as (no change without root).
    bool adopt(const QString &path) const;

private:
    bool m_active = false;
    bool m_dropped = false;
};

// The main of a GUI test program: the tests run inside an application object of type `App`,
// offscreen unless a platform is named (test discovery runs the program without the tests'
// environment).
template <class App>
int runGuiTests(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The name of a parameterised test's case: the text with every character other than an ASCII
// letter or digit as "_", then "_" and the case's index (unique, and the same on every run, so
// that a test can be picked by name). Give it as INSTANTIATE_TEST_SUITE_P's name generator.
inline std::string CaseName(const std::string &text, size_t index)
{
    std::string name;
    for (const char c : text)
        name += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return (name.empty() ? std::string("case") : name) + "_" + std::to_string(index);
}

} // namespace korvel::test

#include <ostream>
#include <QStringList>
// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", " : "") << '"' << l.at(i).toStdString() << '"';
    *os << ']';
}
