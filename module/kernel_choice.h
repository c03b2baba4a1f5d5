// Which streaming scans a module instance uses, chosen when it opens: the AVX2 and FMA ones
// where the processor has both and the operating system saves the YMM registers, else the SSE2
// ones. Both give the same bits.
#pragma once

#include "module/block_scan.h"

namespace pulvane {

// CPUID and XGETBV: AVX2, FMA, and XMM and YMM state enabled by the operating system.
bool ProcessorRunsAvx2Fma();

// The scans for this processor. A library built with PULVANE_FORCE_SSE2_KERNEL (a test build,
// never shipped) always answers the SSE2 ones, so that the verifier and the benchmarks can run
// that path on an AVX2 machine.
StreamingScans ChooseStreamingScans();

constexpr StreamingScans kSse2Scans = {&block_scan_detail::ScanChangingGroups,
                                       &block_scan_detail::ScanStreamingRun};

}  // namespace pulvane
