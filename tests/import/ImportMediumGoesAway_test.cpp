// A medium that goes away, is swapped or changes while it is imported stops the import naming what
// went, at every stretch of the run: between the count and the walk, during the walk, after the
// walk and the copies, before the site is written. The earlier site and the site list stay as they
// were, no new site is left, and the wizard ends as a failure.
#include <QDir>
#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

#include <functional>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"

using namespace korvel::test;

namespace {

class ImportMediumGoesAway : public ImportRunTest<TActingView> {
protected:
    // Every file below the data folder with its bytes.
    QMap<QString, QByteArray> dataFiles() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &name : filesBelow(data()))
            files.insert(name, readFile(QDir(data()).filePath(name)));
        return files;
    }
};

// Where in the run the medium is spoiled: at the first report of the walk after the count (both
// reported through the prompts), at the first report of the photo entry's walk, or when a step
// of the wizard starts.
enum class TWhen { AfterCount, DuringPhotoWalk, AtStep };

struct TCase {
    const char *what;
    TWhen when;
    const char *step; // AtStep: the step's caption
    std::function<void(const QString &medium)> spoil;
    const char *message;   // the start of the failure shown
    const char *named;     // the path below the medium it names ("" for the medium's root)
};

QString u(const char *text) { return QString::fromUtf8(text); }

void moveAway(const QString &from, const QString &to)
{
    ASSERT_TRUE(QDir().rename(from, to)) << from.toStdString();
}

} // namespace

TEST_F(ImportMediumGoesAway, AMediumSpoiledAtAnyStretchOfTheRunStopsTheImportNamingWhatWent)
{
    const QString aside = file(QStringLiteral("aside"));
    const TCase cases[] = {
        {"the photo folder goes between the count and the walk", TWhen::AfterCount, "",
         [&](const QString &cd) { moveAway(cd + "/PHOTO", aside + "/PHOTO"); },
         "取り込みの途中でメディアの内容が変わったため取り込めません", ""},
        {"a folder the photo entry walks goes during its walk", TWhen::DuringPhotoWalk, "",
         [&](const QString &cd) { moveAway(cd + "/PHOTO/PIC", aside + "/PIC"); },
         "取り込みの途中でメディアの内容が変わったため取り込めません（読み込む前に数えた 7 件に対し、読み込めたのは 5 件です）。", ""},
        {"a walked photo goes after the walk", TWhen::AtStep, "XMLデータチェック",
         [&](const QString &cd) { moveAway(cd + "/PHOTO/PIC/P0000002.JPG", aside + "/P0000002.JPG"); },
         "取り込みの途中でメディアのファイルが無くなったため取り込めません。", "/PHOTO/PIC/P0000002.JPG"},
        {"every entry of the root goes before the site is written", TWhen::AtStep, "閲覧用データの作成",
         [&](const QString &cd) {
             for (const QString &name : QDir(cd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                 moveAway(cd + "/" + name, aside + "/" + name);
         },
         "取り込みの途中でメディアのファイルが無くなったため取り込めません。", "/INDEX_C.XML"},
        {"the index that chose the kind changes", TWhen::AtStep, "閲覧用データの作成",
         [&](const QString &cd) {
             QFile index(cd + "/INDEX_C.XML");
             ASSERT_TRUE(index.open(QIODevice::Append));
             index.write("<!-- -->\n");
         },
         "メディアのファイルが読み取りの途中で変わったため取り込めません。", "/INDEX_C.XML"},
        {"another medium takes its place", TWhen::AtStep, "閲覧用データの作成",
         [&](const QString &cd) {
             moveAway(cd, aside + "/cd");
             copyTree(aside + "/cd", cd);
         },
         "取り込みの途中でメディアが別のものに替わったため取り込めません。", ""},
    };

    // The earlier site the failed imports must leave as it was.
    const QString first = file(QStringLiteral("first"));
    copyTree(delivery(QStringLiteral("construction-1medium")), first);
    ASSERT_TRUE(importNew(0, first + "/INDEX_C.XML", 1).Ok) << prompts->errors.join("\n").toStdString();
    m_wizard.reset();
    const QMap<QString, QByteArray> before = dataFiles();
    ASSERT_EQ(sites().size(), 1);

    for (const TCase &c : cases) {
        for (const int copyMode : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (copyMode ? " (copy)" : " (register)"));
            removeTree(aside);
            QDir().mkpath(aside);
            const QString cd = file(QStringLiteral("cd"));
            removeTree(cd);
            copyTree(delivery(QStringLiteral("construction-1medium")), cd);
            bool spoiled = false;
            bool counted = false;
            const auto spoilOnce = [&] {
                if (!spoiled) {
                    spoiled = true;
                    c.spoil(cd);
                }
            };
            prompts->errors.clear();
            prompts->onProgress = [&](const QString &text) {
                if (text.contains(u("のメディアを読込中"))) {
                    counted = true;
                    return;
                }
                const bool walking = text.contains(u("のファイルコピー")) || text.contains(u("のメディア情報の取得"));
                if ((c.when == TWhen::AfterCount && counted)
                    || (c.when == TWhen::DuringPhotoWalk && walking && text.startsWith(u("デジタル写真管理ファイル"))))
                    spoilOnce();
            };
            view->actAt = c.when == TWhen::AtStep ? u(c.step) : QString();
            view->act = spoilOnce;
            TNewSiteImport result = importNew(0, cd + "/INDEX_C.XML", copyMode);
            prompts->onProgress = nullptr;
            view->act = nullptr;
            EXPECT_TRUE(spoiled);
            EXPECT_FALSE(result.Ok);
            const QString shown = prompts->errors.join("\n");
            EXPECT_TRUE(shown.startsWith(u(c.message))) << shown.toStdString();
            EXPECT_TRUE(shown.contains("[" + cd + QString::fromUtf8(c.named) + "]")) << shown.toStdString();
            result.Item.reset();
            m_wizard.reset();
            EXPECT_TRUE(dataFiles() == before) << filesBelow(data()).join(' ').toStdString();
            EXPECT_EQ(sites().size(), 1);
        }
    }
}

// A folder registered in a site is checked again before the site takes it: a file of the walk that
// is gone by then stops the import, naming it.
TEST_F(ImportMediumGoesAway, AFolderWhoseFileGoesBeforeTheRunStopsItsImportNamingTheFile)
{
    const QString first = file(QStringLiteral("first"));
    copyTree(delivery(QStringLiteral("construction-1medium")), first);
    TNewSiteImport earlier = importNew(0, first + "/INDEX_C.XML", 1);
    ASSERT_TRUE(earlier.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = earlier.Item->GetFolder();
    earlier.Item.reset();
    const QMap<QString, QByteArray> before = dataFiles();

    const QString folder = file(QStringLiteral("ref/REFDOCS"));
    copyTree(delivery(QStringLiteral("reference-folder/REFDOCS")), folder);
    const QStringList files = filesBelow(folder);
    ASSERT_FALSE(files.isEmpty());
    const QString gone = folder + "/" + files.last();
    m_wizard = wizard(4);
    m_wizard->SiteFolder = site;
    ASSERT_TRUE(m_wizard->PrepareImport());
    // The folder is walked when it is chosen; the file goes before the run starts.
    view->actAt = u("ファイルのコピー");
    view->act = [&] { ASSERT_TRUE(QFile::remove(gone)); };
    prompts->errors.clear();
    TImportScript script;
    script.IndexPath = folder;
    script.CopyMode = 0;
    EXPECT_FALSE(RunImportScript(*m_wizard, script));
    view->act = nullptr;
    const QString shown = prompts->errors.join("\n");
    EXPECT_TRUE(shown.startsWith(u("取り込みの途中でメディアのファイルが無くなったため取り込めません。"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("[" + gone + "]")) << shown.toStdString();
    m_wizard.reset();
    EXPECT_TRUE(dataFiles() == before) << filesBelow(data()).join(' ').toStdString();
}
