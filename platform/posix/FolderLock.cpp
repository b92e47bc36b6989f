#include "platform/posix/FolderLock.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace kel::folderlock {

namespace {

bool ownPrivateFolder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

// The session's runtime folder is the user's own (0700). Without one, a folder of ours in the
// temporary folder, made 0700 when missing and used only while it is ours alone: anyone
// could have made a folder of that name first and planted a socket in it.
std::string runtimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && ownPrivateFolder(xdg))
        return xdg;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/kelvarin-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) == 0)
        ::chmod(dir.c_str(), 0700); // whatever the umask took away
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return {};
    return dir;
}

void removeStale(const std::string& runtimeDir) {
    DIR* dir = ::opendir(runtimeDir.c_str());
    if (!dir)
        return;
    const std::string prefix = "kelvarin-" + std::to_string(::geteuid()) + "-";
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name).starts_with(prefix))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    auto has = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    for (const std::string& name : names) {
        const std::string path = runtimeDir + "/" + name;
        if (name.ends_with(".lock")) {
            // A lock nobody holds belonged to a copy that ended without tidying up (killed);
            // it goes with its socket, while we hold it so no one takes it meanwhile.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlink((path.substr(0, path.size() - 5) + ".socket").c_str());
                ::unlink(path.c_str());
            }
            ::close(fd);
        } else if (name.ends_with(".socket") && !has(name.substr(0, name.size() - 7) + ".lock")) {
            ::unlink(path.c_str()); // a socket without its lock: nobody answers on it
        }
    }
}

std::string canonicalFolder(const std::string& dir) {
    char resolved[PATH_MAX];
    if (::realpath(dir.empty() ? "." : dir.c_str(), resolved))
        return resolved;
    return dir;
}

std::string instanceBase(const std::string& dir) {
    if (sodium_init() < 0)
        return {};
    const std::string canonical = canonicalFolder(dir);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(canonical.data()),
                       canonical.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    const std::string base = runtimeFolder();
    if (base.empty())
        return {};
    return base + "/kelvarin-" + std::to_string(::geteuid()) + "-" + std::string(hex, 24);
}

FolderLock::FolderLock(const std::string& dir) : folder_(canonicalFolder(dir)) {
    if (const std::string base = instanceBase(dir); !base.empty())
        path_ = base + ".lock";
}

FolderLock::~FolderLock() { unlock(); }

FolderLock::Result FolderLock::tryLock() {
    if (fd_ >= 0)
        return Result::Taken;
    if (path_.empty())
        return Result::Unavailable; // no runtime folder of ours alone
    // Read-only is enough for flock; O_NOFOLLOW: a link planted under our name in a shared
    // temporary folder is not followed.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Unavailable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Result::Unavailable;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EINTR)
            continue;
        ::close(fd);
        return e == EWOULDBLOCK ? Result::Held : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Taken;
}

void FolderLock::unlock() {
    if (fd_ >= 0)
        ::close(fd_); // drops the flock; the file stays for the next holder
    fd_ = -1;
}

} // namespace kel::folderlock
