// libsodium's guarded heap, replaced in the libFuzzer builds by the sanitizer's own heap.
//
// The executable defines these functions, so the engine compiled into it calls them instead of
// libsodium's: a key copy then costs a malloc instead of an mmap with guard pages, mprotect,
// madvise and munmap, and a secret text's lock no system call. AddressSanitizer checks these
// blocks more closely than guard pages do (a redzone on both sides of the exact size, use after
// free), so nothing is checked less. What callers may rely on is kept: a new block is filled
// with 0xdb as libsodium fills it (not zeroed, so a read before a write is not hidden by luck),
// and a freed or unlocked block is wiped first.
//
// Only the clang libFuzzer builds (tests/fuzz/libfuzzer.sh) compile this file; the corpus
// replays link the engine with the real libsodium.
#include <sanitizer/asan_interface.h>
#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

// Not fuzzed code: no coverage edges of its own, so the targets' edge counts stay the engine's.
#define KEL_NOT_COVERED __attribute__((no_sanitize("coverage")))

namespace {

constexpr unsigned char kGarbage = 0xdb; // what libsodium fills a new block with

// The exact size asked for: the sanitizer's heap keeps it.
KEL_NOT_COVERED std::size_t blockSize(void* p) { return ::malloc_usable_size(p); }

} // namespace

extern "C" {

KEL_NOT_COVERED void* sodium_malloc(const std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p)
        std::memset(p, kGarbage, size);
    return p;
}

KEL_NOT_COVERED void* sodium_allocarray(std::size_t count, std::size_t size) {
    if (count > 0 && size >= SIZE_MAX / count) {
        errno = ENOMEM;
        return nullptr;
    }
    return sodium_malloc(count * size);
}

KEL_NOT_COVERED void sodium_free(void* p) {
    if (!p)
        return;
    // An access to a block left unreadable is a fault of ours; its bytes are wiped either way.
    ASAN_UNPOISON_MEMORY_REGION(p, blockSize(p));
    sodium_memzero(p, blockSize(p));
    std::free(p);
}

// Locking only keeps pages out of swap, which the fuzzer has no need of; the caller's locked
// path (unlock wipes) is the one taken, as where the lock limit allows it.
KEL_NOT_COVERED int sodium_mlock(void* const, const std::size_t) { return 0; }

KEL_NOT_COVERED int sodium_munlock(void* const addr, const std::size_t len) {
    sodium_memzero(addr, len);
    return 0;
}

// No page to protect: an unreadable block is poisoned instead, so any access to it is reported.
KEL_NOT_COVERED int sodium_mprotect_noaccess(void* p) {
    ASAN_POISON_MEMORY_REGION(p, blockSize(p));
    return 0;
}

KEL_NOT_COVERED int sodium_mprotect_readonly(void* p) {
    ASAN_UNPOISON_MEMORY_REGION(p, blockSize(p));
    return 0;
}

KEL_NOT_COVERED int sodium_mprotect_readwrite(void* p) {
    ASAN_UNPOISON_MEMORY_REGION(p, blockSize(p));
    return 0;
}

} // extern "C"
