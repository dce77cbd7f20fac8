/*
 * Tests the application-info factory and the process-wide helpers around it. Rows of an edition
 * table are checked for the reported edition, names, version and feature flags. Further tests
 * cover default folders, INI overrides, work-folder naming, permissions and lifetime, and the
 * create and release pair for the process-wide objects. They also cover the folder write probe and
 * the local address lookup through an injectable address source. Every install lives in a
 * ScratchDir built by optionsFor.
 */
#include "TestSupport.h"
#include "uTQError.h"
#include "uTQKorvel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <gtest/gtest.h>
#include <sys/stat.h>

using korvel::test::ScratchDir;
using korvel::test::writeFile;

namespace {

// Places the program and temp folders inside the scratch folder; only the program folder is
// created here.
TApplicationInfoOptions optionsFor(const ScratchDir &dir)
{
    TApplicationInfoOptions o;
    o.programFolder = dir.file("prog");
    o.tempFolder = dir.file("tmp");
    QDir().mkpath(o.programFolder);
    return o;
}

} // namespace

TEST(ApplicationInfo, EditionTable)
{
    // One row per asked edition: the number reported back, the expected names and version, the
    // feature flags, and whether a maker name is set.
    struct Case {
        int asked; int reported; const char *name; const char *code; const char *version;
        bool accounts, many, edit, multi, data, cad; bool maker;
    };
    // Asked editions 0 and 130 both come back as 2, like 2 itself; every other listed edition
    // reports itself. Edition 7 has no row and is refused below.
    const Case cases[] = {
        {0, 2, "Pondal Viewer", "PONDAL", "1.2.0", false, false, false, false, false, false, false},
        {1, 1, "Osmer Viewer", "Osmer Viewer", "1.2.0", false, false, false, false, false, false, false},
        {2, 2, "Pondal Viewer", "PONDAL", "1.2.0", false, false, false, false, false, false, false},
        {3, 3, "Pondal Pro", "PONDALPRO", "1.2.0", false, false, false, true, true, true, false},
        {4, 4, "Mirelkan", "MIRELKAN", "1.0.0", true, true, true, true, true, true, false},
        {5, 5, "Trebon 成果チェック", "PONDALPRO", "1.0.1", false, false, false, false, true, true, true},
        {6, 6, "Trebon 成果管理", "MIRELKAN", "1.0.1", true, true, true, true, true, true, true},
        {130, 2, "Pondal Viewer", "PONDAL", "1.2.0", false, false, false, false, false, false, false},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        // Each row builds a fresh info in the same scratch folder; SCOPED_TRACE tags any failure
        // with the asked number.
        IApplicationInfoPtr info = MakeApplicationInfo(c.asked, optionsFor(dir));
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(info->GetEditionNo(), c.reported);
        EXPECT_EQ(info->GetSoftName(), QString::fromUtf8(c.name));
        EXPECT_EQ(info->GetSoftCode(), QString::fromUtf8(c.code));
        EXPECT_EQ(info->GetVersion(), QString(c.version));
        EXPECT_EQ(info->HasUserAccounts(), c.accounts);
        EXPECT_EQ(info->ManySites(), c.many);
        EXPECT_EQ(info->CanEditSite(), c.edit);
        EXPECT_EQ(info->MultiClient(), c.multi);
        EXPECT_EQ(info->DataCheckEnabled(), c.data);
        EXPECT_EQ(info->CadCheckEnabled(), c.cad);
        // Only whether a maker name is present is compared, not its text.
        EXPECT_EQ(!info->GetMakerName().isEmpty(), c.maker);
        EXPECT_TRUE(info->GetReservedText().isEmpty());
    }
    // The title is the soft name and the version joined by one space.
    EXPECT_EQ(MakeApplicationInfo(3, optionsFor(dir))->GetTitle(), "Pondal Pro 1.2.0");
    // The refusal must raise TQError with the exact message; reaching FAIL means nothing was
    // thrown.
    try {
        MakeApplicationInfo(7, optionsFor(dir));
        FAIL() << "edition 7 must be refused";
    } catch (const TQError &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("サポートされていません。"));
    }
}

TEST(ApplicationInfo, DefaultFoldersWithoutIni)
{
    ScratchDir dir;
    IApplicationInfoPtr info = MakeApplicationInfo(3, optionsFor(dir));
    // The program folder is reported with a trailing slash, so the default subfolders are appended
    // to it directly: "prog/" + "CONFIG".
    const QString prog = dir.file("prog/");
    EXPECT_EQ(info->GetProgramFolder(), prog);
    EXPECT_EQ(info->GetSystemConfigFolder(), prog + "CONFIG");
    EXPECT_EQ(info->GetDataFolder(), prog + "DATA");
    EXPECT_EQ(info->GetUserRootFolder(), prog + "RUZUVIROVE");
    // Of the default folders, only the user root is checked to exist after construction.
    EXPECT_TRUE(QFileInfo(prog + "RUZUVIROVE").isDir());
    EXPECT_TRUE(info->GetDriveName().isEmpty());
}

TEST(ApplicationInfo, IniFoldersTakenAsWritten)
{
    ScratchDir dir;
    TApplicationInfoOptions o = optionsFor(dir);
    const QString missing = dir.file("nowhere/config");
    const QString users = dir.file("users root");
    // The INI has a comment line, CR LF line ends, a decoy sysconfig in another section, and
    // blanks around "="; only the [AppConfig] values count, and the section name matches ignoring
    // case.
    ASSERT_TRUE(writeFile(o.programFolder + "/KORVEL.INI",
                          ("; comment\r\n[other]\r\nsysconfig=x\r\n[AppConfig]\r\nsysconfig = " + missing +
                           "\r\nuserconfig=" + users + "\r\n").toUtf8()));
    IApplicationInfoPtr info = MakeApplicationInfo(3, o);
    EXPECT_EQ(info->GetSystemConfigFolder(), missing);
    // The system config folder is taken as written and is not created, whereas the user root
    // folder (a path with a space) is created.
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(info->GetUserRootFolder(), users);
    EXPECT_TRUE(QFileInfo(users).isDir());
}

TEST(ApplicationInfo, IniValuesKeepBackslashes)
{
    ScratchDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.ini"), "[appconfig]\nsysconfig=C:\\Program Files\\x\n"));
    // Backslashes come back literally. A missing key and a missing file both give an empty string
    // rather than an error.
    EXPECT_EQ(ReadIniValue(dir.file("a.ini"), "appconfig", "sysconfig"), "C:\\Program Files\\x");
    EXPECT_EQ(ReadIniValue(dir.file("a.ini"), "appconfig", "userconfig"), "");
    EXPECT_EQ(ReadIniValue(dir.file("missing.ini"), "appconfig", "sysconfig"), "");
}

TEST(ApplicationInfo, WorkFolderNamingAndLifetime)
{
    ScratchDir dir;
    TApplicationInfoOptions o = optionsFor(dir);
    int calls = 0;
    // The first two draws return the same GUID, so the second info finds the first one's folder
    // name taken and must draw again.
    o.newGuid = [&calls] {
        ++calls;
        return calls <= 2 ? QUuid("{12345678-9abc-def0-1234-56789abcdef0}") : QUuid::createUuid();
    };
    QString first, second;
    {
        IApplicationInfoPtr a = MakeApplicationInfo(3, o);
        first = a->GetWorkFolder();
        // The folder name is the upper-cased GUID with its first three hex digits replaced by
        // KORVEL: {12345678-9abc-…} becomes {KORVEL45678-9ABC-…}.
        EXPECT_EQ(first, dir.file("tmp/{KORVEL45678-9ABC-DEF0-1234-56789ABCDEF0}"));
        EXPECT_TRUE(QFileInfo(first).isDir());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &st), 0);
        // Mode 0700: only the owner may list or enter the work folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // A file inside shows later that the folder is removed together with its contents.
        ASSERT_TRUE(writeFile(first + "/converted.jpg", "x"));

        // The same GUID again: the name is taken, so a new GUID is drawn.
        IApplicationInfoPtr b = MakeApplicationInfo(3, o);
        second = b->GetWorkFolder();
        EXPECT_NE(first, second);
        EXPECT_TRUE(second.startsWith(dir.file("tmp/{KORVEL")));
        // Only b is kept. When both go out of scope, a's folder is deleted with its file and b's
        // folder stays.
        b->SetKeepWorkFolder(true);
    }
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(second).isDir());
}

TEST(ApplicationInfo, ProcessWideReferencesAndRelease)
{
    ScratchDir dir;
    // CreateApplicationInfo sets both process-wide objects read by ApplicationInfo() and
    // RunningInfo().
    CreateApplicationInfo(3, optionsFor(dir));
    ASSERT_TRUE(ApplicationInfo());
    ASSERT_TRUE(RunningInfo());
    RunningInfo()->AddInfo("before");
    const QString work = ApplicationInfo()->GetWorkFolder();
    CreateApplicationManagers();
    // CreateApplicationManagers empties the running log: the "before" entry is gone.
    EXPECT_TRUE(RunningInfo()->GetInfoList().isEmpty());
    ReleaseApplicationManagers();
    EXPECT_FALSE(ApplicationInfo());
    EXPECT_FALSE(RunningInfo());
    // Release clears both process-wide objects and deletes the work folder.
    EXPECT_FALSE(QFileInfo::exists(work));
}

TEST(ApplicationInfoFunctions, CanWriteFolder)
{
    ScratchDir dir;
    EXPECT_TRUE(CanWriteFolder(dir.path()));
    // A successful probe leaves no chkwrite.dat behind; a missing folder and an empty path both
    // give false.
    EXPECT_FALSE(QFileInfo::exists(dir.file("chkwrite.dat")));
    EXPECT_FALSE(CanWriteFolder(dir.file("missing")));
    EXPECT_FALSE(CanWriteFolder(""));

    // Someone else's probe file is neither overwritten nor deleted.
    ASSERT_TRUE(writeFile(dir.file("chkwrite.dat"), "keep me"));
    EXPECT_TRUE(CanWriteFolder(dir.path()));
    EXPECT_EQ(korvel::test::readFile(dir.file("chkwrite.dat")), "keep me");
    // The existing probe file keeps its content and no other file appears, so the probe used a
    // name of its own.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // A file where the folder is expected: nobody can write there, root included.
    ASSERT_TRUE(writeFile(dir.file("plain"), "x"));
    // A plain file at the folder's path gives false, and its content is left alone.
    EXPECT_FALSE(CanWriteFolder(dir.file("plain")));
    EXPECT_EQ(korvel::test::readFile(dir.file("plain")), "x");

    // A read-only folder, probed without root's rights (root writes anywhere).
    QDir().mkpath(dir.file("rw"));
    QDir().mkpath(dir.file("ro"));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(dir.file("ro")).constData(), 0555);
    korvel::test::UnprivilegedScope unprivileged;
    if (!unprivileged.active())
        GTEST_SKIP() << "running as root and the rights could not be dropped";
    ASSERT_TRUE(unprivileged.adopt(dir.file("rw")));
    EXPECT_TRUE(CanWriteFolder(dir.file("rw"))); // the user the probe runs as reaches the folders
    EXPECT_FALSE(CanWriteFolder(dir.file("ro")));
}

TEST(ApplicationInfoFunctions, HostNameAndAddress)
{
    EXPECT_FALSE(GetLocalHostName().isEmpty());

    // The address comes from the lists of the local address source.
    struct Case {
        const char *name;
        // Two lists of textual addresses whose order matters, as the cases below show.
        TLocalAddresses addresses;
        const char *expected; // empty: no address, the lookup raises
    };
    // Per the rows: a non-loopback address in the first list wins. A loopback one there falls
    // through to the first non-loopback entry of the second list. When every entry is loopback
    // (127.x or ::1), the lookup raises.
    const Case cases[] = {
        {"a host address", {{"192.168.0.5"}, {"10.0.0.2"}}, "192.168.0.5"},
        {"a loopback host address", {{"127.0.1.1"}, {"127.0.0.1", "10.0.0.2"}}, "10.0.0.2"},
        {"only loopback addresses", {{"127.0.1.1"}, {"127.0.0.1", "::1"}}, ""},
    };
    for (const Case &c : cases) {
        // The lambda captures c by reference, which holds because the source is replaced before c
        // goes out of scope.
        SetLocalAddressSource([&c] { return c.addresses; });
        if (*c.expected) {
            EXPECT_EQ(GetLocalIpAddress(), QString::fromLatin1(c.expected)) << c.name;
        } else {
            try {
                GetLocalIpAddress();
                ADD_FAILURE() << c.name << ": no error";
            } catch (const TQError &e) {
                EXPECT_EQ(e.Message(), QString::fromUtf8("IPアドレスを取得出来ません。")) << c.name;
            }
        }
    }
    // An empty function restores the machine's own lookup.
    SetLocalAddressSource({});

    // The machine's own lookup: an interface with a non-loopback IPv4 address means an address
    // (perhaps the host name's).
    QStringList usable;
    // The live check runs only when some interface has a non-loopback IPv4 address; on a
    // loopback-only machine it is skipped.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            usable << address.toString();
    if (!usable.isEmpty()) {
        const QString ip = GetLocalIpAddress();
        EXPECT_FALSE(ip.startsWith("127.")) << ip.toStdString();
        EXPECT_EQ(QHostAddress(ip).protocol(), QAbstractSocket::IPv4Protocol) << ip.toStdString();
    }
}
