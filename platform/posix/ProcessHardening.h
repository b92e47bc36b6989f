// Keeping what the process holds inside it: no core file, no reading of its memory by
// other processes of the same user (short of ptrace rights).
#pragma once

namespace kel::hardening {

// Makes the process non-dumpable and sets its core limit to zero. Run first thing at start,
// before any table is read. Returns false when the kernel refused either step (the program
// goes on: it is no worse off than without the call).
bool hardenProcess();

} // namespace kel::hardening
