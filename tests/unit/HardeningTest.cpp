// The process protection run at start: a crash leaves no core, and another process of the
// same user cannot read the memory; unsealed table bytes are locked out of swap. Each case runs in child processes of its own, with a
// control child (not hardened) that shows the check would see a core or read the memory.
#include "platform/posix/ProcessHardening.h"
#include "tables/engine/TableData.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A value only the child's memory holds once it is running.
volatile char secret[32] = "not yet";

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
    char dumpable = -1;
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
            std::strcpy(const_cast<char*>(secret), "correct horse battery");
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(3);
            ::pause();
            ::_exit(0);
        }
        char x;
        if (::read(ready[0], &x, 1) != 1)
            ::_exit(3);
        const std::string path = "/proc/" + std::to_string(holder) + "/mem";
        char seen[sizeof secret] = {};
        bool read = false;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            read = ::pread(fd, seen, sizeof seen, reinterpret_cast<off_t>(&secret)) ==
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
    constexpr std::size_t kSize = 256 * 1024;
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
        EXPECT_FALSE(secret.locked());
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
