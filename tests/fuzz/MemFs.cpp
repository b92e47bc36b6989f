// A file system in memory for one folder, for the libFuzzer build of the operations target: each
// input saves and reloads tables, and on a real file system (even tmpfs with the fsyncs
// skipped) the system calls of every durable replace were a third of a run.
//
// The executable defines the libc file calls the engine makes (open, read, write, pread,
// pwrite, fstat, stat, lstat, close, dup, fsync, fchmod, fchown, flock, link, unlink, rename,
// renameat2, readlink, opendir, readdir, closedir...), so the engine compiled into it calls
// these. A path under the adopted folder (kelMemFsAdopt), or a descriptor opened there, is
// served from memory; everything else goes on to the C library (through the sanitizer's own
// interceptor where it has one, so that its checks stay). The folder behaves as the kernel's
// tmpfs does for what the engine does: the same errno values, a new inode number per file,
// modification and change times stamped as the kernel stamps them, hard links counted,
// O_EXCL, O_NOFOLLOW, O_DIRECTORY, flock locks per open file, the exchange and no-replace
// renames. A call that the engine could make on that folder and that is not modelled here
// aborts with its name: it never reaches the real folder unseen.
//
// KEL_MEMFS_COMPARE=DIR runs every input of DIR once on the real folder and once here, with
// the same random bytes both times, and compares what each file call on the folder answered
// and what the folder holds afterwards (names, modes, links, bytes): libfuzzer.sh does this
// before every run of the target.
//
// Compiled on its own, without libFuzzer's coverage (tests/fuzz/libfuzzer.sh), and without the
// C++ library's templates on the path a fuzz run takes (plain arrays, malloc, a pthread
// mutex): the linker keeps one copy of each such template for the whole program, the engine's
// instrumented one, and the layer's work would count as the target's edges. The comparison's
// trace, which never runs while fuzzing, uses std::string freely.
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

[[noreturn]] void unmodelled(const char* call, const char* what) {
    std::fprintf(stderr, "MemFs: %s on the fuzz folder is not modelled (%s)\n", call, what);
    std::abort();
}

// The C library's own function (the sanitizer's interceptor first: it checks the buffers).
void* nextSymbol(const char* name) {
    char interceptor[64];
    std::snprintf(interceptor, sizeof interceptor, "__interceptor_%s", name);
    void* f = ::dlsym(RTLD_DEFAULT, interceptor);
    if (!f)
        f = ::dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "MemFs: no %s in the C library\n", name);
        std::abort();
    }
    return f;
}
template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(nextSymbol(name));
}
#define REAL(name, ...)                                                                            \
    static const auto real = next<decltype(&::name)>(#name);                                       \
    return real(__VA_ARGS__)

// Descriptors of the folder in memory: above any number the kernel hands out (fs.nr_open is
// 2^20 by default), so that a call on one that is not modelled here fails with EBADF in the
// kernel instead of acting on another file.
constexpr int kFirstFd = 1 << 30;
constexpr int kMaxFds = 256;
constexpr int kMaxEntries = 64; // names in the folder at once
constexpr int kMaxDirs = 16;    // folder listings open at once

struct Inode {
    ino_t ino;
    mode_t mode; // with the type bits
    nlink_t nlink;
    uid_t uid;
    gid_t gid;
    char* data = nullptr;
    std::size_t size = 0, capacity = 0;
    timespec atime{}, mtime{}, ctime{};
    bool queried = false; // its times were looked at since they last changed
    int opens = 0;        // open files on it
    // flock(): how many open files hold it shared, and the one holding it exclusively.
    int sharedLocks = 0;
    const void* exclusive = nullptr;
    bool dir() const { return S_ISDIR(mode); }
};

struct OpenFile {
    Inode* node;
    off_t offset = 0;
    int flags;
    int refs = 1; // descriptors (dup)
    int lock = 0; // 0, LOCK_SH or LOCK_EX
    bool readable() const { return (flags & O_ACCMODE) != O_WRONLY; }
    bool writable() const { return (flags & O_ACCMODE) != O_RDONLY; }
};

struct Entry {
    char name[NAME_MAX + 1];
    Inode* node = nullptr; // none: a free slot
};

struct VDir {
    int count = 0, at = 0;
    Entry list[kMaxEntries + 2];
    dirent entry{};
};

struct Trace; // the comparison's

struct State {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    char root[PATH_MAX] = {}; // the folder, without a trailing slash; empty until adopted
    std::size_t rootLength = 0;
    bool on = true; // served from memory (else from the real folder, still traced)
    Inode* top = nullptr;
    Entry entries[kMaxEntries];
    OpenFile* fds[kMaxFds] = {};
    VDir* dirs[kMaxDirs] = {};
    ino_t nextIno = 2;
    dev_t dev = 0;
    mode_t umask = 022;
    uid_t uid = 0; // the process's effective ids, read once: a system call each otherwise
    gid_t gid = 0;
    timespec latestFine{};  // the latest fine-grained stamp handed out
    bool multigrain = true; // the kernel stamps a change after a stat finely (kelMemFsAdopt)
    Trace* trace = nullptr;
};

State& state() {
    static State s; // constant-initialised: ready before any other static constructor runs
    return s;
}

struct Locked {
    State& s = state();
    Locked() { pthread_mutex_lock(&s.mutex); }
    ~Locked() { pthread_mutex_unlock(&s.mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

int fail(int error) {
    errno = error;
    return -1;
}

// ---- times ---------------------------------------------------------------------------------

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec coarseNow(const State& s) {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return before(t, s.latestFine) ? s.latestFine : t;
}

// The kernel's multigrain times (tmpfs, ext4, xfs, btrfs since 6.13): a change is stamped with
// the coarse clock (never below the latest fine-grained stamp handed out), unless the inode's
// times were looked at since its last change and the coarse clock would not show this one:
// then with the fine-grained clock. So a change after a stat is always seen. Older kernels
// stamp with the coarse clock alone.
void changed(State& s, Inode& n, bool content = false) {
    timespec t = coarseNow(s);
    if (s.multigrain && n.queried && !before(n.ctime, t)) {
        ::clock_gettime(CLOCK_REALTIME, &t);
        if (!before(s.latestFine, t)) { // stays ahead, as the kernel's does
            t = s.latestFine;
            if (++t.tv_nsec == 1000000000)
                ++t.tv_sec, t.tv_nsec = 0;
        }
        s.latestFine = t;
    }
    n.ctime = t;
    if (content)
        n.mtime = t;
    n.queried = false;
}

// ---- inodes, names, open files --------------------------------------------------------------

Inode* newInode(State& s, mode_t mode) {
    auto* n = new Inode;
    n->ino = s.nextIno++;
    n->mode = mode;
    n->nlink = S_ISDIR(mode) ? 2 : 1;
    n->uid = s.uid;
    n->gid = s.gid;
    n->atime = n->mtime = n->ctime = coarseNow(s);
    return n;
}

// An inode goes with its last name and its last open file.
void release(Inode* n) {
    if (n->nlink == 0 && n->opens == 0 && !n->dir()) {
        std::free(n->data);
        delete n;
    }
}

// Where a path lies: outside the folder, the folder itself, a name in it, or below a name
// in it (which only a folder could have, and the folder holds none).
enum class Where { Outside, Top, Entry, Below };

struct Place {
    Where where = Where::Outside;
    const char* name = nullptr; // the entry's (Entry, Below), `length` bytes
    std::size_t length = 0;
};

Place place(const State& s, const char* path) {
    Place p;
    if (!s.rootLength || !path || path[0] != '/')
        return p;
    const std::size_t n = s.rootLength;
    if (std::strncmp(path, s.root, n) != 0 || (path[n] != '\0' && path[n] != '/'))
        return p;
    const char* rest = path + n;
    while (*rest == '/')
        ++rest;
    if (!*rest) {
        p.where = Where::Top;
        return p;
    }
    const char* slash = std::strchr(rest, '/');
    p.name = rest;
    p.length = slash ? std::size_t(slash - rest) : std::strlen(rest);
    if ((p.length == 1 && rest[0] == '.') || (p.length == 2 && rest[0] == '.' && rest[1] == '.'))
        unmodelled("a path with . or ..", path);
    if (p.length > NAME_MAX)
        unmodelled("a name longer than NAME_MAX", path);
    p.where = slash ? Where::Below : Where::Entry;
    return p;
}

bool inFolder(const State& s, const char* path) { return place(s, path).where != Where::Outside; }

Entry* findEntry(State& s, const Place& p) {
    for (Entry& e : s.entries)
        if (e.node && std::strncmp(e.name, p.name, p.length) == 0 && e.name[p.length] == '\0')
            return &e;
    return nullptr;
}

Inode* lookup(State& s, const Place& p) {
    if (p.where == Where::Top)
        return s.top;
    if (p.where != Where::Entry)
        return nullptr;
    const Entry* e = findEntry(s, p);
    return e ? e->node : nullptr;
}

// What a path below a name answers: a file is no folder, anything else is not there.
int belowError(State& s, const Place& p) { return findEntry(s, p) ? ENOTDIR : ENOENT; }

void addEntry(State& s, const Place& p, Inode* n) {
    for (Entry& e : s.entries)
        if (!e.node) {
            std::memcpy(e.name, p.name, p.length);
            e.name[p.length] = '\0';
            e.node = n;
            return;
        }
    unmodelled("a folder of more names", "kMaxEntries");
}

// Drops a name; the inode lives on while an open file holds it.
void dropName(State& s, Entry& e) {
    Inode* n = e.node;
    e.node = nullptr;
    --n->nlink;
    changed(s, *n);
    release(n);
}

int entryCount(const State& s) {
    int count = 0;
    for (const Entry& e : s.entries)
        count += e.node != nullptr;
    return count;
}

void fillStat(const State& s, Inode& n, struct stat* st) {
    n.queried = true;
    std::memset(st, 0, sizeof *st);
    st->st_dev = s.dev;
    st->st_ino = n.ino;
    st->st_mode = n.mode;
    st->st_nlink = n.nlink;
    st->st_uid = n.uid;
    st->st_gid = n.gid;
    st->st_size = n.dir() ? off_t(40 + 20 * entryCount(s)) : off_t(n.size);
    st->st_blksize = 4096;
    st->st_blocks = n.dir() ? 0 : blkcnt_t((n.size + 4095) / 4096 * 8);
    st->st_atim = n.atime;
    st->st_mtim = n.mtime;
    st->st_ctim = n.ctime;
}

bool virtualFd(int fd) { return fd >= kFirstFd; }

OpenFile* file(State& s, int fd) {
    return fd >= kFirstFd && fd < kFirstFd + kMaxFds ? s.fds[fd - kFirstFd] : nullptr;
}

// The lowest free descriptor, as the kernel gives.
int newFd(State& s, OpenFile* f) {
    for (int i = 0; i < kMaxFds; ++i)
        if (!s.fds[i]) {
            s.fds[i] = f;
            return kFirstFd + i;
        }
    return fail(EMFILE);
}

void unlockFile(OpenFile& f) {
    if (f.lock == LOCK_SH)
        --f.node->sharedLocks;
    else if (f.lock == LOCK_EX)
        f.node->exclusive = nullptr;
    f.lock = 0;
}

int closeFd(State& s, int fd) {
    OpenFile* f = file(s, fd);
    if (!f)
        return fail(EBADF);
    s.fds[fd - kFirstFd] = nullptr;
    if (--f->refs == 0) { // the last descriptor of an open file drops its lock
        unlockFile(*f);
        Inode* n = f->node;
        --n->opens;
        delete f;
        release(n);
    }
    return 0;
}

// ---- the calls, served from memory ------------------------------------------------------------

constexpr int kOpenFlagsKnown = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NOFOLLOW |
                                O_NONBLOCK | O_CLOEXEC | O_DIRECTORY | O_LARGEFILE | O_NOCTTY;

void resize(Inode& n, std::size_t size) {
    if (size > n.capacity) {
        const std::size_t capacity = std::max(size, 2 * n.capacity);
        char* grown = static_cast<char*>(std::realloc(n.data, capacity));
        if (!grown)
            unmodelled("a file larger than memory", "realloc");
        n.data = grown;
        n.capacity = capacity;
    }
    if (size > n.size)
        std::memset(n.data + n.size, 0, size - n.size); // a hole reads as zeros
    n.size = size;
}

int memOpen(State& s, const Place& p, const char* path, int flags, mode_t mode) {
    if (flags & ~kOpenFlagsKnown)
        unmodelled("open with these flags", path);
    const int acc = flags & O_ACCMODE;
    if (acc == O_ACCMODE)
        return fail(EINVAL);
    if ((flags & O_CREAT) && (flags & O_DIRECTORY))
        unmodelled("open with O_CREAT | O_DIRECTORY", path);
    if (p.where == Where::Below)
        return fail(belowError(s, p));
    Inode* n = lookup(s, p);
    if (!n) {
        if (!(flags & O_CREAT))
            return fail(ENOENT);
        n = newInode(s, S_IFREG | (mode & 07777 & ~s.umask));
        addEntry(s, p, n);
        changed(s, *s.top, true);
    } else {
        if ((flags & O_CREAT) && (flags & O_EXCL))
            return fail(EEXIST);
        if ((flags & O_DIRECTORY) && !n->dir())
            return fail(ENOTDIR);
        if (n->dir() && acc != O_RDONLY)
            return fail(EISDIR);
        if (s.uid != 0) {
            const bool wantRead = acc != O_WRONLY, wantWrite = acc != O_RDONLY;
            if ((wantRead && !(n->mode & S_IRUSR)) || (wantWrite && !(n->mode & S_IWUSR)))
                return fail(EACCES);
        }
        if ((flags & O_TRUNC) && acc != O_RDONLY && !n->dir()) {
            n->size = 0;
            changed(s, *n, true);
        }
    }
    auto* f = new OpenFile{n, 0, flags};
    const int fd = newFd(s, f);
    if (fd < 0) {
        delete f;
        return fd;
    }
    ++n->opens;
    return fd;
}

ssize_t memRead(OpenFile& f, void* buf, std::size_t count, off_t at, bool positioned) {
    if (f.node->dir())
        return fail(EISDIR);
    if (!f.readable())
        return fail(EBADF);
    if (positioned && at < 0)
        return fail(EINVAL);
    const off_t from = positioned ? at : f.offset;
    const Inode& n = *f.node;
    std::size_t got = 0;
    if (off_t(n.size) > from) {
        got = n.size - std::size_t(from);
        if (got > count)
            got = count;
    }
    if (got)
        std::memcpy(buf, n.data + from, got);
    if (!positioned)
        f.offset = from + off_t(got);
    return ssize_t(got);
}

ssize_t memWrite(State& s, OpenFile& f, const void* buf, std::size_t count, off_t at,
                 bool positioned) {
    if (!f.writable())
        return fail(EBADF);
    if (positioned && at < 0)
        return fail(EINVAL);
    Inode& n = *f.node;
    // O_APPEND appends on Linux even for pwrite.
    const off_t from = (f.flags & O_APPEND) ? off_t(n.size) : positioned ? at : f.offset;
    if (count == 0)
        return 0;
    if (n.size < std::size_t(from) + count)
        resize(n, std::size_t(from) + count);
    std::memcpy(n.data + from, buf, count);
    changed(s, n, true);
    if (!positioned)
        f.offset = from + off_t(count);
    return ssize_t(count);
}

ssize_t memWritev(State& s, OpenFile& f, const iovec* v, int count) {
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t w = memWrite(s, f, v[i].iov_base, v[i].iov_len, 0, false);
        if (w < 0)
            return total ? total : w;
        total += w;
    }
    return total;
}

ssize_t memReadv(OpenFile& f, const iovec* v, int count) {
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t r = memRead(f, v[i].iov_base, v[i].iov_len, 0, false);
        if (r < 0)
            return total ? total : r;
        total += r;
        if (std::size_t(r) < v[i].iov_len)
            break;
    }
    return total;
}

int memFlock(OpenFile& f, int op) {
    Inode& n = *f.node;
    const int kind = op & ~LOCK_NB;
    if (kind == LOCK_UN) {
        unlockFile(f);
        return 0;
    }
    if (kind != LOCK_SH && kind != LOCK_EX)
        return fail(EINVAL);
    const int othersShared = n.sharedLocks - (f.lock == LOCK_SH ? 1 : 0);
    const bool othersExclusive = n.exclusive && n.exclusive != &f;
    if (othersExclusive || (kind == LOCK_EX && othersShared > 0)) {
        if (!(op & LOCK_NB))
            unmodelled("a flock that would wait", "one thread would wait for itself");
        return fail(EWOULDBLOCK);
    }
    unlockFile(f);
    f.lock = kind;
    if (kind == LOCK_EX)
        n.exclusive = &f;
    else
        ++n.sharedLocks;
    return 0;
}

int memFchmod(State& s, OpenFile& f, mode_t m) {
    if (s.uid != 0 && f.node->uid != s.uid)
        return fail(EPERM);
    f.node->mode = (f.node->mode & S_IFMT) | (m & 07777);
    changed(s, *f.node);
    return 0;
}

int memFchown(State& s, OpenFile& f, uid_t u, gid_t g) {
    Inode& n = *f.node;
    if (s.uid != 0 && ((u != uid_t(-1) && u != n.uid) ||
                       (g != gid_t(-1) && g != s.gid && g != n.gid) || n.uid != s.uid))
        return fail(EPERM);
    if (u != uid_t(-1))
        n.uid = u;
    if (g != gid_t(-1))
        n.gid = g;
    changed(s, n);
    return 0;
}

off_t memLseek(OpenFile& f, off_t at, int whence) {
    if (f.node->dir())
        unmodelled("lseek", "a folder's descriptor");
    off_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f.offset; break;
    case SEEK_END: base = off_t(f.node->size); break;
    default: unmodelled("lseek", "SEEK_DATA, SEEK_HOLE or another whence");
    }
    if (base + at < 0)
        return fail(EINVAL);
    f.offset = base + at;
    return f.offset;
}

int memStat(State& s, const Place& p, struct stat* st) {
    if (p.where == Where::Below)
        return fail(belowError(s, p));
    Inode* n = lookup(s, p);
    if (!n)
        return fail(ENOENT);
    fillStat(s, *n, st);
    return 0;
}

// A call on two paths: what a path below a name answers, from the first such path.
int belowEither(State& s, const Place& a, const Place& b) {
    return a.where == Where::Below   ? belowError(s, a)
           : b.where == Where::Below ? belowError(s, b)
                                     : 0;
}

int memLink(State& s, const Place& a, const Place& b) {
    if (const int error = belowEither(s, a, b))
        return fail(error);
    Inode* n = lookup(s, a);
    if (!n)
        return fail(ENOENT);
    if (lookup(s, b))
        return fail(EEXIST);
    if (n->dir())
        return fail(EPERM);
    ++n->nlink;
    changed(s, *n);
    addEntry(s, b, n);
    changed(s, *s.top, true);
    return 0;
}

int memUnlink(State& s, const Place& p, const char* path) {
    if (p.where == Where::Top)
        unmodelled("unlink of the folder itself", path);
    if (p.where == Where::Below)
        return fail(belowError(s, p));
    Entry* e = findEntry(s, p);
    if (!e)
        return fail(ENOENT);
    dropName(s, *e);
    changed(s, *s.top, true);
    return 0;
}

int memRename(State& s, const Place& from, const Place& to, unsigned flags, const char* path) {
    if (flags & ~unsigned(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
        return fail(EINVAL);
    if (flags & RENAME_WHITEOUT)
        unmodelled("renameat2 with RENAME_WHITEOUT", path);
    if ((flags & RENAME_NOREPLACE) && (flags & RENAME_EXCHANGE))
        return fail(EINVAL);
    if (from.where == Where::Top || to.where == Where::Top)
        unmodelled("a rename of the folder itself", path);
    if (const int error = belowEither(s, from, to))
        return fail(error);
    Entry* src = findEntry(s, from);
    if (!src)
        return fail(ENOENT);
    Entry* dst = findEntry(s, to);
    if (flags & RENAME_EXCHANGE) {
        if (!dst)
            return fail(ENOENT);
        if (src->node == dst->node)
            return 0;
        std::swap(src->node, dst->node);
        changed(s, *src->node);
        changed(s, *dst->node);
        changed(s, *s.top, true);
        return 0;
    }
    if (dst && (flags & RENAME_NOREPLACE))
        return fail(EEXIST);
    if (dst && src->node == dst->node) // two names of one file (or one name): nothing happens
        return 0;
    Inode* moved = src->node;
    src->node = nullptr;
    if (dst) {
        Inode* replaced = dst->node;
        dst->node = moved;
        --replaced->nlink;
        changed(s, *replaced);
        release(replaced);
    } else {
        addEntry(s, to, moved);
    }
    changed(s, *moved);
    changed(s, *s.top, true);
    return 0;
}

DIR* memOpendir(State& s, const Place& p) {
    if (p.where != Where::Top) {
        errno = p.where == Where::Below ? belowError(s, p) : lookup(s, p) ? ENOTDIR : ENOENT;
        return nullptr;
    }
    for (VDir*& slot : s.dirs)
        if (!slot) {
            slot = new VDir;
            std::strcpy(slot->list[0].name, ".");
            slot->list[0].node = s.top;
            std::strcpy(slot->list[1].name, "..");
            slot->count = 2;
            for (const Entry& e : s.entries)
                if (e.node)
                    slot->list[slot->count++] = e;
            return reinterpret_cast<DIR*>(slot);
        }
    unmodelled("opendir", "more listings of the folder open at once");
}

VDir** findDir(State& s, DIR* dir) {
    for (VDir*& slot : s.dirs)
        if (slot && reinterpret_cast<DIR*>(slot) == dir)
            return &slot;
    return nullptr;
}

} // namespace

// ---- the comparison's trace: each call on the folder and its answer -----------------------------

namespace {

// Descriptors and inode numbers are named by their order of appearance in a run.
struct Trace {
    std::string lines;
    std::map<int, int> fds; // descriptor -> its name
    std::map<ino_t, int> inodes;
    int nextFd = 0;
};

std::string relative(const State& s, const char* path) {
    return inFolder(s, path) ? std::string("@") + (path + s.rootLength) : std::string(path);
}

std::string fdName(const State& s, int fd) {
    const auto it = s.trace->fds.find(fd);
    return it == s.trace->fds.end() ? "f?" : "f" + std::to_string(it->second);
}

void traceLine(State& s, const std::string& call, long result, int error) {
    s.trace->lines += call + " = " + std::to_string(result);
    if (result < 0)
        s.trace->lines += std::string(" ") + strerrorname_np(error);
    s.trace->lines += '\n';
}

void traceOpened(State& s, int fd) {
    if (fd >= 0)
        s.trace->fds[fd] = s.trace->nextFd++;
}

bool traced(const State& s, int fd) { return s.trace && s.trace->fds.count(fd); }

std::string statText(State& s, const struct stat& st) {
    auto [it, _] = s.trace->inodes.emplace(st.st_ino, int(s.trace->inodes.size()));
    char b[128];
    std::snprintf(b, sizeof b, " {i%d %s %o n%lu %lld}", it->second,
                  S_ISDIR(st.st_mode) ? "dir" : "file", unsigned(st.st_mode & 07777),
                  (unsigned long)st.st_nlink, S_ISDIR(st.st_mode) ? 0LL : (long long)st.st_size);
    return b;
}

// Keeps errno across the tracing.
template <class F>
void tracing(State& s, F line) {
    if (!s.trace)
        return;
    const int error = errno;
    line();
    errno = error;
}

} // namespace

// ---- the interposed C library calls -----------------------------------------------------------

// open()'s third argument, there only with O_CREAT or O_TMPFILE.
#define MODE_ARGUMENT(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = mode_t(va_arg(ap, int));                                                            \
        va_end(ap);                                                                                \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    Locked l;
    State& s = l.s;
    const Place p = place(s, path);
    if (p.where == Where::Outside)
        return real(path, flags, mode);
    const int fd = s.on ? memOpen(s, p, path, flags, mode) : real(path, flags, mode);
    tracing(s, [&] {
        traceOpened(s, fd);
        char b[32];
        std::snprintf(b, sizeof b, ", %#o", unsigned(flags & ~O_LARGEFILE));
        traceLine(s, "open " + relative(s, path) + b, fd < 0 ? -1 : 0, errno);
    });
    return fd;
}

int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    {
        Locked l;
        if (virtualFd(dirfd) || inFolder(l.s, path))
            unmodelled("openat", path);
    }
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return openat(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

// Hands a descriptor call on to the C library unless the descriptor is one of the folder's
// (in memory, or on the real folder while the comparison traces it); else holds the lock as
// `l`, with the state as `s`.
#define OURS_ONLY(fd, realExpr)                                                                    \
    if (!virtualFd(fd) && !state().trace)                                                          \
        return realExpr;                                                                           \
    Locked l;                                                                                      \
    State& s = l.s;                                                                                \
    if (!virtualFd(fd) && !traced(s, fd))                                                          \
    return realExpr

// One descriptor call: served here for the folder's descriptors, traced when the comparison
// runs on the real folder, else the C library's. `text` is only built for the trace.
#define FD_CALL(fd, text, memExpr, realExpr)                                                       \
    do {                                                                                           \
        OURS_ONLY(fd, realExpr);                                                                   \
        long result;                                                                               \
        if (virtualFd(fd)) {                                                                       \
            OpenFile* f = file(s, fd);                                                             \
            result = f ? long(memExpr) : fail(EBADF);                                              \
        } else {                                                                                   \
            result = long(realExpr);                                                               \
        }                                                                                          \
        tracing(s, [&] { traceLine(s, std::string(text), result, errno); });                       \
        return decltype(realExpr)(result);                                                         \
    } while (0)

} // extern "C"

namespace {
ssize_t realRead(int fd, void* b, size_t n) { REAL(read, fd, b, n); }
ssize_t realWrite(int fd, const void* b, size_t n) { REAL(write, fd, b, n); }
ssize_t realPread(int fd, void* b, size_t n, off_t at) { REAL(pread, fd, b, n, at); }
ssize_t realPwrite(int fd, const void* b, size_t n, off_t at) { REAL(pwrite, fd, b, n, at); }
ssize_t realReadv(int fd, const iovec* v, int n) { REAL(readv, fd, v, n); }
ssize_t realWritev(int fd, const iovec* v, int n) { REAL(writev, fd, v, n); }
int realClose(int fd) { REAL(close, fd); }
int realDup(int fd) { REAL(dup, fd); }
int realFsync(int fd) { REAL(fsync, fd); }
int realFdatasync(int fd) { REAL(fdatasync, fd); }
int realSyncfs(int fd) { REAL(syncfs, fd); }
int realFstat(int fd, struct stat* st) { REAL(fstat, fd, st); }
int realFchmod(int fd, mode_t m) { REAL(fchmod, fd, m); }
int realFchown(int fd, uid_t u, gid_t g) { REAL(fchown, fd, u, g); }
int realFlock(int fd, int op) { REAL(flock, fd, op); }
off_t realLseek(int fd, off_t at, int whence) { REAL(lseek, fd, at, whence); }

std::string fdText(const char* call, int fd) {
    return std::string(call) + " " + fdName(state(), fd);
}
} // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
    FD_CALL(fd, fdText("read", fd) + " " + std::to_string(n), memRead(*f, buf, n, 0, false),
            realRead(fd, buf, n));
}

ssize_t write(int fd, const void* buf, size_t n) {
    FD_CALL(fd, fdText("write", fd) + " " + std::to_string(n), memWrite(s, *f, buf, n, 0, false),
            realWrite(fd, buf, n));
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    FD_CALL(fd, fdText("pread", fd) + " " + std::to_string(n) + " @" + std::to_string(at),
            memRead(*f, buf, n, at, true), realPread(fd, buf, n, at));
}
ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    FD_CALL(fd, fdText("pwrite", fd) + " " + std::to_string(n) + " @" + std::to_string(at),
            memWrite(s, *f, buf, n, at, true), realPwrite(fd, buf, n, at));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }

ssize_t readv(int fd, const iovec* v, int n) {
    FD_CALL(fd, fdText("readv", fd), memReadv(*f, v, n), realReadv(fd, v, n));
}

ssize_t writev(int fd, const iovec* v, int n) {
    FD_CALL(fd, fdText("writev", fd), memWritev(s, *f, v, n), realWritev(fd, v, n));
}

int fsync(int fd) { FD_CALL(fd, fdText("fsync", fd), 0, realFsync(fd)); }
int fdatasync(int fd) { FD_CALL(fd, fdText("fdatasync", fd), 0, realFdatasync(fd)); }
int syncfs(int fd) noexcept { FD_CALL(fd, fdText("syncfs", fd), 0, realSyncfs(fd)); }

int fchmod(int fd, mode_t m) noexcept {
    FD_CALL(fd, fdText("fchmod", fd) + " " + std::to_string(m), memFchmod(s, *f, m),
            realFchmod(fd, m));
}

int fchown(int fd, uid_t u, gid_t g) noexcept {
    FD_CALL(fd, fdText("fchown", fd), memFchown(s, *f, u, g), realFchown(fd, u, g));
}

int flock(int fd, int op) noexcept {
    FD_CALL(fd, fdText("flock", fd) + " " + std::to_string(op), memFlock(*f, op),
            realFlock(fd, op));
}

off_t lseek(int fd, off_t at, int whence) noexcept {
    FD_CALL(fd, fdText("lseek", fd), memLseek(*f, at, whence), realLseek(fd, at, whence));
}
off_t lseek64(int fd, off_t at, int whence) noexcept { return lseek(fd, at, whence); }

int close(int fd) {
    OURS_ONLY(fd, realClose(fd));
    const int result = virtualFd(fd) ? closeFd(s, fd) : realClose(fd);
    tracing(s, [&] {
        traceLine(s, fdText("close", fd), result, errno);
        s.trace->fds.erase(fd);
    });
    return result;
}

int dup(int fd) noexcept {
    OURS_ONLY(fd, realDup(fd));
    int result;
    if (virtualFd(fd)) {
        OpenFile* f = file(s, fd);
        result = f ? newFd(s, f) : fail(EBADF);
        if (result >= 0)
            ++f->refs;
    } else {
        result = realDup(fd);
    }
    tracing(s, [&] {
        traceLine(s, fdText("dup", fd), result < 0 ? -1 : 0, errno);
        traceOpened(s, result);
    });
    return result;
}

int dup2(int fd, int to) noexcept {
    if (virtualFd(fd) || virtualFd(to))
        unmodelled("dup2", "a descriptor of the folder");
    REAL(dup2, fd, to);
}

int dup3(int fd, int to, int flags) noexcept {
    if (virtualFd(fd) || virtualFd(to))
        unmodelled("dup3", "a descriptor of the folder");
    REAL(dup3, fd, to, flags);
}

int fstat(int fd, struct stat* st) noexcept {
    OURS_ONLY(fd, realFstat(fd, st));
    int result;
    if (virtualFd(fd)) {
        OpenFile* f = file(s, fd);
        result = f ? (fillStat(s, *f->node, st), 0) : fail(EBADF);
    } else {
        result = realFstat(fd, st);
    }
    tracing(s, [&] {
        traceLine(s, fdText("fstat", fd) + (result == 0 ? statText(s, *st) : ""), result, errno);
    });
    return result;
}
int fstat64(int fd, struct stat64* st) noexcept {
    return fstat(fd, reinterpret_cast<struct stat*>(st));
}

int ftruncate(int fd, off_t n) noexcept {
    if (virtualFd(fd))
        unmodelled("ftruncate", "a descriptor of the folder");
    REAL(ftruncate, fd, n);
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (virtualFd(fd))
        unmodelled("fcntl", "a descriptor of the folder");
    static const auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl(fd, cmd, arg);
}

// One path call: served here for a path in the folder (traced when the comparison runs on the
// real folder), else the C library's.
#define PATH_CALL(path, name, statOut, memExpr, realExpr)                                          \
    do {                                                                                           \
        Locked l;                                                                                  \
        State& s = l.s;                                                                            \
        const Place p = place(s, path);                                                            \
        if (p.where == Where::Outside)                                                             \
            return realExpr;                                                                       \
        const int result = s.on ? int(memExpr) : int(realExpr);                                    \
        tracing(s, [&] {                                                                           \
            const struct stat* out = statOut;                                                      \
            traceLine(s,                                                                           \
                      std::string(name) + " " + relative(s, path) +                                \
                          (out && result == 0 ? statText(s, *out) : ""),                           \
                      result, errno);                                                              \
        });                                                                                        \
        return result;                                                                             \
    } while (0)

} // extern "C"

namespace {
int realStat(const char* path, struct stat* st) { REAL(stat, path, st); }
int realLstat(const char* path, struct stat* st) { REAL(lstat, path, st); }
ssize_t realReadlink(const char* path, char* buf, size_t n) { REAL(readlink, path, buf, n); }
int realUnlink(const char* path) { REAL(unlink, path); }
int realLink(const char* from, const char* to) { REAL(link, from, to); }
int realRename(const char* from, const char* to) { REAL(rename, from, to); }
int realRenameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    REAL(renameat2, a, from, b, to, flags);
}
DIR* realOpendir(const char* path) { REAL(opendir, path); }

// Both paths in the folder, or both outside: the engine never renames or links across.
bool bothInside(const State& s, const char* a, const char* b, const char* call) {
    const bool ia = inFolder(s, a), ib = inFolder(s, b);
    if (ia != ib)
        unmodelled(call, "one path in the folder, the other outside");
    return ia;
}
} // namespace

extern "C" {

int stat(const char* path, struct stat* st) noexcept {
    PATH_CALL(path, "stat", st, memStat(s, p, st), realStat(path, st));
}
int stat64(const char* path, struct stat64* st) noexcept {
    return stat(path, reinterpret_cast<struct stat*>(st));
}

// No symbolic links are ever made in the folder: lstat is stat there.
int lstat(const char* path, struct stat* st) noexcept {
    PATH_CALL(path, "lstat", st, memStat(s, p, st), realLstat(path, st));
}
int lstat64(const char* path, struct stat64* st) noexcept {
    return lstat(path, reinterpret_cast<struct stat*>(st));
}

ssize_t readlink(const char* path, char* buf, size_t n) noexcept {
    struct stat st {};
    PATH_CALL(path, "readlink", nullptr,
              memStat(s, p, &st) == 0 ? fail(EINVAL) : -1, // no links in the folder
              realReadlink(path, buf, n));
}

int unlink(const char* path) noexcept {
    PATH_CALL(path, "unlink", nullptr, memUnlink(s, p, path), realUnlink(path));
}

int link(const char* from, const char* to) noexcept {
    Locked l;
    State& s = l.s;
    if (!bothInside(s, from, to, "link"))
        return realLink(from, to);
    const int result = s.on ? memLink(s, place(s, from), place(s, to)) : realLink(from, to);
    tracing(s, [&] {
        traceLine(s, "link " + relative(s, from) + " " + relative(s, to), result, errno);
    });
    return result;
}

int rename(const char* from, const char* to) noexcept {
    Locked l;
    State& s = l.s;
    if (!bothInside(s, from, to, "rename"))
        return realRename(from, to);
    const int result =
        s.on ? memRename(s, place(s, from), place(s, to), 0, from) : realRename(from, to);
    tracing(s, [&] {
        traceLine(s, "rename " + relative(s, from) + " " + relative(s, to), result, errno);
    });
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    Locked l;
    State& s = l.s;
    if (!bothInside(s, from, to, "renameat2")) {
        if (virtualFd(fromDir) || virtualFd(toDir))
            unmodelled("renameat2", "relative to a descriptor of the folder");
        return realRenameat2(fromDir, from, toDir, to, flags);
    }
    // Absolute paths: the folder descriptors are not looked at (by the kernel either).
    const int result = s.on ? memRename(s, place(s, from), place(s, to), flags, from)
                            : realRenameat2(fromDir, from, toDir, to, flags);
    tracing(s, [&] {
        traceLine(s,
                  "renameat2 " + relative(s, from) + " " + relative(s, to) + " " +
                      std::to_string(flags),
                  result, errno);
    });
    return result;
}

// Calls the engine does not make on its folder: the real ones, refused there.
#define OUTSIDE_ONLY(ret, name, params, path, ...)                                                 \
    ret name params noexcept {                                                                     \
        if (inFolder(state(), path))                                                               \
            unmodelled(#name, path);                                                               \
        REAL(name, __VA_ARGS__);                                                                   \
    }
OUTSIDE_ONLY(int, access, (const char* p, int m), p, p, m)
OUTSIDE_ONLY(int, chmod, (const char* p, mode_t m), p, p, m)
OUTSIDE_ONLY(int, chown, (const char* p, uid_t u, gid_t g), p, p, u, g)
OUTSIDE_ONLY(int, lchown, (const char* p, uid_t u, gid_t g), p, p, u, g)
OUTSIDE_ONLY(int, mkdir, (const char* p, mode_t m), p, p, m)
OUTSIDE_ONLY(int, rmdir, (const char* p), p, p)
OUTSIDE_ONLY(int, truncate, (const char* p, off_t n), p, p, n)
OUTSIDE_ONLY(int, symlink, (const char* t, const char* p), p, t, p)
OUTSIDE_ONLY(char*, realpath, (const char* p, char* out), p, p, out)
OUTSIDE_ONLY(char*, mkdtemp, (char* p), p, p)
#undef OUTSIDE_ONLY

// Calls relative to a folder descriptor: the engine makes none on its folder.
#define NOT_AT_FOLDER(ret, name, params, dirfd, path, ...)                                         \
    ret name params noexcept {                                                                     \
        if (virtualFd(dirfd) || inFolder(state(), path))                                           \
            unmodelled(#name, path);                                                               \
        REAL(name, __VA_ARGS__);                                                                   \
    }
NOT_AT_FOLDER(int, fstatat, (int d, const char* p, struct stat* st, int f), d, p, d, p, st, f)
NOT_AT_FOLDER(int, statx, (int d, const char* p, int f, unsigned m, struct statx* st), d, p, d, p,
              f, m, st)
NOT_AT_FOLDER(ssize_t, readlinkat, (int d, const char* p, char* b, size_t n), d, p, d, p, b, n)
NOT_AT_FOLDER(int, unlinkat, (int d, const char* p, int f), d, p, d, p, f)
NOT_AT_FOLDER(int, mkdirat, (int d, const char* p, mode_t m), d, p, d, p, m)
NOT_AT_FOLDER(int, faccessat, (int d, const char* p, int m, int f), d, p, d, p, m, f)
#undef NOT_AT_FOLDER
int fstatat64(int d, const char* p, struct stat64* st, int f) noexcept {
    return fstatat(d, p, reinterpret_cast<struct stat*>(st), f);
}
int linkat(int a, const char* from, int b, const char* to, int flags) noexcept {
    if (virtualFd(a) || virtualFd(b) || inFolder(state(), from) || inFolder(state(), to))
        unmodelled("linkat", from);
    REAL(linkat, a, from, b, to, flags);
}
int renameat(int a, const char* from, int b, const char* to) noexcept {
    if (virtualFd(a) || virtualFd(b) || inFolder(state(), from) || inFolder(state(), to))
        unmodelled("renameat", from);
    REAL(renameat, a, from, b, to);
}

// The C library opens these through its own open(): they would pass by unseen.
FILE* fopen(const char* path, const char* mode) {
    if (inFolder(state(), path))
        unmodelled("fopen", path);
    REAL(fopen, path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (inFolder(state(), path))
        unmodelled("fopen64", path);
    REAL(fopen64, path, mode);
}
FILE* freopen(const char* path, const char* mode, FILE* f) {
    if (inFolder(state(), path))
        unmodelled("freopen", path);
    REAL(freopen, path, mode, f);
}
int mkstemp(char* tmpl) {
    if (inFolder(state(), tmpl))
        unmodelled("mkstemp", tmpl);
    REAL(mkstemp, tmpl);
}
int mkostemp(char* tmpl, int flags) {
    if (inFolder(state(), tmpl))
        unmodelled("mkostemp", tmpl);
    REAL(mkostemp, tmpl, flags);
}

DIR* opendir(const char* path) {
    Locked l;
    State& s = l.s;
    const Place p = place(s, path);
    if (p.where == Where::Outside)
        return realOpendir(path);
    DIR* result = s.on ? memOpendir(s, p) : realOpendir(path);
    tracing(s, [&] { traceLine(s, "opendir " + relative(s, path), result ? 0 : -1, errno); });
    return result;
}

DIR* fdopendir(int fd) {
    if (virtualFd(fd))
        unmodelled("fdopendir", "a descriptor of the folder");
    REAL(fdopendir, fd);
}

dirent* readdir(DIR* dir) {
    {
        Locked l;
        if (VDir** slot = findDir(l.s, dir)) {
            VDir& d = **slot;
            if (d.at == d.count)
                return nullptr;
            const Entry& e = d.list[d.at++];
            d.entry = dirent{};
            d.entry.d_ino = e.node ? e.node->ino : 1;
            d.entry.d_off = off_t(d.at);
            d.entry.d_reclen = sizeof(dirent);
            d.entry.d_type = !e.node || e.node->dir() ? DT_DIR : DT_REG;
            std::memcpy(d.entry.d_name, e.name, sizeof e.name);
            return &d.entry;
        }
    }
    REAL(readdir, dir);
}

dirent64* readdir64(DIR* dir) {
    {
        Locked l;
        if (findDir(l.s, dir))
            unmodelled("readdir64", "the folder");
    }
    REAL(readdir64, dir);
}

int closedir(DIR* dir) {
    {
        Locked l;
        if (VDir** slot = findDir(l.s, dir)) {
            delete *slot;
            *slot = nullptr;
            return 0;
        }
    }
    REAL(closedir, dir);
}

int dirfd(DIR* dir) noexcept {
    {
        Locked l;
        if (findDir(l.s, dir))
            unmodelled("dirfd", "the folder");
    }
    REAL(dirfd, dir);
}

// ---- what the target and the comparison call ------------------------------------------------

} // extern "C"

namespace {
// Whether the kernel stamps the folder's files as multigrain: a write right after a stat
// always changes the change time there, on a coarse clock only when a tick came between.
bool finelyStamped(const char* root) {
    static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
    const std::string probe = std::string(root) + "/.memfs-probe";
    const int fd = realOpen(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        unmodelled("probing the clock", probe.c_str());
    int changes = 0;
    for (int i = 0; i < 3; ++i) {
        struct stat a {
        }, b{};
        realFstat(fd, &a);
        (void)realWrite(fd, "x", 1);
        realFstat(fd, &b);
        changes += a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
    }
    realClose(fd);
    realUnlink(probe.c_str());
    return changes == 3;
}
} // namespace

extern "C" {

// Serves `root` (a folder just made, empty) from memory from now on.
void kelMemFsAdopt(const char* root) {
    Locked l;
    State& s = l.s;
    struct stat st {};
    if (realStat(root, &st) != 0 || !S_ISDIR(st.st_mode) || std::strlen(root) >= PATH_MAX)
        unmodelled("adopting", root);
    std::size_t n = std::strlen(root);
    while (n > 1 && root[n - 1] == '/')
        --n;
    std::memcpy(s.root, root, n);
    s.root[n] = '\0';
    s.rootLength = n;
    s.dev = st.st_dev;
    s.uid = ::geteuid();
    s.gid = ::getegid();
    s.umask = ::umask(022);
    ::umask(s.umask);
    s.top = newInode(s, S_IFDIR | (st.st_mode & 07777));
    s.multigrain = finelyStamped(s.root);
}

} // extern "C"

// ---- the comparison: every input on the real folder and here ------------------------------

namespace {

std::uint64_t randomState = 0;

std::uint64_t nextRandom() { // splitmix64
    std::uint64_t z = (randomState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void randomBuf(void* p, std::size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(nextRandom());
}

randombytes_implementation sameRandom = {[] { return "same for both runs"; },
                                         [] { return std::uint32_t(nextRandom()); },
                                         [] {},
                                         nullptr,
                                         randomBuf,
                                         [] { return 0; }};

std::vector<std::string> names(const std::string& root) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(root.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Names, mode, links and bytes of what the folder holds, read through the calls above.
std::string contents(const std::string& root) {
    std::string out;
    for (const std::string& n : names(root)) {
        const std::string path = root + "/" + n;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        char b[64];
        std::snprintf(b, sizeof b, " %o n%lu ", unsigned(st.st_mode), (unsigned long)st.st_nlink);
        out += n + b;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t r; fd >= 0 && (r = ::read(fd, buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < r; ++i) {
                std::snprintf(b, sizeof b, "%02x", unsigned(static_cast<unsigned char>(buf[i])));
                out += b;
            }
        ::close(fd);
        out += '\n';
    }
    return out;
}

struct Outcome {
    std::string calls, files;
};

void setMode(bool inMemory, Trace* trace) {
    Locked l;
    l.s.on = inMemory;
    l.s.trace = trace;
}

Outcome runOnce(const std::string& input, bool inMemory, const std::string& root) {
    setMode(inMemory, nullptr);
    for (const std::string& n : names(root)) // each run starts from an empty folder
        ::unlink((root + "/" + n).c_str());
    randomState = 0;
    Trace t;
    setMode(inMemory, &t);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    setMode(inMemory, nullptr);
    return {t.lines, contents(root)};
}

// The lines around the first one where two texts differ.
void showDifference(const char* what, const std::string& a, const std::string& b) {
    auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < t.size();) {
            const std::size_t end = std::min(t.find('\n', at), t.size());
            out.push_back(t.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    const std::vector<std::string> x = lines(a), y = lines(b);
    std::size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i])
        ++i;
    std::fprintf(stderr, "%s differ at line %zu:\n", what, i + 1);
    for (const auto* side : {&x, &y}) {
        std::fprintf(stderr, side == &x ? "--- real folder\n" : "--- in memory\n");
        for (std::size_t k = i > 6 ? i - 6 : 0; k < std::min(side->size(), i + 4); ++k)
            std::fprintf(stderr, "%s %s\n", k == i ? ">" : " ", (*side)[k].c_str());
    }
}

int compare(const char* dir) {
    randombytes_set_implementation(&sameRandom);
    if (sodium_init() < 0)
        return 2;
    std::vector<std::string> inputs;
    for (const std::string& n : names(dir))
        inputs.push_back(std::string(dir) + "/" + n);
    // The target makes its folder at its first input.
    setMode(false, nullptr);
    static const std::uint8_t none[2] = {0, 0};
    LLVMFuzzerTestOneInput(none, sizeof none);
    const std::string root = state().root;
    if (root.empty()) {
        std::fprintf(stderr, "MemFs: the target adopted no folder\n");
        return 1;
    }
    // On a coarse clock whether a save sees its own file unchanged by its times (or reads its
    // header to know) depends on whether a tick came between: the real folder's answers are
    // not the same from one run to the next, and there is nothing to compare with.
    if (!state().multigrain) {
        std::printf("MemFs: comparison left out: this kernel stamps file times with the coarse "
                    "clock only (multigrain times came with Linux 6.13)\n");
        return 0;
    }
    std::size_t calls = 0;
    for (const std::string& path : inputs) {
        std::string input;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            for (std::size_t r; (r = std::fread(buf, 1, sizeof buf, f)) > 0;)
                input.append(buf, r);
            std::fclose(f);
        }
        const Outcome real = runOnce(input, false, root);
        const Outcome mem = runOnce(input, true, root);
        if (real.calls != mem.calls || real.files != mem.files) {
            std::fprintf(stderr, "MemFs: %s answers differently in memory\n", path.c_str());
            if (real.calls != mem.calls)
                showDifference("the calls", real.calls, mem.calls);
            else
                showDifference("the files", real.files, mem.files);
            return 1;
        }
        calls += std::size_t(std::count(real.calls.begin(), real.calls.end(), '\n'));
    }
    // Nothing of the last run is left on the real folder.
    setMode(false, nullptr);
    for (const std::string& n : names(root))
        ::unlink((root + "/" + n).c_str());
    std::printf("MemFs: %zu inputs, %zu file calls: the same answers and files in memory as on "
                "%s\n",
                inputs.size(), calls, root.c_str());
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("KEL_MEMFS_COMPARE"))
        std::exit(compare(dir));
    return 0;
}
