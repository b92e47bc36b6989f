#include "platform/posix/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kel::hardening {

bool hardenProcess() {
    // A core file would hold every table in the clear, the passwords table included; a
    // dumpable process also lets any process of the user read /proc/PID/mem.
    const rlimit none{0, 0};
    const bool coreOff = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return coreOff && undumpable;
}

} // namespace kel::hardening
