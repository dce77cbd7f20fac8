// A power cut right after the import reports success: the data folder lies on an ext4 file system
// in a loop device, and the device's image is copied the moment the headless driver exits 0. The
// copy, mounted, holds the finished site, listed and not offered as abandoned, in copy and in
// register mode.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "ImportTestSupport.h"
#include "uTQManage.h"
#include "uTQXml.h"

using namespace korvel::test;

namespace {

// An ext4 file system in a file, attached to a loop device and mounted; ready() is false with
// reason() where that cannot be had.
class TLoopDisk {
public:
    // `options`: mount options, e.g. a long journal commit interval.
    TLoopDisk(const QString &image, const QString &mountPoint, bool format, const char *options = nullptr)
        : m_image(image), m_mountPoint(mountPoint)
    {
        QDir().mkpath(mountPoint);
        if (format) {
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(64) << 20)) {
                m_reason = QStringLiteral("no image file");
                return;
            }
            file.close();
            if (QProcess::execute(QStringLiteral("mkfs.ext4"), {"-q", "-F", image}) != 0) {
                m_reason = QStringLiteral("mkfs.ext4 failed");
                return;
            }
        }
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"), {"-f", "--show", image});
        if (!losetup.waitForFinished(hungRunBoundMs()) || losetup.exitCode() != 0) {
            m_reason = QStringLiteral("no loop device: ") + QString::fromLocal8Bit(losetup.readAllStandardError()).trimmed();
            return;
        }
        m_device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        if (::mount(QFile::encodeName(m_device).constData(), QFile::encodeName(mountPoint).constData(), "ext4", 0, options)
            != 0) {
            m_reason = QStringLiteral("cannot mount the loop device: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~TLoopDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        if (!m_device.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {"-d", m_device});
    }
    TLoopDisk(const TLoopDisk &) = delete;
    TLoopDisk &operator=(const TLoopDisk &) = delete;

    bool ready() const { return m_mounted; }
    QString reason() const { return m_reason; }

private:
    QString m_image, m_mountPoint, m_device, m_reason;
    bool m_mounted = false;
};

class ImportPowerCut : public ImportRunTest<TConfirmingView> {
protected:
    // The sites a fresh site list finds in `folder`.
    int listed(const QString &folder)
    {
        const IManageManagerPtr manager = CreateManageManager(m_info);
        manager->AddSearchFolder(folder, QStringLiteral("after"));
        manager->SetActive(true);
        return manager->GetCount();
    }
};

} // namespace

// The journal commits only every ten minutes here, so nothing but the import's own syncs puts
// its work on the disk before the copy is taken.
TEST_F(ImportPowerCut, TheReportedSiteIsOnTheDiskAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    const QString medium = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), medium);
    const struct {
        const char *mode;
        const char *argument;
    } cases[] = {{"copied", "--copy"}, {"registered", "--register"}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const QString image = file(QStringLiteral("disk%1.img").arg(n));
        const QString copy = file(QStringLiteral("cut%1.img").arg(n));
        const QString after = file(QStringLiteral("after%1").arg(n++));
        QString site;
        {
            // The data folder itself is the mount point.
            TLoopDisk disk(image, data(), true, "commit=600");
            if (!disk.ready())
                GTEST_SKIP() << "no loop device file system here: " << disk.reason().toStdString();
            const TDriverRun run = runDriver({"--index", medium + "/INDEX_C.XML", c.argument, "--media-size", "0"});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            // The power goes now: what the device holds is what the driver put on the disk.
            ASSERT_TRUE(QFile::copy(image, copy));
            site = run.out.trimmed().split(QLatin1Char('\n')).last();
            ASSERT_TRUE(site.startsWith(data() + QLatin1Char('/'))) << run.out.toStdString();
        }
        TLoopDisk cut(copy, after, false);
        ASSERT_TRUE(cut.ready()) << cut.reason().toStdString();
        const QString kept = after + site.mid(data().size());
        ASSERT_TRUE(QFileInfo(kept).isDir());
        EXPECT_FALSE(QFileInfo::exists(kept + "/mgcreate.loc"));
        EXPECT_EQ(SiteCreationState(kept), TSiteCreation::None);
        EXPECT_TRUE(AbandonedSiteFolders(after).isEmpty());
        EXPECT_EQ(listed(after), 1);
        TCustomXmlDocument work;
        work.LoadFromFile(kept + "/WORKINFO.XML");
        EXPECT_FALSE(attr(work, "//sf[@name='MGID']", "value").isEmpty());
        EXPECT_TRUE(QFileInfo(kept + "/SITE.XML").size() > 0);
        if (QLatin1String(c.argument) == QLatin1String("--copy")) {
            // Every delivered file is there with its bytes.
            QDirIterator it(medium, QDir::Files, QDirIterator::Subdirectories);
            int files = 0;
            while (it.hasNext()) {
                const QString source = it.next();
                const QString relative = source.mid(medium.size());
                QDirIterator copies(kept, {QFileInfo(source).fileName()}, QDir::Files, QDirIterator::Subdirectories);
                bool same = false;
                while (copies.hasNext() && !same) {
                    const QString target = copies.next();
                    same = target.endsWith(relative) && readFile(target) == readFile(source);
                }
                EXPECT_TRUE(same) << relative.toStdString();
                ++files;
            }
            EXPECT_GT(files, 0);
        }
    }
}

// A folder added to an existing site: once the import reports it, the site's new SITE.XML (with
// the folder's entries) and the folder's copies are on the disk.
TEST_F(ImportPowerCut, AFolderAddedToASiteIsOnTheDiskWhenReportedAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    const QString image = file(QStringLiteral("disk.img"));
    const QString copy = file(QStringLiteral("cut.img"));
    const QString after = file(QStringLiteral("after"));
    QString site;
    {
        TLoopDisk disk(image, data(), true, "commit=600");
        if (!disk.ready())
            GTEST_SKIP() << "no loop device file system here: " << disk.reason().toStdString();
        TImportScript first;
        first.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
        first.CopyMode = 1;
        first.MediaSizeText = QStringLiteral("0");
        m_wizard = wizard(0);
        TNewSiteImport result = ImportNewSite(*m_manager, data(), *m_wizard, first);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        site = result.Item->GetFolder();
        ASSERT_TRUE(addReferenceFolder(site)) << prompts->errors.join("\n").toStdString();
        // The power goes now.
        ASSERT_TRUE(QFile::copy(image, copy));
        result.Item.reset();
    }
    TLoopDisk cut(copy, after, false);
    ASSERT_TRUE(cut.ready()) << cut.reason().toStdString();
    const QString kept = after + site.mid(data().size());
    TCustomXmlDocument doc;
    doc.LoadFromFile(kept + "/SITE.XML");
    EXPECT_EQ(attr(doc, "//contents[@id='601']", "value"), QStringLiteral("REFDOCS"));
    EXPECT_EQ(readFile(kept + "/00001/README.TXT"), readFile(delivery(QStringLiteral("reference-folder/REFDOCS/README.TXT"))));
    EXPECT_EQ(listed(after), 1);
}
