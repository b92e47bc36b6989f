// The process protection run at start, by the program and by the tables tool: a crash leaves
// no core, and another process of the same user cannot read the memory; unsealed table bytes
// are locked out of swap. Each case runs in child processes of its own, with a control child
// (not hardened) that shows the check would see a core or read the memory.
#include "platform/posix/ProcessHardening.h"
#include "tables/engine/TableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A value only the child's memory holds once it is running.
volatile char heldSecret[32] = "not yet";

std::string corePattern() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string line;
    std::getline(in, line);
    return line;
}

struct Crash {
    bool coreDumped = false; // the kernel says it wrote a core
    int dumpable = -1;       // PR_GET_DUMPABLE in the child, just before the crash
    bool coreFile = false;   // a file named core* appeared in the child's folder
};

Crash crashChild(bool harden) {
    const fs::path dir = fs::temp_directory_path() / ("kel-core-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(2);
        // As `ulimit -c unlimited` would: as high as the hard limit lets it go.
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
        if (harden)
            kel::hardening::hardenProcess();
        const char dumpable = static_cast<char>(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        if (::write(fds[1], &dumpable, 1) != 1)
            ::_exit(2);
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    ::close(fds[1]);
    Crash result;
    unsigned char dumpable = 0;
    if (::read(fds[0], &dumpable, 1) == 1)
        result.dumpable = dumpable;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    result.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("core", 0) == 0)
            result.coreFile = true;
    fs::remove_all(dir);
    return result;
}

TEST(HardeningTest, CrashLeavesNoCore) {
    const Crash hardened = crashChild(true);
    EXPECT_EQ(hardened.dumpable, 0);
    EXPECT_FALSE(hardened.coreDumped);
    EXPECT_FALSE(hardened.coreFile);

    // The control: where the system writes cores to a file in the crashing process's
    // folder and allows them, the same crash without the protection leaves one.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const std::string pattern = corePattern();
    if (core.rlim_max == 0 || pattern.empty() || pattern[0] == '|' || pattern[0] == '/')
        GTEST_SKIP() << "cores are not written to the crashing process's folder here (" << pattern
                     << "), the control crash is left out";
    const Crash plain = crashChild(false);
    EXPECT_EQ(plain.dumpable, 1);
    EXPECT_TRUE(plain.coreDumped);
    EXPECT_TRUE(plain.coreFile);
}

// Whether a process of the same user, without ptrace rights, reads the secret from the
// memory of a process that holds it (hardened or not). Root gives up its rights first.
bool sameUserReadsMemory(bool harden) {
    const pid_t reader = ::fork();
    if (reader == 0) {
        if (::geteuid() == 0) {
            const gid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(3);
            // A change of user makes a process non-dumpable; an ordinary one is dumpable.
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        }
        int ready[2];
        if (::pipe(ready) != 0)
            ::_exit(3);
        const pid_t holder = ::fork();
        if (holder == 0) {
            if (harden)
                kel::hardening::hardenProcess();
            std::strcpy(const_cast<char*>(heldSecret), "correct horse battery");
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(3);
            ::pause();
            ::_exit(0);
        }
        char x;
        if (::read(ready[0], &x, 1) != 1)
            ::_exit(3);
        const std::string path = "/proc/" + std::to_string(holder) + "/mem";
        char seen[sizeof heldSecret] = {};
        bool read = false;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            read = ::pread(fd, seen, sizeof seen, reinterpret_cast<off_t>(&heldSecret)) ==
                       static_cast<ssize_t>(sizeof seen) &&
                   std::strcmp(seen, "correct horse battery") == 0;
            ::close(fd);
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::_exit(read ? 0 : 1);
    }
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "the reader could not be set up";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HardeningTest, MemoryIsNotReadableByTheSameUser) {
    EXPECT_FALSE(sameUserReadsMemory(true));
    // The control: the same reader does read a process that is not hardened.
    EXPECT_TRUE(sameUserReadsMemory(false));
}

// ---- the tables tool ---------------------------------------------------------------------
//
// The tool holds clear passwords while it exports a sealed table (until its output is taken)
// and while it reads the CSV of an import: no other process of the same user may read them
// from its memory, and SIGQUIT (whose default is a core file) must leave none. The tool runs
// in a child of the reader, both as nobody when the test runs as root (who could read any
// memory), as the reader's parent would not be allowed to trace a process it did not start.

const char kToolSecret[] = "Pw-7f3a9c1e5b2d8406-tool-secret";

// Whether `secret` stands anywhere in the readable memory of `pid`, read as another process
// of the same user reads it: its map from /proc/PID/maps, its bytes from /proc/PID/mem.
bool memoryHolds(pid_t pid, const std::string& secret) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (!maps || mem < 0) {
        if (mem >= 0)
            ::close(mem);
        return false;
    }
    bool found = false;
    std::string line;
    std::string chunk;
    while (!found && std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r')
            continue;
        if (line.find("[vvar]") != std::string::npos || to - from > (256ull << 20))
            continue;
        // In pieces that overlap by the secret's length, so none is cut in two unseen.
        const std::size_t piece = 1 << 20;
        for (unsigned long long at = from; !found && at < to; at += piece) {
            const std::size_t want =
                std::size_t(std::min<unsigned long long>(to - at, piece + secret.size()));
            chunk.resize(want);
            const ssize_t n = ::pread(mem, chunk.data(), want, off_t(at));
            if (n > 0 && std::string_view(chunk.data(), std::size_t(n)).find(secret) !=
                             std::string_view::npos)
                found = true;
        }
    }
    ::close(mem);
    return found;
}

// The tool the cases run: the build's, or the copy a case gives the user it runs as.
std::string toolPath = KELVARIN_TABLES_TOOL;

// Starts the tool in `dir` with `args`; its standard input and output are pipes handed back.
// Core files allowed as far as the hard limit goes, as `ulimit -c unlimited` would.
pid_t startTool(const std::string& dir, const std::vector<std::string>& args, int& in, int& out) {
    int inPipe[2], outPipe[2];
    if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], null})
            ::close(fd);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
        std::vector<char*> argv{toolPath.data()};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in = inPipe[1];
    out = outPipe[0];
    return pid;
}

// Runs the tool to its end with `input`; answers its exit status.
int runTool(const std::string& dir, const std::vector<std::string>& args,
            const std::string& input = "") {
    int in = -1, out = -1;
    const pid_t pid = startTool(dir, args, in, out);
    if (pid < 0)
        return -1;
    if (!input.empty() && ::write(in, input.data(), input.size()) != ssize_t(input.size()))
        return -1;
    ::close(in);
    char buf[4096];
    while (::read(out, buf, sizeof buf) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char kPasswordsHeader[] =
    "Имя,Пароль,Комментарии,Вход в аккаунт,Сервер,Объект,Вход1,Вход2,Вход3,Файл,Доп. поле\n";

// Records enough that the export's output does not fit in a pipe: the tool then waits in its
// write, holding every record in the clear.
std::string passwordsCsv() {
    std::string csv = kPasswordsHeader;
    csv += std::string("owner,") + kToolSecret + ",the secret one,,,,,,,,\n";
    for (int i = 0; i < 3000; ++i)
        csv += "user" + std::to_string(i) + ",pw" + std::to_string(i) + ",record " +
               std::to_string(i) + ",,,,,,,,\n";
    return csv;
}

struct ToolSeen {
    int setup = 1;       // 0 once the tool was caught holding the secret
    int memoryRead = 0;  // the secret was read from its memory
    int coreDumped = 0;  // the kernel says it wrote a core on SIGQUIT
    int coreFile = 0;    // a core file appeared in its folder
    int controlRead = 0; // the same reading finds a secret in a process that is not hardened
};

enum class ToolStep { Export, Import };

ToolSeen catchTool(ToolStep step) {
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(report[0]);
        ToolSeen seen;
        auto done = [&] {
            if (::write(report[1], &seen, sizeof seen) != ssize_t(sizeof seen))
                ::_exit(3);
            ::_exit(0);
        };
        char tmpl[] = "/tmp/kel-tool-mem-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            done();
        const std::string dir = made;
        if (::geteuid() == 0) {
            // The build may lie where nobody cannot go (a clone in a 0700 folder): the tool
            // is copied into the folder that user gets.
            std::error_code failed;
            toolPath = dir + "/kelvarin-tables";
            fs::copy_file(KELVARIN_TABLES_TOOL, toolPath, failed);
            if (failed || ::chown(dir.c_str(), 65534, 65534) != 0 ||
                ::chmod(toolPath.c_str(), 0755) != 0 || ::setgroups(0, nullptr) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0)
                done();
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); // as an ordinary process of that user
        }
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string csv = passwordsCsv();
        if (runTool(dir, {"init", "tables"}) != 0 ||
            runTool(dir + "/tables", {"import", "clip1.cds", "-"}, csv) != 0)
            done();

        // The control: a process of the same user holding the secret, not hardened.
        const pid_t plain = ::fork();
        if (plain == 0) {
            std::string held(kToolSecret);
            held += " (on the heap)";
            ::pause();
            ::_exit(0);
        }
        for (int i = 0; i < 200 && !seen.controlRead; ++i) {
            seen.controlRead = memoryHolds(plain, kToolSecret);
            ::usleep(10000); // until the child has its copy; bounded
        }
        ::kill(plain, SIGKILL);
        ::waitpid(plain, nullptr, 0);

        int in = -1, out = -1;
        pid_t tool = -1;
        if (step == ToolStep::Export) {
            tool = startTool(dir + "/tables", {"export", "clip1.cds"}, in, out);
            // Its first byte out: the whole table is in its memory, and it waits on the pipe.
            char first;
            if (tool < 0 || ::read(out, &first, 1) != 1)
                done();
        } else {
            tool = startTool(dir + "/tables", {"import", "clip1.cds", "-"}, in, out);
            // Everything but the end of its input: it has read the secret and waits for more.
            const std::string part = csv.substr(0, 4096);
            if (tool < 0 || ::write(in, part.data(), part.size()) != ssize_t(part.size()))
                done();
            int left = 1;
            for (int i = 0; i < 1000 && left > 0; ++i) {
                if (::ioctl(in, FIONREAD, &left) != 0)
                    break;
                if (left > 0)
                    ::usleep(10000); // until the tool has taken it all; bounded
            }
            if (left != 0)
                done();
        }
        seen.setup = 0;
        seen.memoryRead = memoryHolds(tool, kToolSecret);
        ::kill(tool, SIGQUIT);
        int status = 0;
        ::waitpid(tool, &status, 0);
        seen.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
        for (const auto& entry : fs::directory_iterator(dir + "/tables"))
            if (entry.path().filename().string().rfind("core", 0) == 0)
                seen.coreFile = 1;
        ::close(in);
        ::close(out);
        fs::remove_all(dir);
        done();
    }
    ::close(report[1]);
    ToolSeen seen;
    if (::read(report[0], &seen, sizeof seen) != ssize_t(sizeof seen))
        seen.setup = 1;
    ::close(report[0]);
    ::waitpid(reader, nullptr, 0);
    return seen;
}

class ToolHardening : public ::testing::TestWithParam<ToolStep> {};

TEST_P(ToolHardening, ClearPasswordsStayInTheTool) {
    const ToolSeen seen = catchTool(GetParam());
    ASSERT_EQ(seen.setup, 0) << "the tool could not be caught holding the secret";
    EXPECT_TRUE(seen.controlRead) << "the reading finds nothing even where it should";
    EXPECT_FALSE(seen.memoryRead) << "another process of the user read the clear password";
    EXPECT_FALSE(seen.coreDumped) << "SIGQUIT made a core";
    EXPECT_FALSE(seen.coreFile) << "SIGQUIT left a core file";
}

INSTANTIATE_TEST_SUITE_P(HardeningTest, ToolHardening,
                         ::testing::Values(ToolStep::Export, ToolStep::Import), [](const auto& c) {
                             return c.param == ToolStep::Export
                                        ? std::string("ExportOfASealedTable")
                                        : std::string("ImportReadingItsCsv");
                         });

// VmLck of this process, in kB.
long lockedKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Whether mlock really locks here: a sanitizer runtime answers it with success and does
// nothing (it would lock the shadow memory too).
bool mlockLocks() {
    alignas(4096) static char page[4096];
    const long before = lockedKb();
    if (::mlock(page, sizeof page) != 0)
        return true; // refused for real: the kernel's own answer
    const bool grew = lockedKb() > before;
    ::munlock(page, sizeof page);
    return grew;
}

TEST(SecretMemoryTest, UnsealedBytesAreLockedWhileTheyLive) {
    if (!mlockLocks())
        GTEST_SKIP() << "mlock locks nothing in this build (sanitizer runtime)";
    constexpr std::size_t kSize = std::size_t{256} * 1024;
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    if (::geteuid() != 0 && limit.rlim_cur < 4 * kSize)
        GTEST_SKIP() << "the memory-lock limit is below what this test locks";
    const long before = lockedKb();
    ASSERT_GE(before, 0);
    {
        kel::TextBytes secret(kSize, true);
        kel::TextBytes plain(kSize, false);
        EXPECT_TRUE(secret.locked());
        EXPECT_FALSE(plain.locked());
        EXPECT_GE(lockedKb() - before, long(kSize / 1024));
        kel::TextBytes moved = std::move(secret); // the lock goes with the bytes
        EXPECT_TRUE(moved.locked());
        EXPECT_FALSE(secret.locked()); // NOLINT(bugprone-use-after-move): what a move leaves
    }
    EXPECT_EQ(lockedKb(), before);
}

TEST(SecretMemoryTest, WithoutTheLimitTheBytesAreStillUsable) {
    if (!mlockLocks())
        GTEST_SKIP() << "mlock locks nothing in this build (sanitizer runtime)";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0)
            ::_exit(3);
        kel::TextBytes secret(4096, true);
        std::memset(secret.data(), 'x', secret.size());
        const bool ok = !secret.locked() && secret.secret() && secret.data()[4095] == 'x';
        secret.release();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
