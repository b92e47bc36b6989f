#include "platform/posix/FolderLock.h"

#include "platform/posix/DurableFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kel::folderlock {

namespace {

using posix::Fd;

// How often a lock file that is removed or replaced between our open and our flock is tried
// again before we give up on it.
constexpr int kAttempts = 8;

std::string errnoText(int error) {
    switch (error) {
    case ENOENT: return "не найдено";
    case ENOTDIR: return "это не папка";
    case EACCES:
    case EPERM: return "нет прав";
    case EROFS: return "диск только для чтения";
    case ENOSPC: return "нет места на диске";
    case ELOOP: return "это символическая ссылка";
    default: return "ошибка " + std::to_string(error);
    }
}

// The user's own group of the same name that nobody else belongs to (a "user private group",
// as many systems give every user): a folder that group may write is still the user's alone.
bool ownPrivateGroup(gid_t gid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* user = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &user) != 0 || !user ||
        user->pw_gid != gid)
        return false;
    const std::string name = user->pw_name;
    std::vector<char> groupBuffer(65536);
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found ||
        name != found->gr_name)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (name != *member)
            return false;
    return true;
}

// Empty when only we (or root) can add, remove or rename names in the folder; else why not.
// Whoever can, could take the lock file's name away from under a holder.
std::string folderNotOursAlone(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "папка принадлежит другому пользователю";
    const bool sticky = (st.st_mode & S_ISVTX) != 0; // names there are their owners' alone
    if ((st.st_mode & S_IWOTH) && !sticky)
        return "в папку могут писать все пользователи";
    if ((st.st_mode & S_IWGRP) && !sticky && !ownPrivateGroup(st.st_gid))
        return "в папку могут писать другие пользователи её группы";
    return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file in the folder open at `dir`, making it where it is not there yet. Not
// valid when it can be neither made nor opened; `why` then says so.
Fd openLockFile(int dir, const std::string& path, std::string& why) {
    // Read-only is enough for flock. No links followed, no waiting on a planted FIFO; not
    // inherited by the programs we start (the lock must end with us).
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int raw = ::openat(dir, kLockFileName, flags | O_CREAT, 0600);
    int openError = errno;
    if (raw < 0 && (openError == EACCES || openError == EROFS)) {
        // Made before in a folder we may not write now: opening it is all we need.
        raw = ::openat(dir, kLockFileName, flags);
        if (raw < 0 && errno != ENOENT)
            openError = errno;
    }
    Fd fd(raw);
    if (!fd.valid())
        why = "файл " + path + " нельзя создать или открыть: " + errnoText(openError);
    return fd;
}

// Empty when the lock file open at `fd` (its fstat in `st`) can be ours: a regular file of
// ours that nobody else may open; else why not.
std::string lockFileRefusal(int fd, const std::string& path, struct stat& st) {
    if (::fstat(fd, &st) != 0)
        return "файл " + path + " нельзя открыть: " + errnoText(errno);
    if (!S_ISREG(st.st_mode))
        return "файл " + path + " — не обычный файл";
    if (st.st_uid != ::geteuid())
        return "файл " + path + " принадлежит другому пользователю";
    // Nobody else may open it (an flock by anyone who can would keep us out); a copy a
    // sync tool brought in may have come with wider rights.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        return "файл " + path + " открыт другим пользователям: " + errnoText(errno);
    return {};
}

} // namespace

std::string canonicalFolder(const std::string& dir) {
    char resolved[PATH_MAX];
    if (::realpath(dir.empty() ? "." : dir.c_str(), resolved))
        return resolved;
    return dir;
}

FolderLock::FolderLock(const std::string& dir)
    : folder_(canonicalFolder(dir)),
      path_(folder_ == "/" ? std::string("/") + kLockFileName : folder_ + "/" + kLockFileName) {}

FolderLock::~FolderLock() { unlock(); }

FolderLock::Result FolderLock::tryLock() {
    if (fd_ >= 0)
        return Result::Taken;
    reason_.clear();
    auto unavailable = [this](std::string why) {
        reason_ = std::move(why);
        return Result::Unavailable;
    };
    const Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dirStat {};
    if (dir.get() < 0 || ::fstat(dir.get(), &dirStat) != 0)
        return unavailable("папку " + folder_ + " нельзя открыть: " + errnoText(errno));
    if (std::string why = folderNotOursAlone(dirStat); !why.empty())
        return unavailable(why);

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string why;
        Fd fd = openLockFile(dir.get(), path_, why);
        struct stat st {};
        if (!fd.valid() || !(why = lockFileRefusal(fd.get(), path_, st)).empty())
            return unavailable(why);
        int error = 0;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (error = errno) == EINTR)
            error = 0;
        if (error != 0 && error != EWOULDBLOCK)
            return unavailable("файловая система папки не даёт заблокировать файл " + path_ + ": " +
                               errnoText(error));
        // Is the name still the file we locked (or found locked)? If it was removed or
        // replaced meanwhile, our flock guards a file nobody else will find: try again.
        struct stat now {};
        if (::fstatat(dir.get(), kLockFileName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(now, st))
            continue;
        if (error == EWOULDBLOCK)
            return Result::Held;
        fd_ = fd.release();
        return Result::Taken;
    }
    return unavailable("файл " + path_ + " всё время подменяется другой программой");
}

void FolderLock::unlock() {
    if (fd_ >= 0)
        ::close(fd_); // drops the flock; the file stays for the next holder
    fd_ = -1;
}

} // namespace kel::folderlock
