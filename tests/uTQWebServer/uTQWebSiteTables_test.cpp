#include "WebTestSupport.h"

#include "uTQWebSiteTables.h"

#include <QUrl>

#include <thread>

using namespace webtest;

namespace {

TWebParams line(const QString &name, const QString &value) { return {{name, value}}; }

QStringList names(const TWebParams &params)
{
    QStringList out;
    for (const auto &p : params)
        out.append(p.first);
    return out;
}

} // namespace

TEST(WebUserParams, OrderReplaceAndRemove)
{
    TQUserParams p;
    p.Store({{"u01", "a"}, {"u02", "b"}, {"u03", "c"}});
    p.Store(line("u01", "A"));          // a new value keeps its place
    p.Store(line("u02", QString()));    // an empty value removes the name
    EXPECT_EQ(p.Lines(), (TWebParams{{"u01", "A"}, {"u03", "c"}}));
    EXPECT_EQ(p.Bytes(), (3 + 1 + 3 + 1) * 2);
    p.Store(line("u09", QString()));    // removing an unknown name changes nothing
    EXPECT_EQ(p.Count(), 2);
}

TEST(WebUserParams, BoundedInNamesAndBytesEarliestGoFirst)
{
    struct Case {
        const char *what;
        int requests;
        int valueLength;
    };
    const Case cases[] = {
        {"many short names", 5000, 4},
        {"many long values", 2000, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TQUserParams p;
        QString last;
        for (int i = 0; i < c.requests; ++i) {
            // "u" and two characters outside the system code page: endless distinct names.
            last = QStringLiteral("u") + QChar(0xAC00 + i / 100) + QChar(0xAC00 + i % 100);
            p.Store(line(last, QString(c.valueLength, QLatin1Char('v'))));
            ASSERT_LE(p.Count(), TQUserParams::kMaxNames);
            ASSERT_LE(p.Bytes(), TQUserParams::kMaxBytes);
        }
        const TWebParams kept = p.Lines();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(kept.last().first, last);                           // the latest stays
        EXPECT_FALSE(names(kept).contains(QStringLiteral("u") + QChar(0xAC00) + QChar(0xAC00))); // the first went
        qsizetype bytes = 0;
        for (const auto &l : kept)
            bytes += (l.first.size() + l.second.size()) * 2;
        EXPECT_EQ(bytes, p.Bytes());
    }
    // A line larger than the whole bound is not kept, and takes its name's old value with it.
    TQUserParams p;
    p.Store({{"u01", "small"}, {"u02", "x"}});
    p.Store(line("u01", QString(TQUserParams::kMaxBytes, QLatin1Char('v'))));
    EXPECT_EQ(p.Lines(), (TWebParams{{"u02", "x"}}));
    // A line that fills the bound alone pushes out the others, however early it was first set.
    p.Store(line("u03", "y"));
    p.Store(line("u02", QString(TQUserParams::kMaxBytes / 2 - 3, QLatin1Char('w'))));
    EXPECT_EQ(names(p.Lines()), QStringList{"u02"});
    EXPECT_LE(p.Bytes(), TQUserParams::kMaxBytes);
}

TEST(WebUserParams, SessionStoresStayBoundedAndCookielessRequestsUnaffected)
{
    Installation inst;
    ASSERT_TRUE(inst.server->StartServer());
    Browser b{*inst.server};
    ASSERT_EQ(b.get("/index.xsl?selectsite=" + QByteArray::number(inst.siteIndex("00001"))).status, 200);
    const QString session = QString::fromLatin1(b.cookie.mid(b.cookie.indexOf('=') + 1));
    const std::shared_ptr<const TQUserParams> stored = inst.server->SiteTable()->UserParamsOf(session);
    ASSERT_TRUE(stored);

    // One thread floods the session with distinct names while cookie-less resource requests go on.
    std::atomic<bool> done{false};
    std::thread flood([&] {
        Browser mine = b;
        for (int i = 0; i < 3000; ++i) {
            const QString name = QStringLiteral("u") + QChar(0xAC00 + i / 100) + QChar(0xAC00 + i % 100);
            mine.get("/RESFILE/style.css?" + QUrl::toPercentEncoding(name) + "=" + QByteArray(1000, 'v'));
        }
        done = true;
    });
    int answered = 0;
    while (!done || answered == 0) {
        EXPECT_EQ(inst.server->HandleRequest(TWebRequest::Get("/RESFILE/style.css")).status, 200);
        ++answered;
        EXPECT_LE(stored->Count(), TQUserParams::kMaxNames);
        EXPECT_LE(stored->Bytes(), TQUserParams::kMaxBytes);
    }
    flood.join();
    EXPECT_EQ(stored->Count(), std::min<int>(TQUserParams::kMaxNames, TQUserParams::kMaxBytes / ((3 + 1000) * 2)));
    // Names that are not "u" plus two characters are still not kept; a stored one reaches pages.
    b.get("/RESFILE/style.css?u1=a&u123=b&U01=c&x01=d&u01=kept");
    const TWebParams kept = *inst.server->SiteTable()->GetUserParams(session);
    EXPECT_EQ(kept.last(), (QPair<QString, QString>{"u01", "kept"}));
    for (const char *refused : {"u1", "u123", "U01", "x01"})
        EXPECT_FALSE(names(kept).contains(QLatin1String(refused))) << refused;
    EXPECT_TRUE(QString::fromUtf8(b.get("/PARAMS.XSL").Content()).contains("u01=kept;"));
    // Unbinding drops the list.
    EXPECT_EQ(b.get("/00SELECT.XSL").status, 200);
    EXPECT_FALSE(inst.server->SiteTable()->UserParamsOf(session));
}
