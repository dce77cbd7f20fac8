/*
 * Tests of the INI file reader and writer and of the registry file built on them, each case in its
 * own ScratchDir. The reader is checked on CP932 bytes: section and key names match in any case,
 * spaces around keys and values are trimmed, the first section and the first key of a name win,
 * and a value that is not a strict integer falls back to the caller's default. The writer is
 * checked on keeping every other line, the key's spelling and the line ending. When the file
 * cannot be replaced, the writer must raise TQError and leave the old file byte for byte.
 */
#include "FailingDisk.h"
#include "TestSupport.h"
#include "uTQIniFile.h"
#include "uTQRegistry.h"
#include "uTQError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using korvel::test::ScratchDir;
using korvel::test::readFile;
using korvel::test::toCp932;
using korvel::test::writeFile;

// Only an optional sign followed by ASCII decimal digits within int range parses, and a leading
// '+' is accepted. Spaces on either side, '$' or 0x forms, a lone sign, the empty string,
// full-width digits and values past int range all give nullopt.
TEST(IniFile, StrictIntegers)
{
    struct Case { const char *text; std::optional<int> expected; };
    // INT_MIN is spelled -2147483647 - 1 so that the expression stays of type int; the literal
    // 2147483648 alone does not fit int.
    const Case cases[] = {
        {"0", 0}, {"12", 12}, {"-98", -98}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"", std::nullopt}, {"-", std::nullopt}, {"+1", 1}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"$FF", std::nullopt}, {"0x10", std::nullopt}, {"abc", std::nullopt},
        {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt}, {"１", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseStrictInteger(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(IniFile, ReadsCp932WithProfileRules)
{
    ScratchDir dir;
    const QString path = dir.file("install.ini");
    // The bytes are CP932 with CR LF endings. "[other]" holds an install key that must not answer
    // for softinfocad, and a second "[softinfocad]" section, differing only in case, comes last.
    ASSERT_TRUE(writeFile(path, toCp932(QString::fromUtf8(
        "; comment=1\r\n"
        "[other]\r\ninstall=5\r\n"
        "[SoftInfoCAD]\r\n"
        "  Install = 3 \r\n"
        "setupexe=\"CAD\\ディスク1\\setup.exe\"\r\n"
        "install=9\r\n"
        "bad=12x\r\n"
        "[softinfocad]\r\nkey=second\r\n"))));
    TQIniFile ini(path);
    // "  Install = 3 " is found with the key matched in any case and the spaces trimmed; the later
    // install=9 in the same section loses to it.
    EXPECT_EQ(ini.ReadInteger("softinfocad", "install", 0), 3);
    // The surrounding double quotes are dropped and the Japanese folder name comes back decoded
    // from CP932.
    EXPECT_EQ(ini.ReadString("softinfocad", "setupexe"), QString::fromUtf8("CAD\\ディスク1\\setup.exe"));
    // "12x" is no strict integer, so the default -1 comes back, not 12.
    EXPECT_EQ(ini.ReadInteger("softinfocad", "bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("softinfocad", "missing", 7), 7);
    EXPECT_EQ(ini.ReadString("softinfocad", "key", "dflt"), QString("dflt")); // first section wins
    EXPECT_EQ(ini.ReadInteger("none", "install", 4), 4);
    // A file that does not exist reads as empty, and each lookup gives its default.
    EXPECT_EQ(TQIniFile(dir.file("missing.ini")).ReadInteger("softinfocad", "install", 0), 0);
}

TEST(IniFile, WritesKeepOtherLines)
{
    struct Case { const char *before; const char *section; const char *key; const char *value; const char *after; };
    const Case cases[] = {
        // Replaces in place, keeping the key's spelling and CR LF.
        {"[a]\r\nX=1\r\n; note\r\n[softinfocad]\r\nInstall=1\r\nsetupexe=s.exe\r\n",
         "softinfocad", "install", "0",
         "[a]\r\nX=1\r\n; note\r\n[softinfocad]\r\nInstall=0\r\nsetupexe=s.exe\r\n"},
        // Adds after the section's last entry, before blank lines and the next section.
        {"[softinfocad]\r\ninstall=1\r\n\r\n[b]\r\ny=2\r\n", "softinfocad", "update", "-98",
         "[softinfocad]\r\ninstall=1\r\nupdate=-98\r\n\r\n[b]\r\ny=2\r\n"},
        // Adds the section at the end; LF files stay LF.
        {"[b]\ny=2\n", "softinfocad", "uninstall", "-99", "[b]\ny=2\n[softinfocad]\nuninstall=-99\n"},
        // A new file.
        {nullptr, "softinfocad", "install", "0", "[softinfocad]\r\ninstall=0\r\n"},
    };
    // A fresh ScratchDir per case, so no case sees the file of the one before.
    for (const Case &c : cases) {
        ScratchDir dir;
        const QString path = dir.file("install.ini");
        if (c.before) {
            ASSERT_TRUE(writeFile(path, c.before));
        }
        // A temporary TQIniFile is enough: the file on disk is compared right after WriteString,
        // with no other call between.
        TQIniFile(path).WriteString(c.section, c.key, c.value);
        EXPECT_EQ(readFile(path), QByteArray(c.after)) << (c.before ? c.before : "(new)");
    }
}

TEST(IniFile, KeepsShiftJisTextAndRaisesWhenUnwritable)
{
    ScratchDir dir;
    const QString path = dir.file("install.ini");
    const QByteArray before = toCp932(QString::fromUtf8("[softinfocad]\r\nkey=ＣＡＤチェッカー\r\ninstall=1\r\n"));
    ASSERT_TRUE(writeFile(path, before));
    // The comparison is on raw bytes, so any change to the CP932 text of the untouched key line
    // fails it, not only a wrong install value.
    TQIniFile(path).WriteInteger("softinfocad", "install", 0);
    EXPECT_EQ(readFile(path), toCp932(QString::fromUtf8("[softinfocad]\r\nkey=ＣＡＤチェッカー\r\ninstall=0\r\n")));

    // The folder chain does not exist, so the write must end in TQError rather than return
    // quietly.
    TQIniFile nowhere(dir.file("no/such/folder/install.ini"));
    EXPECT_THROW(nowhere.WriteInteger("softinfocad", "install", 0), TQError);
}

// A value written onto a disk that is full (a file size limit in a child, a full tmpfs): the old
// file stays byte for byte, nothing is left beside it, and the message says the file and the space.
TEST(IniFile, AFullDiskKeepsTheOldFileAndSaysWhyAsRoot)
{
    const QByteArray before = toCp932(QString::fromUtf8("[appconfig]\r\nsysconfig=/opt/設定\r\n"));
    // 5000 characters make the new file larger than the old one, so it cannot fit under a limit
    // equal to the old file's size.
    const QString longValue = QString(5000, QChar(u'x'));
    // The message must begin with the fixed heading directly followed by the path and must mention
    // the lack of disk space. The folder must hold the INI file alone, with the tmpfs filler set
    // aside, so no temporary is left beside it.
    auto check = [&](const QString &path, const QString &message) {
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("INIファイルに書き込めません。") + path)) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8("ディスクの空き容量が不足しています。"))) << message.toStdString();
        EXPECT_EQ(readFile(path), before);
        QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(".filler"); // what fills the tmpfs
        EXPECT_EQ(left, QStringList({QFileInfo(path).fileName()}));
    };
    {
        ScratchDir dir;
        const QString path = dir.file("KORVEL.INI");
        ASSERT_TRUE(writeFile(path, before));
        // The limit is exactly the old file's size, set in a child only. The old content would
        // still fit, but the grown file cannot, and the child reports whether the write threw and
        // with which message.
        const korvel::test::ChildOutcome outcome = korvel::test::runWithFileSizeLimit(
            before.size(), [&] { TQIniFile(path).WriteString("appconfig", "userconfig", longValue); });
        ASSERT_TRUE(outcome.exited) << outcome.describe().toStdString();
        ASSERT_TRUE(outcome.threw) << "the write was reported as done";
        check(path, outcome.message);
    }
    // The second half needs a 256 KiB tmpfs and is skipped, with the reason, when none could be
    // mounted.
    korvel::test::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString path = disk.file("KORVEL.INI");
    ASSERT_TRUE(writeFile(path, before));
    // With no free space left on the tmpfs, the rewrite of the grown file cannot get its blocks.
    ASSERT_TRUE(disk.fillLeaving(0));
    try {
        TQIniFile(path).WriteString("appconfig", "userconfig", longValue);
        ADD_FAILURE() << "the write was reported as done";
    } catch (const TQError &e) {
        check(path, e.Message());
    }
}

TEST(SetupRegistry, FileFromEnvironmentAndValues)
{
    ScratchDir dir;
    const QString path = dir.file("etc/registry.ini");
    // KORVEL_REGISTRY, when set, gives the registry file; once unset, the fixed path under
    // /etc/korvel is used.
    qputenv("KORVEL_REGISTRY", QFile::encodeName(path));
    EXPECT_EQ(RegistryFilePath(), path);
    qunsetenv("KORVEL_REGISTRY");
    EXPECT_EQ(RegistryFilePath(), QString("/etc/korvel/registry.ini"));

    TQRegistry registry(path);
    // Reading before the file exists gives an empty QString, not an error.
    EXPECT_EQ(registry.ReadValue(kAppPathsKey, "Path"), QString()); // no file
    registry.WriteValue(kAppPathsKey, "Path", QString::fromUtf8("/opt/korvel 製品"));
    registry.WriteValue("SOFTWARE\\Other", "Path", "/elsewhere");
    // Key and value names are matched in any case. A fresh TQRegistry reads the value, so it must
    // have reached the file.
    EXPECT_EQ(TQRegistry(path).ReadValue("software\\microsoft\\windows\\currentversion\\app paths\\korvel.exe", "PATH"),
              QString::fromUtf8("/opt/korvel 製品"));
    EXPECT_EQ(registry.ReadValue(kAppPathsKey, "Other"), QString());
    // The first section in the file is the one written first, with kAppPathsKey's own spelling and
    // a CR LF ending.
    EXPECT_TRUE(readFile(path).startsWith("[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KORVEL.exe]\r\n"));
}
