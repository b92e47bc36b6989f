#include "platform/FolderLock.h"

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::folderlock {

namespace {

bool ownPrivateFolder(const std::string& dir)
{
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The user's own runtime folder (0700) when there is one; the shared temporary folder
// otherwise, where the name still carries the user id.
std::string runtimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && ownPrivateFolder(xdg))
        return xdg;
    const std::string run = "/run/user/" + std::to_string(::geteuid());
    if (ownPrivateFolder(run))
        return run;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

} // namespace

std::string canonicalFolder(const std::string& dir)
{
    char resolved[PATH_MAX];
    if (::realpath(dir.empty() ? "." : dir.c_str(), resolved))
        return resolved;
    return dir;
}

std::string instanceBase(const std::string& dir)
{
    if (sodium_init() < 0)
        return {};
    const std::string canonical = canonicalFolder(dir);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(canonical.data()),
                       canonical.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    std::string base = runtimeFolder();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/kelvarin-" + std::to_string(::geteuid()) + "-" + std::string(hex, 24);
}

FolderLock::FolderLock(const std::string& dir)
    : folder_(canonicalFolder(dir)), path_(instanceBase(dir) + ".lock")
{
}

FolderLock::~FolderLock() { unlock(); }

FolderLock::Result FolderLock::tryLock()
{
    if (fd_ >= 0)
        return Result::Taken;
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

void FolderLock::unlock()
{
    if (fd_ >= 0)
        ::close(fd_);   // drops the flock; the file stays for the next holder
    fd_ = -1;
}

} // namespace kel::folderlock
