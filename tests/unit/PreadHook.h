// Another writer at the first pread of a load (its header's, once the file's size is taken):
// armed, the first pread runs the hook while every other waits for it to be done. PreadHook.cpp defines pread for the engine linked into the test.
#pragma once

#include <functional>

namespace kel::testing {

// Arms the hook for the next pread; answers nothing until then.
void armBeforeFirstPread(std::function<void()> hook);
// Whether the armed hook has run; disarms it.
bool disarmBeforeFirstPread();

} // namespace kel::testing
