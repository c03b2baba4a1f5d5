// The test binary's own global operator new and delete: they count live allocations, tell the
// module's from the host's (by whether the module's code is running, see ModuleIsRunning) and
// can be told to fail, so that tests see every queued node and pin array come and go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soak {

struct AllocationCounts {
    int64_t live = 0;           // every allocation not yet released
    int64_t module_arrays = 0;  // array allocations made by the module: pin arrays
    int64_t module_nodes = 0;   // the module's allocations of event-node size
    int64_t peak_module_arrays = 0;
    int64_t peak_module_nodes = 0;
};

// A snapshot of the counters.
AllocationCounts Counts();
// Restarts the two peaks at the current values.
void ResetPeaks();

// The next `count` allocations in a nothrow form answer null (with `arraysOnly`, of arrays only).
// The framework allocates its instance, pin arrays and event nodes that way; host code doesn't.
void FailNothrowAllocations(int count, bool arraysOnly);

// Bytes the heap holds for the program right now.
size_t HeapBytesInUse();
// glibc's per-thread cache keeps freed chunks counted as in use; with it switched off (this
// environment setting, read at start-up) the count comes back exactly. Sanitizer heaps are exact.
constexpr const char* kExactHeapSetting = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
bool HeapCountIsExact();

}  // namespace soak
