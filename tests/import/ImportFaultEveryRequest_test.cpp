// An import is whole or refused whatever point of its run the medium fails at. The FUSE medium of the
// tests fails from its k-th request on: it goes away (its root shows empty), answers EIO or ENOTCONN,
// or one of its files changes; or its k-th request alone answers EIO. A small delivery is imported once for every k from the first request
// of a clean run to its last, in copy and register mode and as a folder import. A run that ends well
// holds exactly what the clean run holds (or, where the file changed before it was read, what a
// clean run of the changed medium holds); any other run names the medium, leaves no new site, and
// leaves the data folder with its earlier site as it was, byte for byte.
//
// By default each k gets one of the five faults in turn (every fault still falls on every stretch
// of the run); KORVEL_FAULT_EVERY_KIND=1 runs all of them at every k, KORVEL_FAULT_KINDS=a,b picks
// the faults. KORVEL_FAULT_JOBS sets how many runs go at once (default 4).
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

using namespace korvel::test;

#ifdef KORVEL_FAULTING_FS

namespace {

// The photo that the "change" fault appends to.
const char kChangedFile[] = "PHOTO/PIC/P0000001.JPG";

// One way of importing the medium.
struct TVariant {
    const char *name;
    const char *kind; // 0: the deliverable by its index; 4 and 1: the folder, copied or registered
    const char *mode;
    bool folder;
};
const TVariant kVariants[] = {
    {"copy", "0", "--copy", false},
    {"register", "0", "--register", false},
    {"folder copy", "4", "--copy", true},
    {"folder register", "1", "--register", true},
};
const char *const kFaults[] = {"vanish", "eio", "eio-once", "enotconn", "change"};

// The faults of the run: KORVEL_FAULT_KINDS (names separated by commas, "eio-once" too) or all.
std::vector<std::string> faultKinds()
{
    std::vector<std::string> kinds;
    for (const QString &name : qEnvironmentVariable("KORVEL_FAULT_KINDS").split(QLatin1Char(','), Qt::SkipEmptyParts))
        kinds.push_back(name.toStdString());
    if (kinds.empty())
        kinds.assign(std::begin(kFaults), std::end(kFaults));
    return kinds;
}

// Every file below a folder with its bytes.
std::map<QString, QByteArray> contentsBelow(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QString &name : filesBelow(folder))
        files[name] = readFile(folder + QLatin1Char('/') + name);
    return files;
}

// A new site's files as two runs on other mount points and data folders must agree on: the media
// list named without its time, the medium's and the site's folders and the site's identifier
// written as placeholders.
std::map<QString, QByteArray> siteSignature(const QString &site, const QString &medium)
{
    static const QRegularExpression mediaList(QStringLiteral("^MEDIA[0-9-]+\\.XML$"));
    static const QRegularExpression guid(QStringLiteral("\\{[0-9A-Fa-f-]{36}\\}"));
    std::map<QString, QByteArray> signature;
    for (const auto &[listedName, listedBytes] : contentsBelow(site)) {
        QString name = listedName;
        QByteArray bytes = listedBytes;
        if (mediaList.match(name).hasMatch())
            name = QStringLiteral("MEDIA.XML");
        bytes.replace(QFile::encodeName(site), "<SITE>");
        bytes.replace(QFile::encodeName(medium), "<MEDIUM>");
        if (name.endsWith(QLatin1String(".XML"), Qt::CaseInsensitive))
            bytes = QString::fromLatin1(bytes).replace(guid, QStringLiteral("{GUID}")).toLatin1();
        signature[name] = bytes;
    }
    return signature;
}

// The files in which two signatures differ: missing, extra or other bytes.
QString signatureDifference(const std::map<QString, QByteArray> &want, const std::map<QString, QByteArray> &got)
{
    QStringList names;
    for (const auto &[name, bytes] : want) {
        const auto found = got.find(name);
        if (found == got.end())
            names << QStringLiteral("missing ") + name;
        else if (found->second != bytes)
            names << QStringLiteral("other bytes ") + name;
    }
    for (const auto &[name, bytes] : got)
        if (!want.count(name))
            names << QStringLiteral("extra ") + name;
    return names.join(QStringLiteral(", "));
}

// One run of the driver over the faulting medium.
struct TRun {
    int exitCode = -1; // -1: it hung or crashed
    QString out;
    QString err;
    long requests = -1; // as the medium counted them
    QString site;       // the new site a run that ended well printed
};

// A place of its own for runs one after the other: the medium's folder, its mount point, a data
// folder holding an earlier site, and a temporary folder for the driver.
class TSlot {
public:
    TSlot(const QString &root, const QString &delivery, const QString &earlierData)
        : m_root(root), m_delivery(delivery)
    {
        QDir().mkpath(mnt());
        QDir().mkpath(tmp());
        copyFolderTree(delivery, src());
        copyFolderTree(earlierData, data());
    }

    QString src() const { return m_root + QStringLiteral("/src"); }
    QString mnt() const { return m_root + QStringLiteral("/mnt"); }
    QString data() const { return m_root + QStringLiteral("/data"); }
    QString tmp() const { return m_root + QStringLiteral("/tmp"); }

    // Imports the medium shown by the faulting file system with `fault` from request `at` on
    // (none when `fault` is null); the changed file is put back first.
    TRun run(const TVariant &variant, const char *fault, long at, bool changedBefore = false)
    {
        const QString changed = src() + QLatin1Char('/') + QLatin1String(kChangedFile);
        QFile::remove(changed);
        QFile::copy(m_delivery + QLatin1Char('/') + QLatin1String(kChangedFile), changed);
        if (changedBefore) {
            QFile file(changed);
            if (file.open(QIODevice::Append))
                file.write("changed while the medium was read");
        }
        TRun result;
        const QString countFile = m_root + QStringLiteral("/count");
        QFile::remove(countFile);
        QStringList fsArgs{src(), mnt(), countFile};
        if (fault) {
            fsArgs << QLatin1String(fault) << QString::number(at);
            if (std::strcmp(fault, "change") == 0)
                fsArgs << QLatin1String(kChangedFile);
        }
        QProcess fs;
        fs.setProcessChannelMode(QProcess::SeparateChannels);
        fs.start(QStringLiteral(KORVEL_FAULTING_FS), fsArgs);
        // Mounted once the server says so; one that ends first could not mount.
        QByteArray said;
        while (!said.contains("mounted\n") && fs.waitForReadyRead(hungRunBoundMs()))
            said += fs.readAllStandardOutput();
        if (!said.contains("mounted\n")) {
            result.err = QStringLiteral("the faulting medium was not mounted: ") + QString::fromLocal8Bit(fs.readAllStandardError());
            fs.kill();
            fs.waitForFinished(hungRunBoundMs());
            return result;
        }
        QProcess driver;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp());
        driver.setProcessEnvironment(environment);
        driver.start(QStringLiteral(KORVEL_IMPORT_DRIVER),
                     {QStringLiteral("--config"), configPath(), QStringLiteral("--data"), data(), QStringLiteral("--index"),
                      variant.folder ? mnt() : mnt() + QStringLiteral("/INDEX_C.XML"), QStringLiteral("--kind"),
                      QLatin1String(variant.kind), QLatin1String(variant.mode), QStringLiteral("--no-sync"),
                      QStringLiteral("--medium"), QStringLiteral("1=-")});
        // A medium asked for again is not given: the question is on standard output.
        driver.closeWriteChannel();
        const bool finished = driver.waitForFinished(hungRunBoundMs());
        if (!finished) {
            driver.kill();
            driver.waitForFinished(hungRunBoundMs());
        }
        result.out = QString::fromUtf8(driver.readAllStandardOutput());
        result.err = QString::fromUtf8(driver.readAllStandardError());
        if (finished && driver.exitStatus() == QProcess::NormalExit)
            result.exitCode = driver.exitCode();
        else
            result.err += QStringLiteral("\n(") + driver.errorString() + QLatin1Char(')');
        ::umount2(QFile::encodeName(mnt()).constData(), MNT_DETACH);
        if (!fs.waitForFinished(hungRunBoundMs())) {
            fs.kill();
            fs.waitForFinished(hungRunBoundMs());
        }
        bool ok = false;
        const long requests = readFile(countFile).trimmed().toLong(&ok);
        result.requests = ok ? requests : -1;
        const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (result.exitCode == 0 && !lines.isEmpty())
            result.site = lines.last();
        return result;
    }

private:
    QString m_root;
    QString m_delivery;
};

class ImportFaultEveryRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a FUSE file system needs root here";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse here: " << std::strerror(errno);
        // A small delivery: the index, the photo entry with one photo, and a file no entry takes
        // in (named in the check list); the drawings and the other photos are left out.
        const QString full = fixturePath(QStringLiteral("deliveries/construction-1medium"));
        copyFolderTree(full, delivery());
        ASSERT_TRUE(removeTree(delivery() + QStringLiteral("/DRAWINGF")));
        ASSERT_TRUE(removeTree(delivery() + QStringLiteral("/PHOTO/DRA")));
        ASSERT_TRUE(QFile::remove(delivery() + QStringLiteral("/PHOTO/PIC/P0000002.JPG")));
        ASSERT_TRUE(writeFile(delivery() + QStringLiteral("/EXTRA/NOTE.TXT"), "a note\n"));
        // The earlier site every data folder holds.
        QDir().mkpath(m_dir.file(QStringLiteral("earlier")));
        QProcess driver;
        driver.start(QStringLiteral(KORVEL_IMPORT_DRIVER),
                     {QStringLiteral("--config"), configPath(), QStringLiteral("--data"), m_dir.file(QStringLiteral("earlier")),
                      QStringLiteral("--index"), delivery() + QStringLiteral("/INDEX_C.XML"), QStringLiteral("--copy"),
                      QStringLiteral("--no-sync")});
        ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));
        ASSERT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
        const int jobs = qEnvironmentVariableIsSet("KORVEL_FAULT_JOBS") ? qEnvironmentVariableIntValue("KORVEL_FAULT_JOBS") : 4;
        for (int i = 0; i < std::max(1, jobs); ++i)
            m_slots.push_back(std::make_unique<TSlot>(m_dir.file(QStringLiteral("slot%1").arg(i)), delivery(),
                                                     m_dir.file(QStringLiteral("earlier"))));
    }

    QString delivery() const { return m_dir.file(QStringLiteral("delivery")); }

    ScratchDir m_dir;
    std::vector<std::unique_ptr<TSlot>> m_slots;
};

} // namespace

TEST_F(ImportFaultEveryRequest, EveryRequestOfTheRunFailingEndsWholeOrRefusedAsRoot)
{
    const bool everyKind = qEnvironmentVariableIntValue("KORVEL_FAULT_EVERY_KIND") == 1;
    const std::vector<std::string> kinds = faultKinds();
    long faultPoints = 0;
    for (const TVariant &variant : kVariants) {
        SCOPED_TRACE(variant.name);
        // What a run that ends well holds: a clean run of the medium as it is, and of the medium
        // with its file changed.
        TSlot &first = *m_slots.front();
        const std::map<QString, QByteArray> before = contentsBelow(first.data());
        const TRun clean = first.run(variant, nullptr, 0);
        ASSERT_EQ(clean.exitCode, 0) << clean.err.toStdString();
        ASSERT_GT(clean.requests, 0);
        const std::map<QString, QByteArray> whole = siteSignature(clean.site, first.mnt());
        ASSERT_TRUE(removeTree(clean.site));
        const TRun changed = first.run(variant, nullptr, 0, true);
        ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
        const std::map<QString, QByteArray> wholeChanged = siteSignature(changed.site, first.mnt());
        ASSERT_TRUE(removeTree(changed.site));
        ASSERT_NE(whole, wholeChanged);
        ASSERT_EQ(contentsBelow(first.data()), before);

        // Every request of the clean run, with each fault (or one in turn), over the slots.
        std::vector<std::pair<long, const char *>> points;
        for (long k = 1; k <= clean.requests; ++k) {
            if (everyKind)
                for (const std::string &fault : kinds)
                    points.emplace_back(k, fault.c_str());
            else
                points.emplace_back(k, kinds[static_cast<size_t>(k) % kinds.size()].c_str());
        }
        faultPoints += static_cast<long>(points.size());
        std::atomic<size_t> next{0};
        std::mutex lock;
        QStringList failures;
        int wholeRuns = 0;
        int refusedRuns = 0;
        auto work = [&](TSlot &slot) {
            const std::map<QString, QByteArray> earlier = contentsBelow(slot.data());
            for (size_t i = next++; i < points.size(); i = next++) {
                const auto [k, fault] = points[i];
                const TRun run = slot.run(variant, fault, k);
                QString problem;
                const bool changeFault = std::strcmp(fault, "change") == 0;
                if (run.exitCode == 0 && run.site.isEmpty()) {
                    problem = QStringLiteral("ended well without naming its site");
                } else if (run.exitCode == 0) {
                    const std::map<QString, QByteArray> got = siteSignature(run.site, slot.mnt());
                    if (got != whole && !(changeFault && got == wholeChanged))
                        problem = QStringLiteral("ended well with a site that is not whole: ") + run.site
                                  + QStringLiteral(" (") + signatureDifference(whole, got) + QLatin1Char(')');
                    removeTree(run.site);
                } else if (run.exitCode == 1) {
                    // Refused: what went is named, and the medium with it; or the medium whose
                    // index is gone was asked for again, and not given.
                    const bool askedAgain = run.out.contains(QStringLiteral("medium 1?"))
                                            && run.err.contains(QString::fromUtf8("メディアの指定がキャンセルされました。"));
                    if (!run.err.contains(slot.mnt()) && !askedAgain)
                        problem = QStringLiteral("refused without naming the medium: ") + run.err;
                } else {
                    problem = QStringLiteral("hung or crashed: ") + run.err;
                }
                if (problem.isEmpty() && contentsBelow(slot.data()) != earlier)
                    problem = QStringLiteral("the data folder is not as it was (exit %1)").arg(run.exitCode);
                const std::lock_guard guard(lock);
                (run.exitCode == 0 ? wholeRuns : refusedRuns) += problem.isEmpty() ? 1 : 0;
                if (!problem.isEmpty())
                    failures << QStringLiteral("%1 at request %2: ").arg(QLatin1String(fault)).arg(k) + problem;
                // The next run starts from the earlier site again.
                if (!problem.isEmpty() && run.exitCode != 0) {
                    removeTree(slot.data());
                    copyFolderTree(m_dir.file(QStringLiteral("earlier")), slot.data());
                }
            }
        };
        std::vector<std::thread> threads;
        for (const auto &slot : m_slots)
            threads.emplace_back(work, std::ref(*slot));
        for (std::thread &thread : threads)
            thread.join();
        // Each kind of failure once, with the first run that showed it.
        QMap<QString, QString> kinds;
        for (const QString &failure : failures) {
            const QString kind = failure.mid(failure.indexOf(QLatin1String(": ")) + 2).section(QLatin1Char('\n'), 0, 1);
            if (!kinds.contains(kind))
                kinds.insert(kind, failure);
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << points.size() << " runs failed; each kind once:\n"
                                        << kinds.values().join(QStringLiteral("\n---\n")).toStdString();
        // Both ends happen: early faults refuse, and some late ones (after the medium was last read)
        // end well.
        EXPECT_GT(refusedRuns, 0);
        std::printf("[ %s ] %ld requests in a clean run, %zu fault points: %d whole, %d refused\n", variant.name,
                    clean.requests, points.size(), wholeRuns, refusedRuns);
    }
    std::printf("[ all ] %ld fault points\n", faultPoints);
}

#else

TEST(ImportFaultEveryRequest, EveryRequestOfTheRunFailingEndsWholeOrRefusedAsRoot)
{
    GTEST_SKIP() << "built without libfuse3 (install fuse3 and libfuse3-dev)";
}

#endif
