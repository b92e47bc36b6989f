#include "tables/engine/KeyHash.h"

#include "tables/engine/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace kel::tableformat {

namespace {

using le::getU32;
using le::getU64;

// XXH64 (xxHash, 64-bit), written out here: a fast checksum is all a plain file needs to tell
// a torn or damaged file; files that must resist tampering are sealed instead.
constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full,
                        P3 = 0x165667B19E3779F9ull, P4 = 0x85EBCA77C2B2AE63ull,
                        P5 = 0x27D4EB2F165667C5ull;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t xxRound(std::uint64_t acc, std::uint64_t in) { return rotl(acc + in * P2, 31) * P1; }
std::uint64_t xxMerge(std::uint64_t acc, std::uint64_t v) {
    return (acc ^ xxRound(0, v)) * P1 + P4;
}

std::uint64_t le64(const unsigned char* q) { return getU64(reinterpret_cast<const char*>(q)); }

// The 32-byte stripes, as many as there are whole ones; answers where the rest begins.
const unsigned char* stripes(std::uint64_t (&v)[4], const unsigned char* p,
                             const unsigned char* end) {
    std::uint64_t v1 = v[0], v2 = v[1], v3 = v[2], v4 = v[3];
    while (end - p >= 32) {
        v1 = xxRound(v1, le64(p));
        v2 = xxRound(v2, le64(p + 8));
        v3 = xxRound(v3, le64(p + 16));
        v4 = xxRound(v4, le64(p + 24));
        p += 32;
    }
    v[0] = v1, v[1] = v2, v[2] = v3, v[3] = v4;
    return p;
}

// The end of the digest: the stripes' state (when there were any), the total length, and the
// last bytes (fewer than 32).
std::uint64_t finish(const std::uint64_t (&v)[4], bool long_, std::uint64_t seed,
                     std::uint64_t total, const unsigned char* p, const unsigned char* end) {
    std::uint64_t h;
    if (long_) {
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        h = xxMerge(xxMerge(xxMerge(xxMerge(h, v[0]), v[1]), v[2]), v[3]);
    } else {
        h = seed + P5;
    }
    h += total;
    for (; end - p >= 8; p += 8)
        h = rotl(h ^ xxRound(0, le64(p)), 27) * P1 + P4;
    if (end - p >= 4) {
        h = rotl(h ^ (std::uint64_t(getU32(reinterpret_cast<const char*>(p))) * P1), 23) * P2 + P3;
        p += 4;
    }
    for (; p < end; ++p)
        h = rotl(h ^ (*p * P5), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

std::uint64_t xxh64(std::string_view data, std::uint64_t seed) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* const end = p + data.size();
    std::uint64_t v[4] = {seed + P1 + P2, seed + P2, seed, seed - P1};
    p = stripes(v, p, end);
    return finish(v, data.size() >= 32, seed, data.size(), p, end);
}

} // namespace

std::uint64_t xxh64Digest(std::string_view data, std::uint64_t seed) { return xxh64(data, seed); }

Xxh64Stream::Xxh64Stream(std::uint64_t seed)
    : v_{seed + P1 + P2, seed + P2, seed, seed - P1}, seed_(seed) {}

void Xxh64Stream::update(const void* data, std::size_t n) {
    auto p = static_cast<const unsigned char*>(data);
    const unsigned char* const end = p + n;
    total_ += n;
    if (buffered_ > 0) {
        const std::size_t take = std::min(n, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        if (buffered_ < sizeof buffer_)
            return;
        stripes(v_, buffer_, buffer_ + sizeof buffer_);
        buffered_ = 0;
    }
    p = stripes(v_, p, end);
    if (p < end) {
        std::memcpy(buffer_, p, std::size_t(end - p));
        buffered_ = std::size_t(end - p);
    }
}

std::uint64_t Xxh64Stream::digest() const {
    return finish(v_, total_ >= 32, seed_, total_, buffer_, buffer_ + buffered_);
}

KeySet::KeySet(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2)
        size *= 2;
    slots_.resize(expected ? size : 0);
}

bool KeySet::insert(std::string_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = xxh64(key, 0) & mask;; i = (i + 1) & mask) {
        if (!slots_[i].data()) {
            slots_[i] = key;
            return true;
        }
        if (slots_[i] == key)
            return false;
    }
}

} // namespace kel::tableformat
