// kill -9 at random moments of a saving process: the file is always the last version whose
// save returned, or the one being written; never torn, never missing.
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;

namespace {

struct Saver {
    pid_t pid = -1;
    int acks = -1;
};

Saver startSaver(const std::string& file, long start, bool seal) {
    int p[2];
    if (::pipe(p) != 0)
        std::abort();
    Saver s;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::dup2(p[1], 1);
        ::close(p[0]);
        ::close(p[1]);
        const std::string startText = std::to_string(start);
        ::execl(DURABILITY_HELPER, DURABILITY_HELPER, "saver", file.c_str(), startText.c_str(),
                seal ? "1" : "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(p[1]);
    s.acks = p[0];
    return s;
}

// Reads acknowledged version numbers; answers the last one seen, or `last` when none.
long readAcks(int fd, long last, int timeoutMs) {
    std::string buf;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, timeoutMs) > 0) {
        char chunk[256];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buf.append(chunk, std::size_t(n));
        timeoutMs = 0; // after the first bytes, take only what is there already
    }
    std::size_t end = buf.rfind('\n');
    if (end == std::string::npos)
        return last;
    std::size_t begin = buf.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return std::stol(buf.substr(begin, end - begin));
}

long versionIn(const std::string& file) {
    TableData d = tablefile::load(file); // throws if torn, missing or damaged
    return std::stol(d.records.at(0)[1]->substr(1));
}

struct Tally {
    int kills = 0;
    int inFlightLanded = 0; // the file held the version whose save was cut short
    int leftovers = 0;      // a temporary file was left by the kill
};

void killLoop(const TempDir& dir, const std::string& file, bool seal, int rounds, std::mt19937& rng,
              Tally& tally) {
    tablefile::save(file,
                    TableData{Schema{{{"K", 255}, {"V", 1024}}, 0, true, true},
                              {{Value("k000000"), Value("v0-0")}}},
                    seal);
    long acked = 0;
    std::uniform_int_distribution<int> delayUs(0, 8000);
    for (int round = 0; round < rounds; ++round) {
        Saver s = startSaver(file, acked + 1, seal);
        // Let it get going (first acknowledged save), then kill it at a random moment.
        acked = readAcks(s.acks, acked, 20000);
        ::usleep(useconds_t(delayUs(rng)));
        ::kill(s.pid, SIGKILL);
        int status = 0;
        ::waitpid(s.pid, &status, 0);
        acked = readAcks(s.acks, acked, 0);
        // Everything it acknowledged has been read now: the pipe's writer is gone.
        for (long more; (more = readAcks(s.acks, -1, 0)) != -1;)
            acked = more;
        ::close(s.acks);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        ++tally.kills;
        tally.leftovers +=
            int(otherEntries(dir.path(), {fs::path(file).filename().string()}).size());
        long v = -1;
        ASSERT_NO_THROW(v = versionIn(file)) << "round " << round;
        ASSERT_TRUE(v == acked || v == acked + 1)
            << "round " << round << ": file holds " << v << ", last acknowledged " << acked;
        tally.inFlightLanded += v == acked + 1;
        acked = v;
    }
}

} // namespace

class KillLoop : public ::testing::TestWithParam<bool> {};

TEST_P(KillLoop, FileIsAlwaysTheLastOrTheInFlightVersion) {
    const bool seal = GetParam();
    KeyHome home;
    TempDir dir;
    const std::string file = dir.file(seal ? "clip1.cds" : "clip.cds");
    std::mt19937 rng(seal ? 1u : 2u);
    Tally tally;
    killLoop(dir, file, seal, seal ? 100 : 150, rng, tally);
    std::cout << "kills: " << tally.kills << ", file held the in-flight version after "
              << tally.inFlightLanded << ", a temporary file was left after " << tally.leftovers
              << std::endl;
    // A leftover of the last kill goes with the next save, also what a kill right at the swap
    // left under the swap's own name: its name tells it is one of the killed save's own two
    // versions, not another writer's (which would be kept as a .conflict copy).
    tablefile::Seen seen;
    const LoadedTable last = tablefile::loadTable(file, nullptr, &seen);
    std::string kept;
    tablefile::save(file, tableformat::toTableData(last, last.text.data()), seal, &seen, &kept);
    EXPECT_TRUE(kept.empty()) << kept;
    EXPECT_TRUE(otherEntries(dir.path(), {seal ? "clip1.cds" : "clip.cds"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, KillLoop, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "sealed" : "plain"; });
