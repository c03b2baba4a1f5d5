// Counts heap allocations while armed. In the native build the modhost program interposes the
// C allocator (alloc_counter.cpp, linked into the program itself), so every malloc and operator
// new of a loaded module passes through it. On Windows the loaded module's own imports of the
// C runtime's and the system heap's allocation functions are redirected through counters.
#pragma once

#include <cstdint>

namespace modhost {
namespace alloc {

struct Counts {
    uint64_t allocations = 0;
    uint64_t releases = 0;
};

bool Available();  // true when allocations can be counted
// Windows: redirects the allocation imports of the loaded library `handle` (an HMODULE) through
// the counters; answers whether any was found. Natively there is nothing to do: true.
bool WatchLibrary(void* handle);
void Arm();       // counts from now on, starting at zero
Counts Disarm();  // stops counting and answers what was counted

}  // namespace alloc
}  // namespace modhost
