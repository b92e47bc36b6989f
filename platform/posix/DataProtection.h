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

Nonce randomNonce();

// Ciphertext followed by the tag; `ad` is authenticated but not encrypted.
std::string seal(std::string_view plain, std::string_view ad, const Nonce& nonce,
                 const SealKey& key);
// Encrypts `len` bytes at `data` in place; the tag goes to `tag`. Same sealing as seal().
void sealInPlace(char* data, std::size_t len, std::string_view ad, const Nonce& nonce,
                 const SealKey& key, unsigned char (&tag)[kTagBytes]);
// False when the tag does not verify (wrong key, or any byte changed).
bool unseal(std::string_view sealed, std::string_view ad, const Nonce& nonce, const SealKey& key,
            std::string& plain);

} // namespace kel::protection
