// Text that may be a password: its bytes are overwritten before the memory goes back to the
// allocator, so a freed block never keeps a copy.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <new>
#include <optional>
#include <string>

namespace kel {

// An allocator that zeroes what it frees (also the old block when a container grows).
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Overwrites every byte the string holds, up to its capacity (a short text lies inside the
// string object itself, where no allocator sees it), and leaves it empty.
template <class String>
void wipeText(String& s) noexcept {
    s.resize(s.capacity());
    sodium_memzero(s.data(), s.size());
    s.clear();
}

inline void wipeValue(std::optional<std::string>& v) noexcept {
    if (v)
        wipeText(*v);
    v.reset();
}

} // namespace kel
