// The per-folder lock of the program: one running copy holds it for the folder whose tables
// it keeps, and the tables tool takes the same lock before it writes a table there. An
// flock() on a file in the user's runtime folder, so it goes with the process that held it.
// Standard library and libsodium only: the tool shares it without Qt.
#pragma once

#include <string>

namespace kel::folderlock {

// The folder the locks and the program's sockets live in: the session's runtime folder, or
// a 0700 folder of ours in the temporary folder (made when missing). Empty when that is not
// ours alone.
std::string runtimeFolder();
// Removes what copies that were killed left in `runtimeDir`: locks nobody holds, and their
// sockets.
void removeStale(const std::string& runtimeDir);

// The folder as the lock knows it: its canonical path (links and "." resolved), or the
// name as given when it cannot be resolved.
std::string canonicalFolder(const std::string& dir);

// "<runtime folder>/kelvarin-<uid>-<hash of the canonical folder>": the lock is this plus
// ".lock", the running copy's local socket this plus ".socket".
std::string instanceBase(const std::string& dir);

class FolderLock {
public:
    enum class Result {
        Taken,       // this object holds it now
        Held,        // another holder (a running copy of the program) has it
        Unavailable, // no lock to be had at all (no runtime folder, a file not ours)
    };

    explicit FolderLock(const std::string& dir);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    Result tryLock();
    void unlock();
    bool locked() const { return fd_ >= 0; }
    const std::string& folder() const { return folder_; }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

} // namespace kel::folderlock
