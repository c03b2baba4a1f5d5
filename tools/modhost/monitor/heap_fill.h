// Heap fill: while on, every new heap block that an allocation call hands out in this process
// is filled with one pattern byte before the caller sees it, so that a module reading memory it
// never wrote reads the same bytes in every run with that pattern and other bytes with another.
// Two patterns, one above the other: Start's, which fills a whole run alike (the heap probe's),
// and beneath it the side pattern, which a check changes between the renderings it compares.
// Memory that the allocation call itself promises is left alone: calloc's zeroes, the kept part
// of a reallocated block (only its grown tail is filled), zero-initialising heap flags and fresh
// pages. The call monitor's allocation functions (call_monitor_posix.cpp natively, the
// redirected imports in call_monitor_windows.cpp) do the filling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modhost {
namespace heapfill {

// Fills every new block from now on with `pattern`, in this whole process, until Stop.
void Start(uint8_t pattern);
void Stop();
// Fills every new block with `pattern` from now on while Start's pattern is off; -1 fills none.
void SetSidePattern(int pattern);
// Whether either pattern is on.
bool Active();
// Whether the blocks a loaded module gets are seen at all in this process: natively always
// (but under AddressSanitizer), on Windows once the module's allocation imports were
// redirected (alloc::WatchLibrary).
bool Available();

// For the allocation functions: fills `size` bytes of the new `block` when active.
void FillNew(void* block, size_t size);
// The grown tail of a reallocated block, from byte `from` to byte `to`, when active.
void FillGrown(void* block, size_t from, size_t to);

}  // namespace heapfill
}  // namespace modhost
