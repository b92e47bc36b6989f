#include "tables/engine/TableFile.h"

#include "platform/posix/DataProtection.h"
#include "platform/posix/DurableFile.h"
#include "tables/engine/SecretText.h"
#include "tables/engine/TableFormat.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::tablefile {

namespace {

using posix::Fd;
using posix::folderOf;
using tableformat::Fault;
using tableformat::FormatError;

TableError cannotOpen(const std::string& name) { return TableError("Cannot open file " + name); }
TableError cannotCreate(const std::string& name) {
    return TableError("Cannot create file " + name);
}

// The other version could not be kept beside the table: it is not overwritten either.
TableError cannotKeep(const std::string& name) {
    return TableError("Файл " + name +
                      " изменён другой программой, а сохранить его версию рядом с ним не "
                      "удалось; файл не перезаписан");
}

SavedNotConfirmed notConfirmed(const std::string& name) {
    return SavedNotConfirmed("Файл " + name +
                             " сохранён, но система не подтвердила, что изменение останется на "
                             "диске (ошибка синхронизации папки); при сбое питания в нём может "
                             "оказаться прежняя версия");
}

std::string faultMessage(Fault f, const std::string& name) {
    switch (f) {
    case Fault::NotATable: return "Файл " + name + " не является файлом таблицы";
    case Fault::Damaged: return "Файл " + name + " повреждён: контрольная сумма не совпадает";
    case Fault::OtherKey: return "Файл " + name + " запечатан для другого пользователя";
    case Fault::SealedDamaged: return "Запечатанный файл " + name + " повреждён";
    }
    return "Файл " + name + " не является файлом таблицы";
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name leads: symbolic links followed (relative ones from the link's own folder)
// to a name that is not a link, whether or not anything is there. Empty after too many
// links (a loop).
std::string resolveLinks(const std::string& fileName) {
    std::string path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return {};
        target.resize(static_cast<std::size_t>(n));
        if (target[0] != '/' && path.find('/') != std::string::npos)
            target = folderOf(path) + "/" + target;
        path = target;
    }
    return {};
}

std::int64_t nanos(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool sameFile(const struct stat& st, const Seen& seen) {
    return seen.dev == st.st_dev && seen.ino == st.st_ino && seen.size == st.st_size &&
           seen.mtimeNs == nanos(st.st_mtim) && seen.ctimeNs == nanos(st.st_ctim);
}

std::array<unsigned char, 32> digestOf(std::string_view bytes) {
    std::array<unsigned char, 32> d{};
    crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    return d;
}

void remember(Seen* seen, const std::string& name, const struct stat& st, std::string_view bytes) {
    if (!seen)
        return;
    seen->known = true;
    seen->name = name;
    seen->dev = st.st_dev;
    seen->ino = st.st_ino;
    seen->size = st.st_size;
    seen->mtimeNs = nanos(st.st_mtim);
    seen->ctimeNs = nanos(st.st_ctim);
    seen->digest = digestOf(bytes);
}

// All bytes of an open file, from its start. False on a read error. Into a wiping buffer:
// the file may be a plain passwords file, and the buffer grows as it is read.
bool readWhole(int fd, SecretText& out) {
    out.clear();
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t r = ::pread(fd, buf, sizeof buf, at);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(r));
        at += r;
    }
}

// "clip.cds.20261216-063000.conflict": sorts right after the table it belongs to.
std::string conflictName(const std::string& path, int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + "." + stamp + (attempt > 0 ? "-" + std::to_string(attempt + 1) : "") +
           ".conflict";
}

// The mode a new file gets from the process umask (read without changing it).
mode_t defaultMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

// A save killed part-way leaves its temporary file. Every save holds an flock on its
// temporary file while it lives, so one we can lock belongs to nobody and is removed.
// Only called while we hold the lock on the existing target, so no live save of this
// target can be between creating its temporary file and locking it.
void removeStaleTemps(const std::string& dir, const std::string& base) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (!posix::isTempName(n, base))
            continue;
        const std::string path = dir + "/" + std::string(n);
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

// The bytes to write, made before anything on disk is touched. Sealed content never exists
// in plain form outside this process's memory.
template <class Records>
std::string encode(const std::string& fileName, const Records& data, bool seal) {
    if (!seal)
        return tableformat::encodePlain(data);
    try {
        protection::SealKey key = protection::keySource().keyToSeal(fileName);
        return tableformat::encodeSealed(data, key);
    } catch (const protection::KeyFileError& e) {
        throw TableError(e.what());
    } catch (const protection::KeyUnavailable& e) {
        throw TableError(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw cannotCreate(fileName);
    }
}

enum class Replace { Always, Never };

bool writeDurably(const std::string& fileName, const std::string& target, std::string_view bytes,
                  mode_t newMode, Replace how, Seen* seen = nullptr, std::string* keptAs = nullptr);

// Keeps `bytes`, a version of `target` this process has not seen, beside it under a name
// of its own. Answers that name; throws cannotKeep.
std::string keepConflict(const std::string& fileName, const std::string& target,
                         std::string_view bytes, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = conflictName(target, attempt);
        try {
            if (writeDurably(name, name, bytes, mode, Replace::Never))
                return name;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            break;
        }
    }
    throw cannotKeep(fileName);
}

// Writes `bytes` to a new temporary file beside `target` (where `fileName` leads) and
// renames (or links) it over. On failure: throws "Cannot create file" with `fileName`, the
// old file untouched, the temp file removed.
bool writeDurably(const std::string& fileName, const std::string& target, std::string_view bytes,
                  mode_t newMode, Replace how, Seen* seen, std::string* keptAs) {
    if (target.empty())
        throw cannotCreate(fileName);
    const std::string dir = folderOf(target);
    const std::string base = baseOf(target);

    Fd held;
    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw cannotCreate(fileName);
    if (exists) {
        if (how == Replace::Never)
            return false;
        // Not a regular file (a folder, a device...), or read-only by its mode bits:
        // refused, also for root, who could open it anyway.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0)
            throw cannotCreate(fileName);
        held.reset(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!held.valid() || ::fstat(held.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
            now.st_ino != old.st_ino || now.st_dev != old.st_dev)
            throw cannotCreate(fileName);
        if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            throw cannotCreate(fileName);
        // Someone else wrote the file since we last read or wrote it: keep their version.
        if (seen && seen->known && seen->name == fileName && !sameFile(now, *seen)) {
            SecretText theirs;
            if (!readWhole(held.get(), theirs))
                throw cannotKeep(fileName);
            if (digestOf(theirs) != seen->digest) {
                const std::string kept = keepConflict(fileName, target, theirs, old.st_mode & 0666);
                if (keptAs)
                    *keptAs = kept;
            }
        }
        removeStaleTemps(dir, base);
    }

    const Fd dirFd = posix::openFolder(dir);
    if (!dirFd.valid())
        throw cannotCreate(fileName);

    posix::TempFile temp = posix::createTemp(dir, base);
    std::string& tmp = temp.path;
    Fd& out = temp.fd;
    if (!out.valid())
        throw cannotCreate(fileName);

    bool ok = ::flock(out.get(), LOCK_EX | LOCK_NB) == 0;
    if (ok && exists) {
        // Keep the owner (when we may) and the mode of the file we replace.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(out.get(), old.st_uid, old.st_gid);
        ok = ::fchmod(out.get(), old.st_mode & 07777) == 0;
    } else if (ok) {
        ok = ::fchmod(out.get(), newMode) == 0;
    }
    ok = ok && posix::writeAndSync(out.get(), bytes.data(), bytes.size());
    // The temp stays locked until it is renamed in place, so a concurrent save does not take
    // it for a leftover; the lock is dropped by close().
    if (ok) {
        if (how == Replace::Always) {
            ok = posix::renameInPlace(tmp, target);
        } else {
            const posix::Linked linked = posix::linkInPlace(tmp, target);
            if (linked != posix::Linked::Done) {
                out.close();
                if (linked == posix::Linked::Taken)
                    return false;
                throw cannotCreate(fileName);
            }
            tmp.clear();
        }
    }
    // What is in place now is what we wrote: remembered before anything else can fail.
    struct stat written {};
    if (ok && seen && ::fstat(out.get(), &written) == 0)
        remember(seen, fileName, written, bytes);
    else if (ok && seen)
        seen->known = false;
    // After the rename the data is fsynced and in place; close() has nothing left to report.
    out.close();
    if (!ok) {
        ::unlink(tmp.c_str());
        throw cannotCreate(fileName);
    }
    // The rename is only durable once the folder is. The new content is in place already:
    // that is not a file that could not be created.
    if (!posix::syncFolder(dirFd))
        throw notConfirmed(fileName);
    return true;
}

constexpr off_t kLargestTable = off_t(1) << 30;

// A file's bytes, in a buffer that is not zero-filled first (a large table is megabytes).
TextBytes readLocked(const std::string& fileName, struct stat& st) {
    // A link is followed to what it names; what is there must be a regular file.
    const std::string target = resolveLinks(fileName);
    if (target.empty())
        throw cannotOpen(fileName);
    // O_NONBLOCK: a FIFO under the table's name must not hang the program.
    Fd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throw cannotOpen(fileName);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw cannotOpen(fileName);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw cannotOpen(fileName);
    // Tables are lists of strings; a file this large is not one, and is not read into memory.
    if (st.st_size > kLargestTable)
        throw TableError(faultMessage(Fault::NotATable, fileName));
    std::size_t size = 0;
    TextBytes bytes(static_cast<std::size_t>(st.st_size) + 1, false); // +1: sees the end at once
    for (;;) {
        if (size == bytes.size()) // the file grew meanwhile: read on to its end
            bytes.grow(bytes.size() * 2);
        ssize_t r = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw cannotOpen(fileName);
        }
        if (r == 0)
            break;
        size += static_cast<std::size_t>(r);
    }
    bytes.shrinkTo(size);
    return bytes;
}

// A passwords file not sealed yet (its next save seals it) holds the passwords in plain
// form: its bytes are moved to memory that is kept like unsealed bytes, wiped when freed.
TextBytes asSecret(TextBytes plain) {
    TextBytes secret(plain.size(), true);
    if (plain.size() != 0) {
        std::memcpy(secret.data(), plain.data(), plain.size());
        sodium_memzero(plain.data(), plain.size());
    }
    return secret;
}

} // namespace

LoadedTable loadTable(const std::string& fileName, bool* wasSealed, Seen* seen) {
    struct stat st {};
    TextBytes file = readLocked(fileName, st);
    if (sealedByName(fileName) && !tableformat::isSealed({file.data(), file.size()}))
        file = asSecret(std::move(file));
    const std::string_view bytes(file.data(), file.size());
    if (bytes.empty())
        throw TableError("ClientDataSet1: Circular provider references not allowed");
    const bool sealed = tableformat::isSealed(bytes);
    Seen read;
    remember(&read, fileName, st, bytes);
    if (wasSealed)
        *wasSealed = sealed;
    try {
        LoadedTable t;
        if (!sealed) {
            t = tableformat::parseTable(std::move(file), nullptr);
        } else {
            // A header too short to name its key reads as damaged, whatever key is given.
            const auto id = tableformat::sealedKeyId({file.data(), file.size()});
            std::optional<protection::SealKey> key;
            if (id)
                key = protection::keySource().keyFor(*id, fileName);
            // Without a key file no key can open it, whoever sealed it: the user needs to
            // know which file is missing, not that it belongs to someone else.
            if (!key && id)
                throw TableError("Файл " + fileName + " запечатан, а файла ключа " +
                                 protection::keyFilePath() +
                                 " нет: без него таблицу не прочитать (верните файл ключа "
                                 "из резервной копии)");
            t = tableformat::parseTable(std::move(file), key ? &*key : nullptr);
        }
        if (seen)
            *seen = read;
        return t;
    } catch (const TableError&) {
        throw;
    } catch (const FormatError& e) {
        throw TableError(faultMessage(e.fault(), fileName));
    } catch (const protection::KeyFileError& e) {
        throw TableError(e.what());
    } catch (const protection::KeyUnavailable& e) {
        throw TableError(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw cannotOpen(fileName);
    }
}

TableData loadFile(const std::string& fileName, bool* wasSealed) {
    const LoadedTable t = loadTable(fileName, wasSealed);
    return tableformat::toTableData(t, t.text.data());
}

TableData load(const std::string& fileName) { return loadFile(fileName, nullptr); }

// The passwords file is sealed whatever the caller asks: it is never written in plain form.
void save(const std::string& fileName, const TableData& data, bool seal, Seen* seen,
          std::string* keptAs) {
    seal = seal || sealedByName(fileName);
    writeDurably(fileName, resolveLinks(fileName), encode(fileName, data, seal),
                 seal ? 0600 : defaultMode(), Replace::Always, seen, keptAs);
}

void save(const std::string& fileName, const RecordSource& records, bool seal, Seen* seen,
          std::string* keptAs) {
    seal = seal || sealedByName(fileName);
    writeDurably(fileName, resolveLinks(fileName), encode(fileName, records, seal),
                 seal ? 0600 : defaultMode(), Replace::Always, seen, keptAs);
}

bool saveNew(const std::string& fileName, const TableData& data, bool seal) {
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0)
        return false;
    seal = seal || sealedByName(fileName);
    return writeDurably(fileName, fileName, encode(fileName, data, seal),
                        seal ? 0600 : defaultMode(), Replace::Never);
}

bool changedSince(const std::string& fileName, const Seen& seen) {
    if (!seen.known || seen.name != fileName)
        return false;
    const std::string target = resolveLinks(fileName);
    struct stat st {};
    if (target.empty() || ::stat(target.c_str(), &st) != 0)
        return false;
    if (sameFile(st, seen))
        return false;
    Fd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    SecretText bytes;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true; // something else than what we wrote stands there
    if (!readWhole(fd.get(), bytes))
        return true;
    return digestOf(bytes) != seen.digest;
}

bool sealedByName(const std::string& fileName) { return baseOf(fileName) == "clip1.cds"; }

} // namespace kel::tablefile
