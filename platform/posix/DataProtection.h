// Per-user data protection: a secret key kept in the user's data folder, and authenticated
// encryption (XChaCha20-Poly1305) with it. Standard library and libsodium only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kel::protection {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kKeyIdBytes = 16;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kTagBytes = 16;

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Nonce = std::array<unsigned char, kNonceBytes>;

// The key file (or its folder) is not one we can trust or use: wrong owner, group/other
// bits, not a regular file, unreadable or malformed. The message (UTF-8) names the path.
class KeyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A secret key in locked, guarded memory; wiped when destroyed.
class SealKey {
public:
    // A fresh random key (not stored anywhere).
    static SealKey generate();
    // A key from raw bytes (kKeyBytes of them); for tests and the key file reader.
    static SealKey fromBytes(const unsigned char* bytes);
    // A second copy in guarded memory of its own.
    SealKey clone() const;

    SealKey(SealKey&& other) noexcept;
    SealKey& operator=(SealKey&& other) noexcept;
    SealKey(const SealKey&) = delete;
    SealKey& operator=(const SealKey&) = delete;
    ~SealKey();

    const unsigned char* bytes() const { return key_; }
    // A public fingerprint of the key: tells "sealed with another key" from "damaged".
    KeyId id() const;

private:
    SealKey();
    unsigned char* key_ = nullptr;
};

// The key id as 32 lowercase hex digits: how the keyring and the tables tool name a key.
std::string keyIdHex(const KeyId& id);

// The key cannot be had now: the keyring is locked, did not answer, or holds no key that a
// sealed file names. The message (UTF-8) says why and what the user can do.
class KeyUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where sealing gets its key. The program and the tables tool install one that asks the
// desktop keyring first; without one the key file alone serves (and the unit tests use that).
class KeySource {
public:
    virtual ~KeySource() = default;
    // The key that sealed `fileName` by its id: that key; when nobody holds it, the one key
    // there is (the file then reads as sealed with another key); none when there is no key
    // at all. Throws KeyUnavailable when the key cannot be had now, KeyFileError when the
    // key file is refused.
    virtual std::optional<SealKey> keyFor(const KeyId& id, const std::string& fileName) = 0;
    // The key new content of `fileName` is sealed with, made when no key exists anywhere.
    virtual SealKey keyToSeal(const std::string& fileName) = 0;
};

// The key file alone: loadUserKey() to read, userKey() to seal.
class KeyFileSource : public KeySource {
public:
    std::optional<SealKey> keyFor(const KeyId& id, const std::string& fileName) override;
    SealKey keyToSeal(const std::string& fileName) override;
};

// The source installed for this process, the key file's when none is.
KeySource& keySource();
// Installs `source` (not owned); nullptr goes back to the key file.
void setKeySource(KeySource* source);

// $XDG_DATA_HOME/kelvarin/seal.key, or ~/.local/share/kelvarin/seal.key.
std::string keyFilePath();
// An XDG base folder: the variable when it holds an absolute path, else <home>/<fallback>;
// empty when there is no home folder either.
std::string xdgBaseFolder(const char* variable, const char* fallback);

// The user's key, or none when there is no key file yet. Throws KeyFileError when the file
// or its folder is refused.
std::optional<SealKey> loadUserKey();

// The user's key, made (durably, 0600 in a 0700 folder) when there is none yet.
// Throws KeyFileError when refused, std::runtime_error when it cannot be made.
SealKey userKey();

// A key file in today's format at any path (a backup the user exported): none when there is
// no such file; KeyFileError when it is not a regular file of the user's, 0600, or malformed.
std::optional<SealKey> readKeyFileAt(const std::string& path);
// Writes `key` to a new key file at `path` (0600, fsynced with its folder), never over an
// existing name: false when the name is taken. Throws std::runtime_error when it cannot.
bool writeKeyFileAt(const std::string& path, const SealKey& key);
// Overwrites the user's key file with zeros, syncs it, removes it and syncs its folder.
// Throws KeyFileError when the file is refused, std::runtime_error when a step fails.
void retireUserKeyFile();

Nonce randomNonce();

// Ciphertext followed by the tag; `ad` is authenticated but not encrypted.
std::string seal(std::string_view plain, std::string_view ad, const Nonce& nonce,
                 const SealKey& key);
// Encrypts `len` bytes at `data` in place; the tag goes to `tag`. Same sealing as seal().
void sealInPlace(char* data, std::size_t len, std::string_view ad, const Nonce& nonce,
                 const SealKey& key, unsigned char (&tag)[kTagBytes]);
// Opens `len` bytes at `data` in place, their tag in the `kTagBytes` right after them. False
// (and the bytes zeroed) when the tag does not verify. Same sealing as seal().
bool unsealInPlace(char* data, std::size_t len, std::string_view ad, const Nonce& nonce,
                   const SealKey& key);
// False when the tag does not verify (wrong key, or any byte changed).
bool unseal(std::string_view sealed, std::string_view ad, const Nonce& nonce, const SealKey& key,
            std::string& plain);

} // namespace kel::protection
