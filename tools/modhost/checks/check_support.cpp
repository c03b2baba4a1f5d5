/*
 * Turns what checks observe into results and builds the sessions they render. Failures and notes
 * gathered in a Findings become one CheckResult, while Skipped makes a result without one. For
 * rendering, the pins from FindAudioPins feed StatusTimeline, whose events StreamingSpec uses to
 * shape the input, and CompareRenderings reports differences back into a Findings. Random choices
 * come from the caller's generator, so the order of draws decides which session a seed gives.
 */
#include "tools/modhost/checks/check_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/hosted_module.h"

namespace modhost {
namespace checks {

CheckResult Findings::Result() const {
    CheckResult result;
    result.outcome = count_ > 0 ? Outcome::kFailed : Outcome::kPassed;
    result.messages = messages_;
    result.messages.insert(result.messages.end(), notes_.begin(), notes_.end());
    // Fail stops storing texts at kKept but goes on counting: 15 failures leave 12 messages and
    // "... and 3 more failures", placed after the notes.
    if (count_ > kKept) {
        result.messages.push_back("... and " + std::to_string(count_ - kKept) + " more failures");
    }
    return result;
}

CheckResult Skipped(const std::string& why) {
    CheckResult result;
    result.outcome = Outcome::kSkipped;
    result.messages.push_back(why);
    return result;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string SeedText(uint32_t seed) {
    return "seed " + std::to_string(seed);
}

uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t word;
    // Copying avoids an unaligned read, as offset need not be a multiple of four; the caller
    // ensures four bytes are there.
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

bool Printable(const char* text, size_t limit, bool multiline) {
    for (size_t i = 0; i < limit; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control
        // character test below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return true;
        }
        if (c < 0x20 && !(multiline && c == '\n')) {
            return false;
        }
    }
    return false;  // no terminator within the limit
}

AudioPins FindAudioPins(ModuleEntry entry) {
    AudioPins audio;
    host::HostedModule module(entry);
    if (!module.Valid()) {
        // Callers get the same empty lists as for a module with no audio pins.
        return audio;
    }
    for (const PinInfo& pin : ReadPins(module)) {
        if (pin.data_type == DATA_AUDIO) {
            (pin.direction == PIN_IN ? audio.inputs : audio.outputs).push_back(pin.index);
        }
    }
    return audio;
}

// Status events for every audio input: `status` at time 0, then random changes among the
// given statuses at random times before `frames`.
std::vector<SeEvent> StatusTimeline(const AudioPins& audio, int32_t frames, int32_t changes,
                                    int32_t firstStatus, const std::vector<int32_t>& statuses,
                                    std::mt19937& rng) {
    std::vector<uint32_t> times;
    times.reserve(static_cast<size_t>(changes));
    for (int32_t i = 0; i < changes; ++i) {
        times.push_back(static_cast<uint32_t>(RandomInt(rng, 1, frames - 1)));
    }
    // Events must come out in time order; equal times stay, so two changes may fall on one sample.
    std::sort(times.begin(), times.end());
    std::vector<SeEvent> events;
    for (int32_t pin : audio.inputs) {
        events.push_back(PinStatusEvent(0, pin, firstStatus));
    }
    for (uint32_t time : times) {
        // One draw serves all inputs, so they change together: two inputs and six changes give 2 +
        // 12 = 14 events. The draw may repeat the current status, and statuses must not be empty.
        const int32_t status = statuses[rng() % statuses.size()];
        for (int32_t pin : audio.inputs) {
            events.push_back(PinStatusEvent(time, pin, status));
        }
    }
    return events;
}

// A session in one block that starts streaming and changes status six times; the input holds
// still while it does not stream.
RenderSpec StreamingSpec(const AudioPins& audio, int32_t frames, std::mt19937& rng) {
    RenderSpec spec;
    spec.events = StatusTimeline(audio, frames, 6, PIN_STREAMING,
                                 {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING}, rng);
    // The events must exist first, since the input is shaped to them.
    spec.input = InputForEvents(frames, spec.events, PIN_STREAMING, rng);
    spec.blocks = {frames};
    return spec;
}

// Compares a rendering with a reference of the same session: the outputs bit for bit and the
// status reports.
void CompareRenderings(const Rendering& reference, const Rendering& candidate,
                       const std::string& what, Findings* findings) {
    size_t pin = 0;
    const int64_t at = FirstDifference(reference, candidate, &pin);
    if (at >= 0) {
        const auto& a = reference.outputs[pin];
        const auto& b = candidate.outputs[pin];
        const size_t i = static_cast<size_t>(at);
        // One output may be shorter, in which case its side reads "nothing".
        findings->Fail(what + ": output " + std::to_string(pin) + " differs at sample " +
                       std::to_string(at) + ": " +
                       (i < a.size() ? FloatText(a[i]) : std::string("nothing")) + " against " +
                       (i < b.size() ? FloatText(b[i]) : std::string("nothing")));
    }
    // Checked even when the samples differ; the text gives only counts, which can be equal though
    // the reports differ.
    if (reference.status_reports != candidate.status_reports) {
        findings->Fail(what + ": status reports differ (" +
                       std::to_string(reference.status_reports.size()) + " against " +
                       std::to_string(candidate.status_reports.size()) + ")");
    }
}

}  // namespace checks
}  // namespace modhost
