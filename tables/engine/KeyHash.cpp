/*
 * Turns bytes into a 64-bit digest and keeps a linear-probing set of views placed by that digest
 * with seed 0. The digest reads its input through the little-endian helpers, so it comes out the
 * same on any host. The set is sized once from the expected count and does not grow, so that count
 * bounds how many keys may go in.
 */
#include "tables/engine/KeyHash.h"

#include "tables/engine/LittleEndian.h"

namespace kel::tableformat {

namespace {

using le::getU32;
using le::getU64;

// XXH64 (xxHash, 64-bit), written out here: a fast checksum is all a plain file needs to tell
// a torn or damaged file; files that must resist tampering are sealed instead.
constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full,
                        P3 = 0x165667B19E3779F9ull, P4 = 0x85EBCA77C2B2AE63ull,
                        P5 = 0x27D4EB2F165667C5ull;

// `r` must be 1..63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
std::uint64_t xxRound(std::uint64_t acc, std::uint64_t in) { return rotl(acc + in * P2, 31) * P1; }
std::uint64_t xxMerge(std::uint64_t acc, std::uint64_t v) {
    return (acc ^ xxRound(0, v)) * P1 + P4;
}

std::uint64_t xxh64(std::string_view data, std::uint64_t seed) {
    auto p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* const end = p + data.size();
    auto le64 = [](const unsigned char* q) { return getU64(reinterpret_cast<const char*>(q)); };
    std::uint64_t h;
    // Each turn feeds 32 bytes to four lanes. 70 bytes make two turns and leave 6 for the tail:
    // one 4-byte step and two single bytes.
    if (data.size() >= 32) {
        std::uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
        do {
            v1 = xxRound(v1, le64(p));
            v2 = xxRound(v2, le64(p + 8));
            v3 = xxRound(v3, le64(p + 16));
            v4 = xxRound(v4, le64(p + 24));
            p += 32;
        } while (end - p >= 32);
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = xxMerge(xxMerge(xxMerge(xxMerge(h, v1), v2), v3), v4);
    } else {
        h = seed + P5;
    }
    h += data.size();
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

} // namespace

std::uint64_t xxh64Digest(std::string_view data, std::uint64_t seed) { return xxh64(data, seed); }

KeySet::KeySet(std::size_t expected) {
    // A power of two, so a mask can stand for the modulo, and at least twice `expected`, so a
    // probe meets a free slot: 9 keys get 32 slots, 8 get 16. With 0 expected there are no slots,
    // and insert needs at least one.
    std::size_t size = 16;
    while (size < expected * 2)
        size *= 2;
    slots_.resize(expected ? size : 0);
}

bool KeySet::insert(std::string_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = xxh64(key, 0) & mask;; i = (i + 1) & mask) {
        // A null data pointer marks a free slot, so keys must come with non-null data, even an
        // empty one.
        if (!slots_[i].data()) {
            slots_[i] = key;
            return true;
        }
        if (slots_[i] == key)
            return false;
    }
}

} // namespace kel::tableformat
