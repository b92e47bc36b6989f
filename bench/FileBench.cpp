// Table files: load, save and the post of one changed record, each beside its floor in the
// same run: a raw read of the same file, and a raw durable write (temp file, write, fsync,
// rename, fsync of the folder) of the same bytes. Ratios are printed at the end.
//
// The program's own paths: Table::Load from the file to a table open for the grid, and a post
// (one changed cell, Post, AfterPost = Table::Save) as a table window makes it. The check for
// another writer (Table::ChangedOnDisk) is timed with the file as the table saw it and with
// another version renamed over it.
//
//   file_bench [benchmark options]   the benchmarks (run in the folder to measure, e.g. ext4)
//   file_bench --memory              resident and heap memory after loads and after posts
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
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

std::string fileFor(int n, const char* kind = "") {
    return benchDir() + "/table" + std::to_string(n) + kind + ".cds";
}

// The file of n records, written once per kind.
const std::string& tableFile(int n, bool sealed = false) {
    static std::map<std::pair<int, bool>, std::string> made;
    auto& path = made[{n, sealed}];
    if (path.empty()) {
        path = fileFor(n, sealed ? "-sealed" : "");
        tablefile::save(path, mainTable(n), sealed);
    }
    return path;
}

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

// A copy of the file of n records of its own, for a benchmark that changes or replaces it.
std::string copyOf(int n, const char* kind) {
    const std::string path = fileFor(n, kind);
    std::filesystem::copy_file(tableFile(n), path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
}

// A table window's table over its file: every post saves.
struct Window : TableObserver {
    Table t;
    std::string file;
    int flips = 0;
    explicit Window(const std::string& path) : file(path) {
        t.Load(file);
        t.SetObserver(this);
    }
    void AfterPost() override { t.Save(file); }
    // One changed comment on the first record, posted as the navigator posts.
    void post() {
        t.First();
        t.SetFieldText(1, (flips++ & 1) ? "one comment" : "another comment");
        t.Post();
    }
};

// ---- saving --------------------------------------------------------------------------------

// The program's path: a post of one changed cell, and the save it makes.
void BM_Post(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string path = copyOf(n, "-post");
    Window w(path);
    for (auto _ : state)
        w.post();
}

// The first post after the table was read: what a window's first change costs.
void BM_FirstPostAfterLoad(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string path = copyOf(n, "-first");
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>(path);
        state.ResumeTiming();
        w->post();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}

// The floor for both: the same bytes written durably, nothing else.
void BM_PostRawDurableWrite(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string bytes = rawRead(tableFile(n));
    const std::string path = fileFor(n, "-raw");
    for (auto _ : state)
        rawDurableWrite(path, bytes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

// The file layer's save of a whole table of strings (the tables tool's path).
void BM_Save(benchmark::State& state) {
    const TableData d = mainTable(int(state.range(0)));
    const std::string path = fileFor(int(state.range(0)), "-save");
    for (auto _ : state)
        tablefile::save(path, d, false);
}

void BM_SaveSealed(benchmark::State& state) {
    const TableData d = mainTable(int(state.range(0)));
    const std::string path = fileFor(int(state.range(0)), "-save-sealed");
    for (auto _ : state)
        tablefile::save(path, d, true);
}

// ---- loading -------------------------------------------------------------------------------

// The program's load of a plain or a sealed table: from the file to a table open for the grid.
void loadTable(benchmark::State& state, bool sealed) {
    const std::string& path = tableFile(int(state.range(0)), sealed);
    for (auto _ : state) {
        Table t;
        t.Load(path);
        if (t.RowCount() != int(state.range(0)))
            std::abort();
        benchmark::DoNotOptimize(t);
    }
}

void BM_Load(benchmark::State& state) { loadTable(state, false); }

// A file another tool wrote with its records out of key order: the load then looks for a
// repeated key among all of them (the set of keys), and orders them.
void BM_LoadOutOfOrder(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string path = fileFor(n, "-out-of-order");
    TableData d = mainTable(n);
    std::reverse(d.records.begin(), d.records.end());
    std::ofstream(path, std::ios::binary) << tableformat::encodePlain(d);
    for (auto _ : state) {
        Table t;
        t.Load(path);
        if (t.RowCount() != n)
            std::abort();
        benchmark::DoNotOptimize(t);
    }
}
void BM_LoadSealed(benchmark::State& state) { loadTable(state, true); }

// The tables tool's path: the whole table as strings.
void BM_LoadData(benchmark::State& state) {
    const std::string& path = tableFile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tablefile::load(path));
}

void BM_LoadRawRead(benchmark::State& state) {
    const std::string& path = tableFile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rawRead(path));
}

// The floor of a sealed load: the raw read and the decryption of its content, nothing else.
void BM_LoadSealedRawDecrypt(benchmark::State& state) {
    const std::string& path = tableFile(int(state.range(0)), true);
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
    // Sealed once with a key of our own: the decryption verifies, as the load's does.
    std::string sealed = rawRead(path);
    const std::size_t header = tableformat::kSealedHeaderBytes;
    const std::size_t body = sealed.size() - header - crypto_aead_xchacha20poly1305_ietf_ABYTES;
    auto* p = reinterpret_cast<unsigned char*>(sealed.data());
    crypto_aead_xchacha20poly1305_ietf_encrypt(p + header, nullptr, p + header, body, p, header,
                                               nullptr, nonce, key);
    const std::string file = fileFor(int(state.range(0)), "-rawsealed");
    std::ofstream(file, std::ios::binary) << sealed;
    std::string plain(body, '\0');
    for (auto _ : state) {
        const std::string bytes = rawRead(file);
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr, b + header,
                bytes.size() - header, b, header, nonce, key) != 0)
            std::abort();
        benchmark::DoNotOptimize(plain.data());
    }
}

// ---- the check for another writer ----------------------------------------------------------

// The file is as the table last read it.
void BM_CheckUnchanged(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string path = copyOf(n, "-check");
    Table t;
    t.Load(path);
    for (auto _ : state)
        if (t.ChangedOnDisk(path))
            std::abort();
}

// Another version was renamed over the file: a new identity, and other content.
void BM_CheckChanged(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string path = copyOf(n, "-check-other");
    Table t;
    t.Load(path);
    TableData other = mainTable(n);
    other.records[0][1] = Value("changed elsewhere");
    tablefile::save(path + ".theirs", other, false);
    std::filesystem::rename(path + ".theirs", path);
    for (auto _ : state)
        if (!t.ChangedOnDisk(path))
            std::abort();
}

#define SIZES ->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)
#define TIMED ->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_Post) SIZES TIMED;
BENCHMARK(BM_FirstPostAfterLoad)->Arg(10000)->Arg(200000) TIMED;
BENCHMARK(BM_PostRawDurableWrite) SIZES TIMED;
BENCHMARK(BM_Save)->Arg(1000)->Arg(10000)->Arg(100000) TIMED;
BENCHMARK(BM_SaveSealed)->Arg(1000)->Arg(10000)->Arg(100000) TIMED;
BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000) TIMED;
BENCHMARK(BM_LoadOutOfOrder)->Arg(10000)->Arg(100000)->Arg(200000) TIMED;
BENCHMARK(BM_LoadSealed)->Arg(1000)->Arg(10000)->Arg(100000) TIMED;
BENCHMARK(BM_LoadData)->Arg(1000)->Arg(10000)->Arg(100000) TIMED;
BENCHMARK(BM_LoadRawRead)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000) TIMED;
BENCHMARK(BM_LoadSealedRawDecrypt)->Arg(1000)->Arg(10000)->Arg(100000) TIMED;
BENCHMARK(BM_CheckUnchanged)->Arg(200000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CheckChanged)->Arg(200000)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// ---- memory --------------------------------------------------------------------------------

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heapMiB() { return double(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Resident and heap memory in use after loading tables, and after 20 posts at 200k records:
// the table bytes' share is the difference from the start, beside the files' own size.
int memoryReport() {
    for (int n : {10000, 200000})
        tableFile(n);
    const double rss0 = residentMiB(), heap0 = heapMiB();
    const double file10k = double(std::filesystem::file_size(tableFile(10000))) / 1048576.0;
    const double file200k = double(std::filesystem::file_size(tableFile(200000))) / 1048576.0;
    {
        std::vector<std::unique_ptr<Table>> four;
        for (int i = 0; i < 4; ++i) {
            four.push_back(std::make_unique<Table>());
            four.back()->Load(tableFile(10000));
        }
        std::printf("4 x 10k loaded:   heap +%.1f MiB, RSS +%.1f MiB (files 4 x %.2f MiB)\n",
                    heapMiB() - heap0, residentMiB() - rss0, file10k);
    }
    ::malloc_trim(0);
    const double rss1 = residentMiB(), heap1 = heapMiB();
    const std::string path = copyOf(200000, "-memory");
    Window w(path);
    const double rssLoaded = residentMiB(), heapLoaded = heapMiB();
    std::printf("200k loaded:      heap +%.1f MiB, RSS +%.1f MiB (file %.2f MiB)\n",
                heapLoaded - heap1, rssLoaded - rss1, file200k);
    for (int i = 0; i < 20; ++i)
        w.post();
    std::printf("after 20 posts:   heap +%.1f MiB, RSS +%.1f MiB over the loaded table "
                "(%.0f %% of the file)\n",
                heapMiB() - heapLoaded, residentMiB() - rssLoaded,
                100.0 * (residentMiB() - rssLoaded) / file200k);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // As the program does before anything else: libsodium picks its fastest code here.
    if (sodium_init() < 0)
        return 1;
    const bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    int status = 0;
    if (memory) {
        status = memoryReport();
    } else {
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\nratios (same run):\n");
        for (int n : {1000, 10000, 50000, 100000, 200000}) {
            const std::string arg = "/" + std::to_string(n);
            auto ratio = [&](const char* a, const char* b) {
                const double x = reporter.time(a + arg), y = reporter.time(b + arg);
                return x < 0 || y <= 0 ? -1.0 : x / y;
            };
            std::printf("  %6d records: post / raw durable write = %.2f, "
                        "load / raw read = %.2f, sealed load / raw read + decrypt = %.2f\n",
                        n, ratio("BM_Post", "BM_PostRawDurableWrite"),
                        ratio("BM_Load", "BM_LoadRawRead"),
                        ratio("BM_LoadSealed", "BM_LoadSealedRawDecrypt"));
        }
        const double first = reporter.time("BM_FirstPostAfterLoad/200000");
        const double later = reporter.time("BM_Post/200000");
        if (first > 0 && later > 0)
            std::printf("  first post after a load at 200k: %+.1f ms over later posts\n",
                        first - later);
        benchmark::Shutdown();
    }
    std::filesystem::remove_all(benchDir());
    return status;
}
