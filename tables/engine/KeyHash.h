// XXH64 and a set of keys hashed with it: what the table file parser uses to checksum plain
// files and to find a repeated key among records that do not stand in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kel::tableformat {

// XXH64 (xxHash, 64-bit) as xxHash publishes it, so tests can hold it against the reference
// tool's digests.
std::uint64_t xxh64Digest(std::string_view data, std::uint64_t seed);

// XXH64 of bytes handed over piece by piece (as a file is read or written): the same digest
// as xxh64Digest over all of them at once.
class Xxh64Stream {
public:
    explicit Xxh64Stream(std::uint64_t seed);
    void update(const void* data, std::size_t n);
    std::uint64_t digest() const;

private:
    std::uint64_t v_[4];
    std::uint64_t seed_;
    std::uint64_t total_ = 0;
    unsigned char buffer_[32];
    std::size_t buffered_ = 0;
};

// Open addressing over views of the keys' bytes where they lie: no allocation per key. The
// bytes must outlive the set.
class KeySet {
public:
    explicit KeySet(std::size_t expected);
    // False when an equal key is there already.
    bool insert(std::string_view key);

private:
    std::vector<std::string_view> slots_;
};

} // namespace kel::tableformat
