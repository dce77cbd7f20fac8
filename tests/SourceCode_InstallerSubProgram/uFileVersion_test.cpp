#include "TestSupport.h"
#include "uFileVersion.h"

#include <QFile>
#include <gtest/gtest.h>

#include <random>

using korvel::test::ScratchDir;
using korvel::test::fixturePath;
using korvel::test::readFile;
using korvel::test::writeFile;

namespace {
QString fixture(const char *name)
{
    return fixturePath(QStringLiteral("setup/") + QLatin1String(name));
}
} // namespace

TEST(SetupFileVersion, FixturesGiveTheirVersionText)
{
    struct Case { const char *file; QString expected; };
    const Case cases[] = {
        {"msiexec_v1.exe", "1.10.1029.0"},
        {"msiexec_v3.exe", "3.1.4000.2435"},   // table chosen by the translation, name in lower case
        {"msiexec_pe64.exe", "2.0.2600.2180"}, // PE32+ optional header
        {"long_version.exe", "2." + QString(254, '7')},
        // Files without a usable version resource.
        {"noversion.exe", ""},
        {"icon_only.exe", ""},
        {"no_translation.exe", ""},
        {"other_language.exe", ""},
        {"notpe.exe", ""},
        {"missing.exe", ""},
        // Broken on purpose: truncated, offsets and counts out of range, loops, bad lengths.
        {"truncated.exe", ""},
        {"bad_lfanew.exe", ""},
        {"bad_section_count.exe", ""},
        {"bad_optional_size.exe", ""},
        {"bad_resource_rva.exe", ""},
        {"bad_dir_offset.exe", ""},
        {"bad_dir_count.exe", ""},
        {"loop_dir.exe", ""},
        {"bad_data_rva.exe", ""},
        {"bad_data_size.exe", ""},
        {"bad_block_length.exe", ""},
        {"zero_child_length.exe", ""},
        {"unterminated_key.exe", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetFileVersionText(fixture(c.file)), c.expected) << c.file;
}

TEST(SetupFileVersion, EveryTruncationIsSafe)
{
    const QByteArray whole = readFile(fixture("msiexec_v3.exe"));
    ASSERT_FALSE(whole.isEmpty());
    ScratchDir dir;
    const QString path = dir.file("cut.exe");
    for (qsizetype n = 0; n < whole.size(); ++n) {
        ASSERT_TRUE(writeFile(path, whole.left(n)));
        const QString text = GetFileVersionText(path);
        // A cut inside the version data may still leave a readable but shortened text.
        EXPECT_TRUE(QString("3.1.4000.2435").startsWith(text)) << n << " " << text.toStdString();
    }
}

TEST(SetupFileVersion, CorruptedBytesNeverCrash)
{
    const QByteArray whole = readFile(fixture("msiexec_v1.exe"));
    ASSERT_FALSE(whole.isEmpty());
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = whole;
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[qsizetype(random() % bytes.size())] = char(random() & 0xFF);
        // Straight from memory for the version blocks, and through a file for the PE layers.
        const qsizetype from = 0x200 + 0x58;
        QueryFileVersion(bytes.mid(from));
        if (round % 30 == 0) {
            ScratchDir dir;
            ASSERT_TRUE(writeFile(dir.file("x.exe"), bytes));
            GetFileVersionText(dir.file("x.exe"));
        }
    }
    SUCCEED();
}
