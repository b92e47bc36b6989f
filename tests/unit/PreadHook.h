// Another writer at the first pread of a load (the two-thread load reads with pread, the
// one-thread load does not): armed, the first pread runs `beforeFirstPread` while every other
// waits for it to be done. PreadHook.cpp defines pread for the engine linked into the test.
#pragma once

#include <functional>

namespace kel::testing {

// Arms the hook for the next pread; answers nothing until then.
void armBeforeFirstPread(std::function<void()> hook);
// Whether the armed hook has run; disarms it.
bool disarmBeforeFirstPread();

} // namespace kel::testing
