// The time-to-pitch conversion.
//
// An input x stands for a time of 10·x seconds; the output is the pitch whose frequency is
// 1 / (10·x) Hz on the host's scale, where p means 440 · 2^(10·p − 5) Hz:
//     p = (−log10(10·x) − log10(13.75)) · log2(10)/10
// Times not greater than zero are clamped to TIME_FLOOR. The arithmetic is double precision
// (SSE2, no x87 extended precision, no contraction), so every build gives the same bits.
#pragma once

#include <cmath>
#include <cstdint>

namespace pulvane {

constexpr float OPEN_VALUE = 100.0F;  // what Open presets the last input to
constexpr float TIME_FLOOR = 1e-8F;   // bit pattern 0x322BCC77
constexpr float INPUT_SCALE = 10.0F;  // seconds per input unit
// The double nearest to log10(13.75); 13.75 Hz is pitch 0.
constexpr double LOG10_BASE_FREQ = 1.1383026981662814;
// log2(10) / 10 as double arithmetic gives it (one ulp below the nearest double to the exact
// value): pitch units per decade of frequency.
constexpr double PITCH_PER_DECADE = 0.3321928094887362;

// The pitch for one input time. Not called for NaN inputs (change detection passes them over);
// a NaN would come out as NaN.
inline float ConvertTimeToPitch(float x) {
    const float clamped = x > 0.0F ? x : TIME_FLOOR;
    const double time = static_cast<double>(clamped) * static_cast<double>(INPUT_SCALE);
    const double pitch = (-std::log10(time) - LOG10_BASE_FREQ) * PITCH_PER_DECADE;
    return static_cast<float>(pitch);
}

}  // namespace pulvane
