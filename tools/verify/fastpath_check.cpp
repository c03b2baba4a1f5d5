// Development check of the conversion paths over all 2^32 float inputs, in process, on all
// cores. For every input that is not NaN it compares, bit for bit, with the plain formula
// (pulvane::ConvertTimeToPitch, the C runtime's log10):
//   - the vectorised conversion (ConvertFourToPitch, each input in every lane position), and its
//     AVX2 and FMA twin (avx2::ConvertFourToPitch) where the processor has it,
//   - the scalar fast conversion and the exact path alone;
// and for every positive input (every distinct t = 10 * x) it checks the two facts the paths
// rest on:
//   - the exact logarithm's interval hi + lo +- 2 * bound holds no midpoint between doubles,
//     so hi is log10(t) correctly rounded (where the C runtime's log10 gives another double,
//     MPFR says which one is right);
//   - the fast logarithm lies within a quarter of the rounding test's slack of hi, for each
//     kernel.
// Exit status 0 when all of it holds.
//     build/linux32/bin/fastpath_check [--threads=N]
#include <emmintrin.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "module/conversion.h"
#include "module/fast_log10.h"
#include "module/fast_log10_avx2.h"
#include "module/kernel_choice.h"
#include "tools/hostlib/float_bits.h"

namespace {

using host::Bits;
using host::FromBits;

constexpr uint64_t kInputs = uint64_t{1} << 32;
constexpr uint64_t kChunk = uint64_t{1} << 20;

bool g_avx2 = false;  // the processor runs the AVX2 kernel: check it too

struct Tally {
    uint64_t checked = 0;
    uint64_t vector_mismatches = 0;
    uint64_t avx2_mismatches = 0;
    uint64_t fast_mismatches = 0;
    uint64_t exact_mismatches = 0;
    uint64_t midpoint_failures = 0;
    uint64_t fast_bound_failures = 0;
    uint64_t avx2_bound_failures = 0;
    uint64_t crt_log_differs = 0;       // C runtime's log10 != exact hi
    uint64_t crt_log_wrong = 0;         // ... and MPFR agrees with the exact path
    uint64_t exact_log_wrong = 0;       // MPFR disagrees with the exact path
    uint64_t fallbacks = 0;             // scalar fast path sent to the exact path
    double worst_relative_bound = 0.0;  // max bound / |log10 t|
    double worst_fast_error = 0.0;      // max |fast - hi| / slack
    double worst_avx2_error = 0.0;      // the same for the AVX2 kernel
    double closest_midpoint = 1e300;    // min (distance to midpoint) / bound
    uint32_t first_failure = 0;
    bool failed = false;

    void Fail(uint32_t bits) {
        if (!failed) {
            first_failure = bits;
            failed = true;
        }
    }
    void Add(const Tally& o) {
        checked += o.checked;
        vector_mismatches += o.vector_mismatches;
        avx2_mismatches += o.avx2_mismatches;
        fast_mismatches += o.fast_mismatches;
        exact_mismatches += o.exact_mismatches;
        midpoint_failures += o.midpoint_failures;
        fast_bound_failures += o.fast_bound_failures;
        avx2_bound_failures += o.avx2_bound_failures;
        crt_log_differs += o.crt_log_differs;
        crt_log_wrong += o.crt_log_wrong;
        exact_log_wrong += o.exact_log_wrong;
        fallbacks += o.fallbacks;
        worst_relative_bound = std::max(worst_relative_bound, o.worst_relative_bound);
        worst_fast_error = std::max(worst_fast_error, o.worst_fast_error);
        worst_avx2_error = std::max(worst_avx2_error, o.worst_avx2_error);
        closest_midpoint = std::min(closest_midpoint, o.closest_midpoint);
        if (o.failed && (!failed || o.first_failure < first_failure)) {
            first_failure = o.first_failure;
            failed = true;
        }
    }
};

void CheckLogarithm(double t, uint32_t bits, mpfr_t scratch, Tally* tally) {
    const pulvane::Log10DoubleDouble exact = pulvane::Log10Exact(t);
    const double magnitude = std::fabs(exact.hi);
    tally->worst_relative_bound = std::max(tally->worst_relative_bound, exact.bound / magnitude);
    // Half the gap to the neighbouring double on lo's side.
    const double neighbour = std::nextafter(exact.hi, exact.lo >= 0.0 ? HUGE_VAL : -HUGE_VAL);
    const double half_gap = std::fabs(neighbour - exact.hi) / 2.0;
    const double room = half_gap - std::fabs(exact.lo);
    tally->closest_midpoint = std::min(tally->closest_midpoint, room / exact.bound);
    if (!(room > 2.0 * exact.bound)) {
        ++tally->midpoint_failures;
        tally->Fail(bits);
    }

    // The error of a fast logarithm, in slacks of the rounding test.
    const auto error_in_slacks = [&exact](double fast) {
        const double slack = std::fabs(fast) * pulvane::log10_detail::kFastSlackRelative;
        return std::fabs(fast - exact.hi) / slack;
    };
    const double fast_error =
        error_in_slacks(_mm_cvtsd_f64(pulvane::log10_detail::Log10PairFast(_mm_set1_pd(t))));
    tally->worst_fast_error = std::max(tally->worst_fast_error, fast_error);
    if (!(fast_error <= 0.25)) {
        ++tally->fast_bound_failures;
        tally->Fail(bits);
    }
    if (g_avx2) {
        const double times[4] = {t, t, t, t};
        double logarithms[4];
        pulvane::avx2::Log10FourFast(times, logarithms);
        const double avx2_error = error_in_slacks(logarithms[0]);
        tally->worst_avx2_error = std::max(tally->worst_avx2_error, avx2_error);
        if (!(avx2_error <= 0.25)) {
            ++tally->avx2_bound_failures;
            tally->Fail(bits);
        }
    }

    const double crt = std::log10(t);
    if (crt != exact.hi) {
        ++tally->crt_log_differs;
        mpfr_set_d(scratch, t, MPFR_RNDN);
        mpfr_log10(scratch, scratch, MPFR_RNDN);
        const double correctly_rounded = mpfr_get_d(scratch, MPFR_RNDN);
        if (correctly_rounded == exact.hi) {
            ++tally->crt_log_wrong;
        } else {
            ++tally->exact_log_wrong;
            tally->Fail(bits);
        }
    }
}

void CheckChunk(uint64_t begin, mpfr_t scratch, Tally* tally) {
    for (uint64_t group = begin; group < begin + kChunk; group += 4) {
        alignas(16) float inputs[4];
        for (int lane = 0; lane < 4; ++lane) {
            inputs[lane] = FromBits(static_cast<uint32_t>(group) + static_cast<uint32_t>(lane));
        }
        // Each input once in each lane position.
        alignas(16) float vector_results[4][4];
        alignas(16) float avx2_results[4][4];
        for (int rotation = 0; rotation < 4; ++rotation) {
            alignas(16) float rotated[4];
            for (int lane = 0; lane < 4; ++lane) {
                rotated[lane] = inputs[(lane + rotation) % 4];
            }
            _mm_store_ps(vector_results[rotation],
                         pulvane::ConvertFourToPitch(_mm_load_ps(rotated)));
            if (g_avx2) {
                _mm_store_ps(avx2_results[rotation],
                             pulvane::avx2::ConvertFourToPitch(_mm_load_ps(rotated)));
            }
        }
        for (int k = 0; k < 4; ++k) {
            const float x = inputs[k];
            const uint32_t bits = Bits(x);
            if (std::isnan(x)) {
                continue;
            }
            ++tally->checked;
            const uint32_t expected = Bits(pulvane::ConvertTimeToPitch(x));
            for (int rotation = 0; rotation < 4; ++rotation) {
                if (Bits(vector_results[rotation][(k - rotation + 4) % 4]) != expected) {
                    ++tally->vector_mismatches;
                    tally->Fail(bits);
                }
                if (g_avx2 && Bits(avx2_results[rotation][(k - rotation + 4) % 4]) != expected) {
                    ++tally->avx2_mismatches;
                    tally->Fail(bits);
                }
            }
            if (Bits(pulvane::ConvertTimeToPitchFast(x)) != expected) {
                ++tally->fast_mismatches;
                tally->Fail(bits);
            }
            if (Bits(pulvane::ConvertTimeToPitchExact(x)) != expected) {
                ++tally->exact_mismatches;
                tally->Fail(bits);
            }
            int needs_exact = 0;
            pulvane::log10_detail::ConvertPairFast(_mm_set1_ps(x), &needs_exact);
            if ((needs_exact & 1) != 0) {
                ++tally->fallbacks;
            }
            if (x > 0.0F && !std::isinf(x)) {
                CheckLogarithm(static_cast<double>(x) * 10.0, bits, scratch, tally);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i] + 10)));
        }
    }
    g_avx2 = pulvane::ProcessorRunsAvx2Fma();
    std::atomic<uint64_t> next{0};
    std::mutex mutex;
    Tally total;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.emplace_back([&] {
            mpfr_t scratch;
            mpfr_init2(scratch, 256);
            Tally tally;
            for (uint64_t begin = next.fetch_add(kChunk); begin < kInputs;
                 begin = next.fetch_add(kChunk)) {
                CheckChunk(begin, scratch, &tally);
            }
            mpfr_clear(scratch);
            const std::lock_guard<std::mutex> lock(mutex);
            total.Add(tally);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::printf("inputs checked (not NaN):              %llu\n",
                static_cast<unsigned long long>(total.checked));
    std::printf("vector path != plain formula:          %llu (4 lane positions each)\n",
                static_cast<unsigned long long>(total.vector_mismatches));
    if (g_avx2) {
        std::printf("AVX2 vector path != plain formula:     %llu (4 lane positions each)\n",
                    static_cast<unsigned long long>(total.avx2_mismatches));
    } else {
        std::printf("AVX2 vector path:                      not checked (no AVX2 and FMA)\n");
    }
    std::printf("scalar fast path != plain formula:     %llu\n",
                static_cast<unsigned long long>(total.fast_mismatches));
    std::printf("exact path != plain formula:           %llu\n",
                static_cast<unsigned long long>(total.exact_mismatches));
    std::printf("rounding test sent to the exact path:  %llu\n",
                static_cast<unsigned long long>(total.fallbacks));
    std::printf("exact log10 interval holds a midpoint: %llu\n",
                static_cast<unsigned long long>(total.midpoint_failures));
    std::printf("  closest midpoint, in bounds:         %.3g\n", total.closest_midpoint);
    std::printf("  largest bound / |log10 t|:           %.3g (2^%.1f)\n",
                total.worst_relative_bound, std::log2(total.worst_relative_bound));
    std::printf("fast log10 outside slack/4:            %llu (largest error: %.4f slack)\n",
                static_cast<unsigned long long>(total.fast_bound_failures), total.worst_fast_error);
    if (g_avx2) {
        std::printf("AVX2 fast log10 outside slack/4:       %llu (largest error: %.4f slack)\n",
                    static_cast<unsigned long long>(total.avx2_bound_failures),
                    total.worst_avx2_error);
    }
    std::printf(
        "C runtime log10 != exact log10:        %llu (MPFR sides with the exact path: "
        "%llu, with the C runtime: %llu)\n",
        static_cast<unsigned long long>(total.crt_log_differs),
        static_cast<unsigned long long>(total.crt_log_wrong),
        static_cast<unsigned long long>(total.exact_log_wrong));
    if (total.failed) {
        std::printf("FAILED; first failing input 0x%08X\n", total.first_failure);
        return 1;
    }
    std::printf("all checks hold\n");
    return 0;
}
