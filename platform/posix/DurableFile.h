// Durable file replacement, one sequence for every file the program writes (the table files,
// the key file, the autostart entry): a new file under a temporary name in the target's own
// folder, written whole, fsynced and closed, then swapped in for the target in one step and
// the folder fsynced so the name survives a crash. What the swap takes out is looked at, so
// that another writer's version that landed at any moment is kept, never replaced unseen.
// POSIX only, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace kel::posix {

// An open file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes and reports whether close succeeded (a late write error shows up here).
    bool close();

private:
    int fd_ = -1;
};

// The folder a path lies in: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// The folder opened for its fsync; not valid when it cannot be opened.
Fd openFolder(const std::string& dir);
// fsyncs an open folder, which is what makes a rename or link in it durable. Never retried.
bool syncFolder(const Fd& dir);

// "." + base + "." : the start of every temporary name made for `base`.
std::string tempPrefix(const std::string& base);
// Whether a bare file name is one tempName() makes for `base`.
bool isTempName(std::string_view name, const std::string& base);
// Whether a bare file name is a swap name made for `base` (".<base>.<12 hex>-<12 hex>.swap"):
// what a replace killed right at its swap leaves, which may hold another writer's version.
bool isSwapName(std::string_view name, const std::string& base);

// A temporary file of our own for replacing `base` in `dir`.
struct TempFile {
    std::string path; // the last name tried, also when none could be made
    Fd fd;
};
// Makes "<dir>/.<base>.<12 random hex>.tmp" with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, open
// for reading and writing; another name is tried (up to 16 in all) only while the name is taken.
// `fd` is not valid when no file could be made (errno tells why).
TempFile createTemp(const std::string& dir, const std::string& base);

// Writes all `n` bytes, retrying short writes and EINTR. False on any error, and on a write
// that takes nothing (it would loop for ever).
bool writeAll(int fd, const void* data, std::size_t n);
// ---- the one durable replace ------------------------------------------------------------

// Another writer's versions: how the caller tells the version it last read or wrote, and the
// names another version is kept under beside the target.
struct OtherVersions {
    // Whether the file open at `fd` (fstat gave `st`) is the version the caller last saw: it
    // may then go without a trace. Reads a few bytes at most.
    std::function<bool(int fd, const struct stat& st)> isSeen;
    // That version's mark, as readMark reads it: named in the swap, so that what a replace
    // killed right at its swap leaves is told from another writer's version.
    std::string seenMark;
    // The n-th name (n = 0, 1, ... 99) to keep another version under, a full path in the
    // target's folder.
    std::function<std::string(int n)> keepName;
};

struct ReplacePolicy {
    // The mode of a file made where there was none.
    mode_t mode = 0600;
    // In its place: 0666 less the process umask, looked up only when a file is made (it is not
    // for a file that exists, whose mode the new one takes with `likeExisting`).
    bool modeFromUmask = false;
    // A target that exists must be a regular file with a write bit in its mode (refused
    // otherwise, root included) whose flock nobody holds; its owner (where allowed) and mode
    // go to the new file, and leftovers of killed replaces beside it are cleaned.
    bool likeExisting = false;
    // Never replaces anything: only where the name is free (a key file).
    bool onlyNew = false;
    // Keep another writer's version: without it whatever stands at the target is replaced.
    const OtherVersions* others = nullptr;
};

// The steps a replace can fail at.
enum class Step { Target, Folder, Temp, Write, Sync, Close, Keep, Swap };

struct ReplaceResult {
    bool done = false;  // the new content is in place
    bool taken = false; // onlyNew: the name was taken, nothing replaced
    Step failed = Step::Target;
    int error = 0;          // errno of the failing step
    bool confirmed = false; // done, and the folder's fsync made the new name durable
    bool exchanged = false; // done by an atomic exchange (else: checked just before rename)
    struct stat written {}; // done: the new file as it stands at the target
    // Another version (unseen) was taken out and kept under this name. With failed == Keep it
    // could not be kept and the target holds it still: nothing was replaced.
    std::string keptAs;
};

// Writes the new content into the open, empty temporary file (offset 0); false, errno set, on
// failure.
using ContentWriter = std::function<bool(int fd)>;

// Replaces `target` (a path that is not a symbolic link; the caller follows links) durably:
// the temporary file is written, fsynced and closed (a failed close() fails the replace; a
// failed fsync is never retried), then swapped in with renameat2(RENAME_EXCHANGE). What comes
// out is looked at: the version `others` last saw is removed, anything else is fsynced and
// kept under a name of `others` (when no name can be had, the swap is undone and nothing is
// replaced). Where the file system refuses the exchange, the target is checked again right
// before a plain rename(), and another version is kept (a hard link, else a copy) first.
// A target that is not there is made without replacing one that appears meanwhile. On any
// failure before the new content is in place, the temporary file is removed and the target
// keeps what it had.
ReplaceResult replaceDurably(const std::string& target, const ReplacePolicy& policy,
                             const ContentWriter& write);

// Keeps the file now at `target` (open at `fd`) beside it under a name of `others`, without
// replacing anything and without changing the target: a hard link where the file system has
// them, else a durable copy. Answers the name, empty when it could not be kept.
std::string keepBeside(const std::string& target, int fd, const OtherVersions& others);

// Reads the first min(size, 64) and the last min(size, 16) bytes of an open file into `out`
// (at most 80 bytes): what a table file's header carries (its checksum, or its nonce and
// tag). False on a read error.
bool readMark(int fd, std::int64_t size, std::string& out);

// Closes a descriptor of a large file (1 MiB or more) on a thread of its own, a small one at
// once: closing the last descriptor of a large replaced file frees its blocks, which should
// not hold up the caller.
void closeLater(Fd fd);

// Skips every fsync (of files and folders). For the fuzz targets only, which write thousands
// of files a second and test everything but durability.
void skipSyncsForFuzzing();

} // namespace kel::posix
