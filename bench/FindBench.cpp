// The quick find's search per keystroke over four tables of 10 000 and of 200 000 records
// each, loaded from their files as the program loads them: a user types a word of some
// record letter by letter, then a blank and the start of a second word of it, and every
// keystroke is one search. Printed per size: the median and the 95th percentile of a
// keystroke, the first (cold) keystroke alone, and the heap the search holds beyond the
// tables (its largest over every keystroke) beside the heap the tables take.
#include "find/Matcher.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;

std::size_t heapBytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// Words as people keep them: lower-case Russian or Latin, 3 to 10 letters.
std::vector<std::string> vocabulary(std::mt19937& rng) {
    std::vector<std::string> words;
    for (int i = 0; i < 6000; ++i) {
        const bool russian = rng() % 2;
        std::string w;
        const int n = 3 + int(rng() % 8);
        for (int k = 0; k < n; ++k)
            w += russian ? char(0xE0 + rng() % 32) : char('a' + rng() % 26);
        words.push_back(w);
    }
    return words;
}

struct Data {
    std::vector<std::unique_ptr<Table>> tables;
    std::vector<find::Source> sources;
    std::size_t tableBytes = 0;
};

std::string phrase(std::mt19937& rng, const std::vector<std::string>& voc, int minWords,
                   int maxWords) {
    std::string s;
    const int n = minWords + int(rng() % unsigned(maxWords - minWords + 1));
    for (int i = 0; i < n; ++i)
        s += (i ? " " : "") + voc[rng() % voc.size()];
    return s;
}

// The four tables, each of `n` records, saved to files and loaded back.
const Data& data(int n) {
    static std::map<int, std::unique_ptr<Data>> cache;
    auto& slot = cache[n];
    if (slot)
        return *slot;
    slot = std::make_unique<Data>();
    std::mt19937 rng(2200 + n);
    const std::vector<std::string> voc = vocabulary(rng);
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("kelvarin-find-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Files under other names than the program's: the passwords schema without sealing.
    const char* schemaOf[] = {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"};
    const std::size_t before = heapBytes();
    for (int t = 0; t < 4; ++t) {
        TableData d;
        d.schema = schemas::forFile(schemaOf[t]);
        for (int i = 0; i < n; ++i) {
            Record r(d.schema.fields.size());
            for (std::size_t f = 0; f < r.size(); ++f) {
                if (int(f) == d.schema.keyField)
                    r[f] = phrase(rng, voc, 1, 3) + " " + std::to_string(i);
                else if (t == 1 && f == 1)
                    r[f] = voc[rng() % voc.size()] + std::to_string(rng() % 100000); // a password
                else if (t == 1 && f == 3)
                    r[f] = "https://" + voc[rng() % voc.size()] + ".example.org/login";
                else if (f == 2 && t != 3)
                    r[f] = "/home/user/" + voc[rng() % voc.size()] + "/" + voc[rng() % voc.size()] +
                           ".txt";
                else if (rng() % 3 != 0)
                    r[f] = phrase(rng, voc, 1, 4);
            }
            d.records.push_back(std::move(r));
        }
        const std::string file = dir + "/table" + std::to_string(t) + ".cds";
        {
            Table writer;
            writer.Open(std::move(d));
            writer.Save(file);
        }
        const std::size_t mark = heapBytes();
        auto table = std::make_unique<Table>();
        table->Load(file);
        slot->tableBytes += heapBytes() - std::min(mark, heapBytes());
        find::Source s;
        s.table = table.get();
        s.keyField = table->GetSchema().keyField;
        for (int f = 0; f < table->FieldCount(); ++f)
            if (!(t == 1 && f == 1)) // "Пароль" is masked: never searched
                s.fields.push_back(f);
        slot->sources.push_back(s);
        slot->tables.push_back(std::move(table));
    }
    (void)before;
    std::filesystem::remove_all(dir);
    return *slot;
}

// The queries one user types: each prefix of a word of a random record, then a blank and up
// to three letters of another word of it.
std::vector<std::string> typing(const Data& d, std::mt19937& rng) {
    const find::Source& s = d.sources[rng() % d.sources.size()];
    const int row = int(rng() % unsigned(s.table->RowCount()));
    std::vector<std::string> words;
    for (int f : s.fields) {
        std::string text(s.table->CellText(row, f));
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find_first_of(" /.:", at), text.size());
            if (end - at >= 3)
                words.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    std::vector<std::string> queries;
    if (words.empty())
        return queries;
    const std::string first = words[rng() % words.size()];
    const std::string second = words[rng() % words.size()];
    for (std::size_t k = 1; k <= std::min<std::size_t>(first.size(), 6); ++k)
        queries.push_back(first.substr(0, k));
    for (std::size_t k = 1; k <= std::min<std::size_t>(second.size(), 3); ++k)
        queries.push_back(first.substr(0, std::min<std::size_t>(first.size(), 6)) + " " +
                          second.substr(0, k));
    return queries;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty()
               ? 0
               : v[std::min(v.size() - 1, std::size_t(std::lround(p * double(v.size() - 1))))];
}

void BM_KeystrokeFilter(benchmark::State& state) {
    const Data& d = data(int(state.range(0)));
    std::mt19937 rng(77);
    std::vector<double> all, cold;
    std::size_t searchPeak = 0;
    for (auto _ : state) {
        find::Matcher matcher(d.sources);
        matcher.setThreads(unsigned(state.range(1)));
        const std::size_t base = heapBytes();
        bool first = true;
        for (const std::string& q : typing(d, rng)) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(matcher.search(q).size());
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            all.push_back(ms);
            if (first)
                cold.push_back(ms);
            first = false;
            const std::size_t now = heapBytes();
            searchPeak = std::max(searchPeak, now > base ? now - base : 0);
        }
    }
    state.counters["keystroke_p50_ms"] = percentile(all, 0.5);
    state.counters["keystroke_p95_ms"] = percentile(all, 0.95);
    state.counters["first_key_p50_ms"] = percentile(cold, 0.5);
    state.counters["first_key_p95_ms"] = percentile(cold, 0.95);
    state.counters["keystrokes"] = double(all.size());
    state.counters["table_MiB"] = double(d.tableBytes) / (1 << 20);
    state.counters["search_MiB"] = double(searchPeak) / (1 << 20);
    state.counters["search_pct_of_tables"] = 100.0 * double(searchPeak) / double(d.tableBytes);
}
// Records per table, threads at most: one thread, two (CI's machine), eight.
BENCHMARK(BM_KeystrokeFilter)
    ->ArgsProduct({{10000, 200000}, {1, 2, 8}})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
