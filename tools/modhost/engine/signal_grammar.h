// The signals an audio input can be given, one grammar for `run`, patch files and the
// validator's stimulus source, and what each generator computes.
//
// Grammar (no spaces; numbers are plain decimals, as strtod reads them without hexadecimal,
// "nan" or "inf"; every parameter may be left out from the right, never in the middle):
//
//   sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]]   OFFSET + AMP * sin(2 pi (FREQ_HZ t + PHASE))
//   square:FREQ_HZ[,AMP[,DUTY[,PHASE]]]   +AMP for the first DUTY of each cycle, -AMP after
//                                         (a pulse where DUTY is far from 0.5)
//   saw:FREQ_HZ[,AMP[,PHASE]]             rises from -AMP to +AMP once per cycle
//   noise[:AMP[,SEED]]                    white noise, uniform in -AMP..AMP
//   impulse:PERIOD_FRAMES[,AMP]           AMP at frame 0, PERIOD_FRAMES, 2 PERIOD_FRAMES...,
//                                         exactly 0 elsewhere
//   dc:V                                  V at every frame (dc:-0 is negative zero)
//   silence                               +0.0 at every frame
//
// Square and saw take a PHASE too, so that every signal the stimulus source draws (but the
// time-like one) has a form that a replay can name.
//
// Ranges: FREQ_HZ from 0 to the Nyquist frequency (half the sample rate) inclusive; above it a
// sine would sound at a different frequency than the one named, so a finding that names it
// would mislead. AMP, OFFSET and V are any finite value that rounds to a finite float (either
// sign: a negative AMP inverts the wave), and |OFFSET| + |AMP| must stay within the largest
// float. PHASE is in cycles, 0 <= PHASE < 1 (0.25 turns the sine into a cosine). DUTY lies
// strictly between 0 and 1. PERIOD_FRAMES is an integer from 2 (so that every impulse is a
// single sample) to 2147483647. SEED is an integer from 0 to 4294967295. Defaults: AMP 1,
// OFFSET 0, PHASE 0, DUTY 0.5, SEED 0. Amplitudes and levels are rounded to float when parsed,
// so a dc or square of a subnormal value gives exactly that subnormal.
//
// `dc` and `silence` are static (their value never changes); the others stream. Every sample
// is computed from its index alone (in double arithmetic, never accumulated), so a signal gives
// the same samples however it is cut into blocks. Sines and time-like values go through the C
// library's sin and pow, which may differ in the last bit between the Linux and Windows builds.
#pragma once

#include <cstdint>
#include <string>

namespace modhost::engine {

enum class Wave : uint8_t {
    kSilence,
    kDc,
    kSine,
    kSquare,
    kSaw,
    kNoise,
    kImpulse,
    // 10^u for u uniform in -4..1, drawn anew at a frame with probability 4/5 and repeating
    // the frame before otherwise: the positive time-like values (0.1 ms to 10 s) that a
    // time converter's checks feed. Only the stimulus source makes it; it has no grammar form.
    kTimeLike,
};

// One generator with its parameters. Which fields a wave reads is listed at each.
struct Signal {
    Wave wave = Wave::kSilence;
    double frequency = 0.0;  // Hz: sine, square, saw
    double phase = 0.0;      // cycles, 0 <= phase < 1: sine, square, saw
    double duty = 0.5;       // square
    float amplitude = 1.0F;  // sine, square, saw, noise, impulse
    float level = 0.0F;      // sine's offset; dc's value; silence's signed zero
    int64_t period = 2;      // impulse, frames
    uint32_t seed = 0;       // noise, time-like
};

// The signal's sample at `frame` frames after its start (frame >= 0), at `sampleRate`.
float SignalSample(const Signal& signal, double sampleRate, int64_t frame);

// Whether the signal changes over time (everything but dc and silence; a sine of frequency 0
// is constant but counts as streaming, as a generator that is asked for each sample).
bool SignalStreams(const Signal& signal);

// The largest magnitude the signal reaches, for telling which sessions stay within a range.
double SignalPeak(const Signal& signal);

// For a person: "square 100 Hz amp 1", "sine 440 Hz amp 0.5 offset 0.25 phase 0.25",
// "DC -0.5", "silence (-0.0)", "impulse every 441 frames amp 1", "noise amp 1 seed 7",
// "time-like 10^u, u in -4..1 (seed 3)". Numbers in their shortest exact form.
std::string SignalText(const Signal& signal);

// The grammar form that parses back to the same signal, bit for bit: "square:100,1,0.5".
// Defaults are left out from the right. Time-like values have no form: "".
std::string GeneratorText(const Signal& signal);

// Parses one generator for a session at `sampleRate`. On failure `error` says what is wrong
// and ends with the accepted forms: "\"sine:abc\": FREQ_HZ \"abc\": not a decimal number;
// accepted generators: sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]], ...". Texts longer than 40
// characters are cut short in the message.
bool ParseGenerator(const std::string& text, double sampleRate, Signal* signal, std::string* error);

// "sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]], square:FREQ_HZ[,AMP[,DUTY[,PHASE]]], ..., silence".
const std::string& GeneratorForms();

}  // namespace modhost::engine
