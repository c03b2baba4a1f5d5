// The generators' samples, their texts and the parser of their grammar.
#include "tools/modhost/engine/signal_grammar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/engine/stimulus_hash.h"

namespace modhost::engine {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Held as a double so that a sum of two float magnitudes can be compared with it without the sum
// itself overflowing.
constexpr auto kLargestFloat = static_cast<double>(std::numeric_limits<float>::max());

// The fraction of the cycle the signal is in at `frame`.
double CyclePosition(const Signal& signal, double sampleRate, int64_t frame) {
    // The position comes from the absolute frame number rather than a running sum, so no rounding
    // error builds up and a frame can be computed without those before it. At 441 Hz, a rate of
    // 44100 and phase 0.25, frame 150 is at 1.5 + 0.25 = 1.75 cycles, which leaves 0.75.
    const double cycles = signal.frequency * static_cast<double>(frame) / sampleRate + signal.phase;
    return cycles - std::floor(cycles);
}

// 10^u, u in -4..1 in 100000 even steps, as the converter's checks draw them.
float TimeLike(uint64_t hash) {
    // The modulo gives 0..99999, so u stops just short of 1 and the value stays below 10, the
    // bound SignalPeak gives. A draw of 80000 becomes 0.8 * 5 - 4 = 0, hence the value 1.
    const double decades = static_cast<double>((hash >> 32) % 100000) / 100000.0 * 5.0 - 4.0;
    return static_cast<float>(std::pow(10.0, decades));
}

}  // namespace

// Each sample is worked out from the arguments alone with nothing kept between calls, so blocks of
// different sizes or in a different order get the same value for the same frame.
float SignalSample(const Signal& signal, double sampleRate, int64_t frame) {
    switch (signal.wave) {
        case Wave::kSilence:
        case Wave::kDc:
            // The level is returned as stored, not as a literal zero, so a level of -0.0 keeps its
            // sign in the samples.
            return signal.level;
        case Wave::kSine: {
            const double x = CyclePosition(signal, sampleRate, frame);
            // Computed in double and narrowed once at the end. The parser refuses a sine whose
            // |level| + |amplitude| exceeds the float range, so a parsed signal does not overflow
            // here.
            return static_cast<float>(static_cast<double>(signal.level) +
                                      static_cast<double>(signal.amplitude) * std::sin(kTwoPi * x));
        }
        // The first `duty` part of a cycle has the amplitude and the rest its negation: with duty
        // 0.25, position 0.2 gives +amplitude and position 0.25 already gives -amplitude.
        case Wave::kSquare:
            // Both halves are the parsed float itself, never the result of arithmetic, so that
            // a subnormal amplitude stays subnormal even where flush-to-zero is set.
            return CyclePosition(signal, sampleRate, frame) < signal.duty ? signal.amplitude
                                                                          : -signal.amplitude;
        case Wave::kSaw: {
            const double x = CyclePosition(signal, sampleRate, frame);
            // Rises from -amplitude at the start of a cycle through 0 at its middle; position 0.75
            // gives half the amplitude. A negative amplitude turns it into a falling ramp.
            return static_cast<float>(static_cast<double>(signal.amplitude) * (2.0 * x - 1.0));
        }
        case Wave::kNoise: {
            const double unit = UnitInterval(FrameHash(signal.seed, frame));
            return static_cast<float>(static_cast<double>(signal.amplitude) * (2.0 * unit - 1.0));
        }
        case Wave::kImpulse:
            // Frame 0 carries the first impulse; a period of 4 fires at 0, 4, 8 and so on. The
            // period must not be zero, which the parser ensures by accepting 2 or more.
            return frame % signal.period == 0 ? signal.amplitude : 0.0F;
        case Wave::kTimeLike: {
            // The latest frame at or before this one that drew anew (frame 0 always does).
            int64_t drawn = frame;
            // A frame whose hash is divisible by 5 repeats the value before it. If that holds for
            // frames 7 and 6 but not 5, all three return frame 5's value. Searching backwards
            // replaces a remembered last value, which would make the result depend on the order of
            // calls.
            while (drawn > 0 && FrameHash(signal.seed, drawn) % 5 == 0) {
                --drawn;
            }
            return TimeLike(FrameHash(signal.seed, drawn));
        }
    }
    return 0.0F;
}

// Decided by the wave alone: a sine of amplitude 0 still counts as streaming although its samples
// do not change.
bool SignalStreams(const Signal& signal) {
    return signal.wave != Wave::kSilence && signal.wave != Wave::kDc;
}

// An upper bound on the magnitude, not a measured peak; the sampled frames may never reach it.
// Magnitudes are taken because the grammar accepts negative amplitudes and levels.
double SignalPeak(const Signal& signal) {
    const double amplitude = std::fabs(static_cast<double>(signal.amplitude));
    switch (signal.wave) {
        case Wave::kSilence:
        case Wave::kDc:
            return std::fabs(static_cast<double>(signal.level));
        case Wave::kSine:
            return std::fabs(static_cast<double>(signal.level)) + amplitude;
        case Wave::kTimeLike:
            return 10.0;
        default:
            return amplitude;
    }
}

namespace {

// Shortest texts that read back as the same number.
std::string Number(double value) {
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room and its error code is not looked at. to_chars writes no terminator, hence the length
    // taken from result.ptr.
    std::array<char, 40> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// Floats need their own overload: widened to double first, 0.1F would print as 0.10000000149011612
// instead of 0.1.
std::string Number(float value) {
    std::array<char, 40> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// A human text of the parameters that differ from their defaults.
std::string Extras(const Signal& signal) {
    std::string text;
    // Comparing bits rather than values makes an offset of -0.0 show up as a difference from the
    // default.
    if (signal.wave == Wave::kSine && host::Bits(signal.level) != 0) {
        text += " offset " + Number(signal.level);
    }
    if (signal.wave == Wave::kSquare && signal.duty != 0.5) {
        text += " duty " + Number(signal.duty);
    }
    if (signal.phase != 0.0) {
        text += " phase " + Number(signal.phase);
    }
    return text;
}

}  // namespace

std::string SignalText(const Signal& signal) {
    const std::string hz = " " + Number(signal.frequency) + " Hz";
    const std::string amp = " amp " + Number(signal.amplitude);
    switch (signal.wave) {
        case Wave::kSilence:
        case Wave::kDc:
            if (signal.level == 0.0F) {
                // Both zeros compare equal to 0.0F, so only the sign bit can tell them apart here.
                return std::signbit(signal.level) ? "silence (-0.0)" : "silence";
            }
            return "DC " + Number(signal.level);
        case Wave::kSine:
            return "sine" + hz + amp + Extras(signal);
        case Wave::kSquare:
            return "square" + hz + amp + Extras(signal);
        case Wave::kSaw:
            return "saw" + hz + amp + Extras(signal);
        case Wave::kNoise:
            return "noise" + amp + " seed " + std::to_string(signal.seed);
        case Wave::kImpulse:
            return "impulse every " + std::to_string(signal.period) + " frames" + amp;
        case Wave::kTimeLike:
            return "time-like 10^u, u in -4..1 (seed " + std::to_string(signal.seed) + ")";
    }
    return "";
}

// Writes the text that ParseGenerator reads, so field order and defaults must agree with Forms()
// and with the defaults of Signal. A 440 Hz sine with everything else at its default becomes
// "sine:440"; with phase 0.25 it becomes "sine:440,1,0,0.25".
std::string GeneratorText(const Signal& signal) {
    // Each parameter's text and whether it is its default; defaults at the end are left out.
    std::vector<std::pair<std::string, bool>> fields;
    const auto amp =
        std::make_pair(Number(signal.amplitude), host::Bits(signal.amplitude) == host::Bits(1.0F));
    const auto phase = std::make_pair(Number(signal.phase), signal.phase == 0.0);
    std::string name;
    switch (signal.wave) {
        case Wave::kSilence:
        case Wave::kDc:
            // Only +0.0 is written as silence; -0.0 becomes "dc:-0" so that the text keeps the
            // sign. A DC signal of +0.0 also becomes "silence", which names another wave with the
            // same samples.
            return host::Bits(signal.level) == 0 ? "silence" : "dc:" + Number(signal.level);
        case Wave::kSine:
            name = "sine";
            // A required parameter is marked as not default whatever its value, which stops the
            // trimming below from removing it.
            fields = {{Number(signal.frequency), false},
                      amp,
                      {Number(signal.level), host::Bits(signal.level) == 0},
                      phase};
            break;
        case Wave::kSquare:
            name = "square";
            fields = {{Number(signal.frequency), false},
                      amp,
                      {Number(signal.duty), signal.duty == 0.5},
                      phase};
            break;
        case Wave::kSaw:
            name = "saw";
            fields = {{Number(signal.frequency), false}, amp, phase};
            break;
        case Wave::kNoise:
            name = "noise";
            fields = {amp, {std::to_string(signal.seed), signal.seed == 0}};
            break;
        case Wave::kImpulse:
            name = "impulse";
            fields = {{std::to_string(signal.period), false}, amp};
            break;
        case Wave::kTimeLike:
            // The grammar has no form for this wave, so callers get an empty text and must not
            // take it for a generator.
            return "";
    }
    // Parameters are known by position, so a default may go only when nothing after it is kept.
    // Noise with amplitude 1 and seed 0 loses both fields and becomes plain "noise".
    while (!fields.empty() && fields.back().second) {
        fields.pop_back();
    }
    std::string text = name;
    for (size_t i = 0; i < fields.size(); ++i) {
        text += (i == 0 ? ":" : ",") + fields[i].first;
    }
    return text;
}

namespace {

// Selects the range check and the Signal member a field is stored in. kOffset and kLevel share the
// member `level`.
enum class Kind : uint8_t {
    kFrequency,
    kAmplitude,
    kOffset,
    kLevel,
    kPhase,
    kDuty,
    kPeriod,
    kSeed
};

struct Parameter {
    const char* name;
    Kind kind;
};

// One generator of the grammar. Field i of the text is read as parameters[i], and the first
// `required` of them must be given, so `required` may not exceed the size of `parameters`.
struct Form {
    const char* name;
    Wave wave;
    const char* usage;
    size_t required;
    std::vector<Parameter> parameters;
};

// Built on the first call, so it is ready even when used during static initialization. A new entry
// is picked up by both the parser and the list in error messages, but SignalText and GeneratorText
// need their own case for a new wave.
const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"sine",
         Wave::kSine,
         "sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]]",
         1,
         {{"FREQ_HZ", Kind::kFrequency},
          {"AMP", Kind::kAmplitude},
          {"OFFSET", Kind::kOffset},
          {"PHASE", Kind::kPhase}}},
        {"square",
         Wave::kSquare,
         "square:FREQ_HZ[,AMP[,DUTY[,PHASE]]]",
         1,
         {{"FREQ_HZ", Kind::kFrequency},
          {"AMP", Kind::kAmplitude},
          {"DUTY", Kind::kDuty},
          {"PHASE", Kind::kPhase}}},
        {"saw",
         Wave::kSaw,
         "saw:FREQ_HZ[,AMP[,PHASE]]",
         1,
         {{"FREQ_HZ", Kind::kFrequency}, {"AMP", Kind::kAmplitude}, {"PHASE", Kind::kPhase}}},
        {"noise",
         Wave::kNoise,
         "noise[:AMP[,SEED]]",
         0,
         {{"AMP", Kind::kAmplitude}, {"SEED", Kind::kSeed}}},
        {"impulse",
         Wave::kImpulse,
         "impulse:PERIOD_FRAMES[,AMP]",
         1,
         {{"PERIOD_FRAMES", Kind::kPeriod}, {"AMP", Kind::kAmplitude}}},
        {"dc", Wave::kDc, "dc:V", 1, {{"V", Kind::kLevel}}},
        {"silence", Wave::kSilence, "silence", 0, {}},
    };
    return forms;
}

// A piece of the user's text inside a message: quoted, and cut short when long.
std::string Quoted(const std::string& text) {
    constexpr size_t kShown = 40;
    return "\"" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "\"";
}

// A finite decimal that rounds to a finite float, read as float by strtof so that it rounds
// once (a double read and then narrowed can round twice).
bool ParseFloat(const std::string& text, float* value, std::string* why) {
    double wide = 0.0;
    // This call checks the syntax and that the value is finite; `wide` is not used afterwards.
    // 1e39 passes here as a double and is refused below, where strtof turns it into infinity.
    if (!host::ParseReal(text, -std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::max(), &wide, why)) {
        return false;
    }
    const float narrow = std::strtof(text.c_str(), nullptr);
    if (!std::isfinite(narrow)) {
        *why = "beyond the largest float (" + Number(std::numeric_limits<float>::max()) + ")";
        return false;
    }
    *value = narrow;
    return true;
}

// Stores one field in the Signal member its kind selects. On failure the signal is left as it was
// and `why` holds the reason, without the parameter's name, which Parse puts in front.
bool ParseParameter(const std::string& text, Kind kind, double sampleRate, Signal* signal,
                    std::string* why) {
    double real = 0.0;
    int64_t integer = 0;
    switch (kind) {
        case Kind::kFrequency:
            // The full double range is allowed here so that the two checks below can give their
            // own reasons for a refusal.
            if (!host::ParseReal(text, -std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::max(), &real, why)) {
                return false;
            }
            if (real < 0.0) {
                *why = "negative";
                return false;
            }
            // Exactly half the sample rate is accepted: at 44100, 22050 passes and 22051 does not.
            // The same text can therefore be valid at one rate and refused at another.
            if (real > sampleRate / 2.0) {
                *why = "above the Nyquist frequency " + Number(sampleRate / 2.0) +
                       " Hz (half the sample rate " + Number(sampleRate) + ")";
                return false;
            }
            signal->frequency = real + 0.0;  // -0 is 0
            return true;
        case Kind::kAmplitude:
            return ParseFloat(text, &signal->amplitude, why);
        case Kind::kOffset:
        case Kind::kLevel:
            return ParseFloat(text, &signal->level, why);
        case Kind::kPhase:
            if (!host::ParseReal(text, 0.0, 1.0, &real, why)) {
                return false;
            }
            // ParseReal's range includes its upper end, so 1 has to be turned away separately.
            if (real == 1.0) {
                *why = "not below 1 (a phase is a fraction of a cycle, 0 <= PHASE < 1)";
                return false;
            }
            signal->phase = real + 0.0;  // -0 is 0
            return true;
        case Kind::kDuty:
            if (!host::ParseReal(text, 0.0, 1.0, &real, why)) {
                return false;
            }
            if (real == 0.0 || real == 1.0) {
                *why = "not strictly between 0 and 1 (the square would be constant)";
                return false;
            }
            signal->duty = real;
            return true;
        case Kind::kPeriod:
            if (!host::ParseInteger(text, 2, std::numeric_limits<int32_t>::max(), &integer, why)) {
                return false;
            }
            signal->period = integer;
            return true;
        case Kind::kSeed:
            if (!host::ParseInteger(text, 0, std::numeric_limits<uint32_t>::max(), &integer, why)) {
                return false;
            }
            // The range check above makes this cast lossless; parsing into 64 bits leaves room for
            // the largest seed, 4294967295.
            signal->seed = static_cast<uint32_t>(integer);
            return true;
    }
    return false;
}

// The fields between commas; "" gives one empty field.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // At the last field `comma` is npos, and the huge count that results makes substr take the
        // rest of the text. "440,,1" gives "440", "" and "1"; the empty field is kept so that
        // Parse can name it.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// Why `text` is no generator, or "" when it parses into `signal`.
std::string Parse(const std::string& text, double sampleRate, Signal* signal) {
    const size_t colon = text.find(':');
    // Without a colon the count is npos and the whole text is the name.
    const std::string name = text.substr(0, colon);
    const Form* form = nullptr;
    for (const Form& candidate : Forms()) {
        if (name == candidate.name) {
            form = &candidate;
        }
    }
    if (form == nullptr) {
        return name.empty() ? "no generator named" : "unknown generator " + Quoted(name);
    }
    std::vector<std::string> fields;
    // "noise" has no fields and takes its defaults, while "noise:" has one empty field and is
    // refused with "AMP is empty".
    if (colon != std::string::npos) {
        fields = Fields(text.substr(colon + 1));
    }
    const std::string usage = std::string(" (") + form->usage + ")";
    // Must come before the loop below, which indexes `parameters` by field number.
    if (fields.size() > form->parameters.size()) {
        return form->parameters.empty()
                   ? name + " takes no parameters" + usage
                   : name + " takes at most " + std::to_string(form->parameters.size()) +
                         " parameters" + usage;
    }
    if (fields.size() < form->required) {
        // The number of fields given is also the index of the first one missing: "sine" alone has
        // none, so the message names FREQ_HZ.
        return name + " needs " + form->parameters[fields.size()].name + usage;
    }
    // Fields are collected in a local signal that starts from the defaults; the caller's is
    // assigned only once everything has passed.
    Signal parsed;
    parsed.wave = form->wave;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Parameter& parameter = form->parameters[i];
        if (fields[i].empty()) {
            return std::string(parameter.name) + " is empty" + usage;
        }
        std::string why;
        if (!ParseParameter(fields[i], parameter.kind, sampleRate, &parsed, &why)) {
            return std::string(parameter.name) + " " + Quoted(fields[i]) + ": " + why;
        }
    }
    // Each part can fit a float while the sum does not: an amplitude of 3e38 with an offset of
    // 1e38 would peak at 4e38, past the limit of about 3.4e38. Only the sine adds the two.
    if (parsed.wave == Wave::kSine && std::fabs(static_cast<double>(parsed.level)) +
                                              std::fabs(static_cast<double>(parsed.amplitude)) >
                                          kLargestFloat) {
        return "|OFFSET| + |AMP| is beyond the largest float (" +
               Number(std::numeric_limits<float>::max()) + ")";
    }
    *signal = parsed;
    return "";
}

}  // namespace

// On success `error` is not touched; on failure `signal` is not. The sample rate is needed only
// for the limit on frequencies.
bool ParseGenerator(const std::string& text, double sampleRate, Signal* signal,
                    std::string* error) {
    const std::string why = Parse(text, sampleRate, signal);
    if (why.empty()) {
        return true;
    }
    *error = Quoted(text) + ": " + why + "; accepted generators: " + GeneratorForms();
    return false;
}

const std::string& GeneratorForms() {
    // Joined once from the usage texts, in table order, and kept, so the returned reference stays
    // valid between calls.
    static const std::string forms = [] {
        std::string text;
        for (const Form& form : Forms()) {
            text += (text.empty() ? "" : ", ") + std::string(form.usage);
        }
        return text;
    }();
    return forms;
}

}  // namespace modhost::engine
