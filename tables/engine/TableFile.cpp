#include "tables/engine/TableFile.h"

#include "platform/posix/DataProtection.h"
#include "platform/posix/DurableFile.h"
#include "tables/engine/KeyHash.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/SecretText.h"
#include "tables/engine/TableFormat.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <latch>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

TableError cannotKeepUnsealed(const std::string& name) {
    return TableError("Таблица паролей " + name +
                      " заменена незапечатанным файлом, а сохранить его рядом с ней не "
                      "удалось; он не показан");
}

std::string unsealedMessage(const std::string& name, const std::string& kept) {
    return "Таблица паролей " + name +
           " заменена незапечатанным файлом. Он не показан: его записи открыты любому, кто "
           "может читать файл, и не проверены ключом. Файл сохранён рядом, в " +
           kept + "; в " + name +
           " при следующем сохранении будет записана таблица этого окна, "
           "запечатанная.";
}

SavedNotConfirmed notConfirmed(const std::string& name) {
    return SavedNotConfirmed("Файл " + name +
                             " сохранён, но система не подтвердила, что изменение останется на "
                             "диске (ошибка синхронизации папки); при сбое питания в нём может "
                             "оказаться прежняя версия");
}

// Where the key file is looked for, as the messages name it.
std::string keyFileShown() {
    try {
        return protection::keyFilePath();
    } catch (const std::exception&) {
        return "~/.local/share/kelvarin/seal.key";
    }
}

std::string faultMessage(Fault f, const std::string& name) {
    switch (f) {
    case Fault::NotATable: return "Файл " + name + " не является файлом таблицы";
    case Fault::Damaged: return "Файл " + name + " повреждён: контрольная сумма не совпадает";
    // The same user may hold several keys over time (a restored file, another machine): what
    // helps is where the key is looked for.
    case Fault::OtherKey:
        return "Файл " + name +
               " запечатан другим ключом, а не тем, что есть у вас: ключ ищется в связке ключей "
               "рабочего стола, затем в файле ключа " +
               keyFileShown();
    case Fault::SealedDamaged: return "Запечатанный файл " + name + " повреждён";
    }
    return "Файл " + name + " не является файлом таблицы";
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name leads: symbolic links followed (relative ones from the link's own folder)
// to a name that is not a link, whether or not anything is there. Up to 40 links in a chain
// are followed; empty after more (a loop).
std::string resolveLinks(const std::string& fileName) {
    constexpr int kLinks = 40;
    std::string path = fileName;
    for (int hops = 0; hops <= kLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hops == kLinks)
            break;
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

void remember(Seen& seen, const std::string& name, const struct stat& st, std::string mark) {
    seen.known = true;
    seen.name = name;
    seen.dev = st.st_dev;
    seen.ino = st.st_ino;
    seen.size = st.st_size;
    seen.mtimeNs = nanos(st.st_mtim);
    seen.ctimeNs = nanos(st.st_ctim);
    seen.mark = std::move(mark);
}

// The mark of a file's bytes held in memory (as readMark reads it from a file).
std::string markOf(std::string_view bytes) {
    const std::size_t head = std::min<std::size_t>(bytes.size(), 64);
    const std::size_t tail = std::min<std::size_t>(bytes.size(), 16);
    return std::string(bytes.substr(0, head)) + std::string(bytes.substr(bytes.size() - tail));
}

// Whether the open file is the version `seen` describes: its identity, else its header.
bool isVersion(int fd, const struct stat& st, const Seen& seen) {
    if (sameFile(st, seen))
        return true;
    std::string mark;
    return st.st_size == seen.size && posix::readMark(fd, st.st_size, mark) && mark == seen.mark;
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

template <class F>
auto sealing(const std::string& fileName, F&& f) {
    try {
        protection::SealKey key = protection::keySource().keyToSeal(fileName);
        return f(key);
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

// Replaces the file `fileName` leads to with what `write` writes; keeps another writer's
// version beside it when `seen` knows what this process last read or wrote there.
template <class Records>
void writeTable(const std::string& fileName, const Records& records, bool seal, Seen* seen,
                std::string* keptAs) {
    const std::string target = resolveLinks(fileName);
    if (target.empty())
        throw cannotCreate(fileName);
    // Sealed content is sealed in memory of its own before anything on disk is touched: no
    // plain form of it is ever written, not even to a temporary file.
    TextBytes sealed;
    if (seal)
        sealed = sealing(fileName, [&](const protection::SealKey& key) {
            return tableformat::sealedBytes(records, key);
        });
    std::string mark;
    std::int64_t size = 0;
    const posix::ContentWriter write = [&](int fd) {
        const bool ok = seal ? posix::writeAll(fd, sealed.data(), sealed.size())
                             : tableformat::writePlain(fd, records);
        struct stat st {};
        if (!ok || ::fstat(fd, &st) != 0)
            return false;
        size = st.st_size;
        return posix::readMark(fd, size, mark);
    };
    posix::OtherVersions others;
    const bool check = seen && seen->known && seen->name == fileName;
    if (check) {
        const Seen before = *seen;
        others.isSeen = [before](int fd, const struct stat& st) {
            return isVersion(fd, st, before);
        };
        others.keepName = [&target](int n) { return conflictName(target, n); };
        others.seenMark = seen->mark;
    }
    posix::ReplacePolicy policy;
    policy.mode = 0600;
    policy.modeFromUmask = !seal;
    policy.likeExisting = true;
    policy.others = check ? &others : nullptr;
    const posix::ReplaceResult r = posix::replaceDurably(target, policy, write);
    sealed.release(); // wiped and freed now, not when the caller is done
    if (keptAs)
        *keptAs = r.keptAs;
    if (!r.done)
        throw r.failed == posix::Step::Keep ? cannotKeep(fileName) : cannotCreate(fileName);
    // What is in place now is what we wrote.
    if (seen) {
        if (r.written.st_ino != 0)
            remember(*seen, fileName, r.written, std::move(mark));
        else
            seen->known = false;
    }
    // The rename is only durable once the folder is. The new content is in place already:
    // that is not a file that could not be created.
    if (!r.confirmed)
        throw notConfirmed(fileName);
}

constexpr off_t kLargestTable = off_t(1) << 30;

// A file as read for a load: its bytes (in a buffer that is not zero-filled first), what it
// is, and the plain content's checksum computed as the bytes came in.
// Waits for `done`, first for a moment without sleeping: the other thread is about to finish,
// and waking a sleeping thread takes longer than that.
void awaitSoon(std::latch& done) {
    for (int i = 0; i < 4096 && !done.try_wait(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    done.wait();
}

// A large plain file's load on two threads: the helper reads the second part while the loading
// thread reads the first, and then computes the checksum while the loading thread parses.
struct SplitLoad {
    std::latch secondRead{1}; // the helper's half is in (`second`: its bytes, or -1)
    std::latch allRead{1};    // every byte is in, or the helper is let go (`go` false)
    std::latch hashed{1};     // `sum` is the checksum of `header` and `content`
    ssize_t second = 0;
    bool go = false, letGo = false;
    std::string_view header, content;
    std::uint64_t sum = 0;
    std::jthread helper; // last: joined first
    std::uint64_t checksum() {
        awaitSoon(hashed);
        helper.join();
        return sum;
    }
};

struct ReadFile {
    TextBytes bytes;
    struct stat st {};
    std::string target;
    Fd fd;
    bool checksummed = false;
    std::uint64_t checksum = 0;
    // A large plain file read in halves: its checksum is being computed beside the parse.
    // Declared after `bytes`, so that its thread is joined before they go.
    std::unique_ptr<SplitLoad> split;
    bool plainRefused = false; // sealedOnly, and the header is a plain table's: read no further
};

// Opens the file `fileName` leads to and locks it: a regular file no larger than a table can be.
void openLocked(const std::string& fileName, ReadFile& f) {
    // A link is followed to what it names; what is there must be a regular file.
    f.target = resolveLinks(fileName);
    if (f.target.empty())
        throw cannotOpen(fileName);
    // O_NONBLOCK: a FIFO under the table's name must not hang the program.
    f.fd.reset(::open(f.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.fd.valid())
        throw cannotOpen(fileName);
    if (::fstat(f.fd.get(), &f.st) != 0 || !S_ISREG(f.st.st_mode))
        throw cannotOpen(fileName);
    if (::flock(f.fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw cannotOpen(fileName);
    // Tables are lists of strings; a file this large is not one, and is not read into memory.
    if (f.st.st_size > kLargestTable)
        throw TooLarge(faultMessage(Fault::NotATable, fileName));
}

// Reads `n` bytes at `offset`, fewer only where the file ends; -1 on an error.
ssize_t readAt(int fd, char* to, std::size_t n, std::size_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, to + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return ssize_t(got);
}

// Reads up to `n` bytes from the start of the open file: fewer only where it ends.
std::size_t readHead(int fd, char* head, std::size_t n, const std::string& fileName) {
    const ssize_t got = readAt(fd, head, n, 0);
    if (got < 0)
        throw cannotOpen(fileName);
    return std::size_t(got);
}

// Reads the rest of the file into `f.bytes` after the `size` bytes there, to its end (also
// when it grew meanwhile), handing each piece to `sum` where there is one. Answers the size.
std::size_t readRest(ReadFile& f, std::size_t size, tableformat::Xxh64Stream* sum,
                     const std::string& fileName) {
    // In pieces that stay in the cache while the checksum goes over them.
    constexpr std::size_t kPiece = std::size_t{256} * 1024;
    for (;;) {
        if (size == f.bytes.size()) // the file grew meanwhile: read on to its end
            f.bytes.grow(f.bytes.size() * 2);
        const ssize_t r = ::pread(f.fd.get(), f.bytes.data() + size,
                                  std::min(kPiece, f.bytes.size() - size), off_t(size));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw cannotOpen(fileName);
        }
        if (r == 0)
            break;
        if (sum)
            sum->update(f.bytes.data() + size, std::size_t(r));
        size += static_cast<std::size_t>(r);
    }
    return size;
}

// From this size on, a plain table is read in two parts at once and its checksum computed
// beside the parse, where two cores are free: most of a large load is the copy from the page
// cache, the checksum and the parse, each about as long as the others. Below it, starting a
// thread costs more than it saves.
constexpr std::size_t kSplitLoadFrom = std::size_t{2} << 20;

std::atomic<SplitLoads> splitLoads{SplitLoads::WhereCoresAreFree};
std::atomic<std::uint64_t> splitLoadCount{0};

// The cores this process may run on that nothing else wants at the moment, counting the one it
// runs on. Where others keep every core busy, a second thread waits for its turn far longer
// than it saves.
int freeCores() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    // The fourth field of /proc/loadavg: the threads running or ready to run now, this one too.
    Fd loadavg(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
    char text[128] = {};
    if (!loadavg.valid() || ::read(loadavg.get(), text, sizeof text - 1) <= 0)
        return 1;
    int running = 0;
    if (std::sscanf(text, "%*f %*f %*f %d/", &running) != 1 || running < 1)
        return 1;
    return CPU_COUNT(&cpus) - (running - 1);
}

bool splitLoad(std::size_t size) {
    switch (splitLoads.load(std::memory_order_relaxed)) {
    case SplitLoads::Never: return false;
    case SplitLoads::Always: return size > tableformat::kPlainHeaderBytes;
    case SplitLoads::WhereCoresAreFree: break;
    }
    return size >= kSplitLoadFrom && freeCores() >= 2;
}

// Reads the file after its first `from` bytes to `size` in two parts, the second by a helper
// thread, then on to its end should it have grown; the helper then computes the checksum while
// this thread parses (SplitLoad::checksum). Answers false, and the file is read as one piece,
// where it shrank meanwhile or no thread could be had.
bool readHalves(ReadFile& f, std::size_t from, std::size_t size, std::size_t& end,
                const std::string& fileName) {
    // The helper starts a little later: this thread reads a little more.
    const std::size_t mid = from + (size - from) / 20 * 11;
    auto split = std::make_unique<SplitLoad>();
    try {
        split->helper =
            std::jthread([s = split.get(), fd = f.fd.get(), at = f.bytes.data() + mid, mid, size] {
                s->second = readAt(fd, at, size - mid, mid);
                s->secondRead.count_down();
                s->allRead.wait();
                if (s->go)
                    s->sum = tableformat::checksum(s->header, s->content);
                s->hashed.count_down();
            });
    } catch (const std::system_error&) {
        return false;
    }
    // Whichever way this ends, the helper is let go before it is joined.
    struct LetGo {
        SplitLoad& s;
        ~LetGo() {
            if (!s.letGo) {
                s.letGo = true;
                s.allRead.count_down();
            }
        }
    } letGo{*split};
    const ssize_t first = readAt(f.fd.get(), f.bytes.data() + from, mid - from, from);
    awaitSoon(split->secondRead);
    if (first < 0 || split->second < 0)
        throw cannotOpen(fileName);
    if (std::size_t(first) < mid - from || std::size_t(split->second) < size - mid)
        return false;
    end = readRest(f, size, nullptr, fileName);
    const std::string_view all(f.bytes.data(), end);
    split->header = all.substr(0, tableformat::kFixedHeaderBytes);
    split->content = all.substr(tableformat::kPlainHeaderBytes);
    split->go = true;
    split->letGo = true;
    split->allRead.count_down();
    f.split = std::move(split);
    splitLoadCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Reads the file `fileName` leads to. With `sealedOnly`, a file whose header is that of a plain
// table is read no further than the header (`bytes` then holds just that).
// `maySplit`: a large plain file may be read by two threads (splitLoad).
ReadFile readLocked(const std::string& fileName, bool sealedOnly, bool maySplit) {
    ReadFile f;
    openLocked(fileName, f);
    // The header first: it tells a sealed file (whose bytes go to memory kept like unsealed
    // ones) and a plain one (whose checksum is computed as the rest comes in).
    char head[tableformat::kPlainHeaderBytes];
    const std::size_t headBytes = readHead(f.fd.get(), head, sizeof head, fileName);
    const std::string_view header(head, headBytes);
    const bool sealed = tableformat::isSealed(header);
    const bool plain = !sealed && headBytes == sizeof head &&
                       tableformat::isTableHeader(header.substr(0, tableformat::kFixedHeaderBytes));
    if (sealedOnly && plain) {
        f.plainRefused = true;
        return f;
    }
    // A passwords file not sealed yet (its next save seals it) holds the passwords in plain
    // form: kept like unsealed bytes, locked where allowed and wiped when freed.
    const bool secret = sealed || sealedByName(fileName);
    std::size_t size = headBytes;
    // +1: sees the end at once.
    f.bytes = TextBytes(std::max<std::size_t>(std::size_t(f.st.st_size), headBytes) + 1, secret);
    if (headBytes)
        std::memcpy(f.bytes.data(), head, headBytes);
    std::optional<tableformat::Xxh64Stream> sum;
    if (plain)
        sum.emplace(tableformat::xxh64Digest(header.substr(0, tableformat::kFixedHeaderBytes), 0));
    const std::size_t statSize = std::size_t(f.st.st_size);
    if (plain && maySplit && splitLoad(statSize) &&
        readHalves(f, headBytes, statSize, size, fileName)) {
        f.bytes.shrinkTo(size);
        return f;
    }
    if (headBytes == sizeof head)
        size = readRest(f, size, sum ? &*sum : nullptr, fileName);
    f.bytes.shrinkTo(size);
    if (sum) {
        f.checksummed = true;
        f.checksum = sum->digest();
    }
    return f;
}

// A plain file where only a sealed one may stand (readLocked with `sealedOnly`): kept beside
// the table as it is, and refused.
[[noreturn]] void refuseUnsealed(const ReadFile& f, const std::string& fileName, Seen* seen) {
    // What stands there now, beside the table: the file itself, not shown.
    std::string mark;
    if (!posix::readMark(f.fd.get(), f.st.st_size, mark))
        throw cannotOpen(fileName);
    posix::OtherVersions others;
    others.keepName = [&f](int n) { return conflictName(f.target, n); };
    const std::string kept = posix::keepBeside(f.target, f.fd.get(), others);
    if (kept.empty())
        throw cannotKeepUnsealed(fileName);
    Seen read;
    remember(read, fileName, f.st, std::move(mark));
    if (seen)
        *seen = read;
    throw UnsealedRefused(unsealedMessage(fileName, kept), kept);
}

// Opens a sealed file's content with the key it names, from the key source.
LoadedTable parseSealed(ReadFile& f, std::string_view bytes, const std::string& fileName) {
    // A header too short to name its key reads as damaged, whatever key is given.
    const auto id = tableformat::sealedKeyId(bytes);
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
    return tableformat::parseTable(std::move(f.bytes), key ? &*key : nullptr);
}

// A plain file's table; the checksum of one read in halves is computed beside the parse.
LoadedTable parsePlain(ReadFile& f) {
    if (!f.split)
        return tableformat::parseTable(std::move(f.bytes), nullptr,
                                       f.checksummed ? &f.checksum : nullptr);
    return tableformat::parsePlainBeside(f.bytes, [&f] { return f.split->checksum(); });
}

LoadedTable loadOf(const std::string& fileName, bool* wasSealed, Seen* seen, bool sealedOnly,
                   bool maySplit) {
    ReadFile f = readLocked(fileName, sealedOnly, maySplit);
    if (f.plainRefused)
        refuseUnsealed(f, fileName, seen);
    const std::string_view bytes(f.bytes.data(), f.bytes.size());
    if (bytes.empty())
        throw TableError("ClientDataSet1: Circular provider references not allowed");
    const bool sealed = tableformat::isSealed(bytes);
    Seen read;
    remember(read, fileName, f.st, markOf(bytes));
    if (wasSealed)
        *wasSealed = sealed;
    try {
        LoadedTable t = sealed ? parseSealed(f, bytes, fileName) : parsePlain(f);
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

} // namespace

LoadedTable loadTable(const std::string& fileName, bool* wasSealed, Seen* seen, bool sealedOnly) {
    return loadOf(fileName, wasSealed, seen, sealedOnly, true);
}

void setSplitLoads(SplitLoads how) { splitLoads.store(how, std::memory_order_relaxed); }

std::uint64_t splitLoadsSoFar() { return splitLoadCount.load(std::memory_order_relaxed); }

// Read by one thread: in a process that has had a second thread, malloc takes its locks from
// then on, and the strings made for each cell here cost more than the second thread saves.
TableData loadFile(const std::string& fileName, bool* wasSealed) {
    const LoadedTable t = loadOf(fileName, wasSealed, nullptr, false, false);
    return tableformat::toTableData(t, t.text.data());
}

TableData load(const std::string& fileName) { return loadFile(fileName, nullptr); }

// The passwords file is sealed whatever the caller asks: it is never written in plain form.
void save(const std::string& fileName, const TableData& data, bool seal, Seen* seen,
          std::string* keptAs) {
    writeTable(fileName, data, seal || sealedByName(fileName), seen, keptAs);
}

void save(const std::string& fileName, const RecordSource& records, bool seal, Seen* seen,
          std::string* keptAs) {
    writeTable(fileName, records, seal || sealedByName(fileName), seen, keptAs);
}

bool saveNew(const std::string& fileName, const TableData& data, bool seal) {
    seal = seal || sealedByName(fileName);
    TextBytes sealed;
    if (seal)
        sealed = sealing(fileName, [&](const protection::SealKey& key) {
            return tableformat::sealedBytes(data, key);
        });
    posix::ReplacePolicy policy;
    policy.mode = 0600;
    policy.modeFromUmask = !seal;
    policy.onlyNew = true;
    const posix::ReplaceResult r = posix::replaceDurably(fileName, policy, [&](int fd) {
        return seal ? posix::writeAll(fd, sealed.data(), sealed.size())
                    : tableformat::writePlain(fd, data);
    });
    if (r.taken)
        return false;
    if (!r.done)
        throw cannotCreate(fileName);
    if (!r.confirmed)
        throw notConfirmed(fileName);
    return true;
}

Seen look(const std::string& fileName) {
    Seen now;
    const std::string target = resolveLinks(fileName);
    if (target.empty())
        return now;
    Fd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    std::string mark;
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        posix::readMark(fd.get(), st.st_size, mark))
        remember(now, fileName, st, std::move(mark));
    return now;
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
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return true; // something else than what we wrote stands there
    return !isVersion(fd.get(), st, seen);
}

bool sealedByName(const std::string& fileName) {
    const schemas::TableEntry* table = schemas::entryFor(baseOf(fileName));
    return table && table->sealed;
}

} // namespace kel::tablefile
