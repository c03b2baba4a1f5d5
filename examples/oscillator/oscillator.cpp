// An oscillator on the framework: a sine, triangle, saw or square wave at the pitch on its audio
// input, on the host's scale where p means 440 * 2^(10p - 5) Hz (the scale of the converter's
// output, so the converter can drive it). Waveform is a 16-bit input: 0 sine (the default), 1
// triangle, 2 saw, 3 square; any other value is taken modulo 4 (-1 is square, 32767 square,
// -32768 sine).
//
// The phase is a double-precision accumulator of cycles, kept in [0, 1): a pitch change changes
// only the step, so the wave stays continuous, and the period stays exact over hours (an hour
// of 44.1 kHz samples drifts by less than 1e-8 cycles). Sine and 2^x are polynomials of the
// module's own, computed with SSE2 doubles in both builds, so the DLL and the native library
// render the same bits whatever C runtime they run on. The waves are not band-limited: at audio
// pitches the saw and the square alias.
//
// Out of range: a pitch above the Nyquist frequency (or +inf) runs at the Nyquist frequency, one
// so low that a cycle would take more than 10^30 samples (or -inf) stands still, a NaN pitch
// keeps the last frequency. A sample rate that is not a positive finite number stands the
// oscillator still. No input gives NaN,
// and every sample costs the same bounded work.
#include <cstdint>
#include <cstring>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Pin { kPitch, kWaveform, kOutput, kPinCount };
enum Waveform { kSine, kTriangle, kSaw, kSquare };

struct PinInfo {
    int32_t direction;
    int32_t data_type;
    const char* name;
};
constexpr PinInfo kPins[kPinCount] = {
    {PIN_IN, DATA_AUDIO, "Pitch"},
    {PIN_IN, DATA_INT16, "Waveform"},
    {PIN_OUT, DATA_AUDIO, "Out"},
};

constexpr double kLn2 = 0.6931471805599453;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNyquist = 0.5;         // cycles per sample
constexpr double kSlowest = 1e-30;       // cycles per sample; below it the phase stands still
constexpr double kOctaveLimit = 1000.0;  // octaves from 440 Hz, beyond every rate's range

// 1/k! for k = 0..15, evaluated by the compiler.
struct InverseFactorials {
    double value[16];
    constexpr InverseFactorials() : value() {
        double factorial = 1.0;
        for (int k = 0; k < 16; ++k) {
            factorial *= k > 0 ? k : 1;
            value[k] = 1.0 / factorial;
        }
    }
};
constexpr InverseFactorials kInverseFactorial;

// 2^x for |x| <= 0.5: e^(x ln 2) by its Taylor series to the 13th power (what is left out is
// below 5e-18 relative).
double Exp2Reduced(double x) {
    const double y = x * kLn2;
    double sum = kInverseFactorial.value[13];
    for (int k = 12; k >= 0; --k) {
        sum = sum * y + kInverseFactorial.value[k];
    }
    return sum;
}

// 2^e for e in [-1000, 1000]: the nearest integer n as the exponent of a double, the rest
// (exact, |e - n| <= 0.5) by the series.
double Exp2(double e) {
    const auto n = static_cast<int32_t>(e >= 0.0 ? e + 0.5 : e - 0.5);
    const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return Exp2Reduced(e - n) * scale;
}

// sin(2 pi r) for |r| <= 0.25, by its Taylor series to the 15th power (what is left out is
// below 1e-11, far below a float's step at 1).
double SineReduced(double r) {
    const double x = r * kTwoPi;
    const double x2 = x * x;
    double sum = -kInverseFactorial.value[15];
    for (int k = 13; k >= 1; k -= 2) {
        sum = sum * x2 +
              ((k / 2) % 2 == 0 ? kInverseFactorial.value[k] : -kInverseFactorial.value[k]);
    }
    return sum * x;
}

// One cycle of each wave over the phase [0, 1), starting at 0 rising (the saw at -1).
float Sine(double phase) {
    // sin(2 pi phase) = sin(2 pi (0.5 - phase)) = sin(2 pi (phase - 1)); each difference is exact.
    const double r = phase < 0.25 ? phase : phase < 0.75 ? 0.5 - phase : phase - 1.0;
    return static_cast<float>(SineReduced(r));
}
float Triangle(double phase) {
    const double t = 4.0 * phase;
    return static_cast<float>(phase < 0.25 ? t : phase < 0.75 ? 2.0 - t : t - 4.0);
}
float Saw(double phase) {
    return static_cast<float>(2.0 * phase - 1.0);
}
float Square(double phase) {
    return phase < 0.5 ? 1.0F : -1.0F;
}

// Cycles per sample for `pitch` (not NaN) at `rate`: 0, or from 1e-30 to the Nyquist frequency.
double Increment(float pitch, float rate) {
    if (!(rate > 0.0F && rate <= 3.4e38F)) {  // 0, negative, infinite or NaN: no rate to run at
        return 0.0;
    }
    double octaves = 10.0 * static_cast<double>(pitch) - 5.0;  // above 440 Hz
    octaves = octaves < -kOctaveLimit ? -kOctaveLimit : octaves;
    octaves = octaves > kOctaveLimit ? kOctaveLimit : octaves;
    const double increment = 440.0 * Exp2(octaves) / static_cast<double>(rate);
    // The floor keeps the phase and the sine's powers of it clear of subnormal numbers.
    return increment < kSlowest ? 0.0 : increment < kNyquist ? increment : kNyquist;
}

}  // namespace

class Oscillator : public SEModule_base {
public:
    explicit Oscillator(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Oscillator";
        description->id = "se_sdk_example_Oscillator";
        description->about =
            "Oscillator\nSine, triangle, saw or square at the pitch on its input, where p means "
            "440*2^(10p-5) Hz";
        return true;
    }

    // The same answer for an index every time, true for 0, 1, 2 only; four fields only.
    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index < 0 || index >= kPinCount) {
            return false;
        }
        pin->variable = index == kWaveform ? static_cast<void*>(&waveform_)
                                           : static_cast<void*>(&buffers_[index]);
        pin->direction = kPins[index].direction;
        pin->data_type = kPins[index].data_type;
        pin->name = kPins[index].name;
        return true;
    }

    // Every session starts at phase 0, standing still until a pitch arrives, with a sine.
    void Open() override {
        SEModule_base::Open();  // reads the host's clock, builds and binds the pins
        phase_ = 0.0;
        increment_ = 0.0;
        has_pitch_ = false;
        rate_ = GetSampleRate();
        waveform_ = kSine;
        reported_ = false;
        block_function = static_cast<BlockFunction>(&Oscillator::Run);
    }

    // The output moves from sample to sample whatever the inputs do: it streams from the first
    // status event on, reported once with that event's sample. The oscillator never sleeps.
    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* out = GetPin(kOutput);
        if (!reported_ && out != nullptr) {
            out->SendStatus(SampleClock(), PIN_STREAMING);
            reported_ = true;
        }
    }

    // Frames [offset, offset + frames); the framework has cut the block at every event, so the
    // waveform holds within the stretch.
    void Run(int32_t offset, int32_t frames) {
        if (buffers_[kOutput] == nullptr) {
            return;
        }
        const float rate = GetSampleRate();
        if (!(rate == rate_)) {  // a new rate: the same pitch, another step
            rate_ = rate;
            increment_ = has_pitch_ ? Increment(last_pitch_, rate_) : 0.0;
        }
        switch (static_cast<uint16_t>(waveform_) % 4U) {
            case kSine:
                Render<Sine>(offset, frames);
                break;
            case kTriangle:
                Render<Triangle>(offset, frames);
                break;
            case kSaw:
                Render<Saw>(offset, frames);
                break;
            default:
                Render<Square>(offset, frames);
                break;
        }
    }

private:
    template <float (*Wave)(double)>
    void Render(int32_t offset, int32_t frames) {
        const float* pitch = buffers_[kPitch];
        float* out = buffers_[kOutput];
        for (int32_t i = offset; i < offset + frames; ++i) {
            if (pitch != nullptr) {
                Follow(pitch[i]);
            }
            out[i] = Wave(phase_);
            phase_ += increment_;  // below 1.5: one subtraction brings it back into [0, 1)
            if (phase_ >= 1.0) {
                phase_ -= 1.0;
            }
        }
    }

    // A new pitch changes the step, never the phase. A NaN pitch keeps the last one.
    void Follow(float pitch) {
        if ((has_pitch_ && pitch == last_pitch_) || pitch != pitch) {
            return;
        }
        has_pitch_ = true;
        last_pitch_ = pitch;
        increment_ = Increment(pitch, rate_);
    }

    float* buffers_[kPinCount] = {};  // the audio pins' buffers; the host writes the addresses
    int16_t waveform_ = kSine;        // the framework writes the Waveform pin's value here
    double phase_ = 0.0;              // cycles, in [0, 1)
    double increment_ = 0.0;          // cycles per sample, in [0, 0.5]
    float last_pitch_ = 0.0F;
    bool has_pitch_ = false;
    float rate_ = 44100.0F;
    bool reported_ = false;  // the output's streaming status has gone to the host
};

SE_MODULE_ENTRY(Oscillator);
