// The web benchmarks' installation: site generator and a server with a session on that site.
#include "WebSite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

#include "ImageGen.h"
#include "uTQRunningInfo.h"

namespace bench {

// Writes the whole array, replacing any earlier file; returns false when opening, a short write,
// flush or close fails, and a partial file can remain.
bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        return false;
    f.close();
    // close() returns no status, so the error state after closing is what reports a failed final
    // write.
    return f.error() == QFileDevice::NoError;
}

namespace {

// Escapes the characters that would break a double-quoted attribute; apostrophes stay as they are
// because every attribute written here uses double quotes.
QString xmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// Copies the tree under source into to, recreating folders and keeping files that already exist at
// the target, so generating into the same root again leaves earlier copies unchanged.
bool copyTree(const QString &source, const QString &to)
{
    const QString from = QFileInfo(source).absoluteFilePath();
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Targets use the entry's path relative to the absolute source root, so subfolders keep
        // their layout.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::exists(target) && !QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

// Element and attribute lines of one generated item; `indent` puts each element on its own line.
// Each photo item holds `nested` "参考図" items with ids from nestedId on.
void appendItem(QString &out, int id, bool indent, int nested, int &nestedId)
{
    // Every field is chosen from the id, so an id always gives the same text: for id 23 the title
    // is titles[3] plus " No.23", the class classes[2], the kind kinds[2], the place
    // places[(23/7)%7=3] with 測点23, and the date 2004-12-24.
    static const char *const titles[] = {"掘削状況", "盛土状況", "舗装状況", "側溝設置", "護岸据付",
                                         "擁壁施工", "橋脚配筋", "法面整形", "排水管布設", "完成"};
    static const char *const kinds[] = {"道路土工", "舗装工", "排水構造物工", "擁壁工", "橋梁下部工",
                                        "法面工", "仮設工"};
    static const char *const places[] = {"北側", "南側", "東側", "西側", "中央", "起点側", "終点側"};
    static const char *const classes[] = {"施工状況写真", "品質管理写真", "出来形管理写真"};
    const QString nl = indent ? QStringLiteral("\n") : QString();
    const QString in2 = indent ? QStringLiteral("    ") : QString();
    const QString in3 = indent ? QStringLiteral("      ") : QString();
    const QString title = QString::fromUtf8(titles[id % 10]) + QStringLiteral(" No.%1").arg(id);
    // The item named by WebSiteFacts::kStaticFileItem points at the delivered file with localeid 1
    // and an empty path; all others point at P plus the id padded to seven digits (id 23 gives
    // P0000023.JPG) under PHOTO\PIC with localeid 2, the two locales siteDocument declares.
    const QString file = id == WebSiteFacts::kStaticFileItem ? QString::fromLatin1(WebSiteFacts::kStaticFile)
                                                             : QStringLiteral("P%1.JPG").arg(id, 7, 10, QLatin1Char('0'));
    const QString locale = id == WebSiteFacts::kStaticFileItem ? QStringLiteral("1") : QStringLiteral("2");
    const QString path = id == WebSiteFacts::kStaticFileItem ? QString() : QStringLiteral("PHOTO\\PIC");
    // Writes one sf element with its value escaped; names are constants and go in unescaped.
    auto sf = [&](const char *name, const QString &value) {
        out += in3 + QStringLiteral("<sf name=\"") + QString::fromUtf8(name) + QStringLiteral("\" value=\"") +
               xmlEscape(value) + QStringLiteral("\"/>") + nl;
    };
    // A single arg fills both %1 placeholders with the id.
    out += in2 + QStringLiteral("<item id=\"%1\" name=\"写真\" value=\"写真 %1\">").arg(id) + nl;
    sf("シリアル番号", QString::number(id));
    sf("写真タイトル", title);
    sf("写真区分", QString::fromUtf8(classes[id % 3]));
    sf("工種", QString::fromUtf8(kinds[id % 7]));
    sf("撮影箇所", QString::fromUtf8(places[(id / 7) % 7]) + QStringLiteral(" 測点%1").arg(id % 97));
    sf("撮影年月日", QStringLiteral("2004-%1-%2").arg(1 + id % 12, 2, 10, QLatin1Char('0')).arg(1 + id % 28, 2, 10, QLatin1Char('0')));
    sf("受注者説明文", QStringLiteral("施工箇所の状況を記録した写真です。管理番号 %1-%2").arg(id / 100).arg(id % 100));
    out += in3 + QStringLiteral("<res path=\"") + xmlEscape(path) + QStringLiteral("\" name=\"") + file +
           QStringLiteral("\" ext=\"") + QFileInfo(file).suffix() + QStringLiteral("\" localeid=\"") + locale +
           QStringLiteral("\"/>") + nl;
    const QString in4 = indent ? QStringLiteral("        ") : QString();
    // Drawing ids come from the shared counter and keep rising across items: with 250 items and 2
    // drawings each, item 1 gets 1250 and 1251 and item 2 gets 1252 and 1253.
    for (int n = 0; n < nested; ++n, ++nestedId) {
        out += in3 + QStringLiteral("<item id=\"%1\" name=\"参考図\" value=\"参考図 %2-%3\">").arg(nestedId).arg(id).arg(n + 1) + nl;
        out += in4 + QStringLiteral("<sf name=\"参考図タイトル\" value=\"") + title + QStringLiteral(" 参考図%1\"/>").arg(n + 1) + nl;
        out += in4 + QStringLiteral("<sf name=\"参考図説明\" value=\"写真の位置を示す図面です。測点%1 付近 %2\"/>").arg(id % 97).arg(n + 1) + nl;
        out += in4 + QStringLiteral("<sf name=\"参考図番号\" value=\"%1\"/>").arg(nestedId) + nl;
        out += in4 + QStringLiteral("<res path=\"PHOTO\\DRA\" name=\"D%1.JPG\" ext=\"JPG\" localeid=\"2\"/>").arg(nestedId, 7, 10, QLatin1Char('0')) + nl;
        out += in3 + QStringLiteral("</item>") + nl;
    }
    out += in2 + QStringLiteral("</item>") + nl;
}

// The whole site document; workContents (may be empty) goes last, as the server appends it.
QString siteDocument(int items, int perContents, bool indent, const QString &workContents, int nested = 0)
{
    // Drawing ids start at items+1000, above every photo id (1..items) and every outline id
    // (items+101..items+103), so no two items share an id.
    int nestedId = items + 1000;
    const QString nl = indent ? QStringLiteral("\n") : QString();
    const QString in1 = indent ? QStringLiteral("  ") : QString();
    QString out;
    // Estimates 720 characters per item and 420 per drawing, plus room for the head and tail.
    out.reserve(items * (720 + nested * 420) + 4096);
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QStringLiteral("<site itemid=\"%1\" localeid=\"2\">").arg(items) + nl;
    out += in1 + QStringLiteral("<contents id=\"-1\" name=\"場所\" value=\"場所\" count=\"\">") + nl;
    out += in1 + in1 + QStringLiteral("<locategrp parity=\"\" mediano=\"1\" value=\"{DATAFOLDER}00001\" datadir=\"\" "
                                      "comment=\"成果品 取込番号(1)\">") + nl;
    out += in1 + in1 + in1 + QStringLiteral("<locale id=\"1\" mediano=\"1\" value=\"\" comment=\"\"/>") + nl;
    out += in1 + in1 + in1 + QStringLiteral("<locale id=\"2\" mediano=\"1\" value=\"PHOTO\\PIC\" comment=\"\"/>") + nl;
    out += in1 + in1 + QStringLiteral("</locategrp>") + nl;
    out += in1 + QStringLiteral("</contents>") + nl;
    if (nested > 0) {
        // A site with drawings nested in its photos opens, as delivered sites do, with a small
        // contents of the work's outline: the front page shows it, not the photos.
        out += in1 + QStringLiteral("<contents id=\"100\" name=\"工事概要\" value=\"工事概要\" count=\"\">") + nl;
        for (int n = 1; n <= 3; ++n)
            out += in1 + in1 + QStringLiteral("<item id=\"%1\" name=\"概要\" value=\"工事概要 %2\"><sf name=\"説明\" value=\"河川改修工事の概要 %2\"/></item>")
                                   .arg(items + 100 + n)
                                   .arg(n) + nl;
        out += in1 + QStringLiteral("</contents>") + nl;
    }
    int id = 1;
    // Photos are split into contents of perContents each, with contents ids from 101: 250 items at
    // 100 per contents give 101, 102 and 103 holding 100, 100 and 50; with 0 items no photo
    // contents is written.
    for (int c = 0; id <= items; ++c) {
        // arg(101 + c) fills %1, then c+1 fills both %2 placeholders.
        out += in1 + QStringLiteral("<contents id=\"%1\" name=\"写真%2\" value=\"写真 %2\" count=\"\">").arg(101 + c).arg(c + 1) + nl;
        for (int n = 0; n < perContents && id <= items; ++n, ++id)
            appendItem(out, id, indent, nested, nestedId);
        out += in1 + QStringLiteral("</contents>") + nl;
    }
    // GenerateWebSite passes an empty string for the indented SITE.XML and kWorkContents for the
    // compact PAGE.XML.
    out += workContents;
    out += QStringLiteral("</site>\n");
    return out;
}

// The work's contents, written both at the end of PAGE.XML and into each WORKINFO.XML.
const char kWorkContents[] = "<contents id=\"7\" name=\"工事管理\" value=\"工事管理\">"
                             "<item id=\"701\" name=\"工事\" value=\"工事\">"
                             "<sf name=\"工事名称\" value=\"河川改修工事\"/>"
                             "</item></contents>";

// WORKINFO.XML of the n-th site: each site its own id and name.
QString workInfo(int n)
{
    // Site n's MGID ends in n padded to 12 digits, its name gets " n" appended except for site 1,
    // and its code is B- with n padded to 3 digits: site 12 gives ...000000000012, 河川改修工事 12 and
    // B-012.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>\n"
               "  <contents id=\"-2\" name=\"管理情報\" value=\"管理情報\">\n"
               "    <item id=\"-201\" name=\"管理情報\" value=\"管理情報\">\n"
               "      <sf name=\"MGID\" code=\"\" value=\"{0B0E0C00-0000-4000-8000-%1}\" group=\"{system}\" comment=\"\"/>\n"
               "      <sf name=\"名称\" code=\"\" value=\"河川改修工事%2\" group=\"{system}\" comment=\"\"/>\n"
               "      <sf name=\"コード\" code=\"\" value=\"B-%3\" group=\"{system}\" comment=\"\"/>\n"
               "    </item>\n"
               "    <item id=\"-202\" name=\"管理情報プロパティ\" value=\"管理情報プロパティ\">\n"
               "      <sf name=\"開始日\" code=\"\" value=\"2004-04-01\" group=\"{system}\" comment=\"\"/>\n"
               "    </item>\n"
               "  </contents>\n  ")
               .arg(n, 12, 10, QLatin1Char('0'))
               .arg(n == 1 ? QString() : QStringLiteral(" %1").arg(n))
               .arg(n, 3, 10, QLatin1Char('0')) +
           QString::fromUtf8(kWorkContents) + QStringLiteral("\n</site>\n");
}

} // namespace

// Builds the installation in steps, each stopping at the first failure with a message in *error
// when error is given: work and tmp folders, the config copy, PAGE.XML, the optional photo, then
// one data folder per site.
bool GenerateWebSite(const QString &root, const QString &configFolder, int items, QString *error, int itemsPerContents,
                     const WebSiteExtras &extras)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    for (const QString &folder : {root + QStringLiteral("/work"), root + QStringLiteral("/tmp")})
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("cannot create ") + folder);
    if (!copyTree(configFolder, root + QStringLiteral("/prog/CONFIG")))
        return fail(QStringLiteral("cannot copy ") + configFolder);
    const int perContents = itemsPerContents > 0 ? itemsPerContents : WebSiteFacts::kItemsPerContents;
    // Built once and written unchanged into every site.
    const QByteArray siteXml = siteDocument(items, perContents, true, QString(), extras.nestedPerItem).toUtf8();
    // Without blank text: the server's parse drops it as well.
    if (!WriteBytes(root + QStringLiteral("/PAGE.XML"),
                    siteDocument(items, perContents, false, QString::fromUtf8(kWorkContents), extras.nestedPerItem).toUtf8()))
        return fail(QStringLiteral("cannot write PAGE.XML"));
    const QString photo = root + QStringLiteral("/photo.jpg");
    // The photo is generated only when both sizes are positive; QFile::encodeName gives the path
    // in the local 8-bit encoding that fopen receives.
    if (extras.photoWidth > 0 && extras.photoHeight > 0 &&
        !generatePhotoJpeg(QFile::encodeName(photo).toStdString(), extras.photoWidth, extras.photoHeight))
        return fail(QStringLiteral("cannot write ") + photo);

    // The delivered file, the same in every site.
    QByteArray file(WebSiteFacts::kStaticFileBytes, Qt::Uninitialized);
    // A fixed seed gives the delivered file the same bytes on every run and in every site;
    // fillRange fills it 32 bits at a time.
    QRandomGenerator random(4099);
    random.fillRange(reinterpret_cast<quint32 *>(file.data()), file.size() / 4);
    // The first eight bytes become a PDF header of the same length, so the size stays
    // kStaticFileBytes.
    file.replace(0, 8, "%PDF-1.4");
    // At least one site is written even when extras.sites is 0 or less; sites go into data/00001,
    // data/00002 and so on.
    for (int n = 1; n <= std::max(1, extras.sites); ++n) {
        const QString site = root + QStringLiteral("/data/%1").arg(n, 5, 10, QLatin1Char('0'));
        if (!QDir().mkpath(site + QStringLiteral("/00001/PHOTO/PIC")))
            return fail(QStringLiteral("cannot create ") + site);
        if (!WriteBytes(site + QStringLiteral("/WORKINFO.XML"), workInfo(n).toUtf8()))
            return fail(QStringLiteral("cannot write WORKINFO.XML"));
        if (!WriteBytes(site + QStringLiteral("/SITE.XML"), siteXml))
            return fail(QStringLiteral("cannot write SITE.XML"));
        if (!WriteBytes(site + QStringLiteral("/00001/") + QString::fromLatin1(WebSiteFacts::kStaticFile), file))
            return fail(QStringLiteral("cannot write the delivered file"));
        // The photo is copied under the name appendItem gives item 2, P0000002.JPG.
        if (extras.photoWidth > 0 && extras.photoHeight > 0 &&
            !QFile::copy(photo, site + QStringLiteral("/00001/PHOTO/PIC/P0000002.JPG")))
            return fail(QStringLiteral("cannot copy the photo into ") + site);
    }
    return true;
}

// Points at the folders GenerateWebSite creates under root; the manager is made before the server
// because the server is handed it, and both share one running-info log.
WebInstallation::WebInstallation(const QString &root, bool openSocket) : m_root(root)
{
    TApplicationInfoOptions o;
    o.programFolder = root + QStringLiteral("/prog");
    o.tempFolder = root + QStringLiteral("/tmp");
    m_info = MakeApplicationInfo(4, o);
    m_log = std::make_shared<TApplicatioRunningInfo>();
    TManageManagerOptions mo;
    mo.runningInfo = m_log;
    m_manager = std::make_shared<TManageManager>(m_info, mo);
    TWebServerOptions options;
    options.openSocket = openSocket;
    m_server = std::make_unique<TTDModWebServer>(m_info, m_log, options);
    m_server->SetConfigFolder(root + QStringLiteral("/prog/CONFIG"));
    m_server->SetDataFolder(root + QStringLiteral("/data"));
    m_server->SetConvertFolder(root + QStringLiteral("/work"));
    m_server->SetManageManager(m_manager);
    m_server->SetTiffMode(1);
    m_server->SetPort(0);
    m_server->SetAddressMode(1);
}

// The server is stopped before the members are destroyed.
WebInstallation::~WebInstallation() { Stop(); }

// Registers the data folder, needs at least one site in it and starts the server before any
// request is sent.
bool WebInstallation::Start(QString *error)
{
    if (!m_manager->AddSearchFolder(m_root + QStringLiteral("/data"), QStringLiteral("default"))) {
        *error = QStringLiteral("no data folder in ") + m_root;
        return false;
    }
    m_manager->SetActive(true);
    if (m_manager->GetCount() < 1) {
        *error = QStringLiteral("the data folder holds no site");
        return false;
    }
    if (!m_server->StartServer()) {
        *error = m_server->LastError();
        return false;
    }
    // Each site chosen by a session of its own, as a browser chooses it: its front page.
    m_siteCookies.clear();
    // Clearing the cookie before each request makes the server open a new session, whose cookie is
    // kept per site; afterwards requests go out in the first site's session.
    for (int i = 0; i < m_manager->GetCount(); ++i) {
        m_cookie.clear();
        const TWebResponse r = Get("/index.xsl?selectsite=" + QByteArray::number(i));
        if (r.status != 200 || m_cookie.isEmpty()) {
            *error = QStringLiteral("choosing site %1 gave %2: %3").arg(i).arg(r.status).arg(QString::fromUtf8(r.Content().left(400)));
            return false;
        }
        m_siteCookies.append(m_cookie);
    }
    m_cookie = m_siteCookies.front();
    return true;
}

void WebInstallation::Stop(bool forExit)
{
    // Repeats the stop call, each time with 10000, until it returns false; nothing happens when
    // there is no server.
    if (m_server)
        while (forExit ? m_server->StopServerForExit(10000) : m_server->StopServer(10000)) {
        }
}

TWebResponse WebInstallation::Get(const QByteArray &target)
{
    // Each request carries the current cookie; a Set-Cookie header replaces it with its name=value
    // part, the text before the first ';' (the whole header when it has none), so later requests
    // stay in that session.
    const TWebResponse r = m_server->HandleRequest(TWebRequest::Get(target, m_cookie));
    const QByteArray set = r.Header("Set-Cookie");
    if (!set.isEmpty())
        m_cookie = set.left(set.indexOf(';'));
    return r;
}

QString WebInstallation::SessionId() const
{
    // The session id is the text after the cookie's first '=': "name=abc" gives "abc"; it is empty
    // when no cookie has been set.
    const qsizetype eq = m_cookie.indexOf('=');
    return eq < 0 ? QString() : QString::fromLatin1(m_cookie.mid(eq + 1));
}

} // namespace bench
