// Heap fill's switch, the pattern the allocation functions read, and the filling itself.
#include "tools/modhost/monitor/heap_fill.h"

#include <atomic>
#include <cstring>

#include "tools/modhost/monitor/call_monitor.h"

namespace modhost {
namespace heapfill {

namespace {

// The pattern, or -1 while off. Set once, before the module runs; read by every allocation.
std::atomic<int> g_pattern{-1};

}  // namespace

void Start(uint8_t pattern) {
    g_pattern.store(pattern, std::memory_order_relaxed);
}

void Stop() {
    g_pattern.store(-1, std::memory_order_relaxed);
}

bool Active() {
    return g_pattern.load(std::memory_order_relaxed) >= 0;
}

bool Available() {
    return monitor::AllocationsVisible();
}

void FillNew(void* block, size_t size) {
    const int pattern = g_pattern.load(std::memory_order_relaxed);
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
