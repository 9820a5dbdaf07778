// Reading, filtering, sorting and turning the server list into the views' map, for 100, 1 000
// and 10 000 servers, beside the bare DOM parse of the same bytes. Prints two ratios with their
// targets: 10 000 servers cost at most 12x of 1 000 (no quadratic step), and the whole path at
// most 3x the bare DOM parse.
#include "service/serverlistmap.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// Each entry holds a code, an English name and a Russian name; makeXml picks one of the eight with
// bounded(8), so the table's length and that bound must change together.
const char *const kCountries[][3] = {
    {"DE", "Germany", "Германия"},           {"FR", "France, Paris", "Франция, Париж"},
    {"NL", "Netherlands", "Нидерланды"},     {"US", "USA", "США"},
    {"GB", "UK", "Великобритания"},          {"SE", "Sweden", "Швеция"},
    {"JP", "Japan, Tokyo", "Япония, Токио"}, {"CA", "Canada", "Канада"}};

// A server list as the service writes it; every tenth server lacks "ovpn_tcp".
QByteArray makeXml(int servers)
{
    // Seeded with the server count, so each size always yields the same list, run after run.
    QRandomGenerator random(servers);
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<servers>\n";
    for (int i = 0; i < servers; ++i) {
        const auto &c = kCountries[random.bounded(8)];
        // Draws from 1 to servers inclusive, e.g. 1 to 100 for 100 servers, and may repeat, so
        // display names need not be unique.
        const QByteArray number = QByteArray::number(random.bounded(1, servers + 1));
        const QByteArray n = QByteArray::number(i % 250);
        xml += "  <server>\n    <id>" + QByteArray::number(i + 1) + "</id><country_code>" + c[0] +
               "</country_code><lat>52.5" + n + "</lat><lon>null</lon>\n    <name_en>" + c[1] +
               " " + number + "</name_en><name_ru>" + c[2] + " " + number +
               "</name_ru><lan_ip>10.1.0." + n + "</lan_ip>\n    <public_ips><ip>203.0.113." + n +
               "</ip><ip>198.51.100." + n +
               "</ip></public_ips>\n    <services>\n"
               "      <ovpn_udp><ip>198.18.0." +
               n +
               "</ip><vpn_subnet>10.8.0.0/24</vpn_subnet>"
               "<service_id>1</service_id><port>1194</port></ovpn_udp>\n";
        // Skips ovpn_tcp when i is 9, 19, 29 and so on, so 100 servers yield 90 with a TCP
        // service.
        if (i % 10 != 9)
            xml += "      <ovpn_tcp><ip>198.18.1." + n +
                   "</ip><vpn_subnet>10.9.0.0/24"
                   "</vpn_subnet><service_id>2</service_id><port>443</port></ovpn_tcp>\n";
        xml += "      <pptp><ip>198.18.2." + n +
               "</ip><port>1723</port></pptp>\n"
               "    </services>\n  </server>\n";
    }
    return xml + "</servers>\n";
}

// Builds each size's document once and returns a reference into the cache; std::map nodes do not
// move when other sizes are added, so earlier references stay valid.
const QByteArray &xmlFor(int servers)
{
    static std::map<int, QByteArray> cache;
    auto it = cache.find(servers);
    if (it == cache.end())
        it = cache.emplace(servers, makeXml(servers)).first;
    return it->second;
}

void BM_DomParse(benchmark::State &state)
{
    // Fetched before the timed loop, so generating the XML is never measured.
    const QByteArray &xml = xmlFor(int(state.range(0)));
    for (auto _ : state) {
        QDomDocument document;
        // Namespace processing is off, and a fresh document each iteration makes every pass parse
        // from scratch.
        benchmark::DoNotOptimize(document.setContent(xml, false));
    }
}

void BM_WholePath(benchmark::State &state)
{
    const QByteArray &xml = xmlFor(int(state.range(0)));
    // Ids run from 1 to servers, so 3, 77 and 12 exist at every size, while 999999 matches no
    // server.
    const QVariantList favourites{3, 77, 12, 999999};
    for (auto _ : state) {
        // Parse, sort and map-building all sit inside the loop; main compares this figure across
        // sizes and against BM_DomParse.
        std::unique_ptr<ServerList> list(parseServerList(xml));
        sortForDisplay(*list, false);
        const QVariantMap map = buildServerListMap(*list, favourites, false, false);
        benchmark::DoNotOptimize(map.size());
    }
}

void BM_Parse(benchmark::State &state)
{
    const QByteArray &xml = xmlFor(int(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<ServerList> list(parseServerList(xml));
        benchmark::DoNotOptimize(list->size());
    }
}

void BM_Map(benchmark::State &state)
{
    // Parsed and sorted once outside the loop, so only buildServerListMap is timed.
    std::unique_ptr<ServerList> list(parseServerList(xmlFor(int(state.range(0)))));
    sortForDisplay(*list, false);
    const QVariantList favourites{3, 77, 12, 999999};
    for (auto _ : state) {
        const QVariantMap map = buildServerListMap(*list, favourites, false, false);
        benchmark::DoNotOptimize(map.size());
    }
}

void BM_Sort(benchmark::State &state)
{
    const std::unique_ptr<ServerList> parsed(parseServerList(xmlFor(int(state.range(0)))));
    for (auto _ : state) {
        // Copied each iteration so every sort starts from parse order; the copy's cost is part of
        // the figure.
        ServerList list = *parsed;
        sortForDisplay(list, true);
        benchmark::DoNotOptimize(list.size());
    }
}

// Each benchmark runs at 100, 1 000 and 10 000 servers, for at least 0.5 s per repetition over
// five repetitions, and only aggregates such as the median are reported.
BENCHMARK(BM_DomParse)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WholePath)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Map)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Sort)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the CPU time per iteration of every median, by name, besides the console output. CPU
// time and medians keep the figures steady on a machine that is busy with other work.
class Recorder : public benchmark::ConsoleReporter
{
public:
    // Keyed by each run's full name; main picks the median row by name prefix and suffix.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // CPU time per iteration in the unit set on the benchmark, milliseconds here; a repeated
        // name overwrites the earlier entry.
        for (const Run &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        // Forwarded so the usual console table still prints.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    // The median of "<benchmark>/<servers>/...".
    const auto time = [&](const std::string &benchmark, int servers) {
        // The trailing "/" keeps "BM_WholePath/1000/" from also matching "BM_WholePath/10000/".
        const std::string prefix = benchmark + "/" + std::to_string(servers) + "/";
        for (const auto &entry : recorder.times) {
            const std::string &name = entry.first;
            // "_median" is seven characters; the first matching name in the map's sorted order is
            // returned.
            if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 7 &&
                name.compare(name.size() - 7, 7, "_median") == 0)
                return entry.second;
        }
        // 0 means the row was not reported, which the check below reads as missing.
        return 0.0;
    };
    const double whole1k = time("BM_WholePath", 1000);
    const double whole10k = time("BM_WholePath", 10000);
    const double dom10k = time("BM_DomParse", 10000);
    if (whole1k <= 0 || whole10k <= 0 || dom10k <= 0)
        return 0; // a filter left some runs out: no ratios
    const double dom1k = time("BM_DomParse", 1000);
    // E.g. 10 ms at 1 000 and 100 ms at 10 000 gives 10x, within 12x; an overall cost growing with
    // the square of the count would approach 100x.
    const double scaling = whole10k / whole1k;
    const double overDom = whole10k / dom10k;
    std::printf("\nwhole path, 10000 vs 1000 servers: %.2fx (target at most 12x) %s\n", scaling,
                scaling <= 12 ? "met" : "MISSED");
    std::printf("whole path vs bare DOM parse, 10000 servers: %.2fx (target at most 3x) %s\n",
                overDom, overDom <= 3 ? "met" : "MISSED");
    // The 1 000-server DOM figure only feeds this extra line, so it is checked on its own.
    if (dom1k > 0)
        std::printf("(bare DOM parse alone, 10000 vs 1000 servers: %.2fx)\n", dom10k / dom1k);
    // Returns 0 whether the targets are met or missed; the printed lines carry the verdicts.
    return 0;
}
