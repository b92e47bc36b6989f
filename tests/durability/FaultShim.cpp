// LD_PRELOAD shim for the fault-injection test: makes one kind of system call fail, chosen by
// KEL_FAIL: "write" and "fsync" (on the temporary file), "fchmod", "rename", "fsyncdir".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failing(const char* what) {
    // The match is exact, so "fsync" does not also select "fsyncdir"; with KEL_FAIL unset every
    // call goes through.
    const char* f = std::getenv("KEL_FAIL");
    return f && std::strcmp(f, what) == 0;
}

bool isTemp(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink() does not terminate its result, so one byte of the buffer stays free for the '\0'
    // added below.
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strstr(path, ".tmp") != nullptr;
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

} // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    // Testing the name first spares other runs the /proc lookup, and output to a pipe or terminal
    // still works while table writes fail.
    if (failing("write") && isTemp(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}

int fsync(int fd) {
    // The descriptor's kind separates the two faults: contents not flushed before the rename, or
    // the folder entry not flushed.
    if ((failing("fsync") && isTemp(fd)) || (failing("fsyncdir") && isDir(fd))) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int fchmod(int fd, mode_t mode) {
    if (failing("fchmod") && isTemp(fd)) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int rename(const char* from, const char* to) {
    // There is no descriptor to test here, so every rename in the process fails, whatever its
    // paths.
    if (failing("rename")) {
        errno = EXDEV;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

} // extern "C"
