// pread for the engine linked into a test, with the hook of PreadHook.h. In a file of its own,
// kept from <unistd.h> (which <atomic> and <thread> bring): beside the fortified inline pread
// that header defines, a definition would clash. The flags are read and written with the
// compiler's atomic built-ins for that reason.
#include "tests/unit/PreadHook.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

namespace {

std::function<void()> hook;
int armed = 0;   // 1: the next pread runs `hook` first
int waiting = 0; // 1: every pread waits until `acted`
int acted = 0;

} // namespace

namespace kel::testing {

void armBeforeFirstPread(std::function<void()> h) {
    hook = std::move(h);
    __atomic_store_n(&acted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&waiting, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
}

bool disarmBeforeFirstPread() {
    __atomic_store_n(&armed, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&waiting, 0, __ATOMIC_SEQ_CST);
    hook = nullptr;
    return __atomic_load_n(&acted, __ATOMIC_SEQ_CST) != 0;
}

} // namespace kel::testing

extern "C" ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
    using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    if (__atomic_exchange_n(&armed, 0, __ATOMIC_SEQ_CST) == 1) {
        hook();
        __atomic_store_n(&acted, 1, __ATOMIC_SEQ_CST);
    }
    while (__atomic_load_n(&waiting, __ATOMIC_SEQ_CST) &&
           !__atomic_load_n(&acted, __ATOMIC_SEQ_CST))
        ::sched_yield();
    return real(fd, buf, n, offset);
}
