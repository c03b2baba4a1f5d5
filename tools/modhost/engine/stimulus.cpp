// The stimulus source: seeded pieces of signal families per input, their samples and events.
#include "tools/modhost/engine/stimulus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tools/modhost/engine/stimulus_hash.h"

namespace modhost::engine {
namespace {

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kSmallestSubnormal = std::numeric_limits<float>::denorm_min();
// The largest subnormal: the smallest normal float less one step.
constexpr float kLargestSubnormal =
    std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min();
constexpr float kFullScale[] = {1.0F, 10.0F, 1e6F, kLargest};
constexpr float kTiny[] = {1e-30F, kSmallestSubnormal, 1e-40F, kLargestSubnormal};

// Draws are kept to short decimals, so that a finding names them in a few digits and exactly:
// "sine 862 Hz amp 0.47 phase 0.46".

// One of low, low + 1/scale, ..., high (low and high multiples of 1/scale, low <= high).
double Step(SeededRandom& random, double low, double high, double scale) {
    const double first = std::ceil(low * scale);
    const double last = std::floor(high * scale);
    return (first + std::floor(random.Unit() * (last - first + 1.0))) / scale;
}

// A frequency spread evenly over the decades from `lowest` to `highest`, in 3 significant
// digits; one draw in eight is `highest` itself.
double Frequency(SeededRandom& random, double lowest, double highest) {
    if (random.OneIn(8)) {
        return highest;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3g",
                  lowest * std::pow(highest / lowest, random.Unit()));
    return std::min(std::strtod(text.data(), nullptr), highest);
}

float Either(SeededRandom& random, float value) {
    return random.OneIn(2) ? -value : value;
}

float Amplitude(SeededRandom& random) {
    return random.OneIn(3) ? 1.0F : static_cast<float>(Step(random, 0.1, 1.0, 100.0));
}

// A streaming signal of `family` for a session of `frames` at `rate`.
Signal Streaming(Family family, SeededRandom& random, double rate, int64_t frames) {
    const double nyquist = rate / 2.0;
    Signal signal;
    signal.phase = Step(random, 0.0, 0.99, 100.0);
    signal.seed = static_cast<uint32_t>(random.Next());
    switch (family) {
        case Family::kSilence:
            signal.wave = Wave::kSilence;
            signal.level = Either(random, 0.0F);
            break;
        case Family::kDc:
            signal.wave = Wave::kDc;
            signal.level = static_cast<float>(Step(random, -1.0, 1.0, 1000.0));
            break;
        case Family::kSine:
            signal.wave = Wave::kSine;
            signal.frequency = Frequency(random, 0.1, nyquist);
            signal.amplitude = Amplitude(random);
            // An offset of at most half the amplitude keeps a sine of 8 or more frames a cycle
            // crossing zero.
            if (signal.frequency <= nyquist / 4.0 && random.OneIn(4)) {
                const double most =
                    std::floor(50.0 * static_cast<double>(signal.amplitude)) / 100.0;
                signal.level = static_cast<float>(Step(random, -most, most, 100.0));
            }
            break;
        case Family::kSquare:
            signal.wave = Wave::kSquare;
            signal.frequency = Frequency(random, 1.0, nyquist / 2.0);
            signal.amplitude = Amplitude(random);
            // Both parts of a pulse at least a frame wide, so that every cycle has a sample
            // of either sign.
            if (random.OneIn(2)) {
                const double frame = signal.frequency / rate;  // one frame, in cycles
                signal.duty =
                    Step(random, std::max(0.01, frame), std::min(0.99, 1.0 - frame), 100.0);
            }
            break;
        case Family::kSaw:
            signal.wave = Wave::kSaw;
            signal.frequency = Frequency(random, 1.0, nyquist / 2.0);
            signal.amplitude = Amplitude(random);
            break;
        case Family::kNoise:
            signal.wave = Wave::kNoise;
            signal.amplitude = Amplitude(random);
            break;
        case Family::kImpulse:
            signal.wave = Wave::kImpulse;
            signal.period = std::max<int64_t>(
                2, static_cast<int64_t>(
                       2.0 * std::pow(static_cast<double>(frames) / 2.0, random.Unit())));
            signal.amplitude = Either(random, Amplitude(random));
            break;
        case Family::kFullScale:
        case Family::kTiny: {
            const float* values = family == Family::kFullScale ? kFullScale : kTiny;
            signal.amplitude = values[random.Below(4)];
            // Beyond full scale a sine as well as a square; tiny values only as a square,
            // whose samples are the amplitude itself.
            if (family == Family::kFullScale && random.OneIn(2)) {
                signal.wave = Wave::kSine;
                signal.frequency = Frequency(random, 1.0, nyquist);
            } else {
                signal.wave = Wave::kSquare;
                signal.frequency = Frequency(random, 1.0, nyquist / 2.0);
            }
            break;
        }
        case Family::kTimeLike:
        case Family::kHeld:
            signal.wave = Wave::kTimeLike;
            break;
    }
    if (signal.wave != Wave::kSine && signal.wave != Wave::kSquare && signal.wave != Wave::kSaw) {
        signal.phase = 0.0;
    }
    // A sine at the Nyquist frequency is sampled at two points of its cycle only: kept away
    // from its zero crossings, it alternates in sign.
    if (signal.wave == Wave::kSine && signal.frequency == nyquist) {
        signal.phase =
            random.OneIn(2) ? Step(random, 0.05, 0.45, 100.0) : Step(random, 0.55, 0.95, 100.0);
    }
    return signal;
}

// The one value a held piece of `family` keeps; `before` is the input's value at the sample
// before the piece.
float HeldValue(Family family, SeededRandom& random, float before) {
    switch (family) {
        case Family::kSilence:
            return Either(random, 0.0F);
        case Family::kFullScale:
            return Either(random, kFullScale[random.Below(4)]);
        case Family::kTiny:
            return Either(random, kTiny[random.Below(4)]);
        case Family::kTimeLike: {
            Signal timeLike;
            timeLike.wave = Wave::kTimeLike;
            timeLike.seed = static_cast<uint32_t>(random.Next());
            return SignalSample(timeLike, 1.0, 0);
        }
        case Family::kHeld:
            return before;
        default:
            return static_cast<float>(Step(random, -1.0, 1.0, 1000.0));
    }
}

// How often a family is drawn for a streaming piece and for a held one (0: never): signed
// audio most, the extremes least, so that most stretches of a session stay tame enough for a
// NaN to be judged.
struct Weight {
    Family family;
    int streaming;
    int held;
};
constexpr Weight kWeights[] = {
    {Family::kSilence, 1, 1},  {Family::kDc, 1, 2},        {Family::kSine, 3, 0},
    {Family::kSquare, 3, 0},   {Family::kSaw, 2, 0},       {Family::kNoise, 2, 0},
    {Family::kImpulse, 2, 0},  {Family::kFullScale, 1, 1}, {Family::kTiny, 1, 1},
    {Family::kTimeLike, 2, 1}, {Family::kHeld, 0, 2},
};

// The families of `mask` that can stream, or hold, each as often as its weight.
std::vector<Family> Allowed(uint32_t mask, bool held) {
    std::vector<Family> families;
    for (const Weight& weight : kWeights) {
        if ((mask & FamilyBit(weight.family)) != 0) {
            families.insert(families.end(),
                            static_cast<size_t>(held ? weight.held : weight.streaming),
                            weight.family);
        }
    }
    return families;
}

template <typename T>
T Pick(SeededRandom& random, const std::vector<T>& choices) {
    return choices[random.Below(choices.size())];
}

// The starts of an input's pieces: 0, up to `most` - 1 random samples after it (fewer where two
// coincide) and now and then two adjacent ones (a piece of a single sample).
std::vector<int64_t> PieceStarts(SeededRandom& random, int64_t frames, int32_t most) {
    std::vector<int64_t> starts = {0};
    const auto count = static_cast<int32_t>(random.Below(static_cast<uint64_t>(most)));
    for (int32_t i = 0; i < count && frames > 1; ++i) {
        starts.push_back(1 + static_cast<int64_t>(random.Below(static_cast<uint64_t>(frames - 1))));
    }
    if (frames > 2 && random.OneIn(4)) {
        const int64_t at =
            1 + static_cast<int64_t>(random.Below(static_cast<uint64_t>(frames - 2)));
        starts.push_back(at);
        starts.push_back(at + 1);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

const char* StatusName(int32_t status) {
    switch (status) {
        case PIN_STATIC:
            return "static";
        case PIN_ONE_CHANGE:
            return "one change";
        default:
            return "streaming";
    }
}

}  // namespace

const char* FamilyName(Family family) {
    static const char* const names[kFamilyCount] = {"silence", "dc",        "sine",    "square",
                                                    "saw",     "noise",     "impulse", "full-scale",
                                                    "tiny",    "time-like", "held"};
    return names[static_cast<size_t>(family)];
}

namespace {

// The rate signals are computed at: the session's, or 44100 where that is no positive number
// (a check that announces such a rate still feeds signals).
double UsableRate(double rate) {
    return rate > 0.0 && std::isfinite(rate) ? rate : 44100.0;
}

// The first input of every eighth seed (1, 9, 17, ...: the first of the default set) streams
// exact silence for the session's first quarter and then sound with no new status event, so that
// a module that sleeps on silence while its input streams misses the sound where a host lets it
// sleep. The pieces drawn for later in the session follow.
void SilenceThenSound(uint32_t seed, const std::vector<Family>& streaming, double rate,
                      int64_t frames, std::vector<Piece>* pieces) {
    std::vector<Family> sounds = streaming;
    sounds.erase(std::remove(sounds.begin(), sounds.end(), Family::kSilence), sounds.end());
    const int64_t split = frames / 4;
    if (seed % 8 != 1 || split < 2 || sounds.size() == streaming.size() || sounds.empty()) {
        return;
    }
    SeededRandom random(Mix(seed) ^ Mix(0x200000000ULL));
    Piece silence;
    silence.end = split;
    silence.family = Family::kSilence;
    silence.signal = Streaming(Family::kSilence, random, rate, frames);
    Piece sound;
    sound.start = split;
    sound.event = false;
    sound.family = Pick(random, sounds);
    sound.signal = Streaming(sound.family, random, rate, frames);
    std::vector<Piece> row = {silence, sound};
    for (const Piece& piece : *pieces) {
        if (piece.start > split) {
            row.push_back(piece);
        }
    }
    row[1].end = row.size() > 2 ? row[2].start : frames;
    if (row.size() > 2 && row[2].family == Family::kHeld) {
        row[2].signal.level = SignalSample(sound.signal, rate, row[2].start - 1 - sound.start);
    }
    *pieces = std::move(row);
}

}  // namespace

StimulusSource::StimulusSource(uint32_t seed, const StimulusOptions& options)
    : sample_rate_(UsableRate(options.sample_rate)), frames_(std::max<int64_t>(options.frames, 1)) {
    const uint32_t mask = (options.families & kEveryFamily) != 0 ? options.families : kEveryFamily;
    const std::vector<Family> streaming = Allowed(mask, false);
    const std::vector<Family> holding = options.holds ? Allowed(mask, true) : std::vector<Family>{};
    for (int32_t input = 0; input < options.inputs; ++input) {
        SeededRandom random(Mix(seed) ^ Mix(0x100000000ULL + static_cast<uint64_t>(input)));
        const std::vector<int64_t> starts =
            PieceStarts(random, frames_, 2 * std::max(options.pieces, 1) - 1);
        std::vector<Piece> pieces;
        pieces.reserve(starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            Piece piece;
            piece.start = starts[i];
            piece.end = i + 1 < starts.size() ? starts[i + 1] : frames_;
            // Half the pieces hold where holding is allowed, the other half stream.
            const bool hold = streaming.empty() || (!holding.empty() && random.OneIn(2));
            if (hold) {
                piece.status = random.OneIn(2) ? PIN_STATIC : PIN_ONE_CHANGE;
                std::vector<Family> choices = holding;
                if (pieces.empty()) {  // nothing before the first piece to hold on to
                    choices.erase(std::remove(choices.begin(), choices.end(), Family::kHeld),
                                  choices.end());
                }
                piece.family = choices.empty() ? Family::kSilence : Pick(random, choices);
                const float before = pieces.empty()
                                         ? 0.0F
                                         : SignalSample(pieces.back().signal, sample_rate_,
                                                        piece.start - 1 - pieces.back().start);
                piece.signal.wave = Wave::kDc;
                piece.signal.level = HeldValue(piece.family, random, before);
            } else {
                piece.status = PIN_STREAMING;
                piece.family = Pick(random, streaming);
                piece.signal = Streaming(piece.family, random, sample_rate_, frames_);
            }
            // Streaming after streaming is a new family without a new report, mostly.
            piece.event = pieces.empty() || piece.status != PIN_STREAMING ||
                          pieces.back().status != PIN_STREAMING || random.OneIn(4);
            pieces.push_back(piece);
        }
        if (input == 0) {
            SilenceThenSound(seed, streaming, sample_rate_, frames_, &pieces);
        }
        pieces_.push_back(std::move(pieces));
    }
    CollectEvents();
}

StimulusSource::StimulusSource(const std::vector<Signal>& signals, double sampleRate,
                               int64_t frames)
    : sample_rate_(UsableRate(sampleRate)), frames_(std::max<int64_t>(frames, 1)) {
    for (const Signal& signal : signals) {
        Piece piece;
        piece.end = frames_;
        piece.status = SignalStreams(signal) ? PIN_STREAMING : PIN_STATIC;
        piece.signal = signal;
        switch (signal.wave) {
            case Wave::kSilence:
            case Wave::kDc:
                piece.family = signal.level == 0.0F ? Family::kSilence : Family::kDc;
                break;
            case Wave::kSine:
                piece.family = Family::kSine;
                break;
            case Wave::kSquare:
                piece.family = Family::kSquare;
                break;
            case Wave::kSaw:
                piece.family = Family::kSaw;
                break;
            case Wave::kNoise:
                piece.family = Family::kNoise;
                break;
            case Wave::kImpulse:
                piece.family = Family::kImpulse;
                break;
            case Wave::kTimeLike:
                piece.family = Family::kTimeLike;
                break;
        }
        pieces_.push_back({piece});
    }
    CollectEvents();
}

void StimulusSource::CollectEvents() {
    for (size_t input = 0; input < pieces_.size(); ++input) {
        for (const Piece& piece : pieces_[input]) {
            if (piece.event) {
                events_.push_back({piece.start, static_cast<int32_t>(input), piece.status});
            }
        }
    }
    std::sort(events_.begin(), events_.end(), [](const StatusEvent& a, const StatusEvent& b) {
        return a.sample != b.sample ? a.sample < b.sample : a.input < b.input;
    });
}

const Piece& StimulusSource::PieceAt(int32_t input, int64_t sample) const {
    const std::vector<Piece>& pieces = pieces_[static_cast<size_t>(input)];
    // The last piece that starts at or before `sample`; the first starts at 0.
    const auto after =
        std::upper_bound(pieces.begin(), pieces.end(), sample,
                         [](int64_t value, const Piece& piece) { return value < piece.start; });
    return *(after == pieces.begin() ? after : after - 1);
}

void StimulusSource::Fill(int32_t input, int64_t first, int32_t frames, float* out) const {
    const std::vector<Piece>& pieces = pieces_[static_cast<size_t>(input)];
    const Piece* piece = &PieceAt(input, first);
    const Piece* last = &pieces.back();
    const int64_t end = first + frames;
    for (int64_t sample = first; sample < end; ++sample) {
        while (piece != last && sample >= piece->end) {
            ++piece;
        }
        out[sample - first] = SignalSample(piece->signal, sample_rate_, sample - piece->start);
    }
}

float StimulusSource::Sample(int32_t input, int64_t sample) const {
    const Piece& piece = PieceAt(input, sample);
    return SignalSample(piece.signal, sample_rate_, sample - piece.start);
}

std::pair<size_t, size_t> StimulusSource::EventsIn(int64_t first, int64_t frames) const {
    const auto before = [](const StatusEvent& event, int64_t sample) {
        return event.sample < sample;
    };
    const auto begin = std::lower_bound(events_.begin(), events_.end(), first, before);
    const auto end = std::lower_bound(begin, events_.end(), first + frames, before);
    return {static_cast<size_t>(begin - events_.begin()),
            static_cast<size_t>(end - events_.begin())};
}

std::vector<SeEvent> StimulusSource::EngineEvents(const std::vector<int32_t>& pins) const {
    std::vector<SeEvent> events;
    events.reserve(events_.size());
    for (const StatusEvent& event : events_) {
        const int32_t pin = pins[static_cast<size_t>(event.input)];
        events.push_back(SeEvent{static_cast<uint32_t>(event.sample), EVENT_PIN_STATUS,
                                 event.status, 0,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(pin)), nullptr});
    }
    return events;
}

std::string StimulusSource::Describe(int32_t input, int64_t sample) const {
    const Piece& piece = PieceAt(input, sample);
    std::string text = SignalText(piece.signal) + " (" + StatusName(piece.status);
    text += piece.status == PIN_ONE_CHANGE ? " at sample " : " since sample ";
    text += std::to_string(piece.start);
    // The family, where the signal's text does not already name it.
    if (piece.family == Family::kFullScale || piece.family == Family::kTiny ||
        piece.family == Family::kHeld ||
        (piece.family == Family::kTimeLike && piece.signal.wave != Wave::kTimeLike)) {
        text += std::string(", ") + FamilyName(piece.family);
    }
    return text + ")";
}

bool StimulusSource::Tame(int64_t first, int64_t last) const {
    for (size_t input = 0; input < pieces_.size(); ++input) {
        for (const Piece& piece : pieces_[input]) {
            const int64_t from = std::max(first, piece.start);
            const int64_t to =
                &piece == &pieces_[input].back() ? last : std::min(last, piece.end - 1);
            // Most pieces stay within the bound by their peak; only the others are looked at
            // sample by sample (a sine of the largest float passes near zero).
            if (from > to || SignalPeak(piece.signal) <= kTameBound) {
                continue;
            }
            for (int64_t sample = from; sample <= to; ++sample) {
                const float value = SignalSample(piece.signal, sample_rate_, sample - piece.start);
                if (!std::isfinite(value) || std::fabs(static_cast<double>(value)) > kTameBound) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace modhost::engine
