// SeekPrefix and AddOrder at 1k, 10k and 100k records, each beside a plain loop over the
// same values in the same order: the table's own cost is the ratio between the two.
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/Table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kel;

namespace {

constexpr int kKey = 0;     // "Строка символов" in the main table
constexpr int kComment = 1; // "Комментарии"

// Random words of lower-case Russian and Latin letters, like the strings people keep.
std::string word(std::mt19937& rng, int minLen, int maxLen, int letters) {
    std::string w;
    const int n = minLen + int(rng() % (maxLen - minLen + 1));
    for (int i = 0; i < n; ++i) {
        const int l = int(rng() % letters);
        w += l < 32 ? char(0xE0 + l) : char('a' + (l - 32) % 26);
    }
    return w;
}

struct Fixture {
    TableData data;
    std::string keyName, commentName;
};

// Unique keys; comments drawn from a small set, so the comment order has many ties,
// and one comment in ten missing.
const Fixture& fixture(int n) {
    static std::map<int, Fixture> cache;
    auto [it, fresh] = cache.try_emplace(n);
    Fixture& f = it->second;
    if (!fresh)
        return f;
    std::mt19937 rng(4242 + n);
    f.data.schema = schemas::forFile("clip.cds");
    f.keyName = f.data.schema.fields[kKey].name;
    f.commentName = f.data.schema.fields[kComment].name;
    std::vector<std::string> comments;
    for (int i = 0; i < 200; ++i)
        comments.push_back(word(rng, 4, 12, 58));
    std::vector<std::string> seen;
    while (int(f.data.records.size()) < n) {
        Record r(f.data.schema.fields.size());
        r[kKey] = word(rng, 6, 24, 58);
        if (rng() % 10)
            r[kComment] = comments[rng() % comments.size()];
        r[2] = "/home/user/documents/" + word(rng, 5, 15, 26);
        f.data.records.push_back(std::move(r));
    }
    // Keep keys unique, exactly as a posted table holds them.
    std::sort(f.data.records.begin(), f.data.records.end(),
              [](const Record& a, const Record& b) { return *a[kKey] < *b[kKey]; });
    f.data.records.erase(
        std::unique(f.data.records.begin(), f.data.records.end(),
                    [](const Record& a, const Record& b) { return *a[kKey] == *b[kKey]; }),
        f.data.records.end());
    std::shuffle(f.data.records.begin(), f.data.records.end(), rng);
    return f;
}

// The values of `field` in the table's row order, for the plain loops.
std::vector<std::string> rowValues(const Table& t, int field) {
    std::vector<std::string> v;
    for (int row = 0; row < t.RowCount(); ++row)
        v.push_back(t.CellValue(row, field).value_or(""));
    return v;
}

// Opens the fixture's data, in the comment order when `sorted`.
void openFixture(Table& t, const Fixture& f, bool sorted) {
    t.Open(f.data);
    if (sorted) {
        t.AddOrder("CommentIndex", f.commentName, Table::ixCaseInsensitive, "", "", 0);
        t.SetIndexName("CommentIndex");
    }
}

// ---- search: the only match is the last row --------------------------------------------

void searchTable(benchmark::State& state, bool sorted) {
    const Fixture& f = fixture(int(state.range(0)));
    Table t;
    openFixture(t, f, sorted);
    // The last row's key: in the initial order nothing else starts with it; in the comment
    // order the key is still unique, so the scan goes through every row.
    const std::string text = *t.CellValue(t.RowCount() - 1, kKey);
    for (auto _ : state) {
        t.First();
        bool found = t.SeekPrefix(f.keyName, text);
        benchmark::DoNotOptimize(found);
        if (!found || t.CurrentRow() != t.RowCount() - 1)
            state.SkipWithError("wrong match");
    }
    state.SetItemsProcessed(state.iterations() * t.RowCount());
}

void searchPlain(benchmark::State& state, bool sorted) {
    const Fixture& f = fixture(int(state.range(0)));
    Table t;
    openFixture(t, f, sorted);
    const std::vector<std::string> values = rowValues(t, kKey);
    const std::string text = values.back();
    for (auto _ : state) {
        size_t row = 0;
        while (row < values.size() && !cp1251::startsWithCaseless(values[row], text))
            ++row;
        benchmark::DoNotOptimize(row);
        if (row != values.size() - 1)
            state.SkipWithError("wrong match");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

void BM_SeekPrefix_InitialOrder(benchmark::State& s) { searchTable(s, false); }
void BM_PlainLoop_InitialOrder(benchmark::State& s) { searchPlain(s, false); }
void BM_SeekPrefix_AddedOrder(benchmark::State& s) { searchTable(s, true); }
void BM_PlainLoop_AddedOrder(benchmark::State& s) { searchPlain(s, true); }

// ---- sorting: a new order over the comments ----------------------------------------------

void BM_AddOrder(benchmark::State& state) {
    const Fixture& f = fixture(int(state.range(0)));
    Table t;
    for (auto _ : state) {
        state.PauseTiming();
        t.Open(f.data); // a fresh table: an order of a name already held is kept, not rebuilt
        state.ResumeTiming();
        t.AddOrder("CommentIndex", f.commentName, Table::ixCaseInsensitive, "", "", 0);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StableSort(benchmark::State& state) {
    const Fixture& f = fixture(int(state.range(0)));
    Table t;
    t.Open(f.data);
    const std::vector<std::string> initial = rowValues(t, kComment);
    std::vector<std::string> values;
    for (auto _ : state) {
        state.PauseTiming();
        values = initial;
        state.ResumeTiming();
        std::stable_sort(values.begin(), values.end(),
                         [](const std::string& a, const std::string& b) {
                             return cp1251::compareCaseless(a, b) < 0;
                         });
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- a post in a large table: binary search for its place, no sorting again -----------------

void BM_PostEdit(benchmark::State& state) {
    const Fixture& f = fixture(int(state.range(0)));
    Table t;
    t.Open(f.data);
    t.AddOrder("CommentIndex", f.commentName, Table::ixCaseInsensitive, "", "", 0);
    std::mt19937 rng(7);
    const std::string comments[] = {"alpha", "omega"};
    int i = 0;
    for (auto _ : state) {
        t.MoveTo(int(rng() % t.RowCount()));
        t.SetFieldText(kComment, comments[++i % 2]);
        t.Post();
    }
}

} // namespace

#define ENGINE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SeekPrefix_InitialOrder) ENGINE_SIZES;
BENCHMARK(BM_PlainLoop_InitialOrder) ENGINE_SIZES;
BENCHMARK(BM_SeekPrefix_AddedOrder) ENGINE_SIZES;
BENCHMARK(BM_PlainLoop_AddedOrder) ENGINE_SIZES;
BENCHMARK(BM_AddOrder) ENGINE_SIZES;
BENCHMARK(BM_StableSort) ENGINE_SIZES;
BENCHMARK(BM_PostEdit) ENGINE_SIZES;

BENCHMARK_MAIN();
