// The reference conversion and the stream the verifier builds from it.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "module/worked_values.h"
#include "tools/verify/reference.h"
#include "tools/verify/special_inputs.h"
#include "tools/verify/stream.h"
#include "tools/verify/vectors.h"

namespace verify {
namespace {

std::vector<Vector> Load(const std::string& name) {
    std::vector<Vector> vectors;
    std::string error;
    EXPECT_TRUE(ReadVectors(std::string(VERIFY_DATA_DIR) + "/" + name, &vectors, &error)) << error;
    return vectors;
}

TEST(Reference, GivesEveryWorkedValue) {
    for (const worked::WorkedValue& w : worked::kWorkedValues) {
        EXPECT_EQ(ReferenceOutputBits(w.input_bits), w.output_bits) << std::hex << w.input_bits;
        EXPECT_EQ(ReferenceOutputBitsSlow(w.input_bits), w.output_bits) << std::hex << w.input_bits;
    }
    EXPECT_EQ(ReferenceOutputBits(kTimeFloorBits), kFloorOutputBits);
}

TEST(Reference, ConstantsAreTheDefinedDoubles) {
    EXPECT_EQ(BitsOfFloat(1e-8F), kTimeFloorBits);
    mpfr_t exact;
    mpfr_init2(exact, 256);
    mpfr_set_d(exact, 13.75, MPFR_RNDN);
    mpfr_log10(exact, exact, MPFR_RNDN);
    EXPECT_EQ(mpfr_get_d(exact, MPFR_RNDN), kLog10BaseFreq);
    // log2(10)/10 in double arithmetic lies one ulp below the double nearest to the exact value.
    mpfr_set_ui(exact, 10, MPFR_RNDN);
    mpfr_log2(exact, exact, MPFR_RNDN);
    const double log2Of10 = mpfr_get_d(exact, MPFR_RNDN);
    EXPECT_EQ(log2Of10 / 10.0, kPitchPerDecade);
    mpfr_div_ui(exact, exact, 10, MPFR_RNDN);
    EXPECT_EQ(StepUlps(mpfr_get_d(exact, MPFR_RNDN), -1), kPitchPerDecade);
    mpfr_clear(exact);
}

// The x87 filter may only skip MPFR where the answer cannot depend on it: check it where it is
// hardest (the committed hard cases), on every special class and on a spread of other inputs.
TEST(Reference, FastFilterAgreesWithMpfrAlone) {
    std::vector<uint32_t> inputs;
    for (const Vector& v : Load("hard_cases.txt")) {
        inputs.push_back(v.input);
    }
    for (const SpecialInput& s : SpecialInputs()) {
        inputs.push_back(s.bits);
    }
    uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1664525U + 1013904223U;  // a fixed sequence over all patterns
        inputs.push_back(state);
    }
    for (uint32_t input : inputs) {
        if (!IsNaNBits(input)) {
            ASSERT_EQ(ReferenceOutputBits(input), ReferenceOutputBitsSlow(input))
                << std::hex << input;
        }
    }
}

// Each hard case's note gives its distance, tolerances and class; recompute them, and walk the
// tolerance window ulp by ulp on the hardest ones.
TEST(Reference, HardCasesAreMeasuredExactly) {
    const std::vector<Vector> vectors = Load("hard_cases.txt");
    size_t nearest = 0;
    size_t critical = 0;
    double previous = 0.0;
    int walked = 0;
    for (const Vector& v : vectors) {
        if (v.note == "carrier") {
            continue;
        }
        char* end = nullptr;
        const double distance = std::strtod(v.note.c_str(), &end);
        const long long below = std::strtoll(end, &end, 10);
        const long long above = std::strtoll(end, &end, 10);
        const bool isCritical = std::string(end).rfind(" critical", 0) == 0;
        const Hardness h = ExactHardness(v.input);
        EXPECT_NEAR(h.distance_ulps, distance, distance * 1e-3) << std::hex << v.input;
        EXPECT_EQ(h.tolerance_below, below) << std::hex << v.input;
        EXPECT_EQ(h.tolerance_above, above) << std::hex << v.input;
        if (isCritical) {
            if (critical++ == 0) {
                previous = 0.0;
            }
            EXPECT_TRUE(below == 0 || above == 0 || h.exact_bits != v.expected)
                << std::hex << v.input;
        } else {
            EXPECT_EQ(critical, 0U) << "the nearest cases come first";
            ++nearest;
            EXPECT_LT(distance, 1e-5);
        }
        EXPECT_GE(distance, previous) << std::hex << v.input;
        previous = distance;
        if (walked < 40 && std::min(below, above) < 100) {
            ++walked;
            const double log10Time = CorrectlyRoundedLog10(ScaledTime(v.input));
            const long long first = -std::min(below + 1, 200LL);
            const long long last = std::min(above + 1, 200LL);
            for (long long j = first; j <= last; ++j) {
                const bool same = BitsOfFloat(PitchFromLog10(StepUlps(log10Time, j))) == v.expected;
                EXPECT_EQ(same, j >= -below && j <= above) << std::hex << v.input << " " << j;
            }
        }
    }
    EXPECT_EQ(nearest, 1000U);
    EXPECT_GT(walked, 0);
}

TEST(ChangeDetectionModel, FollowsTheModulesRules) {
    ChangeDetectionModel model;
    uint32_t out = 0;
    EXPECT_FALSE(model.Next(0x42C80000, &out)) << "100.0 right after open is not converted";
    ASSERT_TRUE(model.Next(0x00000000, &out));
    EXPECT_EQ(out, kFloorOutputBits);
    EXPECT_FALSE(model.Converts(0x80000000)) << "-0 equals +0";
    ASSERT_TRUE(model.Next(0x3DCCCCCD, &out));  // 0.1
    EXPECT_EQ(out, 0xBEC19B0AU);
    ASSERT_TRUE(model.Next(0x7FC00000, &out));  // NaN repeats
    EXPECT_EQ(out, 0xBEC19B0AU);
    EXPECT_FALSE(model.Converts(0x3DCCCCCD)) << "the NaN did not become the last input";
    ASSERT_TRUE(model.Next(0x3D4CCCCD, &out));  // 0.05
    EXPECT_EQ(out, 0xBE8E67D7U);
}

// Every pattern the builder is given must really be converted (or, for a NaN, must have to
// repeat a finite output that a converted NaN would not give).
TEST(StreamBuilder, TestsEveryPatternAgainstADifferentLastInput) {
    const uint32_t patterns[] = {0x42C80000, 0x00000000, 0x80000000, 0x7FC00000, 0xFFC00001,
                                 0x7F800001, 0x3F800000, 0x3F800000, 0xFF800000, 0x7F800000};
    StreamBuilder builder;
    for (uint32_t p : patterns) {
        builder.Add(p);
    }
    builder.PadToBlocks(1024);
    Stream stream;
    builder.TakeStream(&stream);
    ASSERT_EQ(stream.size(), 1024U);
    size_t next = 0;
    float lastInput = 100.0F;
    for (size_t i = 0; i < stream.size(); ++i) {
        const float x = FloatFromBits(stream.input[i]);
        if (stream.kind[i] == SampleKind::kNaN) {
            ASSERT_GT(i, 0U);
            EXPECT_EQ(stream.kind[i - 1], SampleKind::kCarrier);
            EXPECT_EQ(stream.expected[i], stream.expected[i - 1]);
            EXPECT_TRUE(std::isfinite(FloatFromBits(stream.expected[i])));
            EXPECT_NE(stream.expected[i], kFloorOutputBits);
            // The sample after it must tell whether the NaN became the last input.
            ASSERT_LT(i + 1, stream.size());
            EXPECT_NE(stream.expected[i + 1], stream.expected[i]);
        } else {
            EXPECT_TRUE(x < lastInput || x > lastInput) << "sample " << i << " is not converted";
            EXPECT_EQ(stream.expected[i], ReferenceOutputBits(stream.input[i]));
            lastInput = x;
        }
        if (stream.kind[i] != SampleKind::kCarrier) {
            ASSERT_LT(next, std::size(patterns));
            EXPECT_EQ(stream.input[i], patterns[next++]);
        }
    }
    EXPECT_EQ(next, std::size(patterns));
}

}  // namespace
}  // namespace verify
