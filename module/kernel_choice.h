// Which conversion of changing samples a module instance uses, chosen when it opens: the AVX2
// and FMA one where the processor has both and the operating system saves the YMM registers,
// else the SSE2 one. Both give the same bits.
#pragma once

#include "module/block_scan.h"

namespace pulvane {

// CPUID and XGETBV: AVX2, FMA, and XMM and YMM state enabled by the operating system.
bool ProcessorRunsAvx2Fma();

// The scan for changing groups on this processor. A library built with
// PULVANE_FORCE_SSE2_KERNEL (a test build, never shipped) always answers the SSE2 one, so that
// the verifier and the benchmarks can run that path on an AVX2 machine.
ChangingGroupsScan ChooseChangingGroupsScan();

}  // namespace pulvane
