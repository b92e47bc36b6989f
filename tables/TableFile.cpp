#include "tables/TableFile.h"

#include "platform/DataProtection.h"
#include "platform/WriteAll.h"
#include "tables/Cp1251.h"
#include "tables/TableFormat.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::tablefile {

namespace {

using tableformat::Fault;
using tableformat::FormatError;

TableError cannotOpen(const std::string& name) { return TableError("Cannot open file " + name); }
TableError cannotCreate(const std::string& name) { return TableError("Cannot create file " + name); }

std::string faultMessage(Fault f, const std::string& name)
{
    switch (f) {
    case Fault::NotATable: return "Файл " + name + " не является файлом таблицы";
    case Fault::Damaged: return "Файл " + name + " повреждён: контрольная сумма не совпадает";
    case Fault::OtherKey: return "Файл " + name + " запечатан для другого пользователя";
    case Fault::SealedDamaged: return "Запечатанный файл " + name + " повреждён";
    }
    return "Файл " + name + " не является файлом таблицы";
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports whether close succeeded (a late write error shows up here).
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

std::string folderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from the process umask (read without changing it).
mode_t defaultMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

std::string tempPrefix(const std::string& base) { return "." + base + "."; }

std::string tempName(const std::string& dir, const std::string& base)
{
    unsigned char r[6];
    randombytes_buf(r, sizeof r);
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, r, sizeof r);
    return dir + "/" + tempPrefix(base) + hex + ".tmp";
}

// A save killed part-way leaves its temporary file. Every save holds an flock on its
// temporary file while it lives, so one we can lock belongs to nobody and is removed.
// Only called while we hold the lock on the existing target, so no live save of this
// target can be between creating its temporary file and locking it.
void removeStaleTemps(const std::string& dir, const std::string& base)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    const std::string prefix = tempPrefix(base);
    const std::size_t expected = prefix.size() + 12 + 4;
    while (dirent* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n.size() != expected || n.substr(0, prefix.size()) != prefix ||
            n.substr(n.size() - 4) != ".tmp")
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
std::string encode(const std::string& fileName, const Records& data, bool seal)
{
    if (!seal)
        return tableformat::encodePlain(data);
    try {
        protection::SealKey key = protection::userKey();
        return tableformat::encodeSealed(data, key);
    } catch (const protection::KeyFileError& e) {
        throw TableError(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw cannotCreate(fileName);
    }
}

enum class Replace { Always, Never };

// Writes `bytes` to a new temporary file beside the target and renames (or links) it over.
// On failure: throws "Cannot create file", the old file untouched, the temp file removed.
bool writeDurably(const std::string& fileName, const std::string& bytes, bool seal, Replace how)
{
    const std::string dir = folderOf(fileName);
    const std::string base = baseOf(fileName);

    Fd target;
    struct stat old {};
    const bool exists = ::lstat(fileName.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw cannotCreate(fileName);
    if (exists) {
        if (how == Replace::Never)
            return false;
        // Not a regular file (a folder, a link, a device...), or read-only by its mode bits:
        // refused, also for root, who could open it anyway.
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0)
            throw cannotCreate(fileName);
        target.reset(::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!target.valid() || ::fstat(target.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
            now.st_ino != old.st_ino || now.st_dev != old.st_dev)
            throw cannotCreate(fileName);
        if (::flock(target.get(), LOCK_EX | LOCK_NB) != 0)
            throw cannotCreate(fileName);
        removeStaleTemps(dir, base);
    }

    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        throw cannotCreate(fileName);

    std::string tmp;
    Fd out;
    for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
        tmp = tempName(dir, base);
        out.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST)
            break;
    }
    if (!out.valid())
        throw cannotCreate(fileName);

    bool ok = ::flock(out.get(), LOCK_EX | LOCK_NB) == 0;
    if (ok && exists) {
        // Keep the owner (when we may) and the mode of the file we replace.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(out.get(), old.st_uid, old.st_gid);
        ok = ::fchmod(out.get(), old.st_mode & 07777) == 0;
    } else if (ok) {
        ok = ::fchmod(out.get(), seal ? 0600 : defaultMode()) == 0;
    }
    ok = ok && posix::writeAll(out.get(), bytes.data(), bytes.size());
    ok = ok && ::fsync(out.get()) == 0; // never retried: after a failed fsync the data is gone
    // The temp stays locked until it is renamed in place, so a concurrent save does not take
    // it for a leftover; the lock is dropped by close().
    if (ok) {
        if (how == Replace::Always) {
            ok = ::rename(tmp.c_str(), fileName.c_str()) == 0;
        } else {
            ok = ::link(tmp.c_str(), fileName.c_str()) == 0;
            const bool taken = !ok && errno == EEXIST;
            ::unlink(tmp.c_str());
            if (taken) {
                out.close();
                return false;
            }
            if (!ok) {
                out.close();
                throw cannotCreate(fileName);
            }
            tmp.clear();
        }
    }
    // After the rename the data is fsynced and in place; close() has nothing left to report.
    out.close();
    if (!ok) {
        ::unlink(tmp.c_str());
        throw cannotCreate(fileName);
    }
    // The rename is only durable once the folder is.
    if (::fsync(dirFd.get()) != 0)
        throw cannotCreate(fileName);
    return true;
}

// The letter-case order of single bytes, read off cp1251::compareCaseless once: bytes that
// compare equal get the same rank. That comparison goes byte by byte and then by length, so
// comparing ranks the same way orders texts exactly as it does, without a call per key.
// The file parser is built without the collation, so it is handed these.
const tableformat::CaselessRanks& caselessRanks()
{
    static const tableformat::CaselessRanks ranks = [] {
        std::array<char, 256> bytes;
        for (int i = 0; i < 256; ++i)
            bytes[std::size_t(i)] = static_cast<char>(i);
        auto one = [&](char c) { return std::string_view(&bytes[static_cast<unsigned char>(c)], 1); };
        std::array<char, 256> order = bytes;
        std::stable_sort(order.begin(), order.end(), [&](char x, char y) {
            return cp1251::compareCaseless(one(x), one(y)) < 0;
        });
        tableformat::CaselessRanks r{};
        std::uint8_t rank = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && cp1251::compareCaseless(one(order[i - 1]), one(order[i])) != 0)
                ++rank;
            r[static_cast<unsigned char>(order[i])] = rank;
        }
        return r;
    }();
    return ranks;
}

constexpr off_t kLargestTable = off_t(1) << 30;

// A file's bytes, in a buffer that is not zero-filled first (a large table is megabytes).
TextBytes readLocked(const std::string& fileName)
{
    // O_NONBLOCK: a FIFO under the table's name must not hang the program.
    Fd fd(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throw cannotOpen(fileName);
    struct stat st {};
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

} // namespace

LoadedTable loadTable(const std::string& fileName, bool* wasSealed)
{
    TextBytes file = readLocked(fileName);
    const std::string_view bytes(file.data(), file.size());
    if (bytes.empty())
        throw TableError("ClientDataSet1: Circular provider references not allowed");
    const bool sealed = tableformat::isSealed(bytes);
    if (wasSealed)
        *wasSealed = sealed;
    try {
        if (!sealed)
            return tableformat::parseTable(std::move(file), nullptr, &caselessRanks());
        std::optional<protection::SealKey> key = protection::loadUserKey();
        return tableformat::parseTable(std::move(file), key ? &*key : nullptr, &caselessRanks());
    } catch (const FormatError& e) {
        throw TableError(faultMessage(e.fault(), fileName));
    } catch (const protection::KeyFileError& e) {
        throw TableError(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw cannotOpen(fileName);
    }
}

TableData loadFile(const std::string& fileName, bool* wasSealed)
{
    const LoadedTable t = loadTable(fileName, wasSealed);
    return tableformat::toTableData(t, t.text.data());
}

TableData load(const std::string& fileName) { return loadFile(fileName, nullptr); }

// The passwords file is sealed whatever the caller asks: it is never written in plain form.
void save(const std::string& fileName, const TableData& data, bool seal)
{
    seal = seal || sealedByName(fileName);
    writeDurably(fileName, encode(fileName, data, seal), seal, Replace::Always);
}

void save(const std::string& fileName, const RecordSource& records, bool seal)
{
    seal = seal || sealedByName(fileName);
    writeDurably(fileName, encode(fileName, records, seal), seal, Replace::Always);
}

bool saveNew(const std::string& fileName, const TableData& data, bool seal)
{
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0)
        return false;
    seal = seal || sealedByName(fileName);
    return writeDurably(fileName, encode(fileName, data, seal), seal, Replace::Never);
}

bool sealedByName(const std::string& fileName) { return baseOf(fileName) == "clip1.cds"; }

} // namespace kel::tablefile
