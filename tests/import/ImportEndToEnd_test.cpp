// End-to-end import runs on the delivery fixtures with the shipped configuration: new sites from
// one and two media, a folder added to an existing site, cancelling at every step, the golden
// converted SITE.XML and the headless driver.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "uTQImportSite.h"
#include "uTQManage.h"
#include "uTQMediumFolder.h"

#include <cstdio>
#include <sys/stat.h>

using namespace korvel::test;

namespace {

// Answers the confirmation with OK; may cancel, suspend or answer "終了" when a step starts.
class TScriptedView : public IImportWizardView {
public:
    TImportWizard *wizard = nullptr;
    QStringList started;
    QString cancelAt;       // caption of the step at whose start the person cancels
    bool declineConfirmation = false;
    bool suspendOnce = false;
    int rounds = 0;

    void ProcessEvents() override
    {
        ++rounds;
        if (wizard->IsSuspended())
            wizard->ActionPageReStart();
    }
    void StepStarted(TActionSelectorItem &line) override
    {
        started << line.Caption();
        if (line.Caption() == cancelAt)
            wizard->ActionPageCancel();
        if (suspendOnce && started.size() == 1)
            wizard->ActionPageSuspend();
    }
    void StepFinished(TActionSelectorItem &) override {}
    void ShowConfirmation(bool) override
    {
        if (declineConfirmation)
            wizard->ActionImportNo();
        else
            wizard->ActionImportOk();
    }
    void ShowEndPage() override {}
};

// Whole imports answered by the scripted view.
class ImportEndToEnd : public ImportRunTest<TScriptedView> {};

void loadSite(TCustomXmlDocument &doc, const QString &folder)
{
    doc.LoadFromFile(QDir(folder).filePath(QStringLiteral("SITE.XML")));
}

// Element names, attributes and their order, one line per element.
QString dump(const TDomNode &node, int depth = 0)
{
    QString out = QString(depth * 2, QLatin1Char(' ')) + node.NodeName();
    for (const TDomNode &a : node.Attributes())
        out += QLatin1Char(' ') + a.NodeName() + "=\"" + a.NodeValue() + "\"";
    out += QLatin1Char('\n');
    for (const TDomNode &child : node.ChildElements())
        out += dump(child, depth + 1);
    return out;
}

} // namespace

// A new site appears in the scan only once its WORKINFO.XML is final: stopped at the last step
// before the creation lock goes, another program's scan does not list it, and the document
// already holds the site's id and the bound start date and orderer.
TEST_F(ImportEndToEnd, ANewSiteIsListedOnlyWithItsWorkInfoFinal)
{
    auto scanCount = [&] {
        IManageManagerPtr other = CreateManageManager(m_info);
        other->AddSearchFolder(data(), QStringLiteral("other"));
        other->SetActive(true);
        return other->GetCount();
    };
    int stops = 0, listedAtStop = -1;
    QString idAtStop, startAtStop, ordererAtStop;
    TManageManagerOptions options;
    options.beforeSiteShown = [&](const QString &folder) {
        ++stops;
        listedAtStop = scanCount();
        TCustomXmlDocument work;
        work.LoadFromFile(QDir(folder).filePath(QStringLiteral("WORKINFO.XML")));
        idAtStop = attr(work, "//sf[@name='MGID']", "value");
        startAtStop = attr(work, QString::fromUtf8("//item[@id='-202']/sf[@name='開始日']"), "value");
        ordererAtStop = attr(work, QString::fromUtf8("//item[@id='-202']/sf[@name='発注者']"), "value");
    };
    m_manager = CreateManageManager(m_info, options);
    TImportScript script;
    script.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    script.CopyMode = 1;
    TNewSiteImport result = importNew(0, script);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(listedAtStop, 0);
    EXPECT_EQ(idAtStop, result.Item->GetId());
    EXPECT_FALSE(startAtStop.isEmpty());
    EXPECT_FALSE(ordererAtStop.isEmpty());
    EXPECT_EQ(scanCount(), 1);
    // What the scan reads afterwards is what was final at the stop.
    const QList<IManageItemPtr> listed = sites();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0)->GetId(), idAtStop);
    ASSERT_TRUE(listed.at(0)->FindPropertyValue(QString::fromUtf8("開始日")));
    EXPECT_EQ(listed.at(0)->FindPropertyValue(QString::fromUtf8("開始日"))->GetValue(), startAtStop);
    EXPECT_EQ(listed.at(0)->FindPropertyValue(QString::fromUtf8("発注者"))->GetValue(), ordererAtStop);
}

TEST_F(ImportEndToEnd, OneMediumCopiedIntoANewSite)
{
    TImportScript script;
    script.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    script.CopyMode = 1;
    TNewSiteImport result = importNew(0, script);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    const QString site = result.Item->GetFolder();
    EXPECT_EQ(view->started, QStringList({QString::fromUtf8("メディア情報の取得"), QString::fromUtf8("XMLデータチェック"),
                                          QString::fromUtf8("データ取り込みの確認"), QString::fromUtf8("XMLの解析"),
                                          QString::fromUtf8("閲覧用データの作成"), QString::fromUtf8("終了")}));

    for (const char *name : {"SITE.XML", "WORKINFO.XML", "MEDIA2005-03-04-050607.XML", "DRAWFINF.XML"})
        EXPECT_TRUE(QFileInfo(QDir(site).filePath(QString::fromLatin1(name))).isFile()) << name;
    const QString medium = delivery(QStringLiteral("construction-1medium"));
    const QStringList delivered = filesBelow(medium);
    // The copies, beside the verification files the XML data check writes next to each index.
    QStringList copied, verification;
    for (const QString &file : filesBelow(QDir(site).filePath(QStringLiteral("00000"))))
        (QFileInfo(file).fileName().startsWith(QStringLiteral("KORVELCHK_")) ? verification : copied).append(file);
    ASSERT_EQ(copied, delivered);
    EXPECT_EQ(verification, QStringList({"DRAWINGF/KORVELCHK_DRAWINGF.XML", "KORVELCHK_INDEX_C.XML",
                                          "PHOTO/KORVELCHK_PHOTO.XML"}));
    EXPECT_TRUE(QFileInfo::exists(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML"))));
    for (const QString &file : delivered)
        EXPECT_EQ(readFile(QDir(site).filePath("00000/" + file)), readFile(QDir(medium).filePath(file))) << file.toStdString();

    TCustomXmlDocument doc;
    loadSite(doc, site);
    EXPECT_EQ(count(doc, "//contents[@id='104']/item"), 6);
    EXPECT_EQ(count(doc, "//contents[@id='202']/item"), 2);
    EXPECT_EQ(count(doc, "//contents[@id='301']/item"), 2);
    EXPECT_EQ(count(doc, QString::fromUtf8("//contents[@id='301']/item[1]/item[@name='参考図']")), 1);
    // Every file is linked to a location of the site.
    EXPECT_EQ(count(doc, "//res"), 5);
    const ICustomNodeListPtr res = SelectNodes(doc, "//res");
    while (res->Next()) {
        EXPECT_EQ(count(doc, "//contents[@id='-1']/locategrp/locale[@id='" + res->GetAttribute("localeid") + "']"), 1)
            << res->GetAttribute("name").toStdString();
    }
    EXPECT_EQ(attr(doc, "//locategrp", "value"), QStringLiteral("{DATAFOLDER}00000"));
    // The photo hierarchy of three levels.
    const QString photo = QString::fromUtf8("//contents[@id='301']/lf[@code='-1']/lf[@code='0' and @value='施工状況写真']");
    EXPECT_EQ(attr(doc, photo, "count"), QStringLiteral("2"));
    EXPECT_EQ(attr(doc, photo + QString::fromUtf8("/lf[@value='道路土工']"), "count"), QStringLiteral("2"));
    EXPECT_EQ(attr(doc, photo + QString::fromUtf8("/lf[@value='道路土工']/lf[@value='掘削工']"), "count"), QStringLiteral("1"));
    EXPECT_EQ(attr(doc, photo + QString::fromUtf8("/lf[@value='道路土工']/lf[@value='路体盛土工']"), "count"), QStringLiteral("1"));
    // Drawings take life cycle and drawing kind from their file names.
    const QString drawing = QString::fromUtf8("//contents[@id='202']/item[res/@name='%1']/sf[@name='%2']");
    EXPECT_EQ(attr(doc, drawing.arg("C0PL001Z.P21", QString::fromUtf8("ライフサイクル")), "value"), QString::fromUtf8("施工"));
    EXPECT_EQ(attr(doc, drawing.arg("C0PL001Z.P21", QString::fromUtf8("図面種類")), "value"), QString::fromUtf8("平面図"));
    EXPECT_EQ(attr(doc, drawing.arg("C0PF001Z.P21", QString::fromUtf8("図面種類")), "value"), QString::fromUtf8("縦断図"));
    EXPECT_EQ(attr(doc, drawing.arg("C0PF001Z.P21", QString::fromUtf8("図面番号")), "value"), QStringLiteral("001"));

    // Golden converted SITE.XML (KORVEL_UPDATE_GOLDEN=1 rewrites it).
    const QString golden = fixturePath(QStringLiteral("import2/golden/construction-SITE.txt"));
    const QString actual = dump(doc.DocumentElement());
    if (qEnvironmentVariableIsSet("KORVEL_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writeFile(golden, actual.toUtf8()));
    }
    EXPECT_EQ(QString::fromUtf8(readFile(golden)).toStdString(), actual.toStdString());

    TCustomXmlDocument work;
    work.LoadFromFile(QDir(site).filePath(QStringLiteral("WORKINFO.XML")));
    const QString name = QString::fromUtf8("一般国道９９号　北辰地区改良工事");
    EXPECT_EQ(attr(work, QString::fromUtf8("//item[@id='-201']/sf[@name='名称']"), "value"), name);
    EXPECT_EQ(m_wizard->WorkInfo().WorkName, name);

    result.Item.reset();
    const QList<IManageItemPtr> list = sites();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->GetName(), name);
    ASSERT_TRUE(list[0]->FindPropertyValue(QString::fromUtf8("開始年")));
    EXPECT_EQ(list[0]->FindPropertyValue(QString::fromUtf8("開始年"))->GetValue(), QStringLiteral("2004"));
}

namespace {

// Removes a file of the medium once the walk has made the site folder of its folder, so that the
// file was listed (with the one before it) and its copy fails, as for a file a disc loses.
class TRemovingPrompts : public TScriptedPrompts {
public:
    QString dataFolder;    // where the new site is made
    QStringList oldSites;  // the sites already there
    QString madeFolder;    // the folder below the new site whose making removes the file
    QString removed;
    void Progress(int percent, const QString &text) override
    {
        TScriptedPrompts::Progress(percent, text);
        if (!QFileInfo::exists(removed))
            return;
        for (const QString &site : QDir(dataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (!oldSites.contains(site) && QFileInfo(dataFolder + "/" + site + "/" + madeFolder).isDir())
                QFile::remove(removed);
    }
};

} // namespace

TEST_F(ImportEndToEnd, AFailedCopyEndsTheSameWhetherCopiedAtOnceOrBehind)
{
    // A photo is copied by the workers behind the walk; a drawing, whose importer lends the CAD
    // checker its copies, is copied at once. Either way the import fails, naming the file, and
    // leaves no site.
    struct TCase {
        const char *folder;
        const char *lost;
    } cases[] = {{"PHOTO/PIC", "P0000002.JPG"}, {"DRAWINGF", "C0PL001Z.P21"}};
    int run = 0;
    QStringList messages;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.lost);
        const QString cd = file(QStringLiteral("cd%1").arg(++run));
        copyTree(delivery(QStringLiteral("construction-1medium")), cd);
        const QString folder = QString::fromLatin1(c.folder);
        const QString lost = cd + "/" + folder + "/" + c.lost;
        auto removing = std::make_shared<TRemovingPrompts>();
        removing->dataFolder = data();
        removing->oldSites = QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        removing->madeFolder = "00000/" + folder;
        removing->removed = lost;
        prompts = removing;

        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = 1;
        TNewSiteImport result = importNew(0, script);
        EXPECT_FALSE(result.Ok);
        EXPECT_FALSE(QFileInfo::exists(lost));
        ASSERT_EQ(prompts->errors.size(), 1);
        const QString message = prompts->errors[0];
        EXPECT_TRUE(message.startsWith(QString::fromUtf8("ファイルのコピーに失敗しました。"))) << message.toStdString();
        EXPECT_TRUE(message.contains(lost)) << message.toStdString();
        messages << QString(message).replace(cd, "{CD}");
        // The run stopped there: the steps after the walk did not run.
        EXPECT_EQ(view->started.first(), QString::fromUtf8("メディア情報の取得"));
        EXPECT_FALSE(view->started.contains(QString::fromUtf8("XMLの解析")));
        view->started.clear();

        const QString site = result.Item->GetFolder();
        result.Item.reset();
        EXPECT_FALSE(QFileInfo::exists(site));
        EXPECT_TRUE(sites().isEmpty());
    }
    // The same message whether the copy was made at once or behind the walk.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(QString(messages[0]).replace("PHOTO/PIC/P0000002.JPG", "{FILE}"),
              QString(messages[1]).replace("DRAWINGF/C0PL001Z.P21", "{FILE}"));
}

TEST_F(ImportEndToEnd, FilesRenamedInAnotherLetterCaseAreStillLinked)
{
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    ASSERT_TRUE(QFile::rename(cd + "/PHOTO/PIC/P0000002.JPG", cd + "/PHOTO/PIC/p0000002.jpg"));
    ASSERT_TRUE(QFile::rename(cd + "/DRAWINGF/C0PF001Z.P21", cd + "/DRAWINGF/c0pf001z.p21"));
    for (int copyMode : {0, 1}) {
        SCOPED_TRACE(copyMode);
        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = copyMode;
        TNewSiteImport result = importNew(0, script);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        TCustomXmlDocument doc;
        loadSite(doc, result.Item->GetFolder());
        EXPECT_EQ(count(doc, "//res"), 5);
        EXPECT_EQ(count(doc, "//res[@localeid='0']"), 0);
        const ICustomNodeListPtr res = SelectNodes(doc, "//res");
        while (res->Next())
            EXPECT_EQ(count(doc, "//contents[@id='-1']/locategrp/locale[@id='" + res->GetAttribute("localeid") + "']"), 1)
                << res->GetAttribute("name").toStdString();
    }
}

TEST_F(ImportEndToEnd, ALargeIndexConvertedInPartsMakesTheSiteOneRunMakes)
{
    // 2,101 photos: the shipped photo conversion runs in parts; a copy of the configuration whose
    // stylesheet declares no parts converts them in one run. Both sites are the same.
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE photodata SYSTEM \"PHOTO05.DTD\">\n"
                     "<photodata DTD_version=\"05\">\n <基礎情報>\n  <写真フォルダ名>PHOTO/PIC</写真フォルダ名>\n"
                     "  <参考図フォルダ名>PHOTO/DRA</参考図フォルダ名>\n  <適用要領基準>土木200406-01</適用要領基準>\n </基礎情報>\n";
    for (int n = 1; n <= 2101; ++n) {
        const QByteArray photo = QStringLiteral("P%1.JPG").arg(n, 7, 10, QLatin1Char('0')).toUtf8();
        if (n % 101 != 0) { // a few listed photos are missing
            ASSERT_TRUE(writeFile(cd + "/PHOTO/PIC/" + QString::fromUtf8(n % 7 == 0 ? photo.toLower() : photo), "x"));
        }
        xml += " <写真情報>\n  <写真ファイル情報>\n   <シリアル番号>" + QByteArray::number(n) + "</シリアル番号>\n"
               "   <写真ファイル名>" + photo + "</写真ファイル名>\n   <メディア番号>1</メディア番号>\n  </写真ファイル情報>\n"
               "  <撮影工種区分>\n   <写真-大分類>工事</写真-大分類>\n   <写真区分>施工状況写真</写真区分>\n"
               "   <工種>工種" + QByteArray::number(n % 4) + "</工種>\n   <種別>種別" + QByteArray::number(n % 9) + "</種別>\n"
               "   <写真タイトル>写真 " + QByteArray::number(n) + " &amp; 盛土</写真タイトル>\n";
        for (int k = 0; k < n % 3; ++k)
            xml += "   <工種区分予備>予備" + QByteArray::number(k) + "</工種区分予備>\n";
        xml += "  </撮影工種区分>\n";
        if (n % 5 == 0) {
            const QByteArray drawing = QStringLiteral("D%1.JPG").arg(n, 7, 10, QLatin1Char('0')).toUtf8();
            ASSERT_TRUE(writeFile(cd + "/PHOTO/DRA/" + QString::fromUtf8(drawing), "x"));
            xml += "  <付加情報>\n   <参考図ファイル名>" + drawing + "</参考図ファイル名>\n   <参考図タイトル>参考図</参考図タイトル>\n  </付加情報>\n";
        }
        xml += "  <撮影情報>\n   <撮影年月日>2004-08-10</撮影年月日>\n  </撮影情報>\n  <代表写真>1</代表写真>\n"
               "  <提出頻度写真>1</提出頻度写真>\n </写真情報>\n";
    }
    ASSERT_TRUE(writeFile(cd + "/PHOTO/PHOTO.XML", xml + "</photodata>\n"));

    const QString oneRun = file(QStringLiteral("config-one-run"));
    copyTree(configPath(), oneRun);
    QFile style(oneRun + "/CVPHOTO.XSL");
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    QByteArray text = style.readAll();
    style.close();
    ASSERT_TRUE(text.contains("<xsl:param name=\"parts\" select=\"1\"/>"));
    ASSERT_TRUE(writeFile(style.fileName(), text.replace("<xsl:param name=\"parts\"", "<xsl:variable name=\"parts\"")));

    QByteArray sites[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "in parts" : "in one run");
        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = 1;
        m_wizard = wizard(0);
        if (k == 1)
            m_wizard->ConfigFolder = oneRun;
        TNewSiteImport result = ImportNewSite(*m_manager, data(), *m_wizard, script);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        QFile site(QDir(result.Item->GetFolder()).filePath(QStringLiteral("SITE.XML")));
        ASSERT_TRUE(site.open(QIODevice::ReadOnly));
        sites[k] = site.readAll();
        TCustomXmlDocument doc;
        loadSite(doc, result.Item->GetFolder());
        EXPECT_EQ(count(doc, "//contents[@id='301']/item[@name='写真']"), 2101);
        EXPECT_EQ(count(doc, "//contents[@id='301']/item/item[@name='参考図']"), 420);
        EXPECT_EQ(count(doc, "//contents[@id='301']//res[@localeid='0']"), 20);
    }
    EXPECT_TRUE(sites[0] == sites[1]);
}

TEST_F(ImportEndToEnd, AwkwardFolderNamesKeepTheDtds)
{
    // The delivery and the data folder below each folder name give the site a plain folder gives;
    // a lost DTD would drop its default attributes and entities.
    auto importBelow = [&](const QString &folder) {
        const QString cd = file(folder + "/cd");
        copyTree(delivery(QStringLiteral("construction-1medium")), cd);
        QDir().mkpath(file(folder + "/data"));
        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = 1;
        m_wizard = wizard(0);
        TNewSiteImport result = ImportNewSite(*m_manager, file(folder + "/data"), *m_wizard, script);
        EXPECT_TRUE(result.Ok) << folder.toStdString() << prompts->errors.join("\n").toStdString();
        if (!result.Ok)
            return QString();
        TCustomXmlDocument doc;
        loadSite(doc, result.Item->GetFolder());
        return dump(doc.DocumentElement());
    };
    const QString plain = importBelow(QStringLiteral("plain"));
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(plain, QString::fromUtf8(readFile(fixturePath(QStringLiteral("import2/golden/construction-SITE.txt")))));
    for (const char *name : {"with space", "日本語フォルダ", "a#b", "a%20b", "100%", "what?", "a[1]", "x #%?[ 写真"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(importBelow(QString::fromUtf8(name)), plain);
    }
}

TEST_F(ImportEndToEnd, TwoMediaRegisteredWhereTheyLie)
{
    const QString media1 = delivery(QStringLiteral("design-2media/MEDIA1"));
    const QString media2 = delivery(QStringLiteral("design-2media/MEDIA2"));
    prompts->mediumAnswers << media2;
    TImportScript script;
    script.IndexPath = media1 + QStringLiteral("/INDEX_D.XML");
    script.CopyMode = 0;
    TNewSiteImport result = importNew(0, script);
    ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
    EXPECT_EQ(prompts->mediumAsked, QList<int>({2}));
    EXPECT_TRUE(prompts->pathAsked.isEmpty());

    TCustomXmlDocument doc;
    loadSite(doc, result.Item->GetFolder());
    // The medium a file is linked to: the group of its location.
    auto mediumOf = [&](const char *file) {
        const QString id = attr(doc, QStringLiteral("//res[@name='%1']").arg(QString::fromLatin1(file)), "localeid");
        return SelectNode(doc, "//locategrp[locale/@id='" + id + "']").GetAttribute(QStringLiteral("value"));
    };
    EXPECT_EQ(mediumOf("REPORT01.PDF"), media1);
    EXPECT_EQ(mediumOf("001D0PLZ.P21"), media1);
    EXPECT_EQ(mediumOf("REPORT02.PDF"), media2);
    EXPECT_EQ(mediumOf("002D0CSZ.P21"), media2);
    EXPECT_EQ(count(doc, "//contents[@id='102']/item"), 7);
    EXPECT_EQ(count(doc, "//contents[@id='401']/item"), 2);
    EXPECT_EQ(count(doc, "//contents[@id='201']/item"), 2);
    // The 2017 drawing standard's names, drawing number first.
    const QString drawing = QString::fromUtf8("//contents[@id='201']/item[res/@name='%1']/sf[@name='%2']");
    EXPECT_EQ(attr(doc, drawing.arg("001D0PLZ.P21", QString::fromUtf8("ライフサイクル")), "value"), QString::fromUtf8("設計"));
    EXPECT_EQ(attr(doc, drawing.arg("001D0PLZ.P21", QString::fromUtf8("図面種類")), "value"), QString::fromUtf8("平面図"));
    EXPECT_EQ(attr(doc, drawing.arg("002D0CSZ.P21", QString::fromUtf8("図面種類")), "value"), QString::fromUtf8("横断図"));
    EXPECT_EQ(attr(doc, drawing.arg("002D0CSZ.P21", QString::fromUtf8("図面番号")), "value"), QStringLiteral("002"));
    EXPECT_EQ(mediumOf("REP01_01.DOCX"), media1);
    // Registered, not copied: only index and DTD files are in the site.
    for (const QString &file : filesBelow(result.Item->GetFolder())) {
        if (file.startsWith(QLatin1String("0000"))) {
            EXPECT_TRUE(file.endsWith(".XML") || file.endsWith(".DTD")) << file.toStdString();
        }
    }
}

TEST_F(ImportEndToEnd, CheckResultsAreFoundInTheMediumFoldersOfTheImport)
{
    // Copied or registered, one or two media: the site page finds the verification file of every
    // file of the check list where the data check wrote it, beside the checked copy (a file found
    // on the second medium only is checked in its copy in the first medium's folder).
    const QString moved = file(QStringLiteral("moved"));
    copyTree(delivery(QStringLiteral("design-2media")), moved);
    for (const char *name : {"DRAWING/DRAWING.XML", "DRAWING/DRAW04.DTD"})
        ASSERT_TRUE(QFile::remove(moved + "/MEDIA1/" + QString::fromLatin1(name)));
    struct TCase {
        QString index;
        QString medium2;
        int copyMode;
        int files;
        int onMedium2;
    } cases[] = {
        {delivery("construction-1medium/INDEX_C.XML"), {}, 1, 3, 0},
        {delivery("design-2media/MEDIA1/INDEX_D.XML"), delivery("design-2media/MEDIA2"), 0, 3, 0},
        {delivery("design-2media/MEDIA1/INDEX_D.XML"), delivery("design-2media/MEDIA2"), 1, 3, 0},
        {moved + "/MEDIA1/INDEX_D.XML", moved + "/MEDIA2", 0, 3, 0},
        {moved + "/MEDIA1/INDEX_D.XML", moved + "/MEDIA2", 1, 3, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.index.toStdString() + " copy " + std::to_string(c.copyMode));
        if (!c.medium2.isEmpty())
            prompts->mediumAnswers << c.medium2;
        TImportScript script;
        script.IndexPath = c.index;
        script.CopyMode = c.copyMode;
        TNewSiteImport result = importNew(0, script);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        const QString site = result.Item->GetFolder();

        TCustomXmlDocument list;
        list.LoadFromFile(QDir(site).filePath(QStringLiteral("KORVELCHKLIST.XML")));
        QStringList attributes;
        for (const TDomNode &manage : SelectNodesCore(list, list.DocumentNode(), "/*/manage").Nodes())
            attributes << manage.GetAttribute("file");
        ASSERT_EQ(attributes.size(), c.files);
        const QStringList found = CheckResultFiles(site, attributes);
        ASSERT_EQ(found.size(), attributes.size());
        QStringList media;
        for (qsizetype i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(attributes[i].toStdString());
            const QFileInfo info(found[i]);
            EXPECT_TRUE(info.isFile());
            EXPECT_EQ(info.fileName(), "KORVELCHK_" + attributes[i].section('\\', -1));
            EXPECT_TRUE(QFileInfo(info.dir().filePath(attributes[i].section('\\', -1))).isFile());
            media << QDir(site).relativeFilePath(found[i]).section('/', 0, 0);
        }
        QStringList unique = found;
        EXPECT_EQ(unique.removeDuplicates(), 0);
        // The first medium lands in 00000, the second in 00001.
        EXPECT_EQ(media.count("00000"), c.files - c.onMedium2);
        EXPECT_EQ(media.count("00001"), c.onMedium2);
    }
}

TEST(CheckResultFiles, EachFileIsFoundInTheMediumFolderHoldingIt)
{
    ScratchDir dir;
    const QString site = dir.file(QStringLiteral("00003"));
    ASSERT_TRUE(writeFile(site + "/SITE.XML", "<site><contents id=\"-1\">"
                                              "<locategrp mediano=\"1\" value=\"{DATAFOLDER}00001\"><locale id=\"2\" value=\"\"/></locategrp>"
                                              "<locategrp mediano=\"0\" value=\"/media/cd\"><locale id=\"1\" value=\"\"/></locategrp>"
                                              "<locategrp mediano=\"x\" value=\"\"/></contents></site>"));
    for (const char *name : {"00000/KORVELCHK_INDEX_D.XML", "00001/KORVELCHK_INDEX_D.XML", "00001/report/KORVELCHK_REPORT.XML",
                             "00000/KORVELCHK_OUT.XML"})
        ASSERT_TRUE(writeFile(site + "/" + QString::fromLatin1(name), "<x/>"));
    ASSERT_TRUE(writeFile(dir.file("KORVELCHK_OUTSIDE.XML"), "<x/>"));
    ASSERT_TRUE(QFile::link(dir.file("KORVELCHK_OUTSIDE.XML"), site + "/00001/KORVELCHK_OUTSIDE.XML"));
    const QStringList attributes = {"\\INDEX_D.XML", "REPORT\\REPORT.XML", "\\index_d.xml", "\\INDEX_D.XML",
                                    "\\MISSING.XML", "\\OUTSIDE.XML", "\\..\\00003\\SITE.XML", ""};
    EXPECT_EQ(CheckResultFiles(site, attributes),
              QStringList({site + "/00000/KORVELCHK_INDEX_D.XML",   // the first of two, in number order
                           site + "/00001/report/KORVELCHK_REPORT.XML", // only where it is, any case
                           site + "/00001/KORVELCHK_INDEX_D.XML",   // the second of the same name
                           site + "/00000/KORVELCHK_INDEX_D.XML",   // more of them than media: as missing
                           site + "/00000/KORVELCHK_MISSING.XML",   // missing: below the first medium
                           QString(), QString(), QString()}));
    // Without location groups the first medium folder is 00001.
    EXPECT_EQ(CheckResultFiles(dir.file("none"), {"\\A.XML"}), QStringList({dir.file("none") + "/00001/KORVELCHK_A.XML"}));
}

TEST_F(ImportEndToEnd, FilesListedByAFolderEntryWithoutRulesAreLookedFor)
{
    // A meeting folder (a folder entry without a rule file) whose index lists two meeting records
    // and their originals; one record is on no medium. Values that are no file names are not
    // looked for.
    const QString cd = file(QStringLiteral("cd"));
    copyTree(delivery(QStringLiteral("construction-1medium")), cd);
    ASSERT_TRUE(writeFile(cd + "/MEET/MEET.XML", toCp932(QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<meetdata DTD_version=\"02\">"
        "<打合せ簿情報><シリアル番号>1</シリアル番号><打合せ簿名称>第1回</打合せ簿名称>"
        "<打合せ簿ファイル名>MEET0001.PDF</打合せ簿ファイル名>"
        "<オリジナルファイル情報><オリジナルファイル名>MEET0001.DOC</オリジナルファイル名></オリジナルファイル情報></打合せ簿情報>"
        "<打合せ簿情報><シリアル番号>2</シリアル番号><打合せ簿名称>第2回 v1.5</打合せ簿名称>"
        "<打合せ簿ファイル名>MEET0002.PDF</打合せ簿ファイル名>"
        "<オリジナルファイル情報><オリジナルファイル名>MEET0002.DOC</オリジナルファイル名></オリジナルファイル情報></打合せ簿情報>"
        "<予備>1.5</予備></meetdata>\r\n"))));
    ASSERT_TRUE(writeFile(cd + "/MEET/MEET0001.PDF", "%PDF"));
    ASSERT_TRUE(writeFile(cd + "/MEET/ORG/MEET0001.DOC", "doc"));
    ASSERT_TRUE(writeFile(cd + "/MEET/ORG/meet0002.doc", "doc"));
    for (int copyMode : {0, 1}) {
        SCOPED_TRACE(copyMode);
        TImportScript script;
        script.IndexPath = cd + "/INDEX_C.XML";
        script.CopyMode = copyMode;
        TNewSiteImport result = importNew(0, script);
        ASSERT_TRUE(result.Ok) << prompts->errors.join("\n").toStdString();
        TCustomXmlDocument list;
        list.LoadFromFile(QDir(result.Item->GetFolder()).filePath(QStringLiteral("KORVELCHKLIST.XML")));
        const TDomNode meet = SelectNode(list, "/*/manage[@file='MEET\\MEET.XML']");
        ASSERT_FALSE(meet.IsNull()) << dump(list.DocumentElement()).toStdString();
        QStringList errors;
        for (const TDomNode &e : meet.ChildElements(QStringLiteral("e")))
            errors << e.GetAttribute("msg") + " " + e.GetAttribute("value");
        EXPECT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
        EXPECT_TRUE(errors.value(0).startsWith(QString::fromUtf8("ファイルが有りません。"))) << errors.join("\n").toStdString();
        EXPECT_TRUE(errors.value(0).contains("MEET0002.PDF")) << errors.join("\n").toStdString();
        // Its verification file lies beside the checked copy, where the site page finds it.
        const QStringList results = CheckResultFiles(result.Item->GetFolder(), {"MEET\\MEET.XML"});
        EXPECT_TRUE(QFileInfo(results.value(0)).isFile()) << results.value(0).toStdString();
    }
}

TEST_F(ImportEndToEnd, FolderAddedToAnExistingSite)
{
    TImportScript first;
    first.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    first.CopyMode = 1;
    TNewSiteImport result = importNew(0, first);
    ASSERT_TRUE(result.Ok);
    const QString site = result.Item->GetFolder();
    TCustomXmlDocument firstDoc;
    loadSite(firstDoc, site);
    const QString firstContents = dump(SelectNode(firstDoc, "//contents[@id='3']"));

    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(addReferenceFolder(site)) << prompts->errors.join("\n").toStdString();
    }
    TCustomXmlDocument doc;
    loadSite(doc, site);
    EXPECT_EQ(count(doc, "//contents[@id='6']/contents"), 2);
    EXPECT_EQ(attr(doc, "//contents[@id='6']/contents[1]", "id"), QStringLiteral("601"));
    EXPECT_EQ(attr(doc, "//contents[@id='6']/contents[2]", "id"), QStringLiteral("602"));
    EXPECT_EQ(attr(doc, "//contents[@id='601']", "value"), QStringLiteral("REFDOCS"));
    EXPECT_EQ(count(doc, "//contents[@id='601']/item"), 3);
    EXPECT_EQ(count(doc, "//contents[@id='601']//res[@name='MEMO0001.BAK']"), 0);
    EXPECT_EQ(count(doc, "//contents[@id='601']//res[@localeid='0']"), 0);
    // The first import's data is intact.
    EXPECT_EQ(count(doc, "//contents[@id='104']/item"), 6);
    EXPECT_EQ(dump(SelectNode(doc, "//contents[@id='3']")), firstContents);
    // The folder's copies lie in the site's next medium folder, the excluded file not among them.
    const QStringList copies = filesBelow(QDir(site).filePath(QStringLiteral("00001")));
    EXPECT_EQ(copies, QStringList({"MAP/SITEMAP.JPG", "MEMO/MEMO0001.TXT", "README.TXT"}));
}

// A name whose bytes are not UTF-8 (写真 in Shift_JIS, as an archive made on Windows unpacks
// here) stops the import, naming the folder and the bytes, in copy and in register mode, for a
// deliverable and for a folder; nothing is listed under a name that leads nowhere and no site stays.
TEST_F(ImportEndToEnd, ANameThatIsNotUtf8StopsTheImportNamingItsFolderAndBytes)
{
    const QByteArray photo("\x8e\xca\x90\x5e");
    struct Case {
        const char *what;
        quint8 kind;
        const char *source;  // copied below the scratch folder
        const char *start;   // the index file or the folder the import is given, below the copy
        const char *folder;  // where the entry is made, below the copy
        QByteArray raw;
        bool isDir;
    } const cases[] = {
        {"photo file", 0, "construction-1medium", "INDEX_C.XML", "PHOTO/PIC", photo + ".JPG", false},
        {"folder of the photos", 0, "construction-1medium", "INDEX_C.XML", "PHOTO", photo, true},
        {"file of a folder import", 1, "reference-folder", "REFDOCS", "REFDOCS/MEMO", photo + ".TXT", false},
        {"trail byte \\ in a folder import", 1, "reference-folder", "REFDOCS", "REFDOCS", QByteArray("\x95\x5c.TXT"), false},
        {"folder of a folder import", 1, "reference-folder", "REFDOCS", "REFDOCS/MAP", photo, true},
    };
    int round = 0;
    for (const Case &c : cases) {
        for (const int copyMode : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (copyMode ? " (copy)" : " (register)"));
            const QString medium = file(QStringLiteral("media/%1").arg(++round));
            copyTree(delivery(QString::fromLatin1(c.source)), medium);
            const QString folder = medium + "/" + QString::fromLatin1(c.folder);
            const QByteArray path = QFile::encodeName(folder) + '/' + c.raw;
            // A folder holds a file of its own.
            if (c.isDir) {
                ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
            }
            FILE *f = std::fopen((c.isDir ? path + "/P0000009.JPG" : path).constData(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("delivered", f);
            std::fclose(f);
            prompts->errors.clear();
            TImportScript script;
            script.IndexPath = medium + "/" + QString::fromLatin1(c.start);
            script.CopyMode = copyMode;
            TNewSiteImport result = importNew(c.kind, script);
            EXPECT_FALSE(result.Ok);
            const QString errors = prompts->errors.join("\n");
            EXPECT_TRUE(errors.contains(QString::fromUtf8("ファイル名がファイルシステムの文字コード(UTF-8)で読めないため取り込めません。")))
                << errors.toStdString();
            EXPECT_TRUE(errors.contains("[" + folder + "/" + TMediumFolder::ShownRawName(c.raw) + "]")) << errors.toStdString();
            EXPECT_FALSE(errors.contains(QChar::ReplacementCharacter)) << errors.toStdString();
            if (c.raw.startsWith(photo)) {
                EXPECT_TRUE(errors.contains(QString::fromUtf8("写真"))) << errors.toStdString();
            }
            if (result.Item) {
                const QString made = result.Item->GetFolder();
                result.Item.reset();
                EXPECT_FALSE(QFileInfo::exists(made));
            }
            EXPECT_TRUE(sites().isEmpty());
            EXPECT_TRUE(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
            // The delivered file is where it was, untouched.
            struct stat st {};
            EXPECT_EQ(::lstat(path.constData(), &st), 0);
        }
    }
}

TEST_F(ImportEndToEnd, CancellingAtEveryStepLeavesNoSite)
{
    const QStringList steps = {QString::fromUtf8("メディア情報の取得"), QString::fromUtf8("XMLデータチェック"),
                               QString::fromUtf8("データ取り込みの確認"), QString::fromUtf8("XMLの解析"),
                               QString::fromUtf8("閲覧用データの作成"), QString::fromUtf8("終了")};
    for (const QString &step : steps) {
        SCOPED_TRACE(step.toStdString());
        view->started.clear();
        view->cancelAt = step;
        TImportScript script;
        script.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
        script.CopyMode = 1;
        TNewSiteImport result = importNew(0, script);
        EXPECT_FALSE(result.Ok);
        // The step that was running finishes, then only the end step runs.
        const qsizetype at = steps.indexOf(step);
        QStringList expected = steps.mid(0, at + 1);
        if (at + 1 < steps.size())
            expected << steps.last();
        EXPECT_EQ(view->started, expected);
        const QString folder = result.Item->GetFolder();
        result.Item.reset();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(sites().isEmpty());
    }
    // "終了" on the confirmation page, and a medium prompt left without an answer.
    view->cancelAt.clear();
    view->declineConfirmation = true;
    TImportScript script;
    script.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    TNewSiteImport declined = importNew(0, script);
    EXPECT_FALSE(declined.Ok);
    declined.Item.reset();
    view->declineConfirmation = false;
    script.IndexPath = delivery(QStringLiteral("design-2media/MEDIA1/INDEX_D.XML"));
    TNewSiteImport unanswered = importNew(3, script);
    EXPECT_FALSE(unanswered.Ok);
    EXPECT_EQ(prompts->errors.last(), QString::fromUtf8(kMsgImportCancelled));
    unanswered.Item.reset();
    EXPECT_TRUE(sites().isEmpty());
    EXPECT_TRUE(QDir(data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ImportEndToEnd, SuspendedRunGoesOnAfterRestart)
{
    view->suspendOnce = true;
    TImportScript script;
    script.IndexPath = delivery(QStringLiteral("construction-1medium/INDEX_C.XML"));
    TNewSiteImport result = importNew(0, script);
    EXPECT_TRUE(result.Ok);
    EXPECT_GE(view->rounds, 1);
    EXPECT_EQ(view->started.size(), 6);
}

TEST_F(ImportEndToEnd, DriverImportsAndFailsWithoutLeavingASite)
{
    TDriverRun run = runDriver({"--index", delivery(QStringLiteral("design-2media/MEDIA1/INDEX_D.XML")), "--copy",
                                "--medium", "2=" + delivery(QStringLiteral("design-2media/MEDIA2"))});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(lines.last()).filePath(QStringLiteral("SITE.XML"))).isFile());
    EXPECT_TRUE(QFileInfo(QDir(lines.last()).filePath(QStringLiteral("00001/REPORT/REPORT02.PDF"))).isFile());

    run = runDriver({"--index", delivery(QStringLiteral("design-2media/MEDIA1/INDEX_D.XML")), "--register"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(kMsgImportCancelled)));
    EXPECT_EQ(sites().size(), 1);
    EXPECT_EQ(QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(ImportEndToEnd, AKilledImportLeavesNoSiteAndItsFolderCanBeRemoved)
{
    // The driver gathers the first medium, asks for the second on standard output and is killed
    // while it waits for the answer.
    QProcess driver;
    keepDriverTemporaryFiles(driver);
    driver.start(QStringLiteral(KORVEL_IMPORT_DRIVER),
                 driverArgs({"--index", delivery(QStringLiteral("design-2media/MEDIA1/INDEX_D.XML")), "--copy",
                             "--medium", "2=-"}));
    QByteArray out;
    while (!out.contains("medium 2?") && driver.waitForReadyRead(hungRunBoundMs()))
        out += driver.readAllStandardOutput();
    ASSERT_TRUE(out.contains("medium 2?")) << driver.readAllStandardError().toStdString();
    driver.kill();
    ASSERT_TRUE(driver.waitForFinished(hungRunBoundMs()));

    const QStringList folders = QDir(data()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString site = QDir(data()).filePath(folders[0]);
    ASSERT_TRUE(QFileInfo(site + "/SITE.XML").isFile());
    ASSERT_TRUE(QFileInfo(site + "/WORKINFO.XML").isFile());
    // The half-made site is not listed, and the scan says why.
    EXPECT_TRUE(sites().isEmpty());
    bool logged = false;
    for (const QString &line : RunningInfo()->GetInfoList())
        logged = logged || line.contains(site);
    EXPECT_TRUE(logged);
    EXPECT_EQ(SiteCreationState(site), TSiteCreation::Abandoned);
    EXPECT_EQ(AbandonedSiteFolders(data()), QStringList({site}));

    // A site this process is creating right now is neither listed nor taken for a leftover.
    IManageItemPtr creating = m_manager->CreateItem(data());
    QFile::copy(site + "/SITE.XML", creating->GetFolder() + "/SITE.XML");
    QFile::copy(site + "/WORKINFO.XML", creating->GetFolder() + "/WORKINFO.XML");
    EXPECT_EQ(SiteCreationState(creating->GetFolder()), TSiteCreation::Running);
    EXPECT_FALSE(RemoveAbandonedSiteFolder(data(), creating->GetFolder()));
    EXPECT_EQ(AbandonedSiteFolders(data()), QStringList({site}));
    EXPECT_TRUE(sites().isEmpty());

    // Only the leftover goes; nothing outside the data folder is taken.
    EXPECT_FALSE(RemoveAbandonedSiteFolder(data() + "/..", site));
    EXPECT_TRUE(RemoveAbandonedSiteFolder(data(), site));
    EXPECT_FALSE(QFileInfo::exists(site));
    m_manager->AddItem(creating);
    EXPECT_EQ(sites().size(), 1);
}
