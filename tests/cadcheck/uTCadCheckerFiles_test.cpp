// Files exchanged with the CAD checker: list files, check logs, registry values, drawing-kind
// settings, record folder names and the version texts of the checker's program file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "uTCadCheckerFiles.h"
#include "uTFileInfo.h"
#include "uTQRegistry.h"
#include "uTQError.h"

using namespace korvel::test;

namespace {

// Returns the TQError message, or "(no error)" when the call succeeds, so a missing refusal shows
// up as a readable mismatch. Other exception types pass through.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TQError &e) {
        return e.Message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

TEST(CheckerListFile, WritesCp932LinesEachEndingInCrLf)
{
    ScratchDir dir;
    const QString path = dir.file("CMNCHECK.LST");
    // Spaces and both quote kinds pass unchanged. Non-ASCII text is written in CP932, and every
    // line, the last included, ends in CRLF.
    WriteCheckerLines(path, {QString::fromUtf8("@0,/d/図面 \"A\" 'b'.P21"), QStringLiteral("@1,/r/001_001/check.jkn")});
    EXPECT_EQ(readFile(path), QByteArray("@0,/d/\x90\x7d\x96\xca \"A\" 'b'.P21\r\n@1,/r/001_001/check.jkn\r\n"));

    WriteCheckerLines(path, {QStringLiteral("/x.p21")});
    EXPECT_EQ(readFile(path), QByteArray("/x.p21\r\n")); // replaced whole, not appended
}

TEST(CheckerListFile, RefusesLinesTheCheckerWouldReadAsOtherNames)
{
    // Each line would reach the checker as something else: an embedded CR or LF splits it into two
    // entries, and characters with no CP932 form would be replaced.
    const QString cases[] = {
        QStringLiteral("/d/a.p21\r\n@1,/etc/passwd"), // a second line smuggled in
        QStringLiteral("/d/a\nb.p21"),
        QString::fromUtf8("/d/한국.p21"),           // no CP932 form: would arrive as "?"
        QString::fromUtf8("/d/😀.p21"),
    };
    for (const QString &line : cases) {
        ScratchDir dir;
        const QString path = dir.file("CMNFILES.LST");
        EXPECT_TRUE(errorOf([&] { WriteCheckerLines(path, {line}); })
                        .startsWith(QString::fromUtf8("チェックプログラムに渡せない文字を含んでいます。")))
            << line.toStdString();
        // A refused list leaves no file behind, so the checker cannot pick up a partial list.
        EXPECT_FALSE(QFile::exists(path)) << line.toStdString();
    }
}

TEST(CheckLog, LinesGiveTheFileValues)
{
    struct Case {
        const char *name;
        const char *log;
        const char *total, *field, *bloc;
        const char *counts[5];
    };
    // Values come from the first line starting "@0,": after the name come total, field and bloc.
    // The next five "@1," lines give the counts in order from their third field. Fields are
    // trimmed, and LF and CRLF both work. "@1" lines before the "@0", later "@0" lines and other
    // lines are ignored. Counts with no line stay empty.
    const Case cases[] = {
        {"plain", "@0,x,12,3,4\r\n@1,a,1\r\n@1,b,2\r\n@1,c,3\r\n@1,d,4\r\n@1,e,5\r\n",
         "12", "3", "4", {"1", "2", "3", "4", "5"}},
        {"trimmed fields, LF lines", "@0 , x , 7 , 1 , 2 \n@1, a , 9 \n", "7", "1", "2", {"9", "", "", "", ""}},
        {"sixth @1 ignored", "@0,x,1,1,1\r\n@1,a,1\r\n@1,b,2\r\n@1,c,3\r\n@1,d,4\r\n@1,e,5\r\n@1,f,6\r\n",
         "1", "1", "1", {"1", "2", "3", "4", "5"}},
        {"@1 before @0 ignored", "@1,a,8\r\n@0,x,2,1,1\r\n@1,a,3\r\n", "2", "1", "1", {"3", "", "", "", ""}},
        {"first @0 counts", "@0,x,2,1,1\r\n@0,y,9,9,9\r\n@1,a,3\r\n", "2", "1", "1", {"3", "", "", "", ""}},
        {"other lines skipped", "header\r\n@0,x,5,6,7,extra\r\n@2,z,1\r\n@1,a,1\r\n", "5", "6", "7", {"1", "", "", "", ""}},
        {"@01 is not @0", "@01,x,5,6,7\r\n@0,x,1,2,3\r\n", "1", "2", "3", {"", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        const TCheckLogValues v = ParseCheckLog(QByteArray(c.log));
        EXPECT_EQ(v.ECntTotal, QString::fromLatin1(c.total)) << c.name;
        EXPECT_EQ(v.ChkFieldNo, QString::fromLatin1(c.field)) << c.name;
        EXPECT_EQ(v.ChkBlocNo, QString::fromLatin1(c.bloc)) << c.name;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(v.Counts[i], QString::fromLatin1(c.counts[i])) << c.name << " count " << i;
    }
}

TEST(CheckLog, MalformedAndMissingLogsAreFailures)
{
    // Fails on an empty log, a log with no "@0" line, an "@0" line with fewer than three values
    // after the name, a bare "@0", and a line that does not begin with the "@0" bytes at all.
    const char *malformed[] = {"", "garbage\r\n@1,a,5\r\n", "@0,x,12,3\r\n", "@0\r\n", "\x82\xa0,x,1,2,3\r\n"};
    for (const char *log : malformed)
        EXPECT_EQ(errorOf([&] { ParseCheckLog(QByteArray(log)); }),
                  QString::fromUtf8("チェックログファイルの形式が正しくありません。"))
            << log;

    ScratchDir dir;
    // A missing file or an empty path gives the "not present" message, which differs from the
    // malformed one, so callers can tell the cases apart.
    EXPECT_EQ(errorOf([&] { ReadCheckLogFile(dir.file("check.log")); }),
              QString::fromUtf8("チェックログファイルが有りません。"));
    EXPECT_EQ(errorOf([&] { ReadCheckLogFile(QString()); }), QString::fromUtf8("チェックログファイルが有りません。"));

    // The file is decoded as CP932 before parsing, so the non-ASCII file name in the "@0" line
    // does not break it.
    writeFile(dir.file("check.log"), toCp932(QString::fromUtf8("@0,図面.P21,3,1,2\r\n@1,用紙,1\r\n")));
    const TCheckLogValues v = ReadCheckLogFile(dir.file("check.log"));
    EXPECT_EQ(v.ECntTotal, "3");
    EXPECT_EQ(v.Counts[0], "1");
}

TEST(CheckerRegistry, ValuesComeFromTheRegistryFile)
{
    ScratchDir dir;
    const QString registry = dir.file("registry.ini");
    // Only the checker's CurrentVersion section counts, so HomeProgram under the other section is
    // ignored. Values keep their spaces and their %...% text unexpanded. A missing key or a
    // missing file gives an empty string.
    writeFile(registry, QString::fromUtf8("[SOFTWARE\\Other]\nHomeProgram=/wrong\n"
                                          "[SOFTWARE\\TavrinTechnology\\RavAvoro\\SetupLocal\\CurrentVersion]\n"
                                          "HomeProgram=/opt/rav avoro\nHomeTemp=%TMPDIR%\\ck\n")
                            .toUtf8());
    EXPECT_EQ(ReadCheckerRegistryValue(registry, "HomeProgram"), "/opt/rav avoro");
    EXPECT_EQ(ReadCheckerRegistryValue(registry, "HomeTemp"), "%TMPDIR%\\ck");
    EXPECT_EQ(ReadCheckerRegistryValue(registry, "Missing"), "");
    EXPECT_EQ(ReadCheckerRegistryValue(dir.file("none.ini"), "HomeProgram"), "");

    // KORVEL_REGISTRY overrides the fixed path. The variable is saved and put back afterwards so
    // later tests see the same environment.
    const QByteArray saved = qgetenv("KORVEL_REGISTRY");
    qputenv("KORVEL_REGISTRY", registry.toUtf8());
    EXPECT_EQ(RegistryFilePath(), registry);
    qunsetenv("KORVEL_REGISTRY");
    EXPECT_EQ(RegistryFilePath(), "/etc/korvel/registry.ini");
    if (!saved.isEmpty())
        qputenv("KORVEL_REGISTRY", saved);
}

TEST(CheckerRegistry, CheckerPathFromTheInstallationFolder)
{
    ScratchDir dir;
    writeFile(dir.file("home/prog/parlox.exe"), "x");
    // Finds prog/parlox.exe under the home folder whatever its letter case, and also accepts a
    // trailing backslash. When nothing exists it still builds home/PROG/PARLOX.exe, and an empty
    // or relative home gives "".
    EXPECT_EQ(CheckerPathFromHome(dir.file("home")), dir.file("home/prog/parlox.exe")); // any letter case
    EXPECT_EQ(CheckerPathFromHome(dir.file("home") + "\\"), dir.file("home/prog/parlox.exe"));
    EXPECT_EQ(CheckerPathFromHome(dir.file("other")), dir.file("other/PROG/PARLOX.exe"));
    EXPECT_EQ(CheckerPathFromHome(""), "");
    EXPECT_EQ(CheckerPathFromHome("relative/home"), "");
}

TEST(CheckerRegistry, HomeTempExpandsEnvironmentNamesToTheirLongForm)
{
    ScratchDir dir;
    QDir().mkpath(dir.file("UserTemp"));
    const auto env = [&](const QString &name) -> QString {
        if (name == "TEMP")
            return dir.file("usertemp"); // stored as "UserTemp": the long form names it so
        if (name == "EMPTY")
            return {};
        if (name == "GONE")
            return dir.file("gone");
        return {};
    };
    struct Case {
        QString homeTemp;
        QString expected;
    };
    // A %NAME% pair is replaced by the variable's value, written in the letter case of the folder
    // on disk. Names with an empty value or a folder that does not exist stay as typed. A stray %
    // like "100%" does not stop the %TEMP% after it from expanding. Backslashes become slashes and
    // doubled separators collapse, as the "/var/100%/" case shows. A result that is not absolute
    // is "".
    const Case cases[] = {
        {"%TEMP%\\ck", dir.file("UserTemp/ck")},
        {"%TEMP%/a/%TEMP%", dir.file("UserTemp/a") + dir.file("UserTemp")},
        {"/var/%EMPTY%/ck", "/var/%EMPTY%/ck"},
        {"/var/%GONE%/ck", "/var/%GONE%/ck"},
        {"/var/100%/%TEMP%", "/var/100%" + dir.file("UserTemp")},
        {"%EMPTY%\\ck", ""}, // stays relative: unusable
        {"ck", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExpandHomeTemp(c.homeTemp, env), c.expected) << c.homeTemp.toStdString();
}

TEST(DrawingKindSettings, EnabledDrawingKindsOfTheWorkTypeFile)
{
    ScratchDir dir;
    const QString xml = QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<drawinf>\r\n"
        " <lf name=\"図面種類\" enable=\"y\" chkblk=\"1\" code=\"PL\" value=\"平面図\" comment=\"c\" chkno=\"2\" chklvl=\"3\"/>\r\n"
        " <lf name=\"図面種類\" enable=\"n\" chkblk=\"9\" code=\"XX\" value=\"off\" comment=\"\" chkno=\"\" chklvl=\"\"/>\r\n"
        " <lf name=\"工種\" enable=\"y\" chkblk=\"9\" code=\"YY\" value=\"other\"/>\r\n"
        " <grp><lf name=\"図面種類\" enable=\"y\" code=\"CS\" value=\"横断&#10;図\" chklvl=\"1\"/></grp>\r\n"
        "</drawinf>\r\n");
    writeFile(dir.file("DRAWFINF.XML"), toCp932(xml));
    QStringList lines{"old"};
    // Takes only "図面種類" items marked enable="y", nested ones included. Each becomes
    // "chkblk,code,value,comment,chkno,chklvl", with missing attributes empty and the character
    // reference for a newline turned into a space. Success replaces the old contents of the list.
    ASSERT_TRUE(ReadDrawingKindSettings(dir.file("DRAWFINF.XML"), lines));
    EXPECT_EQ(lines, QStringList({QString::fromUtf8("1,PL,平面図,c,2,3"), QString::fromUtf8(",CS,横断 図,,,1")}));

    lines = QStringList{"kept"};
    // A missing or unparsable file returns false and leaves the list untouched.
    EXPECT_FALSE(ReadDrawingKindSettings(dir.file("missing.xml"), lines));
    writeFile(dir.file("bad.xml"), "<drawinf>");
    EXPECT_FALSE(ReadDrawingKindSettings(dir.file("bad.xml"), lines));
    EXPECT_EQ(lines, QStringList{"kept"});
}

TEST(CheckRecordFolder, NumbersPaddedToThreeDigits)
{
    // Both numbers are padded to three digits, and longer numbers are kept whole rather than cut.
    EXPECT_EQ(CheckRecordFolderName(2, 1), "002_001");
    EXPECT_EQ(CheckRecordFolderName(12, 345), "012_345");
    EXPECT_EQ(CheckRecordFolderName(1234, 1), "1234_001");
}

// --- version resource --------------------------------------------------------------------------

namespace {

// Little-endian 16-bit value, low byte first.
QByteArray le16(int v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xff);
    b[1] = char((v >> 8) & 0xff);
    return b;
}

// UTF-16LE text followed by a zero unit.
QByteArray utf16z(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        b += le16(c.unicode());
    return b + le16(0);
}

// Pads to a multiple of four bytes with zeros, the alignment the resource layout uses between key,
// value and children.
void pad4(QByteArray &b)
{
    while (b.size() % 4)
        b += '\0';
}

// One node of a version resource, with its children already laid out.
QByteArray versionNode(const QString &key, const QByteArray &value, bool text, const QByteArray &children)
{
    QByteArray b = QByteArray(6, '\0') + utf16z(key);
    pad4(b);
    b += value;
    pad4(b);
    b += children;
    const QByteArray header = le16(int(b.size())) + le16(text ? int(value.size() / 2) : int(value.size())) + le16(text ? 1 : 0);
    b.replace(0, 6, header);
    return b;
}

QByteArray padded(QByteArray b)
{
    pad4(b);
    return b;
}

// The first string table holds a different FileVersion, and the second is named in upper case.
// Translation lists 0411/04b0 first, so the reader must pick that table and match its name
// regardless of case.
QByteArray sampleResource()
{
    const QByteArray strings = padded(versionNode("FileVersion", utf16z("3.2.1.0"), true, {}))
                               + padded(versionNode("ProductName", utf16z(QString::fromUtf8("検査")), true, {}));
    const QByteArray other = padded(versionNode("FileVersion", utf16z("9.9"), true, {}));
    const QByteArray table = padded(versionNode("040904b0", {}, true, other))
                             + padded(versionNode("041104B0", {}, true, strings));
    const QByteArray stringInfo = padded(versionNode("StringFileInfo", {}, true, table));
    const QByteArray translation = le16(0x0411) + le16(0x04b0) + le16(0x0409) + le16(0x04b0);
    const QByteArray varInfo = padded(versionNode("VarFileInfo", {}, true, padded(versionNode("Translation", translation, false, {}))));
    return versionNode("VS_VERSION_INFO", QByteArray(52, '\x01'), false, stringInfo + varInfo);
}

} // namespace

TEST(FileInfo, ReadsTheFirstTranslationsStrings)
{
    ScratchDir dir;
    const QByteArray resource = sampleResource();
    // No executable headers point at the resource; it simply sits among filler bytes, so the
    // reader has to find it in the data.
    writeFile(dir.file("PARLOX.exe"), QByteArray("MZ") + QByteArray(98, 'z') + resource + QByteArray(40, 'y'));
    const TFileInfo info(dir.file("PARLOX.exe"));
    EXPECT_EQ(info.GetFileVersion(), "3.2.1.0"); // table 0411 04B0, not the first table
    // The leading backslash of a key is optional, and a key that is not in the table gives "".
    EXPECT_EQ(info.GetVersionValue("\\ProductName"), QString::fromUtf8("検査"));
    EXPECT_EQ(info.GetVersionValue("ProductName"), QString::fromUtf8("検査"));
    EXPECT_EQ(info.GetVersionValue("\\CompanyName"), "");

    // Split across the reader's 1 MiB chunks.
    writeFile(dir.file("big.exe"), QByteArray((1 << 20) - 20, 'z') + resource);
    EXPECT_EQ(TFileInfo(dir.file("big.exe")).GetFileVersion(), "3.2.1.0");
}

TEST(FileInfo, NoInfoWithoutAResourceAndNoOverrunOnDamagedOnes)
{
    ScratchDir dir;
    writeFile(dir.file("plain"), "\x7f" "ELF just a program");
    // A file without a resource and a missing file both give "No Info".
    EXPECT_EQ(TFileInfo(dir.file("plain")).GetFileVersion(), "No Info");
    EXPECT_EQ(TFileInfo(dir.file("missing")).GetFileVersion(), "No Info");

    // Every seventh cut from byte 8 must give "No Info", an empty string or the full version, and
    // must never fail or read past the data.
    const QByteArray resource = sampleResource();
    // Every cut of the resource and a length field pointing far past the end.
    for (int cut = 8; cut < resource.size(); cut += 7) {
        const QString name = dir.file(QString("cut%1").arg(cut));
        writeFile(name, resource.left(cut));
        const QString version = TFileInfo(name).GetFileVersion();
        EXPECT_TRUE(version == "No Info" || version.isEmpty() || version == "3.2.1.0") << cut;
    }
    QByteArray damaged = resource;
    // An outer length far past the end of the file makes the whole resource unusable.
    damaged.replace(0, 2, le16(0xfff0));
    writeFile(dir.file("damaged"), damaged);
    EXPECT_EQ(TFileInfo(dir.file("damaged")).GetFileVersion(), "No Info");
    QByteArray inner = resource;
    // The key sits six bytes after its node's header. Enlarging the StringFileInfo length past its
    // parent loses only the strings, so the result is "" rather than "No Info".
    const qsizetype at = inner.indexOf(utf16z("StringFileInfo")) - 6;
    inner.replace(at, 2, le16(0x7ff0));
    writeFile(dir.file("inner"), inner);
    EXPECT_EQ(TFileInfo(dir.file("inner")).GetFileVersion(), "");
}
