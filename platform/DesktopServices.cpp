#include "platform/DesktopServices.h"

#include <cstdlib>
#include <cstdio>

namespace kel {

namespace {
DesktopServices* current = nullptr;
}

DesktopServices& DesktopServices::instance() {
    if (!current) {
        // A programming error: the program and every test install a backend before any
        // window exists. There is nothing sensible to fall back to.
        std::fputs("kelvarin: no desktop services backend installed\n", stderr);
        std::abort();
    }
    return *current;
}

void DesktopServices::setInstance(DesktopServices* services) { current = services; }

} // namespace kel
