/*
 * Finds or makes the user's secret key on disk and uses it for authenticated encryption of byte
 * strings. A request for a sealing key goes through the key source to userKey(), which loads the
 * key file, or makes the folder and file and then loads what ended up there. Key bytes travel
 * between the file and SealKey in libsodium's guarded memory, and replaceDurably() puts a new file
 * in place. Sealing and unsealing hold no state of their own: the caller supplies key, nonce and
 * associated data, and must give the same three to open what was sealed.
 */
#include "platform/posix/DataProtection.h"
#include "platform/posix/DurableFile.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::protection {

namespace {

// "KELVKEY" + format version 1, then the raw key.
constexpr char kKeyMagic[8] = {'K', 'E', 'L', 'V', 'K', 'E', 'Y', '\x01'};
// 8 + 32 = 40 bytes. readKeyFile() demands exactly this size, so a change of layout makes existing
// files refused.
constexpr std::size_t kKeyFileBytes = sizeof kKeyMagic + kKeyBytes;
constexpr char kKeyFileName[] = "seal.key";

// The static is initialised once, even with several threads calling, and later calls just test the
// result. sodium_init() answers 1 when the library was already set up, hence >= 0 rather than ==
// 0.
void ensureSodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string refusedFile(const std::string& path) {
    return "Файл ключа " + path +
           " отклонён: это должен быть обычный файл текущего пользователя, "
           "доступный только ему (права 0600)";
}

std::string refusedFolder(const std::string& path) {
    return "Папка ключа " + path +
           " отклонена: это должна быть папка текущего пользователя, "
           "в которую никто другой не может писать (права 0700)";
}

using posix::Fd;
using posix::folderOf;

// Key bytes outside a SealKey: in guarded memory that sodium_free wipes, also when an error
// leaves early.
struct SodiumFree {
    void operator()(unsigned char* p) const { sodium_free(p); }
};
using KeyFileBytes = std::unique_ptr<unsigned char, SodiumFree>;

// libsodium must be initialised before this runs, which is why the public functions call
// ensureSodium() first. The memory does not come zeroed.
KeyFileBytes keyFileBytes() {
    KeyFileBytes buf(static_cast<unsigned char*>(sodium_malloc(kKeyFileBytes)));
    if (!buf)
        throw std::bad_alloc();
    return buf;
}

// Checks the folder that holds the key: ours, and nobody else may put a key of their own in
// it (a folder that others can only read is tightened when the key is made, see userKey).
void checkFolder(const std::string& dir) {
    struct stat st {};
    // lstat, not stat: a symbolic link in the folder's place is then no directory and is refused,
    // wherever it leads.
    if (::lstat(dir.c_str(), &st) != 0)
        return; // absent: the caller makes it or reports no key
    // 022 is the write bit of group and others: 0755 passes, 0775 leaves 020 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        throw KeyFileError(refusedFolder(dir));
}

// The data folder is often made by a plain `mkdir -p` (0755) before the first seal; it is
// ours, so it is made private rather than refused.
void tightenFolder(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        (void)::chmod(dir.c_str(), 0700);
}

// mkdir -p, every folder it makes private to the user (as XDG asks of the data folder).
bool makeFolders(const std::string& dir) {
    std::string partial;
    std::size_t pos = 0;
    // For "/a/b" this makes "/a", then "/a/b": searching from pos + 1 skips the leading slash, and
    // npos makes substr take the whole path on the last round. EEXIST counts as success whatever
    // has the name, so the caller still has to check the final folder.
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

SealKey readKeyFile(const std::string& path, int fd) {
    struct stat st {};
    // Checked through the descriptor, so the file examined is the very one read below, even if the
    // path is renamed meanwhile. Modes 0600 and 0400 pass; 0640 leaves 040 and is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kKeyFileBytes))
        throw KeyFileError(refusedFile(path));
    const KeyFileBytes buf = keyFileBytes();
    std::size_t got = 0;
    // A short read goes round again and EINTR is retried. End of file or an error leaves `got`
    // below 40, which the next check refuses.
    while (got < kKeyFileBytes) {
        ssize_t r = ::read(fd, buf.get() + got, kKeyFileBytes - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    // The comparison includes the version byte, so a file of another format version is refused
    // just like a foreign one.
    if (got != kKeyFileBytes || std::memcmp(buf.get(), kKeyMagic, sizeof kKeyMagic) != 0)
        throw KeyFileError(refusedFile(path));
    return SealKey::fromBytes(buf.get() + sizeof kKeyMagic);
}

} // namespace

// Leaves the key bytes unset, so it is private: generate() and fromBytes() fill them before anyone
// sees the object.
SealKey::SealKey() {
    ensureSodium();
    key_ = static_cast<unsigned char*>(sodium_malloc(kKeyBytes));
    if (!key_)
        throw std::bad_alloc();
}

SealKey SealKey::generate() {
    SealKey k;
    crypto_aead_xchacha20poly1305_ietf_keygen(k.key_);
    return k;
}

SealKey SealKey::fromBytes(const unsigned char* bytes) {
    SealKey k;
    std::memcpy(k.key_, bytes, kKeyBytes);
    return k;
}

SealKey SealKey::clone() const { return fromBytes(key_); }

// The source is left with a null key. It may be destroyed or assigned to, but id(), clone() and
// sealing need a key that has not been moved from.
SealKey::SealKey(SealKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

SealKey& SealKey::operator=(SealKey&& other) noexcept {
    if (this != &other) {
        if (key_)
            sodium_free(key_);
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

SealKey::~SealKey() {
    if (key_)
        sodium_free(key_);
}

KeyId SealKey::id() const {
    static constexpr char context[] = "kelvarin seal key id v1";
    KeyId id{};
    // A keyed hash of the fixed text with the secret as its key, so the id can be shown without
    // giving the key away. Changing the text would change the id of every key, and ids recorded
    // earlier would stop matching.
    crypto_generichash(id.data(), id.size(), reinterpret_cast<const unsigned char*>(context),
                       sizeof context - 1, key_, kKeyBytes);
    return id;
}

std::string xdgBaseFolder(const char* variable, const char* fallback) {
    std::string base;
    const char* xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* pw = ::getpwuid(::geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/" + fallback;
    }
    // "/data//" becomes "/data", while "/" alone stays.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

std::string keyFilePath() {
    const std::string base = xdgBaseFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty())
        throw std::runtime_error("Не найдена домашняя папка пользователя для файла ключа");
    return base + "/kelvarin/" + kKeyFileName;
}

std::optional<SealKey> loadUserKey() {
    ensureSodium();
    const std::string path = keyFilePath();
    checkFolder(folderOf(path));
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from hanging the
    // open until readKeyFile() refuses it.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Just a missing file means "no key yet". Were other errors answered the same way,
        // userKey() would go on to make a new key although one may exist.
        if (errno == ENOENT)
            return std::nullopt;
        throw KeyFileError(refusedFile(path));
    }
    return readKeyFile(path, fd.get());
}

namespace {

// Written under a temporary name and put in place only where no name is: a key file that
// another process made meanwhile is never replaced (files sealed with its key would be lost),
// and a crash leaves either no key file or a whole one. False when the name is taken.
bool linkNewKeyFile(const std::string& path, const SealKey& key) {
    KeyFileBytes buf = keyFileBytes();
    std::memcpy(buf.get(), kKeyMagic, sizeof kKeyMagic);
    std::memcpy(buf.get() + sizeof kKeyMagic, key.bytes(), kKeyBytes);
    posix::ReplacePolicy policy;
    policy.mode = 0600;
    policy.onlyNew = true;
    const posix::ReplaceResult r = posix::replaceDurably(
        path, policy, [&](int fd) { return posix::writeAll(fd, buf.get(), kKeyFileBytes); });
    // Wipes and frees this copy of the key before the result is looked at.
    buf.reset();
    if (r.taken)
        return false;
    // Done but not confirmed means the file is in place but its folder could not be synced, so it
    // might not survive a power cut; that counts as failure too.
    if (!r.done || !r.confirmed)
        throw std::runtime_error("Cannot create file " + path);
    return true;
}

} // namespace

SealKey userKey() {
    if (auto key = loadUserKey())
        return std::move(*key);

    const std::string path = keyFilePath();
    const std::string dir = folderOf(path);
    if (!makeFolders(dir))
        throw std::runtime_error("Cannot create folder " + dir);
    tightenFolder(dir);
    // loadUserKey() lets an absent folder pass, so it is checked again now that it should exist.
    checkFolder(dir);

    // Taken means someone else made it first: theirs is the key.
    linkNewKeyFile(path, SealKey::generate());

    // Read back what is in place now, ours or the other process's.
    if (auto stored = loadUserKey())
        return std::move(*stored);
    throw std::runtime_error("Cannot create file " + path);
}

// Unlike loadUserKey(), this does not check the folder; the checks on the file itself are the
// same.
std::optional<SealKey> readKeyFileAt(const std::string& path) {
    ensureSodium();
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw KeyFileError(refusedFile(path));
    }
    return readKeyFile(path, fd.get());
}

bool writeKeyFileAt(const std::string& path, const SealKey& key) {
    ensureSodium();
    struct stat st {};
    // An early answer, which also counts a dangling link as taken. A name that appears after this
    // look is still caught by linkNewKeyFile().
    if (::lstat(path.c_str(), &st) == 0)
        return false;
    return linkNewKeyFile(path, key);
}

void retireUserKeyFile() {
    ensureSodium();
    const std::string path = keyFilePath();
    const std::string dir = folderOf(path);
    checkFolder(dir);
    // Opened for writing, so a 0400 file that loadUserKey() accepts is refused here for an
    // ordinary user. Size and content are not checked: a malformed key file can be retired too.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw KeyFileError(refusedFile(path));
    // The key's bytes leave the disk before the name does (as far as the file system
    // overwrites in place; a copy-on-write or journalled one may keep old blocks).
    const KeyFileBytes zeros = keyFileBytes();
    sodium_memzero(zeros.get(), kKeyFileBytes);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    bool ok = true;
    // Covers the file's real size: 100 bytes take writes of 40, 40 and 20. A partial write counts
    // as failure.
    for (std::size_t at = 0; ok && at < size; at += kKeyFileBytes) {
        const std::size_t n = std::min(kKeyFileBytes, size - at);
        ok = ::pwrite(fd.get(), zeros.get(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    // Synced before the unlink, since the kernel need not write out the dirty pages of a file
    // already removed.
    ok = ok && ::fsync(fd.get()) == 0;
    fd.close();
    if (!ok || ::unlink(path.c_str()) != 0)
        throw std::runtime_error("Cannot remove file " + path);
    const Fd dirFd = posix::openFolder(dir);
    if (!posix::syncFolder(dirFd))
        throw std::runtime_error("Cannot remove file " + path);
}

std::string keyIdHex(const KeyId& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : id) {
        // High half first: 0xa7 gives "a7".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Both arguments are ignored, so the key returned may have another id than the one asked for; a
// caller that cares compares id().
std::optional<SealKey> KeyFileSource::keyFor(const KeyId&, const std::string&) {
    return loadUserKey();
}

SealKey KeyFileSource::keyToSeal(const std::string&) { return userKey(); }

namespace {
// Read and written without a lock: install a source before other threads use keySource(), and keep
// it alive while it is installed.
KeySource* installedSource = nullptr;
} // namespace

KeySource& keySource() {
    static KeyFileSource fileSource;
    return installedSource ? *installedSource : fileSource;
}

void setKeySource(KeySource* source) { installedSource = source; }

// 24 random bytes make a repeat under one key negligible. Reusing a nonce with the same key would
// expose relations between the texts and let tags be forged.
Nonce randomNonce() {
    ensureSodium();
    Nonce n{};
    randombytes_buf(n.data(), n.size());
    return n;
}

std::string seal(std::string_view plain, std::string_view ad, const Nonce& nonce,
                 const SealKey& key) {
    ensureSodium();
    // The result is 16 bytes longer than the text: 100 bytes give 116, and an empty text gives the
    // tag alone.
    std::string out(plain.size() + kTagBytes, '\0');
    unsigned long long outLen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(out.data()), &outLen,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce.data(),
        key.bytes());
    out.resize(static_cast<std::size_t>(outLen));
    return out;
}

// The length stays the same. For unsealInPlace() to open it, the caller must store the tag
// directly after the data and keep the nonce.
void sealInPlace(char* data, std::size_t len, std::string_view ad, const Nonce& nonce,
                 const SealKey& key, unsigned char (&tag)[kTagBytes]) {
    ensureSodium();
    auto* p = reinterpret_cast<unsigned char*>(data);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        p, tag, nullptr, p, len, reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
        nullptr, nonce.data(), key.bytes());
}

bool unsealInPlace(char* data, std::size_t len, std::string_view ad, const Nonce& nonce,
                   const SealKey& key) {
    ensureSodium();
    auto* p = reinterpret_cast<unsigned char*>(data);
    return crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
               p, nullptr, p, len, p + len, reinterpret_cast<const unsigned char*>(ad.data()),
               ad.size(), nonce.data(), key.bytes()) == 0;
}

bool unseal(std::string_view sealed, std::string_view ad, const Nonce& nonce, const SealKey& key,
            std::string& plain) {
    ensureSodium();
    // Without this the subtraction below would wrap round. `plain` keeps its old content here,
    // whereas a failed tag empties it.
    if (sealed.size() < kTagBytes)
        return false;
    // Overwrites `plain` before `sealed` is read, so `sealed` must not be a view into it.
    plain.assign(sealed.size() - kTagBytes, '\0');
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
            reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
            reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce.data(),
            key.bytes()) != 0) {
        plain.clear();
        return false;
    }
    plain.resize(static_cast<std::size_t>(len));
    return true;
}

} // namespace kel::protection
