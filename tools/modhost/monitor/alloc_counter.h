// Counts heap allocations and releases while armed, on the thread that armed the counter: the
// allocation part of the call monitor (call_monitor.h), which sees them natively through the
// program's own malloc and on Windows through the module's redirected imports.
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
