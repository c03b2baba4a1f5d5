/*
 * Selects the run kernels through a chain of processor and operating system checks, each making
 * the next one valid; the first that fails leaves the SSE2 set.
 */
#include "module/kernel_choice.h"

#include <cpuid.h>

#include <cstdint>

#include "module/block_scan_avx2.h"
#include "module/fast_log10_avx2.h"

namespace pulvane {

bool ProcessorRunsAvx2Fma() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned kFma = 1U << 12;
    constexpr unsigned kOsxsave = 1U << 27;  // XGETBV exists and the OS manages the state
    constexpr unsigned kAvx = 1U << 28;
    if ((ecx & (kFma | kOsxsave | kAvx)) != (kFma | kOsxsave | kAvx)) {
        return false;
    }
    uint32_t xcr0_low = 0;
    uint32_t xcr0_high = 0;
    // Without OSXSAVE this instruction faults, so the test above must come first.
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // Bits 1 and 2 must both be set: 0x3 masks to 0x2 and is refused.
    constexpr uint32_t kXmmAndYmmState = 0x6;
    if ((xcr0_low & kXmmAndYmmState) != kXmmAndYmmState) {
        return false;
    }
    // __cpuid_count does not check the leaf number itself, and an unsupported leaf could return
    // unrelated bits.
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kAvx2 = 1U << 5;
    return (ebx & kAvx2) != 0;
}

RunKernels ChooseRunKernels() {
#if defined(PULVANE_FORCE_SSE2_KERNEL)
    return kSse2Kernels;
#else
    if (ProcessorRunsAvx2Fma()) {
        return {&avx2::ScanChangingGroups, &avx2::ScanStreamingRun, &avx2::FillLongRun};
    }
    return kSse2Kernels;
#endif
}

}  // namespace pulvane
