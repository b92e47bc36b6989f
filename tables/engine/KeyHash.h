// XXH64 and a set of keys hashed with it: what the table file parser uses to checksum plain
// files and to find a repeated key among records that do not stand in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kel::tableformat {

// XXH64 (xxHash, 64-bit), from the system's xxHash library: the digest the reference tool
// (`xxhsum -H1`) prints, so files written elsewhere read as they should.
std::uint64_t xxh64Digest(std::string_view data, std::uint64_t seed);

// XXH64 of bytes handed over piece by piece (as a file is read or written): the same digest
// as xxh64Digest over all of them at once.
class Xxh64Stream {
public:
    explicit Xxh64Stream(std::uint64_t seed);
    ~Xxh64Stream();
    Xxh64Stream(Xxh64Stream&&) noexcept;
    Xxh64Stream& operator=(Xxh64Stream&&) noexcept;
    void update(const void* data, std::size_t n);
    std::uint64_t digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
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
