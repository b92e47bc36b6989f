// The pieces of a durable file write, shared by the table files and the key file so that
// both are written the same way: a new file under a temporary name in the target's own
// folder, written whole and fsynced, then renamed over the target (or linked into place
// when only an absent file may be made), and the folder fsynced so the name survives a
// crash. Each caller puts them together in the order it needs. POSIX only, no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// A temporary file of our own for replacing `base` in `dir`.
struct TempFile {
    std::string path; // the last name tried, also when none could be made
    Fd fd;
};
// Makes "<dir>/.<base>.<12 random hex>.tmp" with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, open
// for writing; another name is tried (up to 16 in all) only while the name is taken.
// `fd` is not valid when no file could be made (errno tells why).
TempFile createTemp(const std::string& dir, const std::string& base);

// Writes all `n` bytes, retrying short writes and EINTR. False on any error, and on a write
// that takes nothing (it would loop for ever).
bool writeAll(int fd, const void* data, std::size_t n);
// writeAll, then fsync. A failed fsync is never retried: the kernel may have dropped the
// dirty pages and the error with them, so a second fsync could only claim a false success.
bool writeAndSync(int fd, const void* data, std::size_t n);

// Renames the written temporary file over `target` in one step: whoever reads `target` sees
// the old file or the new one, never a mix.
bool renameInPlace(const std::string& tmp, const std::string& target);

// Puts the written temporary file in place only where nothing is: `target` is linked to it
// (which never replaces anything), and the temporary name is removed whatever the outcome.
enum class Linked { Done, Taken, Failed };
Linked linkInPlace(const std::string& tmp, const std::string& target);

} // namespace kel::posix
