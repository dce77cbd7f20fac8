// Every file of a delivery is accounted for: after an import that reports success, each file on
// each medium is in the site (copied, or registered in the media list) or named in the check list
// with why it was not taken in, and every file of the published structure (the folders the index
// and the management files declare) is taken in. Deliveries are made at random in the published structures
// (DeliveryGenerator.h) and imported copied and registered. KORVEL_ACCOUNT_SEED replays one seed,
// KORVEL_ACCOUNT_ROUNDS sets the number of rounds.
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DeclaredDeliveryShapes.h"
#include "DeliveryGenerator.h"
#include "ImportTestSupport.h"
#include "MountedDisk.h"
#include "uTQImportSite.h"
#include "uTQMediumAccount.h"

using namespace korvel::test;

namespace {

unsigned envNumber(const char *name, unsigned fallback)
{
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// The seeds of the generated rounds: `base` on (the seed KORVEL_ACCOUNT_SEED names instead), as
// many as KORVEL_ACCOUNT_ROUNDS says (10, or 1 for a replayed seed).
std::vector<unsigned> roundSeeds(unsigned base)
{
    const bool replay = !qEnvironmentVariable("KORVEL_ACCOUNT_SEED").isEmpty();
    const unsigned first = envNumber("KORVEL_ACCOUNT_SEED", base);
    std::vector<unsigned> seeds(envNumber("KORVEL_ACCOUNT_ROUNDS", replay ? 1u : 10u));
    for (size_t r = 0; r < seeds.size(); ++r)
        seeds[r] = first + unsigned(r);
    return seeds;
}

// What a failure of a generated round shows: its seed, how to replay it, and what was made.
std::string roundTrace(unsigned seed, const TGeneratedDelivery &made)
{
    return ("seed " + QString::number(seed) + " (replay: KORVEL_ACCOUNT_SEED=" + QString::number(seed) + ")\n"
            + made.made.join("\n"))
        .toStdString();
}

// The "\"-paths (no leading "\") of the files of each medium in a saved media list.
QMap<int, QSet<QString>> listedFiles(const QString &mediaList)
{
    QMap<int, QSet<QString>> files;
    TCustomXmlDocument doc;
    doc.LoadFromFile(mediaList);
    std::function<void(const TDomNode &, int, const QString &)> walk = [&](const TDomNode &node, int no, const QString &prefix) {
        for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
            const QString path = prefix + a.GetAttribute(QStringLiteral("name"));
            if (a.GetAttribute(QStringLiteral("type")) != QLatin1String("1"))
                files[no].insert(path);
            walk(a, no, path + QLatin1Char('\\'));
        }
    };
    for (const TDomNode &m : doc.DocumentElement().ChildElements(QStringLiteral("media")))
        walk(m, m.GetAttribute(QStringLiteral("no")).toInt(), QString());
    return files;
}

// The entries of a check list that name what the import left out: their "file" ("\"-path) -> the
// reasons (the findings of the data check on the files it checked are not among them).
QMap<QString, QStringList> listedReasons(const QString &checkList)
{
    QMap<QString, QStringList> reasons;
    if (!QFileInfo(checkList).isFile())
        return reasons;
    TCustomXmlDocument doc;
    doc.LoadFromFile(checkList);
    for (const TDomNode &manage : doc.DocumentElement().ChildElements(QStringLiteral("manage")))
        for (const TDomNode &e : manage.ChildElements(QStringLiteral("e")))
            if (!e.GetAttribute(QStringLiteral("msg")).isEmpty() && e.GetAttribute(QStringLiteral("chk")) == u8("取込み確認"))
                reasons[manage.GetAttribute(QStringLiteral("file"))] << e.GetAttribute(QStringLiteral("msg"));
    return reasons;
}

// An entry below a medium root found by its bytes, links not followed: its "/"-path as the check
// list shows it (control characters and bytes that are not UTF-8 as \\xNN), and whether a media
// list can hold that name.
struct TFoundEntry {
    QString shown;
    bool storable = true;
};

std::vector<TFoundEntry> entriesBelow(const QString &root)
{
    std::vector<TFoundEntry> found;
    std::function<void(const QByteArray &, const QString &, bool)> walk = [&](const QByteArray &raw, const QString &shown, bool storable) {
        DIR *dir = ::opendir(raw.constData());
        if (!dir)
            return;
        std::vector<QByteArray> names;
        while (const dirent *e = ::readdir(dir))
            if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
        for (const QByteArray &name : names) {
            const QString decoded = QFile::decodeName(name);
            const bool utf8 = QFile::encodeName(decoded) == name;
            const QString safe = utf8 ? CheckListSafeText(decoded) : TMediumFolder::ShownRawName(name);
            const QString path = shown.isEmpty() ? safe : shown + QLatin1Char('/') + safe;
            struct stat st {};
            if (::lstat((raw + '/' + name).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                walk(raw + '/' + name, path, storable && utf8 && safe == decoded);
            else if (!S_ISLNK(st.st_mode) || ::stat((raw + '/' + name).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                found.push_back({path, storable && utf8 && safe == decoded});
        }
    };
    walk(QFile::encodeName(root), QString(), true);
    return found;
}

class ImportAccountsForEveryFile : public ImportRunTest<TConfirmingView> {
protected:
    // The sample delivery copied to the test's own medium folder, for the test to change.
    QString sampleMedium()
    {
        const QString medium = file(QStringLiteral("medium"));
        copyTree(delivery(QStringLiteral("construction-1medium")), medium);
        return medium;
    }

    // A new site from the index at the top of `medium`, with prompts of its own.
    TNewSiteImport importAfresh(const QString &medium, int copyMode)
    {
        prompts = std::make_shared<TScriptedPrompts>();
        return importNew(0, medium + QStringLiteral("/INDEX_C.XML"), copyMode);
    }

    // The same with the data check offered or not.
    TNewSiteImport importAfresh(const QString &medium, int copyMode, bool dataCheck)
    {
        prompts = std::make_shared<TScriptedPrompts>();
        m_wizard = wizard(0);
        m_wizard->DataCheckOffered = dataCheck;
        TImportScript script;
        script.IndexPath = medium + QStringLiteral("/INDEX_C.XML");
        script.CopyMode = copyMode;
        script.MediaSizeText = QStringLiteral("0");
        return ImportNewSite(*m_manager, data(), *m_wizard, script);
    }

    // Imports the delivery into a new site and checks that every file is accounted for.
    void importAndAccount(const TGeneratedDelivery &made, int copyMode,
                          const std::function<void(const QString &site)> &alsoCheck = {})
    {
        SCOPED_TRACE(copyMode == 1 ? "copied" : "registered");
        prompts = std::make_shared<TScriptedPrompts>();
        prompts->mediumAnswers = made.media.mid(1);
        TNewSiteImport result = importNew(0, made.index, copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();
        const QStringList lists = QDir(site).entryList({QStringLiteral("MEDIA*.XML")}, QDir::Files);
        ASSERT_EQ(lists.size(), 1) << site.toStdString();
        const QMap<int, QSet<QString>> listed = listedFiles(QDir(site).filePath(lists.first()));
        const QMap<QString, QStringList> reasons = listedReasons(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
        QStringList copyFolders = QDir(site).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        copyFolders = copyFolders.filter(QRegularExpression(QStringLiteral("^\\d{5}$")));
        QStringList unaccounted;
        const QString notTaken = TDeliveryGenerator::notTakenReason();
        for (int n = 1; n <= made.media.size(); ++n) {
            const QString root = made.media.at(n - 1);
            const QString medium = QString::number(n) + QLatin1Char(':');
            // Every file of the published structure is taken in, whichever way leads to it.
            for (const QString &published : made.published)
                if (published.startsWith(medium)
                    && !listed.value(n).contains(published.mid(medium.size()).replace(QLatin1Char('/'), QLatin1Char('\\'))))
                    unaccounted << QStringLiteral("medium %1: %2 of the published structure not taken in").arg(n).arg(published);
            for (const TFoundEntry &found : entriesBelow(root)) {
                QString relative = found.shown;
                // Below a folder a folder link leads to, the file may go by the link's path.
                for (auto it = made.linkedFolders.constBegin(); it != made.linkedFolders.constEnd(); ++it) {
                    const QString real = it.key().mid(medium.size()) + QLatin1Char('/');
                    if (!it.key().startsWith(medium) || !relative.startsWith(real))
                        continue;
                    const QString other = it.value() + QLatin1Char('/') + relative.mid(real.size());
                    const QString otherStored = QString(other).replace(QLatin1Char('/'), QLatin1Char('\\'));
                    if (listed.value(n).contains(otherStored) || reasons.contains(otherStored))
                        relative = other;
                }
                const QString stored = QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
                const QString key = stored.contains(QLatin1Char('\\')) ? stored : QLatin1Char('\\') + stored;
                const bool isListed = found.storable && listed.value(n).contains(stored);
                const QStringList named = reasons.value(key);
                if (isListed && !named.isEmpty()) {
                    unaccounted << QStringLiteral("medium %1: %2 both taken in and named: %3").arg(n).arg(relative, named.join(" / "));
                    continue;
                }
                if (named.size() > 1)
                    unaccounted << QStringLiteral("medium %1: %2 named %3 times").arg(n).arg(relative).arg(named.size());
                if (isListed) {
                    if (copyMode != 1)
                        continue;
                    // Copied: the copy lies in a medium folder of the site.
                    bool copied = false;
                    for (const QString &folder : copyFolders)
                        copied = copied || QFileInfo(site + QLatin1Char('/') + folder + QLatin1Char('/') + relative).isFile();
                    if (!copied)
                        unaccounted << QStringLiteral("medium %1: %2 listed but not copied").arg(n).arg(relative);
                    continue;
                }
                if (named.isEmpty()) {
                    if (!made.takenElsewhere.contains(medium + relative))
                        unaccounted << QStringLiteral("medium %1: %2").arg(n).arg(relative);
                    continue;
                }
                if (made.takenElsewhere.contains(medium + relative))
                    unaccounted << QStringLiteral("medium %1: %2 taken in under another name, yet named: %3").arg(n).arg(relative, named.first());
                // The reason is the true one: what the generator made it for, else a stray file's.
                const QString reason = made.named.value(medium + key.mid(key.startsWith(QLatin1Char('\\')) && !stored.contains(QLatin1Char('\\')) ? 1 : 0), notTaken);
                if (named.first() != reason)
                    unaccounted << QStringLiteral("medium %1: %2 named with %3, not %4").arg(n).arg(relative, named.first(), reason);
            }
            // Each entry made to be named is named.
            for (auto it = made.named.constBegin(); it != made.named.constEnd(); ++it)
                if (it.key().startsWith(medium) && !reasons.contains(it.key().mid(medium.size())))
                    unaccounted << QStringLiteral("medium %1: %2 not named").arg(n).arg(it.key().mid(medium.size()));
        }
        EXPECT_TRUE(unaccounted.isEmpty()) << "not accounted for:\n"
                                           << unaccounted.join("\n").toStdString();
        if (alsoCheck)
            alsoCheck(site);
        result.Item.reset();
    }
};

TEST_F(ImportAccountsForEveryFile, GeneratedDeliveriesCopiedAndRegistered)
{
    const std::vector<unsigned> seeds = roundSeeds(20261215u);
    for (unsigned r = 0; r < seeds.size(); ++r) {
        const unsigned seed = seeds[r];
        const QString where = file(QStringLiteral("round%1").arg(r));
        const TGeneratedDelivery made = TDeliveryGenerator(seed, true).Make(where);
        SCOPED_TRACE(roundTrace(seed, made));
        importAndAccount(made, 1);
        importAndAccount(made, 0);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

TEST_F(ImportAccountsForEveryFile, IndexesInTheGeologySubfoldersAreChecked)
{
    // The geology folder's own index and those of its photo and other-files folders: each is
    // checked where it lies, a file it names that is missing is a finding of that index.
    const QString medium = sampleMedium();
    auto put = [&](const QString &relative, const QString &text) {
        const QString path = medium + QStringLiteral("/BORING/") + relative;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(writeFile(path, text.toUtf8()));
    };
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    put(QStringLiteral("BORING.XML"), head + u8("<!DOCTYPE BORING SYSTEM \"BRG0200.DTD\">\r\n<BORING DTD_version=\"2.00\"><ボーリング情報>"
                                             "<ボーリング名>No.1</ボーリング名><電子柱状図><電子柱状図ファイル名>BRG0001.PDF</電子柱状図ファイル名>"
                                             "</電子柱状図></ボーリング情報></BORING>\r\n"));
    put(QStringLiteral("BRG0200.DTD"), QStringLiteral("<!ELEMENT BORING ANY>\n"));
    put(QStringLiteral("LOG/BRG0001.PDF"), QStringLiteral("%PDF-1.4\n"));
    put(QStringLiteral("PIC/COREPIC.XML"), head + u8("<!DOCTYPE COREPICTURE SYSTEM \"CPIC0110.DTD\">\r\n<COREPICTURE DTD_version=\"1.10\">"
                                                  "<デジタルコア写真情報><写真ファイル名>C0001001.JPG</写真ファイル名></デジタルコア写真情報>"
                                                  "<デジタルコア写真情報><写真ファイル名>C0001002.JPG</写真ファイル名></デジタルコア写真情報>"
                                                  "</COREPICTURE>\r\n"));
    put(QStringLiteral("PIC/CPIC0110.DTD"), QStringLiteral("<!ELEMENT COREPICTURE ANY>\n"));
    put(QStringLiteral("PIC/C0001001.JPG"), QStringLiteral("jpeg"));
    put(QStringLiteral("OTHRS/OTHRFLS.XML"), head + u8("<!DOCTYPE OTHERFILES SYSTEM \"OTHR0110.DTD\">\r\n<OTHERFILES DTD_version=\"1.10\">"
                                                    "<その他電子情報><電子データファイル名>OTHR0001.PDF</電子データファイル名></その他電子情報>"
                                                    "<その他電子情報><電子データファイル名>OTHR0002.PDF</電子データファイル名></その他電子情報>"
                                                    "</OTHERFILES>\r\n"));
    put(QStringLiteral("OTHRS/OTHR0110.DTD"), QStringLiteral("<!ELEMENT OTHERFILES ANY>\n"));
    put(QStringLiteral("OTHRS/OTHR0002.PDF"), QStringLiteral("%PDF-1.4\n"));
    // Data at the top of a search folder is no index: the boring exchange data (which BORING.XML
    // does not list here) and an XML beside the core photos' index.
    put(QStringLiteral("DATA/BED0001.XML"), head + u8("<!DOCTYPE BED SYSTEM \"BED0400.DTD\">\r\n<BED><標題情報/></BED>\r\n"));
    put(QStringLiteral("DATA/BED0400.DTD"), QStringLiteral("<!ELEMENT BED ANY>\n"));
    put(QStringLiteral("PIC/NOTE.XML"), QStringLiteral("<note>x"));
    for (int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode);
        TNewSiteImport result = importNew(0, medium + QStringLiteral("/INDEX_C.XML"), copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        TCustomXmlDocument list;
        list.LoadFromFile(QDir(result.Item->GetFolder()).filePath(QStringLiteral("KORVELCHKLIST.XML")));
        // "file" of each entry -> its findings as "message|value".
        QMap<QString, QStringList> findings;
        for (const TDomNode &manage : list.DocumentElement().ChildElements(QStringLiteral("manage"))) {
            QStringList &of = findings[manage.GetAttribute(QStringLiteral("file"))];
            for (const TDomNode &e : manage.ChildElements(QStringLiteral("e")))
                of << e.GetAttribute(QStringLiteral("msg")) + QLatin1Char('|') + e.GetAttribute(QStringLiteral("value"));
        }
        const QString missing = u8("ファイルが有りません。");
        const struct {
            const char *index;
            const char *missingFile;
        } cases[] = {{"BORING\\BORING.XML", nullptr},
                     {"BORING\\PIC\\COREPIC.XML", "C0001002.JPG"},
                     {"BORING\\OTHRS\\OTHRFLS.XML", "OTHR0001.PDF"}};
        for (const char *data : {"BORING\\DATA\\BED0001.XML", "BORING\\PIC\\NOTE.XML"})
            EXPECT_FALSE(findings.contains(QString::fromLatin1(data))) << findings.value(QString::fromLatin1(data)).join("\n").toStdString();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.index);
            const QString index = QString::fromLatin1(c.index);
            ASSERT_TRUE(findings.contains(index)) << QStringList(findings.keys()).join(" ").toStdString();
            const QStringList absent = findings.value(index).filter(missing);
            if (c.missingFile)
                EXPECT_EQ(absent, QStringList({missing + QLatin1Char('|') + QString::fromLatin1(c.missingFile)}));
            else
                EXPECT_TRUE(absent.isEmpty()) << absent.join("\n").toStdString();
        }
        result.Item.reset();
    }
}

// The check list's entries as "<value>|<msg>" (value: the entry as the person knows it).
QStringList checkListEntries(const QString &site)
{
    QStringList entries;
    const QString path = QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML"));
    if (!QFileInfo(path).isFile())
        return entries;
    TCustomXmlDocument doc;
    doc.LoadFromFile(path);
    for (const TDomNode &manage : doc.DocumentElement().ChildElements(QStringLiteral("manage")))
        for (const TDomNode &e : manage.ChildElements(QStringLiteral("e")))
            entries << e.GetAttribute(QStringLiteral("value")) + QLatin1Char('|') + e.GetAttribute(QStringLiteral("msg"));
    return entries;
}

TEST_F(ImportAccountsForEveryFile, WhatTheWalkLeavesOutIsNamedInTheCheckListWithOrWithoutADataCheck)
{
    // A name no stored path can hold and a link whose target is gone are left out by the walk:
    // the check list names each with the walk's reason, also when no data check runs.
    const QString medium = sampleMedium();
    ASSERT_TRUE(writeFile(medium + QStringLiteral("/PHOTO/PIC/a\\b.JPG"), "jpeg"));
    ASSERT_EQ(::symlink("MISSING.JPG", QFile::encodeName(medium + QStringLiteral("/PHOTO/PIC/GONE.JPG")).constData()), 0);
    const QString unsafe = medium + QStringLiteral("/PHOTO/PIC/a\\b.JPG|") + u8("取り込めない名前のため読み飛ばしました。");
    const QString gone = medium + QStringLiteral("/PHOTO/PIC/GONE.JPG|") + u8("リンク先が無いリンクは読み飛ばしました。");
    for (const bool check : {true, false}) {
        for (const int copyMode : {1, 0}) {
            SCOPED_TRACE(QStringLiteral("data check %1, copy mode %2").arg(check).arg(copyMode).toStdString());
            TNewSiteImport result = importAfresh(medium, copyMode, check);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QStringList entries = checkListEntries(result.Item->GetFolder());
            // Each once, and nothing else of the folder.
            QStringList ofFolder = entries.filter(QStringLiteral("/PHOTO/PIC/"));
            ofFolder.sort();
            EXPECT_EQ(ofFolder, QStringList({gone, unsafe})) << entries.join("\n").toStdString();
            result.Item.reset();
        }
    }
}

TEST_F(ImportAccountsForEveryFile, AFolderNoEntryReadsIsNamedFileByFileAndALinkBackIsNotFollowedAgain)
{
    // A folder of the medium no entry reads: each of its files is named once; a folder link in it
    // that leads back to the root is not walked again (nor does it stop the import, which never
    // walks through it), and a link to a file the import took in is that file, taken in.
    const QString medium = sampleMedium();
    ASSERT_TRUE(writeFile(medium + QStringLiteral("/NOTES/NOTE1.TXT"), "one"));
    ASSERT_TRUE(writeFile(medium + QStringLiteral("/NOTES/SUB/NOTE2.TXT"), "two"));
    ASSERT_EQ(::symlink("..", QFile::encodeName(medium + QStringLiteral("/NOTES/BACK")).constData()), 0);
    ASSERT_EQ(::symlink("../PHOTO/PIC/P0000001.JPG", QFile::encodeName(medium + QStringLiteral("/NOTES/PHOTO.JPG")).constData()), 0);
    TNewSiteImport result = importNew(0, medium + QStringLiteral("/INDEX_C.XML"), 0);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    QStringList entries = checkListEntries(result.Item->GetFolder()).filter(QStringLiteral("/NOTES/"));
    entries.sort();
    const QString reason = u8("取込み対象のフォルダに無いため取り込みませんでした。");
    EXPECT_EQ(entries, QStringList({medium + QStringLiteral("/NOTES/NOTE1.TXT|") + reason,
                                    medium + QStringLiteral("/NOTES/SUB/NOTE2.TXT|") + reason}));
    result.Item.reset();
}

TEST_F(ImportAccountsForEveryFile, TheFileSystemsOwnFoldersAtAMountRootAreNamedInTheCheckListAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a medium needs root";
    // The root of an ext4 file system, which makes lost+found there (and a desktop its trash).
    MountedExt4 disk(file(QStringLiteral("disk.img")), file(QStringLiteral("medium")));
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    const QString medium = disk.at;
    copyTree(delivery(QStringLiteral("construction-1medium")), medium);
    ASSERT_TRUE(writeFile(medium + QStringLiteral("/lost+found/#1234"), "lost"));
    ASSERT_TRUE(writeFile(medium + QStringLiteral("/.Trash-1000/files/OLD.JPG"), "old"));
    for (const int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode);
        TNewSiteImport result = importAfresh(medium, copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QStringList entries = checkListEntries(result.Item->GetFolder());
        const QString reason = u8("ファイルシステムが使うフォルダのため読み飛ばしました。");
        EXPECT_TRUE(entries.contains(medium + QStringLiteral("/lost+found|") + reason)) << entries.join("\n").toStdString();
        EXPECT_TRUE(entries.contains(medium + QStringLiteral("/.Trash-1000|") + reason)) << entries.join("\n").toStdString();
        result.Item.reset();
    }
}

// The check list's "manage" elements in order, each as "<file>: <value>|<msg>; ...".
QStringList checkListManaged(const QString &site)
{
    QStringList managed;
    const QString path = QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML"));
    if (!QFileInfo(path).isFile())
        return managed;
    TCustomXmlDocument doc;
    doc.LoadFromFile(path);
    for (const TDomNode &manage : doc.DocumentElement().ChildElements(QStringLiteral("manage"))) {
        QStringList findings;
        for (const TDomNode &e : manage.ChildElements(QStringLiteral("e")))
            findings << e.GetAttribute(QStringLiteral("value")) + QLatin1Char('|') + e.GetAttribute(QStringLiteral("msg"));
        managed << manage.GetAttribute(QStringLiteral("file")) + QStringLiteral(": ") + findings.join(QStringLiteral("; "));
    }
    return managed;
}

TEST_F(ImportAccountsForEveryFile, WhatAFolderImportLeavesOutIsNamedInTheCheckListOfANewSiteAndOfASiteItIsAddedToAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting an ext4 image needs root";
    // The folder is the root of an ext4 file system: its lost+found is the file system's own.
    MountedExt4 disk(file(QStringLiteral("disk.img")), file(QStringLiteral("disk")));
    if (!disk.mounted)
        GTEST_SKIP() << disk.reason.toStdString();
    copyTree(delivery(QStringLiteral("construction-1medium")), disk.at);
    ASSERT_TRUE(writeFile(disk.at + QStringLiteral("/lost+found/#1234"), "lost"));
    ASSERT_TRUE(writeFile(disk.at + QStringLiteral("/PHOTO/PIC/a\\b.JPG"), "jpeg"));
    ASSERT_EQ(::symlink("MISSING.JPG", QFile::encodeName(disk.at + QStringLiteral("/PHOTO/PIC/GONE.JPG")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(disk.at + QStringLiteral("/PHOTO/PIC/PIPE")).constData(), 0644), 0);
    QStringList expected{
        disk.at + QStringLiteral("/PHOTO/PIC/a\\b.JPG|") + u8("取り込めない名前のため読み飛ばしました。"),
        disk.at + QStringLiteral("/PHOTO/PIC/GONE.JPG|") + u8("リンク先が無いリンクは読み飛ばしました。"),
        disk.at + QStringLiteral("/PHOTO/PIC/PIPE|") + u8("ファイルでもフォルダでもないため読み飛ばしました。"),
        disk.at + QStringLiteral("/lost+found|") + u8("ファイルシステムが使うフォルダのため読み飛ばしました。"),
    };
    expected.sort();
    // The entries of the check list that name something of the folder, each once.
    auto ofFolder = [&](const QString &site) {
        QStringList entries = checkListEntries(site).filter(disk.at + QLatin1Char('/'));
        entries.sort();
        return entries;
    };
    const struct {
        quint8 kind;
        int copyMode;
    } kinds[] = {{4, 1}, {1, 0}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(QStringLiteral("kind %1").arg(k.kind).toStdString());
        {
            SCOPED_TRACE("a new site from the folder");
            prompts = std::make_shared<TScriptedPrompts>();
            TNewSiteImport result = importNew(k.kind, disk.at, k.copyMode);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            EXPECT_EQ(ofFolder(site), expected) << checkListEntries(site).join("\n").toStdString();
            EXPECT_TRUE(QFileInfo(site + QStringLiteral("/SITE.XML")).isFile());
            result.Item.reset();
        }
        {
            SCOPED_TRACE("the folder added to a site with a check list");
            prompts = std::make_shared<TScriptedPrompts>();
            TNewSiteImport result = importNew(0, delivery(QStringLiteral("construction-1medium")) + QStringLiteral("/INDEX_C.XML"), 1);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            const QStringList before = checkListManaged(site);
            ASSERT_FALSE(before.isEmpty());
            auto folder = wizard(k.kind);
            folder->SiteFolder = site;
            ASSERT_TRUE(folder->PrepareImport()) << prompts->errors.join("\n").toStdString();
            TImportScript script;
            script.IndexPath = disk.at;
            script.CopyMode = k.copyMode;
            script.MediaSizeText = QStringLiteral("0");
            ASSERT_TRUE(RunImportScript(*folder, script)) << prompts->errors.join("\n").toStdString();
            // The list's own entries stay, in their order, and the folder's follow them.
            const QStringList after = checkListManaged(site);
            EXPECT_EQ(after.mid(0, before.size()), before) << after.join("\n").toStdString();
            EXPECT_EQ(after.size(), before.size() + expected.size()) << after.join("\n").toStdString();
            EXPECT_EQ(ofFolder(site), expected) << checkListEntries(site).join("\n").toStdString();
            folder.reset();
            result.Item.reset();
        }
    }
}

TEST_F(ImportAccountsForEveryFile, AFolderAddedToASiteWhoseCheckListCannotBeReadStopsOnlyWhereItLeavesSomethingOut)
{
    // The site's list cannot take the folder's entries: the import stops naming the list before
    // it copies anything, and the list stays as it was. A folder with nothing left out needs no
    // entry and is added.
    prompts = std::make_shared<TScriptedPrompts>();
    TNewSiteImport result = importNew(0, delivery(QStringLiteral("construction-1medium")) + QStringLiteral("/INDEX_C.XML"), 1);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = result.Item->GetFolder();
    const QString list = QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML"));
    const QByteArray broken = "<?xml version=\"1.0\"?>\n<verification><manage file=\"\\A.XML\">";
    ASSERT_TRUE(writeFile(list, broken));
    const struct {
        const char *what;
        bool leavesOut;
    } cases[] = {{"nothing left out", false}, {"an unsafe name", true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString note = QStringLiteral("NOTE%1.TXT").arg(n);
        const QString folder = file(QStringLiteral("added%1").arg(n++));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/DOC/") + note, "note"));
        if (c.leavesOut) {
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/DOC/a\\b.TXT"), "unsafe"));
        }
        const QByteArray siteXml = readFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
        prompts = std::make_shared<TScriptedPrompts>();
        auto wizard4 = wizard(4);
        wizard4->SiteFolder = site;
        ASSERT_TRUE(wizard4->PrepareImport()) << prompts->errors.join("\n").toStdString();
        TImportScript script;
        script.IndexPath = folder;
        script.CopyMode = 1;
        script.MediaSizeText = QStringLiteral("0");
        const bool added = RunImportScript(*wizard4, script);
        EXPECT_EQ(added, !c.leavesOut) << prompts->errors.join("\n").toStdString();
        EXPECT_EQ(readFile(list), broken);
        if (c.leavesOut) {
            EXPECT_TRUE(prompts->errors.join("\n").contains(u8("チェックリストを読み込めません。[") + list + QLatin1Char(']')))
                << prompts->errors.join("\n").toStdString();
            EXPECT_EQ(readFile(QDir(site).filePath(QStringLiteral("SITE.XML"))), siteXml);
            QStringList copies;
            for (QDirIterator it(site, {note}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                copies << it.next();
            EXPECT_TRUE(copies.isEmpty()) << copies.join("\n").toStdString();
        }
    }
    result.Item.reset();
}

// --- the accounting pass on any medium ---------------------------------------------------------

TEST_F(ImportAccountsForEveryFile, TheAccountingReadsEachFolderOnceHoweverManyLinksReachItAndNoDeeperThanAWalk)
{
    // EXTRA, which no entry reads: each level holds two links to the level below, so that 2^12
    // ways lead to the one file of the bottom level; and a chain of folders deeper than a walk reads.
    const QString medium = sampleMedium();
    const QString extra = medium + QStringLiteral("/EXTRA");
    ASSERT_TRUE(writeFile(extra + QStringLiteral("/L0/leaf.txt"), "leaf"));
    for (int i = 1; i <= 12; ++i) {
        ASSERT_TRUE(QDir().mkpath(extra + QStringLiteral("/L%1").arg(i)));
        for (const char *link : {"a", "b"})
            ASSERT_EQ(::symlink(QFile::encodeName(QStringLiteral("../L%1").arg(i - 1)).constData(),
                                QFile::encodeName(extra + QStringLiteral("/L%1/%2").arg(i).arg(QLatin1String(link))).constData()),
                      0);
    }
    QString deep = extra + QStringLiteral("/D");
    QString unread; // the first folder below the deepest level a walk reads (EXTRA is level 1)
    for (int k = 1; k <= 40; ++k) {
        deep += QStringLiteral("/%1").arg(k);
        if (k == kMaxMediumWalkDepth - 1)
            unread = deep;
    }
    ASSERT_TRUE(writeFile(deep + QStringLiteral("/bottom.txt"), "bottom"));
    for (const int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode);
        TNewSiteImport result = importAfresh(medium, copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        QStringList entries = checkListEntries(result.Item->GetFolder()).filter(QStringLiteral("/EXTRA/"));
        entries.sort();
        const QStringList expected{
            unread + QLatin1Char('|') + u8("フォルダの階層が深すぎるため読み込みませんでした（32階層まで）。"),
            extra + QStringLiteral("/L0/leaf.txt|") + u8("取込み対象のフォルダに無いため取り込みませんでした。"),
        };
        EXPECT_EQ(entries, expected) << entries.mid(0, 20).join("\n").toStdString();
        result.Item.reset();
    }
}

TEST_F(ImportAccountsForEveryFile, AFolderLinkInsideTheMediumTakesItsFilesInUnderEitherName)
{
    // PHOTO/PIC is a link to PHOTO/PICREAL: the photos are taken in through PIC, and PICREAL, which
    // no entry reads, holds nothing left out.
    const QString medium = sampleMedium();
    ASSERT_TRUE(QDir().rename(medium + QStringLiteral("/PHOTO/PIC"), medium + QStringLiteral("/PHOTO/PICREAL")));
    ASSERT_EQ(::symlink("PICREAL", QFile::encodeName(medium + QStringLiteral("/PHOTO/PIC")).constData()), 0);
    const int photos = int(QDir(medium + QStringLiteral("/PHOTO/PICREAL")).entryList(QDir::Files).size());
    ASSERT_GT(photos, 0);
    for (const int copyMode : {1, 0}) {
        SCOPED_TRACE(copyMode);
        TNewSiteImport result = importAfresh(medium, copyMode);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();
        const QStringList lists = QDir(site).entryList({QStringLiteral("MEDIA*.XML")}, QDir::Files);
        ASSERT_EQ(lists.size(), 1);
        QStringList taken;
        for (const QString &path : listedFiles(QDir(site).filePath(lists.first())).value(1))
            if (path.startsWith(QStringLiteral("PHOTO\\PIC\\")))
                taken << path;
        EXPECT_EQ(taken.size(), photos) << taken.join("\n").toStdString();
        const QStringList entries = checkListEntries(site).filter(QStringLiteral("/PHOTO/"));
        EXPECT_TRUE(entries.isEmpty()) << entries.join("\n").toStdString();
        result.Item.reset();
    }
}

TEST_F(ImportAccountsForEveryFile, ANameTheCheckListCannotHoldIsShownSafelyAndEveryNameExactlyWithItsTrueReason)
{
    // Entries of EXTRA, which no entry reads. The check list stays well-formed XML and names each
    // as it is: blanks kept, control characters and bytes that are not UTF-8 as \xNN.
    const QString medium = sampleMedium();
    const QString extra = medium + QStringLiteral("/EXTRA");
    ASSERT_TRUE(QDir().mkpath(extra));
    const QByteArray rawExtra = QFile::encodeName(extra);
    auto put = [&](const QByteArray &name) {
        const QByteArray path = rawExtra + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    };
    put("BEL\aNAME.TXT");
    put("ESC\x1b.TXT");
    put("TRAIL.TXT ");
    put(" LEAD.TXT");
    put("\x83\x65\x83\x58\x83\x67.TXT"); // a Shift_JIS name
    put(".hidden");
    ASSERT_EQ(::symlink("MISSING.TXT", (rawExtra + "/GONE.LNK").constData()), 0);
    ASSERT_EQ(::symlink("LOOP.LNK", (rawExtra + "/LOOP.LNK").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(extra + QStringLiteral("/EMPTY")));
    const QString notTaken = u8("取込み対象のフォルダに無いため取り込みませんでした。");
    const QString shown = u8(" 名前の読めない文字は\\xNNの形で示しています。");
    const QStringList expected{
        extra + QStringLiteral("/ LEAD.TXT|") + notTaken,
        extra + QStringLiteral("/.hidden|") + notTaken,
        extra + QStringLiteral("/BEL\\x07NAME.TXT|") + notTaken + shown,
        extra + QStringLiteral("/ESC\\x1B.TXT|") + notTaken + shown,
        extra + QStringLiteral("/GONE.LNK|") + u8("リンク先が無いリンクのため取り込みませんでした。"),
        extra + QStringLiteral("/LOOP.LNK|") + u8("リンク先を読み込めないため取り込めませんでした。 ")
            + DescribeFileError(ELOOP, extra + QStringLiteral("/LOOP.LNK")),
        extra + QStringLiteral("/TRAIL.TXT |") + notTaken,
        extra + QStringLiteral("/\\x83e\\x83X\\x83g.TXT|") + notTaken + shown,
    };
    for (const bool check : {true, false}) {
        for (const int copyMode : {1, 0}) {
            SCOPED_TRACE(QStringLiteral("data check %1, copy mode %2").arg(check).arg(copyMode).toStdString());
            TNewSiteImport result = importAfresh(medium, copyMode, check);
            ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
            const QString site = result.Item->GetFolder();
            // Well-formed to a strict parser, not only to ours.
            const QByteArray list = readFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
            const QByteArray utf8List = FromCp932(list).replace(QStringLiteral("encoding=\"Shift_JIS\""), QStringLiteral("encoding=\"UTF-8\"")).toUtf8();
            ASSERT_FALSE(utf8List.isEmpty());
            xmlDocPtr strict = xmlReadMemory(utf8List.constData(), int(utf8List.size()), nullptr, nullptr,
                                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            const xmlError *why = xmlGetLastError();
            EXPECT_NE(strict, nullptr) << (why && why->message ? why->message : "");
            xmlFreeDoc(strict);
            QStringList entries = checkListEntries(site).filter(extra + QLatin1Char('/'));
            entries.sort();
            EXPECT_EQ(entries, expected) << entries.join("\n").toStdString();
            // The entry's own name keeps its blanks too.
            const QStringList managed = checkListManaged(site);
            EXPECT_EQ(managed.filter(QStringLiteral("EXTRA\\TRAIL.TXT :")).size(), 1) << managed.join("\n").toStdString();
            EXPECT_EQ(managed.filter(QStringLiteral("EXTRA\\ LEAD.TXT:")).size(), 1) << managed.join("\n").toStdString();
            result.Item.reset();
        }
    }
}

TEST_F(ImportAccountsForEveryFile, ARootOrFolderTheAccountingCannotReadIsNamedWithTheReason)
{
    const QString unreadable = u8("フォルダを読み込めないため取り込めませんでした。");
    TVirtualMediaDataSauce media;
    {
        SCOPED_TRACE("a root that is gone");
        TMediumLeftOut leftOut;
        const QString gone = file(QStringLiteral("gone"));
        leftOut.SetMedium(1, gone);
        RecordFilesNotTakenIn(media, 1, gone, false, leftOut);
        const std::vector<TMediumLeftOut::TEntry> entries = leftOut.Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().nativePath, gone);
        EXPECT_EQ(entries.front().reason, unreadable + QLatin1Char(' ') + DescribeFileError(ENOENT, gone));
    }
    {
        SCOPED_TRACE("a folder that may not be read");
        const QString root = file(QStringLiteral("locked-medium"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/OPEN/A.TXT"), "a"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/LOCKED/B.TXT"), "b"));
        // Root reads any folder: the accounting runs as an ordinary user, for whom the medium is
        // open but LOCKED is not.
        openToNobody(root, root);
        ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/LOCKED")).constData(), 0), 0);
        TMediumLeftOut leftOut;
        leftOut.SetMedium(1, root);
        {
            UnprivilegedScope user;
            ASSERT_TRUE(::geteuid() != 0 || user.active()) << "rights could not be dropped";
            RecordFilesNotTakenIn(media, 1, root, false, leftOut);
        }
        ::chmod(QFile::encodeName(root + QStringLiteral("/LOCKED")).constData(), 0755);
        QStringList named;
        for (const TMediumLeftOut::TEntry &entry : leftOut.Entries())
            named << entry.nativePath + QLatin1Char('|') + entry.reason;
        named.sort();
        EXPECT_EQ(named, QStringList({root + QStringLiteral("/LOCKED|") + unreadable + QLatin1Char(' ')
                                          + DescribeFileError(EACCES, root + QStringLiteral("/LOCKED")),
                                      root + QStringLiteral("/OPEN/A.TXT|") + u8("取込み対象のフォルダに無いため取り込みませんでした。")}));
    }
}

} // namespace

// Deliveries as their management files declare them (DeclaredDeliveryShapes.h over the generated
// ones): drawings in declared subfolders named in every shape, the completion drawings' layout told
// by the root, management files of a later version with their own DTD. Imported copied and
// registered, every file is accounted for and listed once in the media list, every file a
// management file lists is linked, and no finding calls a file that is there missing.
TEST_F(ImportAccountsForEveryFile, DeliveriesAsTheirFilesDeclareThemAreFoundAndLinked)
{
    const std::vector<unsigned> seeds = roundSeeds(20261216u);
    for (unsigned r = 0; r < seeds.size(); ++r) {
        const unsigned seed = seeds[r];
        const QString where = file(QStringLiteral("declared%1").arg(r));
        TGeneratedDelivery made = TDeliveryGenerator(seed).Make(where);
        TDeclaredShapes(seed).Apply(made);
        SCOPED_TRACE(roundTrace(seed, made));
        // The names of the delivered files, upper case.
        QSet<QString> delivered;
        for (const QString &medium : made.media)
            for (QDirIterator it(medium, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                delivered.insert(QFileInfo(it.next()).fileName().toUpper());
        const auto declaredChecks = [&](const QString &site) {
            // Each file once in the media list.
            const QStringList lists = QDir(site).entryList({QStringLiteral("MEDIA*.XML")}, QDir::Files);
            ASSERT_EQ(lists.size(), 1);
            TCustomXmlDocument media;
            media.LoadFromFile(QDir(site).filePath(lists.first()));
            QMap<QString, int> times;
            std::function<void(const TDomNode &, const QString &)> walk = [&](const TDomNode &node, const QString &prefix) {
                for (const TDomNode &a : node.ChildElements(QStringLiteral("a"))) {
                    const QString path = prefix + a.GetAttribute(QStringLiteral("name"));
                    ++times[path];
                    walk(a, path + QLatin1Char('\\'));
                }
            };
            for (const TDomNode &m : media.DocumentElement().ChildElements(QStringLiteral("media")))
                walk(m, m.GetAttribute(QStringLiteral("no")) + QLatin1Char(':'));
            QStringList twice;
            for (auto it = times.constBegin(); it != times.constEnd(); ++it)
                if (it.value() > 1)
                    twice << QStringLiteral("%1 (%2 times)").arg(it.key()).arg(it.value());
            EXPECT_TRUE(twice.isEmpty()) << "listed more than once:\n" << twice.join("\n").toStdString();
            // Every file a management file lists is linked.
            TCustomXmlDocument doc;
            doc.LoadFromFile(QDir(site).filePath(QStringLiteral("SITE.XML")));
            QStringList unlinked;
            for (const TDomNode &res : doc.DocumentNode().SelectNodes(QStringLiteral("//res[@localeid='0']")).Nodes())
                unlinked << res.GetAttribute(QStringLiteral("path")) + QLatin1Char('/') + res.GetAttribute(QStringLiteral("name"));
            EXPECT_TRUE(unlinked.isEmpty()) << "not linked:\n" << unlinked.join("\n").toStdString();
            // No finding calls a delivered file missing.
            QStringList wrong;
            for (const QString &finding : checkListFindings(site)) {
                if (!finding.contains(QString::fromUtf8("有りません")))
                    continue;
                const QString value = finding.section(QLatin1Char('|'), -1);
                const QString name = value.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1).trimmed().toUpper();
                if (delivered.contains(name))
                    wrong << finding;
            }
            EXPECT_TRUE(wrong.isEmpty()) << "findings about files that are there:\n" << wrong.join("\n").toStdString();
        };
        importAndAccount(made, 1, declaredChecks);
        importAndAccount(made, 0, declaredChecks);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}
