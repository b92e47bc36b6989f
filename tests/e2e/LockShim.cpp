// LD_PRELOAD shim for the lock cases: holds a process between its open of a lock file and its
// flock() on it, the step another process may act in. With KEL_LOCK_PAUSE naming a folder, the
// first flock() on a file whose name ends in ".lock" writes that file's path to "opened" in
// the folder, waits until "go" appears there (a minute at most), then goes on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string pathOf(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void pauseBefore(const std::string& lockPath, const std::string& dir) {
    const std::string temp = dir + "/opened.tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fputs(lockPath.c_str(), f);
        std::fclose(f);
        std::rename(temp.c_str(), (dir + "/opened").c_str());
    }
    const std::string go = dir + "/go";
    struct stat st {};
    for (int i = 0; i < 6000 && ::stat(go.c_str(), &st) != 0; ++i) {
        const timespec step{0, 10L * 1000 * 1000}; // polling a file the test makes, with a deadline
        ::nanosleep(&step, nullptr);
    }
}

} // namespace

extern "C" int flock(int fd, int operation) {
    static bool paused = false;
    const char* dir = std::getenv("KEL_LOCK_PAUSE");
    if (dir && !paused) {
        const std::string path = pathOf(fd);
        if (path.size() > 5 && path.compare(path.size() - 5, 5, ".lock") == 0) {
            paused = true;
            pauseBefore(path, dir);
        }
    }
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}
