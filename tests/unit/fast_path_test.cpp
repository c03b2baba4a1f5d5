// The fast conversion and the vectorised scan against their plain definitions: the formula with
// the C runtime's log10 (pulvane::ConvertTimeToPitch) and the per-sample loop. The exhaustive
// comparison over all 2^32 inputs is tools/verify/fastpath_check.cpp; this is its
// quick guard for every build.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "module/block_scan.h"
#include "module/block_scan_avx2.h"
#include "module/conversion.h"
#include "module/fast_log10.h"
#include "module/fast_log10_avx2.h"
#include "module/kernel_choice.h"
#include "module/worked_values.h"
#include "tools/hostlib/float_bits.h"

namespace {

using host::Bits;
using host::FromBits;

// The AVX2 kernel runs only where the processor has it; elsewhere its checks are skipped.
const bool kAvx2 = pulvane::ProcessorRunsAvx2Fma();

// Converts x by every route of the module and expects the plain formula's bits from each.
void ExpectAllRoutesMatch(float x) {
    const uint32_t expected = Bits(pulvane::ConvertTimeToPitch(x));
    ASSERT_EQ(Bits(pulvane::ConvertTimeToPitchFast(x)), expected) << std::hexfloat << x;
    ASSERT_EQ(Bits(pulvane::ConvertTimeToPitchExact(x)), expected) << std::hexfloat << x;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, pulvane::ConvertFourToPitch(_mm_setr_ps(1.0F, 0.5F, 2.0F, x)));
    ASSERT_EQ(Bits(lanes[3]), expected) << std::hexfloat << x;
    if (kAvx2) {
        _mm_store_ps(lanes, pulvane::avx2::ConvertFourToPitch(_mm_setr_ps(1.0F, x, 0.5F, 2.0F)));
        ASSERT_EQ(Bits(lanes[1]), expected) << "AVX2 " << std::hexfloat << x;
    }
}

TEST(FastConversion, MatchesPlainFormulaOnStridedSweep) {
    // A prime stride visits every exponent and a spread of mantissas, both signs.
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 1009) {
        const float x = FromBits(static_cast<uint32_t>(bits));
        if (!std::isnan(x)) {
            ExpectAllRoutesMatch(x);
        }
    }
}

TEST(FastConversion, MatchesPlainFormulaWhereTheRoundingTestDecides) {
    // Every input around the zero crossing of the pitch (x near 1 / 137.5), where the float
    // result is most sensitive to the logarithm and the exact path takes over, and around
    // t = 1 (x near 0.1), where log10(t) is tiny.
    for (const float centre : {1.0F / 137.5F, 0.1F, 1.0F, 10.0F}) {
        const uint32_t middle = Bits(centre);
        for (uint32_t bits = middle - 20000; bits != middle + 20000; ++bits) {
            ExpectAllRoutesMatch(FromBits(bits));
        }
    }
}

TEST(FastConversion, SpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[] = {0.0F,
                           -0.0F,
                           -1.0F,
                           -inf,
                           inf,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           pulvane::TIME_FLOOR,
                           0.1F,
                           0.05F,
                           0.5F,
                           1.0F,
                           10.0F,
                           100.0F,
                           0.001F,
                           1e10F};
    for (const float x : cases) {
        ExpectAllRoutesMatch(x);
    }
    EXPECT_EQ(Bits(pulvane::ConvertTimeToPitchFast(inf)), Bits(-inf));
    EXPECT_EQ(Bits(pulvane::ConvertTimeToPitchFast(0.1F)), 0xBEC19B0AU);
    EXPECT_EQ(Bits(pulvane::ConvertTimeToPitchFast(-0.0F)), 0x3FF93E4CU);
}

TEST(FastConversion, MatchesPlainFormulaUnderFlushToZero) {
    // Audio hosts often run with denormals flushed (FTZ) and read as zero (DAZ); the routes must
    // then still give what the plain formula gives under the same settings. Subnormal inputs
    // read as zero there, so both clamp them.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040U);
    for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 65537) {
        const float x = FromBits(static_cast<uint32_t>(bits));
        if (!std::isnan(x)) {
            ExpectAllRoutesMatch(x);
        }
    }
    for (uint32_t bits = 1; bits < 0x00800000U; bits += 4099) {
        ExpectAllRoutesMatch(FromBits(bits));
    }
    _mm_setcsr(saved);
}

// The per-sample loop that the scan must reproduce, with the plain formula.
void PlainStreaming(const float* in, float* out, int32_t frames, pulvane::ConverterState* s) {
    for (int32_t i = 0; i < frames; ++i) {
        if (in[i] < s->held || in[i] > s->held) {
            s->held = in[i];
            s->output = pulvane::ConvertTimeToPitch(in[i]);
        }
        out[i] = s->output;
    }
}

// A streaming route of the module: the in-line loops with a scan of changing groups (the
// route of runs shorter than kLongRunFrames), or a scan of whole long runs.
struct StreamingRoute {
    const char* name;
    pulvane::ChangingGroupsScan changing_groups;  // null for a long-run scan
    pulvane::StreamingRunScan streaming_run;

    void Scan(const float* in, float* out, int32_t frames, pulvane::ConverterState* state) const {
        if (streaming_run != nullptr) {
            streaming_run(in, out, frames, state);
        } else {
            pulvane::ScanStreaming(in, out, frames, state, changing_groups);
        }
    }
};

// The streaming routes this processor runs. The long-run scans are given short runs too: they
// must be right for any length, whatever the module sends them.
std::vector<StreamingRoute> Routes() {
    std::vector<StreamingRoute> routes = {
        {"SSE2 in line", &pulvane::block_scan_detail::ScanChangingGroups, nullptr},
        {"SSE2 long run", nullptr, &pulvane::block_scan_detail::ScanStreamingRun}};
    if (kAvx2) {
        routes.push_back(
            {"AVX2 changing groups in line", &pulvane::avx2::ScanChangingGroups, nullptr});
        routes.push_back({"AVX2 long run", nullptr, &pulvane::avx2::ScanStreamingRun});
    }
    return routes;
}

TEST(BlockScan, StreamingMatchesPerSampleLoop) {
    // Inputs from a small alphabet, each repeating the one before with a probability of 0, 0.9
    // or 0.99, make long equal runs, NaN among equal values, +0 after -0 and changes at every
    // lane and group position; lengths and offsets cover every tail and alignment, up to a few
    // rounds of the long runs' widest loop. Each route on the same runs.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float alphabet[] = {0.1F, 0.1F, 0.1F, 0.05F, nan, 0.0F, -0.0F, -1.0F, 100.0F, 3.0F};
    for (const StreamingRoute& route : Routes()) {
        constexpr uint32_t kSeed = 20261223;
        SCOPED_TRACE(testing::Message() << route.name << ", seed " << kSeed);
        std::mt19937 random(kSeed);
        std::vector<float> in(300);
        std::vector<float> out(300);
        std::vector<float> expected(300);
        const unsigned repeat_per_mille[] = {0, 900, 990, 999};
        for (int trial = 0; trial < 20000; ++trial) {
            const int32_t offset = static_cast<int32_t>(random() % 4);
            const int32_t frames = static_cast<int32_t>(random() % 290);
            const unsigned repeat = repeat_per_mille[trial % 4];
            const float first_held = alphabet[random() % 10];
            const float held = std::isnan(first_held) ? 100.0F : first_held;
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = i > 0 && random() % 1000 < repeat ? in[i - 1] : alphabet[random() % 10];
            }
            // An output that is not the conversion of held (as right after Open) must carry over.
            pulvane::ConverterState scanned{held, 12.5F};
            pulvane::ConverterState plain = scanned;
            route.Scan(in.data() + offset, out.data() + offset, frames, &scanned);
            PlainStreaming(in.data() + offset, expected.data() + offset, frames, &plain);
            for (int32_t i = offset; i < offset + frames; ++i) {
                ASSERT_EQ(Bits(out[i]), Bits(expected[i])) << "trial " << trial << " frame " << i;
            }
            ASSERT_EQ(Bits(scanned.held), Bits(plain.held)) << "trial " << trial;
            ASSERT_EQ(Bits(scanned.output), Bits(plain.output)) << "trial " << trial;
        }
    }
}

TEST(BlockScan, SamplesForTheExactPathInEveryLaneOfABatch) {
    // Inputs near the pitch's zero crossing whose rounding test fails in the SSE2 kernel, each
    // in turn at every lane of every group of sixteen, between ordinary changing samples.
    const uint32_t exact_inputs[] = {0x3BEE0E5CU, 0x3BEE2343U, 0x3BEE2EF6U, 0x3BEE3574U,
                                     0x3BEE39BDU, 0x3BEE39CBU, 0x3BEE3DF0U, 0x3BEE4440U};
    for (const StreamingRoute& route : Routes()) {
        SCOPED_TRACE(route.name);
        for (int32_t position = 0; position < 16; ++position) {
            std::vector<float> in(67);
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = i % 16 == static_cast<size_t>(position)
                            ? FromBits(exact_inputs[(i / 16 + position) % 8])
                            : 0.2F + 0.01F * static_cast<float>(i);
            }
            std::vector<float> out(in.size());
            std::vector<float> expected(in.size());
            pulvane::ConverterState scanned{100.0F, 100.0F};
            pulvane::ConverterState plain = scanned;
            const auto frames = static_cast<int32_t>(in.size());
            route.Scan(in.data(), out.data(), frames, &scanned);
            PlainStreaming(in.data(), expected.data(), frames, &plain);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(Bits(out[i]), Bits(expected[i]))
                    << "position " << position << " frame " << i;
            }
        }
    }
}

// The fills of long static runs this processor runs.
std::vector<std::pair<const char*, pulvane::LongRunFill>> LongFills() {
    std::vector<std::pair<const char*, pulvane::LongRunFill>> fills = {
        {"SSE2", &pulvane::block_scan_detail::FillLongRun}};
    if (kAvx2) {
        fills.emplace_back("AVX2", &pulvane::avx2::FillLongRun);
    }
    return fills;
}

TEST(BlockScan, HeldRunConvertsFirstSampleOnlyAndFillsEveryFrame) {
    // Every tail of the in-line fill and of each long-run fill, at every offset of a 32-byte
    // line; the frames around the run keep their values. The long-run fills are given short
    // runs too: they must be right for any length.
    constexpr int32_t kSize = 220;
    for (const auto& [name, long_fill] : LongFills()) {
        pulvane::RunKernels kernels = pulvane::kSse2Kernels;
        kernels.long_fill = long_fill;
        for (int32_t offset = 0; offset < 8; ++offset) {
            std::vector<float> in(kSize, 0.5F);
            in[offset + 1] = 0.05F;  // never read
            for (int32_t frames = 1; frames <= kSize - 16; ++frames) {
                for (const bool through_long_fill : {false, true}) {
                    std::vector<float> out(kSize, -7.0F);
                    pulvane::ConverterState state{0.1F, 1.0F};
                    if (through_long_fill) {
                        state = {0.5F, pulvane::ConvertTimeToPitch(0.5F)};
                        long_fill(out.data() + offset, frames, state.output);
                    } else {
                        pulvane::ConvertHeldRun(in.data() + offset, out.data() + offset, frames,
                                                &state, kernels);
                    }
                    ASSERT_EQ(Bits(state.held), Bits(0.5F));
                    ASSERT_EQ(Bits(state.output), Bits(pulvane::ConvertTimeToPitch(0.5F)));
                    for (int32_t i = 0; i < kSize; ++i) {
                        const bool inside = i >= offset && i < offset + frames;
                        ASSERT_EQ(Bits(out[i]), inside ? Bits(state.output) : Bits(-7.0F))
                            << name << (through_long_fill ? " long fill" : " held run")
                            << ", offset " << offset << " frames " << frames << " index " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
