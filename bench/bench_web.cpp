// Web benchmarks in process: the site search over the generated site, the search page, an XSL page
// (alone and 8 at once on the same site) and the static-file answers, each through the server's own request handler (no socket).
// KORVEL_WEB_ROOT names a folder made by `webtool gen`; KORVEL_WEB_PAGE the page target
// (default /index.xsl?contentsid=101).
#include "WebSite.h"

#include <QCoreApplication>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

bench::WebInstallation *g_inst = nullptr;
QByteArray g_page = "/index.xsl?contentsid=101";

QByteArray searchTarget()
{
    return "/index.xsl?search=on&searchlogic=and&searchword=" +
           QUrl::toPercentEncoding(QString::fromUtf8(bench::WebSiteFacts::kSearchWord));
}

void SiteSearch(benchmark::State &state)
{
    const TQSiteDataPtr site = g_inst->Server().SiteTable()->GetSiteData(g_inst->SessionId());
    if (!site) {
        state.SkipWithError("no site");
        return;
    }
    const QString word = QString::fromUtf8(bench::WebSiteFacts::kSearchWord);
    int hits = 0;
    for (auto _ : state) {
        std::unique_ptr<TQXmlDocument> result = site->SearchSite(word, QString(), QStringLiteral("and"), QString());
        if (!result) {
            state.SkipWithError("search failed");
            return;
        }
        hits = result->DocumentElement().FirstChild().GetAttribute(QStringLiteral("count")).toInt();
        benchmark::DoNotOptimize(result);
    }
    state.counters["hits"] = hits;
}

void Request(benchmark::State &state, const QByteArray &target)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        const TWebResponse r = g_inst->Get(target);
        if (r.status != 200) {
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
            return;
        }
        bytes = r.file ? static_cast<std::size_t>(r.file->Size()) : static_cast<std::size_t>(r.body.size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void SearchPage(benchmark::State &state) { Request(state, searchTarget()); }
void XslPage(benchmark::State &state) { Request(state, g_page); }
// The same page asked by 8 browsers of the same site at once.
void XslPageConcurrent(benchmark::State &state) { Request(state, g_page); }
void StaticSmall(benchmark::State &state) { Request(state, "/RESFILE/style.css"); }
void StaticLarge(benchmark::State &state)
{
    Request(state, "/getfile/" + QByteArray::number(bench::WebSiteFacts::kStaticFileItem) + '/' +
                       bench::WebSiteFacts::kStaticFile);
}

} // namespace

BENCHMARK(SiteSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SearchPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XslPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(XslPageConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(8);
BENCHMARK(StaticSmall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StaticLarge)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *root = std::getenv("KORVEL_WEB_ROOT");
    if (!root || !*root) {
        std::fprintf(stderr, "bench_web: set KORVEL_WEB_ROOT to a folder made by `webtool gen`\n");
        return 2;
    }
    if (const char *page = std::getenv("KORVEL_WEB_PAGE"); page && *page)
        g_page = page;
    bench::WebInstallation inst(QString::fromLocal8Bit(root), false);
    QString error;
    if (!inst.Start(&error)) {
        std::fprintf(stderr, "bench_web: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    g_inst = &inst;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_inst = nullptr;
    return 0;
}
