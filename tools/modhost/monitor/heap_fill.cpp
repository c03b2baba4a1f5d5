// Heap fill's switch, the pattern the allocation functions read, and the filling itself.
#include "tools/modhost/monitor/heap_fill.h"

#include <atomic>
#include <cstring>

#include "tools/modhost/monitor/call_monitor.h"

namespace modhost {
namespace heapfill {

namespace {

// The patterns, or -1 while off. Start's is set once, before the module runs; the side
// pattern between a check's renderings. Both are read by every allocation.
std::atomic<int> g_pattern{-1};
std::atomic<int> g_side_pattern{-1};

int Pattern() {
    const int pattern = g_pattern.load(std::memory_order_relaxed);
    return pattern >= 0 ? pattern : g_side_pattern.load(std::memory_order_relaxed);
}

}  // namespace

void Start(uint8_t pattern) {
    g_pattern.store(pattern, std::memory_order_relaxed);
}

void Stop() {
    g_pattern.store(-1, std::memory_order_relaxed);
}

void SetSidePattern(int pattern) {
    g_side_pattern.store(pattern >= 0 && pattern <= 255 ? pattern : -1, std::memory_order_relaxed);
}

bool Active() {
    return Pattern() >= 0;
}

bool Available() {
    return monitor::AllocationsVisible();
}

void FillNew(void* block, size_t size) {
    const int pattern = Pattern();
    if (pattern >= 0 && block != nullptr) {
        std::memset(block, pattern, size);
    }
}

void FillGrown(void* block, size_t from, size_t to) {
    if (to > from) {
        FillNew(static_cast<uint8_t*>(block) + from, to - from);
    }
}

}  // namespace heapfill
}  // namespace modhost
