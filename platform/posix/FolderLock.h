// The per-folder lock: one running copy of the program holds it for the folder whose tables it
// keeps, and the tables tool takes the same lock before it writes a table there. An flock()
// on ".kelvarin.lock" in that folder itself, so every process finds it the same way, whatever
// its environment (a session's runtime folder or none, su, ssh, cron, another mount of the
// same folder). Standard library only: the tool shares it without Qt.
//
// The file is made once and never removed: a holder that removed it could not know that
// nobody else had it open, and in a synced folder a removal would travel to the other
// machines. Only an flock() counts, never the file's presence: a copy of the file that a
// sync tool brings from another machine holds nothing here.
#pragma once

#include <string>

namespace kel::folderlock {

inline constexpr char kLockFileName[] = ".kelvarin.lock";

// The folder as the lock knows it: its canonical path (links and "." resolved), or the
// name as given when it cannot be resolved.
std::string canonicalFolder(const std::string& dir);

class FolderLock {
public:
    enum class Result {
        Taken,       // this object holds it now
        Held,        // another holder (a running copy of the program, the tool) has it
        Unavailable, // it cannot be had for certain: reason() says why
    };

    explicit FolderLock(const std::string& dir);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Never waits. After the flock the path is looked up again: a file removed or replaced
    // between the open and the flock (by a user, a sync tool) is let go and the new one tried.
    Result tryLock();
    // Lets go of the lock; the file stays.
    void unlock();
    bool locked() const { return fd_ >= 0; }
    const std::string& folder() const { return folder_; }
    // The lock file: the canonical folder plus "/.kelvarin.lock".
    const std::string& path() const { return path_; }
    // Why the last tryLock() answered Unavailable, in the user's words (Russian, UTF-8).
    const std::string& reason() const { return reason_; }

private:
    std::string folder_;
    std::string path_;
    std::string reason_;
    int fd_ = -1;
};

} // namespace kel::folderlock
