// The stimulus source: what the audio inputs of a session are given, sample by sample, with
// the status events that announce it. One source serves the validator's rendering checks
// (seeded sessions of many signal families) and `run`/`patch` (one generator per input).
//
// A seeded session gives each of its N inputs its own signal and its own status timeline,
// independent of the others (input i's draws depend only on the seed and i), so that one
// input holds while another streams. Each input's session is a row of pieces; a piece has one
// status and one signal and starts at a sample, the first at 0:
//
//   - A streaming piece plays a generator (signal_grammar.h) from the piece's first sample.
//     Consecutive streaming pieces change family without a new status event, or now and then
//     with a repeated PIN_STREAMING report.
//   - A PIN_STATIC or PIN_ONE_CHANGE piece holds one value bit for bit until the next piece,
//     which always starts with a status event: an input reported static never moves before
//     its next event.
//   - Every input gets a status event at sample 0.
//   - The first input of every eighth seed (1, 9, 17, ...) streams exact silence for the first
//     quarter of the session, then sound with no new status event, then its later pieces.
//
// The families (each one can be left out through StimulusOptions::families):
//
//   family      streams as                                 holds
//   silence     +0.0 or -0.0 throughout                    +0.0 or -0.0
//   dc          a constant in -1..1 of either sign         the same
//   sine        0.1 Hz to the Nyquist frequency, random    -
//               phase, amplitude 0.1..1, crossing zero
//   square      squares and pulses (duty 0.01..0.99),      -
//               edges at random samples, 1 Hz to Nyquist/2
//   saw         1 Hz to Nyquist/2, amplitude 0.1..1        -
//   noise       white noise, uniform in -1..1 or narrower  -
//   impulse     single-sample impulses of either sign,     -
//               2 to the session's length apart
//   full-scale  square or sine of amplitude 1, 10, 1e6 or  +-1, +-10, +-1e6, +-largest float
//               the largest finite float
//   tiny        square of amplitude 1e-30 or a subnormal   +-1e-30, +-smallest, +-1e-40 and
//               (the smallest, 1e-40, the largest)         +-largest subnormal
//   time-like   10^u, u uniform in -4..1 (4 frames in 5    one such value
//               draw anew), the converter's domain
//   held        -                                          the input's value at the sample
//                                                          before the piece (a feeder that
//                                                          stopped where it was)
//
// Half the pieces hold and half stream. Signed audio is drawn most often and the extremes
// least (the weights are in stimulus.cpp), so that most stretches of a session are tame.
//
// Samples are computed from their index (never accumulated), so any block can be asked for at
// any time and the result does not depend on how the session is cut into blocks. Nothing
// holds a whole session: a source keeps its pieces and events (a few dozen per input), and
// Fill allocates nothing. Samples past the session's length continue the last piece. A source
// never changes after it is made, so threads may share one. Signals are computed at the
// session's rate, or at 44100 Hz where that is not a positive number (the sample-rate checks
// announce 0 and negative rates and still feed signals).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/modhost/engine/signal_grammar.h"

namespace modhost::engine {

enum class Family : uint8_t {
    kSilence,
    kDc,
    kSine,
    kSquare,
    kSaw,
    kNoise,
    kImpulse,
    kFullScale,
    kTiny,
    kTimeLike,
    kHeld,
};
constexpr int kFamilyCount = 11;
constexpr uint32_t FamilyBit(Family family) {
    return 1U << static_cast<unsigned>(family);
}
constexpr uint32_t kEveryFamily = (1U << kFamilyCount) - 1;

// "silence", "dc", "sine", ..., "full-scale", "tiny", "time-like", "held".
const char* FamilyName(Family family);

// A NaN output is judged only where every input of the recent past was finite and within
// this bound (beyond it, legal arithmetic such as a product of two inputs may overflow).
constexpr double kTameBound = 1e6;
// The recent past of that rule, by default: about 46 ms at 44.1 kHz, longer than a block.
constexpr int64_t kRecentPast = 2048;

struct StimulusOptions {
    double sample_rate = 44100.0;
    int64_t frames = 16384;  // the session's length
    int32_t inputs = 1;
    uint32_t families = kEveryFamily;  // FamilyBit()s; none at all means every family
    // Pieces per input: about this many on average, from 1 to about twice as many.
    int32_t pieces = 6;
    // Whether pieces may be PIN_STATIC or PIN_ONE_CHANGE; off, every input streams throughout.
    bool holds = true;
};

// A stretch of one input with one status and one signal: sample s (start <= s < end) is
// SignalSample(signal, rate, s - start).
struct Piece {
    int64_t start = 0;
    int64_t end = 0;  // the next piece's start; the session's length for the last one
    int32_t status = PIN_STREAMING;
    bool event = true;  // a status event announces the piece at `start`
    Family family = Family::kSilence;
    Signal signal;
};

struct StatusEvent {
    int64_t sample;
    int32_t input;
    int32_t status;
};

class StimulusSource {
public:
    // A seeded session: same seed and options, same samples and events, in every build (but
    // for the last bit of sin and pow, see signal_grammar.h).
    StimulusSource(uint32_t seed, const StimulusOptions& options);
    // One generator per input for the whole session, as `run` and patch files give them: a
    // status event at 0 for each, PIN_STATIC for dc and silence, PIN_STREAMING otherwise.
    StimulusSource(const std::vector<Signal>& signals, double sampleRate, int64_t frames);

    int32_t Inputs() const { return static_cast<int32_t>(pieces_.size()); }
    int64_t Frames() const { return frames_; }
    double SampleRate() const { return sample_rate_; }

    // Samples first .. first + frames - 1 of `input` into out[0 .. frames - 1]; first >= 0.
    void Fill(int32_t input, int64_t first, int32_t frames, float* out) const;
    float Sample(int32_t input, int64_t sample) const;

    // Every status event of the session, by sample and then by input.
    const std::vector<StatusEvent>& Events() const { return events_; }
    // The events due in first .. first + frames - 1, as [begin, end) indices into Events().
    std::pair<size_t, size_t> EventsIn(int64_t first, int64_t frames) const;
    // The events as the engine takes them: input i's events go to host pin pins[i].
    std::vector<SeEvent> EngineEvents(const std::vector<int32_t>& pins) const;

    // What an input was given at a sample, for a finding.
    const Piece& PieceAt(int32_t input, int64_t sample) const;
    const std::vector<Piece>& Pieces(int32_t input) const {
        return pieces_[static_cast<size_t>(input)];
    }
    // "square 100 Hz amp 1 (streaming since sample 0)", "DC -0.5 (static since sample 12000)",
    // "DC 1e+06 (one change at sample 300, full-scale)".
    std::string Describe(int32_t input, int64_t sample) const;

    // Whether every input was finite and within +-kTameBound at every sample of first .. last.
    bool Tame(int64_t first, int64_t last) const;
    // The same for the `window` samples up to and including `sample` (from 0 at the start).
    bool RecentlyTame(int64_t sample, int64_t window = kRecentPast) const {
        return Tame(sample - window + 1 < 0 ? 0 : sample - window + 1, sample);
    }

private:
    void CollectEvents();

    double sample_rate_;
    int64_t frames_;
    std::vector<std::vector<Piece>> pieces_;  // by input, in time order
    std::vector<StatusEvent> events_;
};

}  // namespace modhost::engine
