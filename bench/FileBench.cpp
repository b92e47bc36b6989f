// Table file load and durable save at 1k, 10k and 100k records, each beside its baseline in
// the same run: a raw read of the same file, and a raw durable write (temp file, write,
// fsync, rename, fsync of the folder) of the same bytes. The ratios are printed at the end.
// Load is the program's own path: Table::Load, from the file to a table open for the grid;
// Table::Save is timed beside the file layer's save of plain records.
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kel;

// A main table of n records with texts of everyday length.
TableData mainTable(int n) {
    TableData d;
    d.schema.fields = {{"\xD1\xF2\xF0\xEE\xEA\xE0", 255},
                       {"Comment", 1024},
                       {"File", 1024},
                       {"Section", 255},
                       {"Sub", 255}};
    // Field 0 is the key, so the first value of each record below has to be unique.
    d.schema.keyField = 0;
    d.records.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        // Each key takes 31 bytes plus the terminator for the sizes used here. The zero padding (i
        // = 42 gives 0000042) keeps all keys the same length and distinct.
        char key[64];
        std::snprintf(key, sizeof key, "\xC7\xE0\xEF\xE8\xF1\xFC %07d user@example.org", i);
        // Values stand in schema order, one per field; the last field, Sub, is left missing in
        // each record.
        d.records.push_back({Value(key), Value("a comment about this entry, of some length"),
                             Value("/home/user/documents/file" + std::to_string(i) + ".txt"),
                             Value("Work"), std::nullopt});
    }
    return d;
}

// Created on the first call and kept for the whole run. The benchmarks reach it through fileFor
// before their timed loops, so making the folder is not measured.
const std::string& benchDir() {
    static const std::string dir = [] {
        // Placed under the working directory, so the figures are for the file system the program
        // is started on. mkdtemp replaces the six X's in place, which is why it gets the string's
        // own buffer.
        std::string tmpl = (std::filesystem::current_path() / "kelvarin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return dir;
}

std::string fileFor(int n) { return benchDir() + "/table" + std::to_string(n) + ".cds"; }

void rawDurableWrite(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".raw.tmp";
    // O_EXCL refuses a leftover temp file. Repeated calls still work because the rename below
    // takes the temp name away each time.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::size_t done = 0;
    // write may accept fewer bytes than asked: of 10 bytes it could take 4, and the next turn then
    // starts at offset 4 with 6 left.
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            std::abort();
        done += std::size_t(w);
    }
    // The order matters: the data reaches the disk before the rename gives it the final name, so a
    // crash cannot leave that name on a half-written file. The first failing step stops the chain.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
        std::abort();
    // The rename is a change to the folder, so the folder needs its own fsync for the new name to
    // survive a crash.
    int dfd = ::open(benchDir().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
}

std::string rawRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    // Sized once from fstat, so the loop never reallocates; allocating and zero-filling the buffer
    // are part of the measured time.
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    ::close(fd);
    return bytes;
}

// The records are built before the loop, so only the save is timed. Each iteration after the first
// saves over the file left by the one before.
void BM_Save(benchmark::State& state) {
    const TableData d = mainTable(int(state.range(0)));
    const std::string path = fileFor(int(state.range(0)));
    for (auto _ : state)
        tablefile::save(path, d, false);
}

// The program's path: a table window's Table::Save.
void BM_TableSave(benchmark::State& state) {
    Table t;
    t.Open(mainTable(int(state.range(0))));
    const std::string path = fileFor(int(state.range(0))) + ".table";
    for (auto _ : state)
        t.Save(path);
}

void BM_SaveRawDurableWrite(benchmark::State& state) {
    // Encoded once outside the loop: the baseline pays for the disk work only, and the ratio
    // therefore includes the cost of encoding.
    const std::string bytes = tableformat::encodePlain(mainTable(int(state.range(0))));
    const std::string path = fileFor(int(state.range(0))) + ".raw";
    for (auto _ : state)
        rawDurableWrite(path, bytes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_SaveSealed(benchmark::State& state) {
    const TableData d = mainTable(int(state.range(0)));
    const std::string path = fileFor(int(state.range(0))) + ".sealed";
    for (auto _ : state)
        tablefile::save(path, d, true);
}

void BM_Load(benchmark::State& state) {
    // The file is written here before timing starts, so this benchmark also works when a filter
    // leaves BM_Save out.
    const std::string path = fileFor(int(state.range(0)));
    tablefile::save(path, mainTable(int(state.range(0))), false);
    for (auto _ : state) {
        // A new Table per iteration, so no load starts from an earlier one's state; its
        // construction and destruction are timed too.
        Table t;
        t.Load(path);
        if (t.RowCount() != int(state.range(0)))
            std::abort();
        benchmark::DoNotOptimize(t);
    }
}

// The tables tool's path: the whole table as strings.
void BM_LoadData(benchmark::State& state) {
    const std::string path = fileFor(int(state.range(0)));
    tablefile::save(path, mainTable(int(state.range(0))), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(tablefile::load(path));
}

void BM_LoadRawRead(benchmark::State& state) {
    const std::string path = fileFor(int(state.range(0)));
    tablefile::save(path, mainTable(int(state.range(0))), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawRead(path));
}

// Wall-clock time, because waiting in fsync uses hardly any CPU time. The sizes here and in the
// other registrations must match the list in main, or a ratio there comes out as -1.00.
BENCHMARK(BM_Save)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TableSave)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveRawDurableWrite)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveSealed)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Load)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadData)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadRawRead)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints as usual and keeps each benchmark's time, to show every measure beside its baseline:
// the median when repeated (--benchmark_repetitions), else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Built from the name parts, giving for example "BM_Save/1000", the form main looks
            // up; the full run name would also carry a real_time suffix.
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[key] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                singles[key] = r.GetAdjustedRealTime();
        }
    }
    // Answers -1 for a benchmark that did not run, for instance one excluded by
    // --benchmark_filter.
    double time(const std::string& key) const {
        if (auto m = medians.find(key); m != medians.end())
            return m->second;
        auto s = singles.find(key);
        return s == singles.end() ? -1.0 : s->second;
    }

private:
    std::map<std::string, double> medians, singles;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (same run):\n");
    for (int n : {1000, 10000, 100000}) {
        const std::string arg = "/" + std::to_string(n);
        auto ratio = [&](const char* a, const char* b) {
            const double x = reporter.time(a + arg), y = reporter.time(b + arg);
            // Both times are in milliseconds, so the unit cancels: 6 ms against 4 ms gives 1.50. A
            // missing time on either side, or a zero baseline, gives -1 instead of a division.
            return x < 0 || y <= 0 ? -1.0 : x / y;
        };
        std::printf(
            "  %6d records: save / raw durable write = %.2f (Table::Save %.2f), "
            "sealed save / raw = %.2f, load / raw read = %.2f (tool's load / raw read = %.2f)\n",
            n, ratio("BM_Save", "BM_SaveRawDurableWrite"),
            ratio("BM_TableSave", "BM_SaveRawDurableWrite"),
            ratio("BM_SaveSealed", "BM_SaveRawDurableWrite"), ratio("BM_Load", "BM_LoadRawRead"),
            ratio("BM_LoadData", "BM_LoadRawRead"));
    }
    benchmark::Shutdown();
    // Comes last, since the benchmarks share this folder for their files.
    std::filesystem::remove_all(benchDir());
    return 0;
}
