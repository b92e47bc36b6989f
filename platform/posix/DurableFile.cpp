/*
 * Carries a new file from a random temporary name to its final one, with failures reported through
 * return values and errno rather than exceptions. createTemp hands back a path and an open
 * descriptor: the write functions work on the descriptor, the rename and link functions on the
 * path. After a failed write or rename the temporary file is still there for the caller to remove,
 * whereas linkInPlace removes its name itself. The new name is durable only once syncFolder has
 * succeeded on the folder.
 */
#include "platform/posix/DurableFile.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kel::posix {

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose its number.
    if (this != &other) {
        reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    const int fd = fd_;
    // Forgotten before closing, so the destructor cannot close a number the system may have
    // reused.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Fd openFolder(const std::string& dir) {
    return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool syncFolder(const Fd& dir) { return dir.valid() && ::fsync(dir.get()) == 0; }

std::string tempPrefix(const std::string& base) { return "." + base + "."; }

namespace {

constexpr std::size_t kRandomBytes = 6; // 12 hex digits
constexpr std::string_view kTempSuffix = ".tmp";

std::string tempName(const std::string& dir, const std::string& base) {
    unsigned char r[kRandomBytes];
    randombytes_buf(r, sizeof r);
    char hex[2 * kRandomBytes + 1];
    sodium_bin2hex(hex, sizeof hex, r, sizeof r);
    return dir + "/" + tempPrefix(base) + hex + std::string(kTempSuffix);
}

} // namespace

bool isTempName(std::string_view name, const std::string& base) {
    const std::string prefix = tempPrefix(base);
    // For base "seal.key" this is 10 + 12 + 4 = 26; checking the length first keeps both substr
    // positions in range.
    return name.size() == prefix.size() + 2 * kRandomBytes + kTempSuffix.size() &&
           name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

TempFile createTemp(const std::string& dir, const std::string& base) {
    TempFile t;
    for (int attempt = 0; attempt < 16 && !t.fd.valid(); ++attempt) {
        t.path = tempName(dir, base);
        t.fd.reset(
            ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // errno still comes from open: reset had no old descriptor to close.
        if (!t.fd.valid() && errno != EEXIST)
            break;
    }
    return t;
}

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool writeAndSync(int fd, const void* data, std::size_t n) {
    return writeAll(fd, data, n) && ::fsync(fd) == 0;
}

bool renameInPlace(const std::string& tmp, const std::string& target) {
    return ::rename(tmp.c_str(), target.c_str()) == 0;
}

Linked linkInPlace(const std::string& tmp, const std::string& target) {
    const bool linked = ::link(tmp.c_str(), target.c_str()) == 0;
    // Read before unlink, which may overwrite errno.
    const bool taken = !linked && errno == EEXIST;
    ::unlink(tmp.c_str());
    return linked ? Linked::Done : taken ? Linked::Taken : Linked::Failed;
}

} // namespace kel::posix
