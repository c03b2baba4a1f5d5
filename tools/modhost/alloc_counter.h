// Counts heap allocations while armed. In the native build the modhost program interposes the
// C allocator (alloc_counter.cpp, linked into the program itself), so every malloc and operator
// new of a loaded module passes through it; elsewhere nothing is counted.
#pragma once

#include <cstdint>

namespace modhost {
namespace alloc {

struct Counts {
    uint64_t allocations = 0;
    uint64_t releases = 0;
};

bool Available();  // true when the allocator is interposed
void Arm();        // counts from now on, starting at zero
Counts Disarm();   // stops counting and answers what was counted

}  // namespace alloc
}  // namespace modhost
