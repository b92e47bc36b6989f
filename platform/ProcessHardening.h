// Keeping what the process holds inside it: no core file, no reading of its memory by
// other processes of the same user (short of ptrace rights), passwords kept out of swap.
#pragma once

#include <cstddef>

namespace kel::hardening {

// Makes the process non-dumpable and sets its core limit to zero. Run first thing at start,
// before any table is read. Returns false when the kernel refused either step (the program
// goes on: it is no worse off than without the call).
bool hardenProcess();

// Whether the process is dumpable now (the kernel's own flag).
bool isDumpable();

// Locks `size` bytes at `address` into memory so they never reach swap. Returns false where
// the memory-lock limit does not allow it; the bytes are then simply not locked.
bool lockMemory(void* address, std::size_t size);
// Undoes lockMemory (call it only for memory lockMemory locked).
void unlockMemory(void* address, std::size_t size);

} // namespace kel::hardening
