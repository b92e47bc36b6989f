#include "platform/posix/DurableFile.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kel::posix {

namespace {
std::atomic<bool> syncsSkipped{false};

int syncFd(int fd) { return syncsSkipped.load(std::memory_order_relaxed) ? 0 : ::fsync(fd); }
} // namespace

void skipSyncsForFuzzing() { syncsSkipped = true; }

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

bool syncFolder(const Fd& dir) { return dir.valid() && syncFd(dir.get()) == 0; }

std::string tempPrefix(const std::string& base) { return "." + base + "."; }

namespace {

constexpr std::size_t kRandomBytes = 6; // 12 hex digits
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kSwapSuffix = ".swap";

std::string tempName(const std::string& dir, const std::string& base) {
    unsigned char r[kRandomBytes];
    randombytes_buf(r, sizeof r);
    char hex[2 * kRandomBytes + 1];
    sodium_bin2hex(hex, sizeof hex, r, sizeof r);
    return dir + "/" + tempPrefix(base) + hex + std::string(kTempSuffix);
}

bool isHex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "." + base + "." + 12 hex digits + suffix.
bool isRandomName(std::string_view name, const std::string& base, std::string_view suffix) {
    const std::string prefix = tempPrefix(base);
    return name.size() == prefix.size() + 2 * kRandomBytes + suffix.size() &&
           name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix &&
           isHex(name.substr(prefix.size(), 2 * kRandomBytes));
}

} // namespace

bool isTempName(std::string_view name, const std::string& base) {
    return isRandomName(name, base, kTempSuffix);
}

namespace {

// 12 hex digits of a digest of a file's mark (readMark): what a swap name says of the two
// versions it is made between.
std::string markDigest(const std::string& mark) {
    unsigned char d[kRandomBytes];
    crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(mark.data()),
                       mark.size(), nullptr, 0);
    char hex[2 * kRandomBytes + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return hex;
}

// ".<base>.<digest of the version it replaces>-<digest of the new version>.swap"
std::string swapName(const std::string& dir, const std::string& base, const std::string& seenMark,
                     const std::string& newMark) {
    return dir + "/" + tempPrefix(base) + markDigest(seenMark) + "-" + markDigest(newMark) +
           std::string(kSwapSuffix);
}

} // namespace

bool isSwapName(std::string_view name, const std::string& base) {
    const std::string prefix = tempPrefix(base);
    constexpr std::size_t digits = 2 * kRandomBytes;
    return name.size() == prefix.size() + 2 * digits + 1 + kSwapSuffix.size() &&
           name.substr(0, prefix.size()) == prefix && name[prefix.size() + digits] == '-' &&
           isHex(name.substr(prefix.size(), digits)) &&
           isHex(name.substr(prefix.size() + digits + 1, digits)) &&
           name.substr(name.size() - kSwapSuffix.size()) == kSwapSuffix;
}

namespace {

// What a save of an earlier version left when it was killed while writing a conflict copy:
// ".<base>.<YYYYMMDD-HHMMSS>[-n].conflict.<12 hex>.tmp". Its bytes were a copy of a version
// that stayed at the target, so it goes like any other leftover.
bool isConflictTempName(std::string_view name, const std::string& base) {
    const std::string prefix = tempPrefix(base);
    constexpr std::string_view mid = ".conflict.";
    if (name.size() < prefix.size() + 15 + mid.size() + 2 * kRandomBytes + kTempSuffix.size() ||
        name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return false;
    const std::string_view hex =
        name.substr(name.size() - kTempSuffix.size() - 2 * kRandomBytes, 2 * kRandomBytes);
    const std::string_view stamp = name.substr(
        prefix.size(), name.size() - prefix.size() - mid.size() - hex.size() - kTempSuffix.size());
    if (!isHex(hex) || name.substr(prefix.size() + stamp.size(), mid.size()) != mid ||
        stamp.size() < 15 || stamp[8] != '-')
        return false;
    return stamp.find_first_not_of("0123456789-") == std::string_view::npos;
}

} // namespace

TempFile createTemp(const std::string& dir, const std::string& base) {
    TempFile t;
    for (int attempt = 0; attempt < 16 && !t.fd.valid(); ++attempt) {
        t.path = tempName(dir, base);
        t.fd.reset(
            ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// ---- the one durable replace --------------------------------------------------------------

namespace {

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// renameat2() as glibc has it (2.28 on), called through its own name so that a test shim can
// stand in for it.
int renameFlags(const std::string& from, const std::string& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// The file system (or the kernel) has no such rename: EINVAL from the file system, ENOSYS
// from an old kernel, EOPNOTSUPP from some FUSE and network file systems.
bool refusedFlags(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Renames without ever replacing anything: answers 0 or the errno (EEXIST when taken).
// Where the flag is refused, a hard link and the removal of the old name do the same.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (renameFlags(from, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (!refusedFlags(errno))
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

// A durable copy of what `fd` holds (from its start) under `name`, never over anything.
// Through a temporary file of the target's own, so that a kill leaves only a leftover the next
// replace cleans.
bool copyBeside(int fd, const std::string& dir, const std::string& base, const std::string& name,
                mode_t mode) {
    TempFile copy = createTemp(dir, base);
    if (!copy.fd.valid())
        return false;
    bool ok = ::flock(copy.fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fchmod(copy.fd.get(), mode) == 0;
    char buf[65536];
    for (off_t at = 0; ok;) {
        const ssize_t r = ::pread(fd, buf, sizeof buf, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        ok = writeAll(copy.fd.get(), buf, std::size_t(r));
        at += r;
    }
    sodium_memzero(buf, sizeof buf); // it may have been a passwords file in clear
    ok = ok && syncFd(copy.fd.get()) == 0;
    const bool closed = copy.fd.close();
    ok = ok && closed && renameNoReplace(copy.path, name) == 0;
    if (!ok)
        ::unlink(copy.path.c_str());
    return ok;
}

// Removes what killed replaces left beside the target: temporary files nobody holds locked
// (every replace holds a lock on its own while it lives). A swap name nobody holds is what a
// replace killed right at its swap left: the new version that never got in place, or what
// the swap took out. Its name tells those two versions by their digests; anything else under
// it is another writer's version, kept under a name of `others` rather than removed
// (answered, for the caller to tell). Only called while the target's own lock is held, so no
// live replace of this target is between making its temporary file and locking it.
std::string cleanLeftovers(const std::string& dir, const std::string& base,
                           const OtherVersions* others) {
    std::string kept;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return kept;
    std::vector<std::string> temps, swaps;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (isTempName(n, base) || isConflictTempName(n, base))
            temps.emplace_back(n);
        else if (isSwapName(n, base))
            swaps.emplace_back(n);
    }
    ::closedir(d);
    auto unheld = [&](const std::string& name, Fd& fd) {
        fd.reset(
            ::open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    };
    for (const std::string& name : temps) {
        Fd fd;
        if (unheld(name, fd))
            ::unlink((dir + "/" + name).c_str());
    }
    for (const std::string& name : swaps) {
        Fd fd;
        if (!others || !unheld(name, fd))
            continue;
        struct stat st {};
        std::string mark;
        if (::fstat(fd.get(), &st) == 0 && readMark(fd.get(), st.st_size, mark)) {
            const std::string digest = markDigest(mark);
            const std::size_t at = tempPrefix(base).size();
            if (name.compare(at, digest.size(), digest) == 0 ||
                name.compare(at + digest.size() + 1, digest.size(), digest) == 0) {
                ::unlink((dir + "/" + name).c_str()); // one of the killed replace's own two
                continue;
            }
        }
        for (int n = 0; n < 100; ++n) {
            const std::string to = others->keepName(n);
            const int error = renameNoReplace(dir + "/" + name, to);
            if (error == EEXIST)
                continue;
            if (error == 0 && kept.empty())
                kept = to;
            break;
        }
    }
    return kept;
}

// File systems (by device) that refused the exchange in this process: asked once, not at
// every save.
std::mutex refusedMutex;
std::vector<dev_t> refusedDevices;

bool exchangeRefused(dev_t dev) {
    std::lock_guard<std::mutex> lock(refusedMutex);
    return std::find(refusedDevices.begin(), refusedDevices.end(), dev) != refusedDevices.end();
}

void noteExchangeRefused(dev_t dev) {
    std::lock_guard<std::mutex> lock(refusedMutex);
    refusedDevices.push_back(dev);
}

// Closes descriptors handed to it, one after another, on a thread of its own.
class Closer {
public:
    void add(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(fd);
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::vector<int> now;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !fds_.empty(); });
                now.swap(fds_);
            }
            for (int fd : now)
                ::close(fd);
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> fds_;
    bool started_ = false;
};

struct Replace {
    const std::string& target;
    const ReplacePolicy& policy;
    std::string dir, base;
    ReplaceResult result;
    // Where the new content lies until it is in place: the temporary name, then the swap
    // name. Removed when the replace is abandoned.
    std::string tmp;

    bool fail(Step step, int error) {
        result.failed = step;
        result.error = error ? error : EIO;
        return false;
    }

    // Gives up before the new content is in place: the new file goes, the target keeps what
    // it had.
    bool abandon(Step step, int error) {
        ::unlink(tmp.c_str());
        return fail(step, error);
    }

    // What is at the target now (open at `fd`) is the version the caller saw.
    bool seen(int fd) const {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               policy.others->isSeen(fd, st);
    }

    // Moves what came out of the swap, now at `from`, to a name of its own. The kept file is
    // fsynced first: its writer may never have.
    bool keepSwappedOut(const std::string& from, int fd) {
        if (fd >= 0)
            (void)syncFd(fd);
        for (int n = 0; n < 100; ++n) {
            const std::string name = policy.others->keepName(n);
            const int error = renameNoReplace(from, name);
            if (error == EEXIST)
                continue;
            if (error != 0)
                return false;
            result.keptAs = name;
            return true;
        }
        return false;
    }

    bool lookAtTarget(struct stat& old, bool& exists, Fd& held);
    bool writeTemp(TempFile& temp, const struct stat* like, const ContentWriter& write);
    bool placeOnlyNew();
    bool placeOver();
    bool placeKeepingOthers(const Fd& dirFd, const Fd& lock, const std::string& tempPath);
    bool moveToSwapName(const Fd& lock);
    bool settleSwappedOut();
    bool renameAfterLooking();
};

// Looks at what stands at the target (`old`, `exists`). A file to be replaced like the
// existing one is opened and locked (`held`) for as long as the replace lasts, and what killed
// replaces left beside it is cleaned. False when the replace stops here: failed, or the name
// is taken and nothing may be replaced.
bool Replace::lookAtTarget(struct stat& old, bool& exists, Fd& held) {
    exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return fail(Step::Target, errno);
    if (exists && policy.onlyNew) {
        result.taken = true;
        return false;
    }
    if (exists && policy.likeExisting) {
        // Not a regular file (a folder, a device...), or read-only by its mode bits: refused,
        // also for root, who could open it anyway.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0)
            return fail(Step::Target, EACCES);
        held.reset(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!held.valid() || ::fstat(held.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
            now.st_ino != old.st_ino || now.st_dev != old.st_dev)
            return fail(Step::Target, errno);
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            return fail(Step::Target, errno);
        result.keptAs = cleanLeftovers(dir, base, policy.others);
    }
    return true;
}

// The mode a new file gets from the process umask, read without changing it (a umask() call
// would change it for every thread meanwhile).
mode_t umaskMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

// Gives the temporary file its owner and mode (those of `like`, the file it replaces, when
// given), writes the new content into it, fsyncs and closes it.
bool Replace::writeTemp(TempFile& temp, const struct stat* like, const ContentWriter& write) {
    bool modeSet;
    if (like) {
        // Keep the owner (when we may) and the mode of the file we replace.
        if ((like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
            ::fchown(temp.fd.get(), like->st_uid, like->st_gid) != 0) {
            // Only root may give a file away: anyone else's copy stays their own, as a new
            // file would be.
        }
        modeSet = ::fchmod(temp.fd.get(), like->st_mode & 07777) == 0;
    } else {
        modeSet = ::fchmod(temp.fd.get(), policy.modeFromUmask ? umaskMode() : policy.mode) == 0;
    }
    if (!modeSet)
        return abandon(Step::Write, errno);
    if (!write(temp.fd.get()))
        return abandon(Step::Write, errno);
    // A failed fsync is never retried: the kernel may have dropped the dirty pages and the
    // error with them, so a second fsync could only claim a false success.
    if (syncFd(temp.fd.get()) != 0)
        return abandon(Step::Sync, errno);
    if (!temp.fd.close())
        return abandon(Step::Close, errno);
    return true;
}

// Only where the name is free: a name taken meanwhile is answered as taken.
bool Replace::placeOnlyNew() {
    const int error = renameNoReplace(tmp, target);
    if (error == EEXIST) {
        ::unlink(tmp.c_str());
        result.taken = true;
        return false;
    }
    if (error != 0)
        return abandon(Step::Swap, error);
    return true;
}

// Whatever stands at the target is replaced.
bool Replace::placeOver() {
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return abandon(Step::Swap, errno);
    return true;
}

// Swaps the new file in, keeping another writer's version that the swap takes out; where the
// file system has no exchange (learnt once per file system), looks at the target right before
// a plain rename. A target that is not there is made, never over one made meanwhile.
bool Replace::placeKeepingOthers(const Fd& dirFd, const Fd& lock, const std::string& tempPath) {
    struct stat folder {};
    const bool known = ::fstat(dirFd.get(), &folder) == 0;
    bool exchange = !known || !exchangeRefused(folder.st_dev);
    if (exchange && !moveToSwapName(lock))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (exchange && renameFlags(tmp, target, RENAME_EXCHANGE) == 0)
            return settleSwappedOut();
        const int error = exchange ? errno : EINVAL;
        if (error == ENOENT) { // nothing at the target: made, never over one made meanwhile
            const int made = renameNoReplace(tmp, target);
            if (made == 0)
                return true;
            if (made != EEXIST)
                return abandon(Step::Swap, made);
            continue;
        }
        if (!refusedFlags(error))
            return abandon(Step::Swap, error);
        if (exchange) {
            if (known)
                noteExchangeRefused(folder.st_dev);
            // Back under the temporary name: a kill from here on leaves a leftover that
            // is ours alone.
            if (renameNoReplace(tmp, tempPath) != 0)
                return abandon(Step::Swap, errno);
            tmp = tempPath;
            exchange = false;
        }
        return renameAfterLooking();
    }
    return abandon(Step::Swap, EEXIST);
}

// Swapped from a name of its own, so that what comes out never lies under a name the clean-up
// of leftovers removes: the swap name tells the version seen and the new one (`lock` is the
// new file) by their digests.
bool Replace::moveToSwapName(const Fd& lock) {
    struct stat st {};
    std::string mark;
    if (::fstat(lock.get(), &st) != 0 || !readMark(lock.get(), st.st_size, mark))
        return abandon(Step::Swap, errno);
    const std::string swap = swapName(dir, base, policy.others->seenMark, mark);
    if (renameNoReplace(tmp, swap) != 0)
        return abandon(Step::Swap, errno);
    tmp = swap;
    return true;
}

// The exchange is done and what it took out lies at `tmp`: the version the caller saw goes,
// another is kept. Where it cannot be kept, it is put back and nothing is replaced.
bool Replace::settleSwappedOut() {
    result.exchanged = true;
    Fd out(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (seen(out.get())) {
        ::unlink(tmp.c_str());
        closeLater(std::move(out));
    } else if (!keepSwappedOut(tmp, out.get())) {
        // Nowhere to keep it: put it back, and replace nothing.
        if (renameFlags(tmp, target, RENAME_EXCHANGE) == 0) {
            ::unlink(tmp.c_str());
            result.keptAs.clear();
            return fail(Step::Keep, EEXIST);
        }
        // Not even that: ours stays in place, theirs where the swap put it.
        result.keptAs = tmp;
    }
    return true;
}

// No exchange on this file system: look again right before a plain rename, keeping another
// version beside the target first. The window between the two is what is left of the race
// here.
bool Replace::renameAfterLooking() {
    Fd now(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const bool present = now.valid() || errno != ENOENT;
    if (present && !seen(now.get())) {
        const std::string kept =
            now.valid() ? keepBeside(target, now.get(), *policy.others) : std::string();
        if (kept.empty())
            return abandon(Step::Keep, EEXIST);
        result.keptAs = kept;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return abandon(Step::Swap, errno);
    return true;
}

} // namespace

void closeLater(Fd fd) {
    static Closer* closer = new Closer; // lives as long as the process
    struct stat st {};
    // Freeing a small file costs next to nothing: closed here, without waking anyone.
    constexpr off_t kLarge = 1 << 20;
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || st.st_size >= kLarge))
        closer->add(fd.release());
}

bool readMark(int fd, std::int64_t size, std::string& out) {
    char head[64], tail[16];
    const std::size_t headBytes = std::size_t(std::min<std::int64_t>(size, 64));
    const std::size_t tailBytes = std::size_t(std::min<std::int64_t>(size, 16));
    if (size < 0 || ::pread(fd, head, headBytes, 0) != ssize_t(headBytes) ||
        ::pread(fd, tail, tailBytes, size - std::int64_t(tailBytes)) != ssize_t(tailBytes))
        return false;
    out.assign(head, headBytes);
    out.append(tail, tailBytes);
    return true;
}

std::string keepBeside(const std::string& target, int fd, const OtherVersions& others) {
    const std::string dir = folderOf(target), base = baseOf(target);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    (void)syncFd(fd);
    for (int n = 0; n < 100; ++n) {
        const std::string name = others.keepName(n);
        if (::link(target.c_str(), name.c_str()) == 0) {
            struct stat linked {};
            // The name must lead to the file we looked at, not one renamed in meanwhile.
            if (::lstat(name.c_str(), &linked) == 0 && linked.st_ino == st.st_ino &&
                linked.st_dev == st.st_dev && syncFolder(openFolder(dir)))
                return name;
            ::unlink(name.c_str());
            break;
        }
        if (errno == EEXIST)
            continue;
        break;
    }
    // No hard links here (or the one made led elsewhere): a copy of the bytes.
    for (int n = 0; n < 100; ++n) {
        const std::string name = others.keepName(n);
        struct stat taken {};
        if (::lstat(name.c_str(), &taken) == 0)
            continue;
        if (copyBeside(fd, dir, base, name, st.st_mode & 0666) && syncFolder(openFolder(dir)))
            return name;
        break;
    }
    return {};
}

ReplaceResult replaceDurably(const std::string& target, const ReplacePolicy& policy,
                             const ContentWriter& write) {
    Replace r{target, policy, folderOf(target), baseOf(target), {}, {}};
    ReplaceResult& result = r.result;

    Fd held; // the target as it was, locked while we replace it
    struct stat old {};
    bool exists = false;
    if (!r.lookAtTarget(old, exists, held))
        return result;

    const Fd dirFd = openFolder(r.dir);
    if (!dirFd.valid())
        return r.fail(Step::Folder, errno), result;
    TempFile temp = createTemp(r.dir, r.base);
    if (!temp.fd.valid())
        return r.fail(Step::Temp, errno), result;

    // The temporary file stays locked until it is in place (through a second descriptor, as
    // the first is closed before the swap): nobody takes it for a leftover meanwhile.
    Fd lock(::dup(temp.fd.get()));
    r.tmp = temp.path;
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return r.abandon(Step::Temp, errno), result;
    if (!r.writeTemp(temp, exists && policy.likeExisting ? &old : nullptr, write))
        return result;

    const bool placed = policy.onlyNew   ? r.placeOnlyNew()
                        : !policy.others ? r.placeOver()
                                         : r.placeKeepingOthers(dirFd, lock, temp.path);
    if (!placed)
        return result;

    result.done = true;
    // What is in place now is what we wrote: told before anything else can fail.
    if (::fstat(lock.get(), &result.written) != 0)
        result.written = {};
    // The replaced file's last descriptor frees its blocks: not on the caller's time.
    closeLater(std::move(held));
    result.confirmed = syncFolder(dirFd);
    return result;
}

} // namespace kel::posix
