// The heap probe: after a comparison of renderings failed in many-instances, threads,
// second-open, block-splitting or sleep-honoured, whether the difference came from heap memory
// the module never wrote, which any two instances find holding different bytes. The check runs
// again in three child processes whose new heap blocks are filled (heap_fill.h) with pattern A,
// with A again and with B, each keeping the renderings of the comparison that failed. Where the
// two renderings agree with each other in both runs with A, and one of them differs with B, the
// module reads heap memory it never wrote, and the finding says so in place of the differences,
// which would send its author looking for shared state. Otherwise the finding stays as it is.
// Uninitialised stack values are not covered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {

constexpr uint8_t kHeapPatternA = 0x00;
constexpr uint8_t kHeapPatternB = 0x40;  // about 3.0 as a float, 32.5 as a double

// Whether the heap probe looks at the failures of `check`.
bool HeapProbed(const Check& check);

// `result` of `check` on `options.library`, with its differences explained by the heap probe
// where it shows that the module reads heap memory it never wrote; unchanged otherwise, and
// for a result without a failed comparison.
// Its replay files, rendered in fresh processes whose new heap memory holds what it holds
// there, would not show such a finding: they are removed and HeapReplayNote said instead.
CheckResult ExplainByHeap(const Check& check, const ValidateOptions& options, CheckResult result);

// Whether `result` holds the heap probe's finding, and the line that stands for its replay.
bool HeapExplained(const CheckResult& result);
std::string HeapReplayNote();

// The hidden command of a heap-filled child on Windows ("__heapfill NAME LIB SEED PATTERN
// COMPARISON [--strict-nan] [--strict] [--host-delivered=word32]"): answers its exit code, or
// -1 when `arguments` are not that command.
int RunHeapFillCommand(const std::vector<std::string>& arguments, double timeout);

}  // namespace modhost
