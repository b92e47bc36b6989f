// LD_PRELOAD shim for the fault-injection and race tests.
//
// KEL_FAIL makes one kind of system call of a save fail: "write" and "fsync" (on the
// temporary file), "fchmod", "rename", "fsyncdir".
//
// KEL_RACE=STEP plays another writer at one step of a save: once, it renames the file
// KEL_RACE_FROM over KEL_RACE_TARGET, the way file-sync tools replace a file. The steps:
//   temp     right after the save made its temporary file (after any check of the target)
//   written  after the temporary file was written, before its fsync
//   synced   after that fsync
//   swap     just before the rename (or exchange) that puts the new file in place
// The variable is cleared when the rename is done, so a process may arm it again.
//
// KEL_NO_EXCHANGE=1 refuses renameat2(RENAME_EXCHANGE) with EINVAL, as file systems without it
// do.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failing(const char* what) {
    // The match is exact, so "fsync" does not also select "fsyncdir"; with KEL_FAIL unset every
    // call goes through.
    const char* f = std::getenv("KEL_FAIL");
    return f && std::strcmp(f, what) == 0;
}

bool pathOf(int fd, char (&path)[4096]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return true;
}

bool isTemp(int fd) {
    char path[4096];
    return pathOf(fd, path) && std::strstr(path, ".tmp") != nullptr;
}

bool isTempPath(const char* path) {
    const std::size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 4, ".tmp") == 0;
}

bool isDir(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

template <typename F>
F next(const char* name) {
    // RTLD_NEXT looks past this library; a plain lookup could find the wrapper itself and recurse
    // without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The temporary file of the table KEL_RACE_TARGET names: ".<its name>.<hex>.tmp" beside it.
bool isTargetsTemp(const char* path) {
    const char* target = std::getenv("KEL_RACE_TARGET");
    if (!target || !isTempPath(path))
        return false;
    const char* slash = std::strrchr(target, '/');
    const std::string prefix = std::string(slash ? slash + 1 : target);
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, ("." + prefix + ".").c_str(), prefix.size() + 2) == 0;
}

bool sameName(const char* a, const char* b) {
    char ra[4096], rb[4096];
    if (!::realpath(a, ra))
        return false;
    // The target may be missing, but not its folder.
    std::string folder(b);
    const std::size_t slash = folder.rfind('/');
    std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    if (!::realpath(folder.c_str(), rb))
        return false;
    return std::string(ra) == std::string(rb) + "/" + leaf ||
           std::strcmp(a, b) == 0; // the same text names the same file
}

// Performs the other writer's rename when `step` is the armed one.
void race(const char* step) {
    const char* armed = std::getenv("KEL_RACE");
    if (!armed || std::strcmp(armed, step) != 0)
        return;
    const char* from = std::getenv("KEL_RACE_FROM");
    const char* target = std::getenv("KEL_RACE_TARGET");
    ::unsetenv("KEL_RACE");
    if (!from || !target || next<int (*)(const char*, const char*)>("rename")(from, target) != 0) {
        std::fprintf(stderr, "race shim: the other writer's rename failed: %s\n",
                     std::strerror(errno));
        std::abort();
    }
}

// The descriptor of the target's temporary file, once made.
std::atomic<int> raceTemp{-1};

bool targetsFinalName(const char* to) {
    const char* target = std::getenv("KEL_RACE_TARGET");
    return target && sameName(target, to);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const int fd = next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && isTargetsTemp(path)) {
        raceTemp = fd;
        race("temp");
    }
    return fd;
}

// The same function under the name of its 64-bit twin.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void* buf, size_t n) {
    // Testing the name first spares other runs the /proc lookup, and output to a pipe or terminal
    // still works while table writes fail.
    if (failing("write") && isTemp(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    if (failing("write") && isTemp(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }

int fsync(int fd) {
    if ((failing("fsync") && isTemp(fd)) || (failing("fsyncdir") && isDir(fd))) {
        errno = EIO;
        return -1;
    }
    const bool temp = fd == raceTemp.load();
    if (temp)
        race("written");
    const int r = next<int (*)(int)>("fsync")(fd);
    if (temp) {
        raceTemp = -1;
        race("synced");
    }
    return r;
}

int fchmod(int fd, mode_t mode) {
    if (failing("fchmod") && isTemp(fd)) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int rename(const char* from, const char* to) {
    if (failing("rename")) {
        errno = EXDEV;
        return -1;
    }
    if (targetsFinalName(to))
        race("swap");
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (failing("rename")) {
        errno = EXDEV;
        return -1;
    }
    if (targetsFinalName(to))
        race("swap");
    const char* noExchange = std::getenv("KEL_NO_EXCHANGE");
    if ((flags & RENAME_EXCHANGE) && noExchange && std::strcmp(noExchange, "1") == 0) {
        errno = EINVAL;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
        fromDir, from, toDir, to, flags);
}

} // extern "C"
