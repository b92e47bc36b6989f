#include "tables/engine/KeyHash.h"

#include <xxhash.h>

#include <new>

namespace kel::tableformat {

// A fast checksum is all a plain file needs to tell a torn or damaged file; files that must
// resist tampering are sealed instead.
std::uint64_t xxh64Digest(std::string_view data, std::uint64_t seed) {
    return XXH64(data.data(), data.size(), seed);
}

// The library's state is opaque (its layout may change between versions): held through the
// library's own allocation.
struct Xxh64Stream::State {
    XXH64_state_t* s;
    explicit State(std::uint64_t seed) : s(XXH64_createState()) {
        if (!s)
            throw std::bad_alloc();
        XXH64_reset(s, seed);
    }
    ~State() { XXH64_freeState(s); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Xxh64Stream::Xxh64Stream(std::uint64_t seed) : state_(std::make_unique<State>(seed)) {}
Xxh64Stream::~Xxh64Stream() = default;
Xxh64Stream::Xxh64Stream(Xxh64Stream&&) noexcept = default;
Xxh64Stream& Xxh64Stream::operator=(Xxh64Stream&&) noexcept = default;

void Xxh64Stream::update(const void* data, std::size_t n) {
    if (n > 0)
        XXH64_update(state_->s, data, n);
}

std::uint64_t Xxh64Stream::digest() const { return XXH64_digest(state_->s); }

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
    for (std::size_t i = xxh64Digest(key, 0) & mask;; i = (i + 1) & mask) {
        if (!slots_[i].data()) {
            slots_[i] = key;
            return true;
        }
        if (slots_[i] == key)
            return false;
    }
}

} // namespace kel::tableformat
