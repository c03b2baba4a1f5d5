// The comparisons of renderings that a check makes, counted in the order it makes them: the
// first that found a difference, and, for the heap probe (heap_probe.h), the renderings of one
// comparison chosen by its number, kept as they were compared. The checks compare on the thread
// that runs them.
#pragma once

#include <cstdint>
#include <string>

#include "tools/modhost/engine/rig.h"

namespace modhost {
namespace checks {

// The renderings of one comparison: only what is compared (outputs, status reports and the
// non-audio outputs' values).
struct ComparedPair {
    std::string what;  // the comparison, as its findings name it
    Rendering reference;
    Rendering candidate;
};

// Counts from 0 from now on, keeping the renderings of comparison `keep` (none for -1).
void StartComparisonLog(int64_t keep);
// CompareRenderings tells each comparison here, and whether it found a difference.
void LogComparison(const Rendering& reference, const Rendering& candidate, const std::string& what,
                   bool differed);
// The first comparison that found a difference since StartComparisonLog, or -1.
int64_t FirstFailedComparison();
// The renderings of the comparison chosen, once it was made; otherwise null.
const ComparedPair* KeptComparison();

}  // namespace checks
}  // namespace modhost
