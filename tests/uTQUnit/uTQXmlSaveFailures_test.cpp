// Every way the XML layer writes a file, against a disk that fails at the first byte, in the
// middle and only when the file is made final: the old file stays byte for byte, no temporary
// file is left, and the failure names the file and says the space ran out.
#include "FailingDisk.h"
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQXml.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

// A site document of `items` photos; `plain` false adds a comment-free tree the direct writer
// refuses (preserved blanks), so the save takes the stylesheet's way.
QString siteXml(int items, bool plain)
{
    // With `plain` false the root carries xml:space="preserve". Each of the `items` items adds one
    // item element whose id and No. text are its index, so siteXml(300, true) holds ids 0 to 299.
    QString xml = plain ? u"<site><contents id=\"301\" name=\"写真\">"_qs
                        : u"<site xml:space=\"preserve\"><contents id=\"301\" name=\"写真\">"_qs;
    for (int k = 0; k < items; ++k)
        xml += u"<item id=\"%1\" name=\"写真\"><sf name=\"題\" value=\"No.%1 工事写真㈱\"/><res name=\"P%1.JPG\"/></item>"_qs.arg(k);
    return xml + u"</contents></site>"_qs;
}

// One save path under test. `items` sets the tree size and `plain` picks the tree from siteXml.
// `save` must throw when the write fails, because the child's outcome is judged only by whether it
// threw.
struct TXmlWriter {
    const char *name;
    int items;
    bool plain;
    std::function<void(TCustomXmlDocument &, const QString &)> save;
};

// Only names starting with a dot count, so the target itself never shows up; after each failed
// save the test expects this list to be empty.
QStringList leftovers(const QString &folder)
{
    QStringList left;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith('.'))
            left << name;
    return left;
}

} // namespace

TEST(XmlSaveFailures, EveryWriterFailsWholeOnAFileSizeLimit)
{
    const TXmlWriter writers[] = {
        {"SaveToFile", 300, true, [](TCustomXmlDocument &d, const QString &p) { d.SaveToFile(p); }},
        {"pretty save, direct", 300, true, [](TCustomXmlDocument &d, const QString &p) { SaveXmlPretty(d, p); }},
        {"pretty save, large tree in shares", 4000, true, [](TCustomXmlDocument &d, const QString &p) { SaveXmlPretty(d, p); }},
        {"pretty save, through the stylesheet", 300, false, [](TCustomXmlDocument &d, const QString &p) { SaveXmlPretty(d, p); }},
        {"indented copy in Shift_JIS", 4000, true,
         [](TCustomXmlDocument &d, const QString &p) {
             // SaveIndentedCopy reports a refusal by returning false, so the lambda turns that
             // into an exception; the message it is given carries the target path.
             if (!SaveIndentedCopy(d, p, "Shift_JIS", nullptr, "XMLファイルを保存できません。[" + p + "]", TWriteDurability::Unsynced))
                 throw std::runtime_error("refused a plain tree");
         }},
    };
    ScratchDir dir;
    for (const TXmlWriter &w : writers) {
        TCustomXmlDocument doc;
        doc.LoadFromXML(siteXml(w.items, w.plain));
        // The size the file takes when written whole.
        const QString probe = dir.file("probe.xml");
        // A full save with no limit measures the finished size. It must exceed 1000 bytes so the
        // three limits below are distinct; a 40000-byte file, for example, gives 0, 20000 and
        // 39999.
        w.save(doc, probe);
        const qint64 size = QFileInfo(probe).size();
        ASSERT_GT(size, 1000) << w.name;
        QFile::remove(probe);
        const struct {
            const char *name;
            rlim_t limit;
        } points[] = {{"first byte", 0}, {"mid-file", static_cast<rlim_t>(size / 2)}, {"at the end", static_cast<rlim_t>(size - 1)}};
        for (const auto &point : points) {
            SCOPED_TRACE(std::string(w.name) + ", " + point.name);
            // The folder name has non-ASCII letters, a blank and '#', so the message check also
            // covers such paths.
            const QString target = dir.file(QString::fromUtf8("現場 #1/SITE.XML"));
            const QByteArray previous = "<?xml version=\"1.0\"?>\n<site>previous</site>\n";
            ASSERT_TRUE(writeFile(target, previous));
            // The save runs in a child process under the size limit. `exited` tells a normal end
            // from a child that died, and describe() gives the reason when it did not.
            const ChildOutcome outcome = runWithFileSizeLimit(point.limit, [&] { w.save(doc, target); });
            ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
            ASSERT_TRUE(outcome.threw) << "a save past the limit was reported as done";
            EXPECT_TRUE(outcome.message.contains(target)) << outcome.message.toStdString();
            EXPECT_TRUE(outcome.message.contains(QString::fromUtf8("ディスクの空き容量が不足しています。")))
                << outcome.message.toStdString();
            EXPECT_EQ(readFile(target), previous);
            EXPECT_EQ(leftovers(QFileInfo(target).absolutePath()), QStringList());
        }
    }
}

TEST(XmlSaveFailures, AFullTmpfsKeepsTheOldDocumentAndSaysTheSpaceAsRoot)
{
    // When the small disk cannot be mounted, the test is skipped with the reason instead of
    // failing.
    SmallTmpfs disk(1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    TCustomXmlDocument doc;
    doc.LoadFromXML(siteXml(2000, true));
    const QString target = disk.file("SITE.XML");
    SaveXmlPretty(doc, target);
    const QByteArray previous = readFile(target);
    // The 2000-item save gave the old file; reloading with 2500 items makes every later save
    // larger than it.
    doc.LoadFromXML(siteXml(2500, true));
    for (qint64 leave : {0, 4096, 65536}) {
        SCOPED_TRACE("free " + std::to_string(leave));
        // The filler is removed at the end of each round, so every round fills from the same state
        // and leaves 0, 4096 or 65536 bytes.
        ASSERT_TRUE(disk.fillLeaving(leave));
        try {
            SaveXmlPretty(doc, target);
            ADD_FAILURE() << "the save was reported as done";
        } catch (const TQError &e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("XMLファイルを保存できません。[") + target + "]")) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8("空き容量: "))) << e.what();
        }
        EXPECT_EQ(readFile(target), previous);
        // The listing must hold only the target, so the failed save left nothing of its own on the
        // disk.
        EXPECT_EQ(disk.entries(), QStringList({"SITE.XML"}));
        QFile::remove(disk.file(".filler"));
    }
    // Two documents prepared together: the second fails, so neither replaces its old file.
    const QString work = disk.file("WORKINFO.XML");
    ASSERT_TRUE(writeFile(work, "<site>work</site>"));
    TCustomXmlDocument small;
    small.LoadFromXML(u"<site><x>新しい</x></site>"_qs);
    try {
        // No commit happens until both writers are prepared. The test requires the failure to come
        // at the second preparation, whose message names the target. `first` is then destroyed
        // through its unique_ptr without Commit, and WORKINFO.XML must keep its old bytes.
        const std::unique_ptr<TQFileWriter> first = PrepareXmlPretty(small, work);
        ASSERT_TRUE(disk.fillLeaving(0));
        const std::unique_ptr<TQFileWriter> second = PrepareXmlPretty(doc, target);
        first->Commit();
        second->Commit();
        ADD_FAILURE() << "the pair was reported saved";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains(target)) << e.what();
    }
    EXPECT_EQ(readFile(work), "<site>work</site>");
    EXPECT_EQ(readFile(target), previous);
    EXPECT_EQ(disk.entries(), QStringList({"SITE.XML", "WORKINFO.XML"}));
}
