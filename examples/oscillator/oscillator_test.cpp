// The oscillator example through its binary interface, as a host drives it: the library named
// by the first argument (Oscillator.so natively, Oscillator.dll under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "tests/common/test_support.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"

namespace {

std::unique_ptr<host::ModuleLibrary> g_library;

constexpr int32_t kPitch = 0;
constexpr int32_t kWaveform = 1;
constexpr int32_t kOut = 2;
constexpr int32_t kSaw = 2;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The converter's pitch for an input of 0.05 (half a second, the beat of 120 BPM): 1.99999981 Hz.
const float kPitchOfHalfSecond = host::FromBits(0xBE8E67D7U);

// Cycles per sample that a pitch means on the host's scale.
double Increment(float pitch, double rate) {
    return static_cast<double>(440.0L * std::exp2(10.0L * pitch - 5.0L) / rate);
}

// One instance with a pitch buffer and an output buffer of `capacity` frames, its pitch
// streaming and its waveform set from sample 0.
class Session {
public:
    static constexpr int32_t kNoWaveform = -40000;  // the Waveform pin gets no event
    explicit Session(float rate, int32_t waveform = kNoWaveform, int32_t capacity = 4096)
        : module_(g_library->Entry()),
          pitch_(static_cast<size_t>(capacity)),
          out_(static_cast<size_t>(capacity)) {
        module_.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
        module_.Open();
        module_.BindBuffer(kPitch, pitch_.data());
        module_.BindBuffer(kOut, out_.data());
        module_.AddPinStatus(0, kPitch, PIN_STREAMING);
        if (waveform != kNoWaveform) {
            module_.AddPinStatus(0, kWaveform, PIN_ONE_CHANGE, waveform);
        }
    }
    // One block of the given pitches; the output lies in Out().
    void Block(const float* pitch, int32_t frames) {
        std::copy(pitch, pitch + frames, pitch_.begin());
        module_.Process(0, frames);
    }
    // Frames of one pitch, each block's output handed to `take(out, frames)`.
    template <class Take>
    void Hold(float pitch, int64_t frames, Take take) {
        std::fill(pitch_.begin(), pitch_.end(), pitch);
        for (int64_t done = 0; done < frames;) {
            const auto n = static_cast<int32_t>(
                std::min<int64_t>(frames - done, static_cast<int64_t>(pitch_.size())));
            module_.Process(0, n);
            take(out_.data(), n);
            done += n;
        }
    }
    std::vector<float> Render(const std::vector<float>& pitches) {
        std::vector<float> rendered;
        for (float pitch : pitches) {
            Block(&pitch, 1);
            rendered.push_back(out_[0]);
        }
        return rendered;
    }
    const float* Out() const { return out_.data(); }
    host::HostedModule& Module() { return module_; }

private:
    host::HostedModule module_;
    std::vector<float> pitch_;
    std::vector<float> out_;
};

// An hour at one pitch: the saw's wraps are the cycles. Their number, the spacing of every two,
// and where the last sample stands in its cycle must all be those of the exact frequency.
struct HourCase {
    const char* name;
    float pitch;
    int64_t shortest, longest;  // samples between two wraps
};

void PrintTo(const HourCase& c, std::ostream* os) {
    *os << c.name;
}

class OscillatorHour : public ::testing::TestWithParam<HourCase> {};

TEST_P(OscillatorHour, KeepsTheExactPeriod) {
    const HourCase& c = GetParam();
    const double rate = 44100.0;
    const int64_t frames = int64_t{3600} * 44100;
    Session session(static_cast<float>(rate), kSaw);
    int64_t wraps = 0;
    int64_t sample = 0;
    int64_t lastWrap = -1;
    float previous = -1.0F;
    std::vector<int64_t> badSpacings;
    session.Hold(c.pitch, frames, [&](const float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i, ++sample) {
            if (out[i] < previous) {
                if (lastWrap >= 0 &&
                    (sample - lastWrap < c.shortest || sample - lastWrap > c.longest) &&
                    badSpacings.size() < 4) {
                    badSpacings.push_back(sample - lastWrap);
                }
                lastWrap = sample;
                ++wraps;
            }
            previous = out[i];
        }
    });
    const long double cycles = static_cast<long double>(frames - 1) * Increment(c.pitch, rate);
    EXPECT_EQ(wraps, static_cast<int64_t>(std::floor(cycles)));
    EXPECT_TRUE(badSpacings.empty()) << "a cycle of " << badSpacings[0] << " samples";
    const double phase = static_cast<double>(cycles - std::floor(cycles));
    EXPECT_NEAR(previous, 2.0 * phase - 1.0, 1e-5) << "the phase after an hour";
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, OscillatorHour,
    ::testing::Values(HourCase{"ConvertersHalfSecond", kPitchOfHalfSecond, 22050, 22051},
                      HourCase{"Tone78Hz", 0.25F, 566, 567}),
    [](const ::testing::TestParamInfo<HourCase>& info) { return info.param.name; });

// A streaming pitch that jumps now and then, NaN among it, in blocks of random sizes: each step
// of the saw is the step of the pitch of the sample before (a NaN keeps the last one), so the
// phase runs on unbroken across changes and blocks.
TEST(Oscillator, PhaseRunsOnAcrossPitchChanges) {
    const double rate = 44100.0;
    Session session(static_cast<float>(rate), kSaw);
    const float pitches[] = {0.5F, 0.3F, 0.7F, -0.2F, kNaN, 0.61F};
    std::mt19937 rng(5);
    std::vector<float> pitch;
    float current = pitches[0];
    while (pitch.size() < 20000) {
        if (rng() % 97 == 0) {
            current = pitches[rng() % 6];
        }
        pitch.push_back(current);
    }
    std::vector<float> out;
    for (size_t done = 0; done < pitch.size();) {
        const auto n = std::min<size_t>(1 + rng() % 700, pitch.size() - done);
        session.Block(&pitch[done], static_cast<int32_t>(n));
        out.insert(out.end(), session.Out(), session.Out() + n);
        done += n;
    }
    double increment = 0.0;
    int mismatches = 0;
    for (size_t t = 0; t + 1 < out.size(); ++t) {
        if (!std::isnan(pitch[t])) {
            increment = Increment(pitch[t], rate);
        }
        double step = static_cast<double>(out[t + 1]) - out[t];
        step += step < 0.0 ? 2.0 : 0.0;  // the saw's wrap
        if (std::fabs(step - 2.0 * increment) > 1e-6 && mismatches++ < 3) {
            ADD_FAILURE() << "sample " << t + 1 << ": a step of " << step << ", the pitch's is "
                          << 2.0 * increment;
        }
    }
}

// Each waveform over one cycle of eight samples (440 Hz at 3520 Hz), chosen by the Waveform
// pin's 16-bit value: 0 to 3, and every other value modulo 4; no value at all is a sine.
struct WaveformCase {
    const char* name;
    int32_t value;  // the status event's value: the pin takes its low 16 bits
    float expected[8];
};

constexpr float kHalfRoot2 = 0.70710677F;
constexpr WaveformCase kWaveforms[] = {
    {"None", Session::kNoWaveform, {0, kHalfRoot2, 1, kHalfRoot2, 0, -kHalfRoot2, -1, -kHalfRoot2}},
    {"Sine", 0, {0, kHalfRoot2, 1, kHalfRoot2, 0, -kHalfRoot2, -1, -kHalfRoot2}},
    {"Triangle", 1, {0, 0.5F, 1, 0.5F, 0, -0.5F, -1, -0.5F}},
    {"Saw", 2, {-1, -0.75F, -0.5F, -0.25F, 0, 0.25F, 0.5F, 0.75F}},
    {"Square", 3, {1, 1, 1, 1, -1, -1, -1, -1}},
    {"FourIsSine", 4, {0, kHalfRoot2, 1, kHalfRoot2, 0, -kHalfRoot2, -1, -kHalfRoot2}},
    {"MinusOneIsSquare", -1, {1, 1, 1, 1, -1, -1, -1, -1}},
    {"LargestIsSquare", 32767, {1, 1, 1, 1, -1, -1, -1, -1}},
    {"SmallestIsSine", -32768, {0, kHalfRoot2, 1, kHalfRoot2, 0, -kHalfRoot2, -1, -kHalfRoot2}},
    {"LowBitsOnly", 65536 + 2, {-1, -0.75F, -0.5F, -0.25F, 0, 0.25F, 0.5F, 0.75F}},
};

void PrintTo(const WaveformCase& c, std::ostream* os) {
    *os << c.name;
}

class OscillatorWaveform : public ::testing::TestWithParam<WaveformCase> {};

TEST_P(OscillatorWaveform, HasItsShape) {
    const WaveformCase& c = GetParam();
    Session session(3520.0F, c.value);
    const std::vector<float> out = session.Render(std::vector<float>(8, 0.5F));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(out[i], c.expected[i], 2e-7) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, OscillatorWaveform, ::testing::ValuesIn(kWaveforms),
                         [](const ::testing::TestParamInfo<WaveformCase>& info) {
                             return info.param.name;
                         });

// A change of waveform takes effect at its sample and keeps the phase.
TEST(Oscillator, WaveformChangeKeepsThePhase) {
    Session session(3520.0F, kSaw);
    session.Module().AddPinStatus(3, kWaveform, PIN_ONE_CHANGE, 3);
    const std::vector<float> pitch(8, 0.5F);
    session.Block(pitch.data(), 8);
    const std::vector<float> out(session.Out(), session.Out() + 8);
    EXPECT_EQ(out, (std::vector<float>{-1, -0.75F, -0.5F, 1, -1, -1, -1, -1}));
}

// Pitches and sample rates out of any range give no NaN and no endless loop: above the Nyquist
// frequency the saw alternates, below a cycle in 1e30 samples or without a usable rate it
// stands still, and a NaN keeps the frequency before it (none before: standing still).
struct RangeCase {
    const char* name;
    float rate;
    std::vector<float> pitches;
    std::vector<float> expected;  // the saw
};

const std::vector<float> kNyquistSaw = {-1, 0, -1, 0, -1};
const std::vector<float> kStill = {-1, -1, -1, -1, -1};

const RangeCase kRanges[] = {
    {"PlusInfinity", 44100.0F, {kInf, kInf, kInf, kInf, kInf}, kNyquistSaw},
    {"LargestFinite", 44100.0F, std::vector<float>(5, 3.4028235e38F), kNyquistSaw},
    {"JustAboveNyquist", 44100.0F, std::vector<float>(5, 1.07F), kNyquistSaw},
    {"MinusInfinity", 44100.0F, {-kInf, -kInf, -kInf, -kInf, -kInf}, kStill},
    {"MostNegative", 44100.0F, std::vector<float>(5, -3.4028235e38F), kStill},
    {"CycleBeyond1e30Samples", 44100.0F, std::vector<float>(5, -30.0F), kStill},
    {"NaNFirst", 44100.0F, {kNaN, kNaN, kNaN, kNaN, kNaN}, kStill},
    {"NaNKeepsTheFrequency",
     3520.0F,
     {0.5F, kNaN, kNaN, kNaN, kNaN},
     {-1, -0.75F, -0.5F, -0.25F, 0}},
    {"RateZero", 0.0F, std::vector<float>(5, 0.5F), kStill},
    {"RateNegative", -44100.0F, std::vector<float>(5, 0.5F), kStill},
    {"RateInfinite", kInf, std::vector<float>(5, 0.5F), kStill},
    {"RateNaN", kNaN, std::vector<float>(5, 0.5F), kStill},
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class OscillatorRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OscillatorRange, StaysFinite) {
    const RangeCase& c = GetParam();
    Session session(c.rate, kSaw);
    EXPECT_EQ(session.Render(c.pitches), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OscillatorRange, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return info.param.name;
                         });

// The output streams: reported once, at the first status event's sample, in every session of
// the instance; the oscillator never asks to sleep, however long its inputs hold still.
TEST(Oscillator, ReportsStreamingOnceAndNeverSleeps) {
    host::HostedModule module(g_library->Entry());
    std::vector<float> pitch(512, 0.4F);
    std::vector<float> out(512);
    for (const uint32_t start : {1000U, 60000U}) {
        module.host_clock = start;
        module.Open();  // the second time: a new session on the same instance
        module.BindBuffer(kPitch, pitch.data());
        module.BindBuffer(kOut, out.data());
        module.AddPinStatus(start + 100, kPitch, PIN_STATIC);
        module.AddPinStatus(start + 1500, kWaveform, PIN_ONE_CHANGE, 1);
        module.AddPinStatus(start + 3000, kPitch, PIN_ONE_CHANGE);
        module.requests.clear();
        for (int block = 0; block < 64; ++block) {
            module.Process(0, 512);
        }
        const auto reports = module.RequestsOf(HOST_SET_PIN_STATUS);
        ASSERT_EQ(reports.size(), 1U) << "session from " << start;
        EXPECT_EQ(reports[0].index, kOut);
        EXPECT_EQ(reports[0].value, PIN_STREAMING);
        EXPECT_EQ(reports[0].pointer, start + 100);
        EXPECT_TRUE(module.RequestsOf(HOST_REQUEST_SLEEP).empty());
    }
}

}  // namespace

int main(int argc, char** argv) {
    return testing_support::RunTestsOnLibrary(argc, argv, "oscillator library", &g_library);
}
