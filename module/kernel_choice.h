// Which routines of block_scan.h a module instance uses, chosen when it opens: the AVX2 and FMA
// ones where the processor has both and the operating system saves the YMM registers, else the SSE2
// ones. Both give the same bits.
#pragma once

#include "module/block_scan.h"

namespace pulvane {

// CPUID and XGETBV: AVX2, FMA, and XMM and YMM state enabled by the operating system.
bool ProcessorRunsAvx2Fma();

// The kernels for this processor. A library built with PULVANE_FORCE_SSE2_KERNEL (a test build,
// never shipped) always answers the SSE2 ones, so that the verifier and the benchmarks can run
// that path on an AVX2 machine.
RunKernels ChooseRunKernels();

constexpr RunKernels kSse2Kernels = {&block_scan_detail::ScanChangingGroups,
                                     &block_scan_detail::ScanStreamingRun,
                                     &block_scan_detail::FillLongRun};

}  // namespace pulvane
