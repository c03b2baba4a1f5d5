// The helpers the checks share: audio pins, session specs, random events, the comparison of
// renderings and the heap fill of its sides.
#include "tools/modhost/validate/checks/check_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/monitor/heap_fill.h"
#include "tools/modhost/validate/checks/comparison_log.h"
#include "tools/modhost/validate/heap_probe.h"

namespace modhost {
namespace checks {

// Gathers the failures of a check into its result, builds seeded test sessions, and compares two
// renderings of one session in words a reader can act on. FindAudioPins reads a module's pins, and
// those lists then drive SeededSpec, which joins the source's signals and status events with
// random value events in a single RenderSpec. CompareRenderings takes the two renderings and
// passes what differs to Findings, whose Result puts it in reporting order. A seeded session
// depends on the order of draws from the one generator passed along, so moving or adding a draw
// changes the sessions that existing seeds produce.
void Findings::Add(std::vector<Entry>* list, const std::string& text) {
    // Counted before the text is looked up, so repeated and dropped failures raise the total too.
    // CompareRenderings relies on this: it compares Count() before and after its own work to learn
    // whether it found something.
    ++count_;
    for (Entry& entry : *list) {
        if (entry.text == text) {
            ++entry.count;
            return;
        }
    }
    // Both lists share the one limit of kKept texts, first come, first kept. A repeat of a kept
    // text never gets here, so it takes no further place.
    if (specific_.size() + differences_.size() < kKept) {
        list->push_back({text, 1});
    } else {
        ++dropped_;
    }
}

CheckResult Findings::Result() const {
    CheckResult result;
    // The outcome depends on count_ alone: notes and warnings leave a check passed.
    result.outcome = count_ > 0 ? Outcome::kFailed : Outcome::kPassed;
    for (const auto* list : {&specific_, &differences_}) {
        for (const Entry& entry : *list) {
            result.messages.push_back(
                entry.count > 1
                    ? entry.text + " (" + Grouped(static_cast<int64_t>(entry.count)) + " times)"
                    : entry.text);
            // A difference goes into both lists of the result, with the same wording and count, so
            // `differences` repeats the tail of the failures rather than adding to them.
            if (list == &differences_) {
                result.differences.push_back(result.messages.back());
            }
        }
    }
    result.messages.insert(result.messages.end(), notes_.begin(), notes_.end());
    result.warnings = warnings_;
    // This line comes after the notes, so it closes the messages and does not directly follow the
    // failures it counts.
    if (dropped_ > 0) {
        result.messages.push_back("... and " + Grouped(static_cast<int64_t>(dropped_)) +
                                  " more failures");
        // Past only differences, the dropped ones are differences too.
        if (specific_.empty()) {
            result.differences.push_back(result.messages.back());
        }
    }
    return result;
}

// The table is indexed by opcode, so its entries must stay in opcode order. The bound below is
// MOD_LAST_OPCODE and not the table's size: raising that constant without adding a name here would
// read past the end.
std::string ModuleOpcodeName(int32_t opcode) {
    static const char* const kNames[] = {
        "MOD_OPEN",    "MOD_CLOSE",           "MOD_SET_SAMPLE_RATE", "MOD_SET_BLOCK_SIZE",
        "MOD_QUERY_4", "MOD_QUERY_5",         "MOD_DESCRIBE_PIN",    "MOD_ADD_EVENT",
        "MOD_RESUME",  "MOD_DESCRIBE_MODULE", "MOD_IS_IDLE"};
    if (opcode >= 0 && opcode <= MOD_LAST_OPCODE) {
        return kNames[opcode];
    }
    return "opcode " + std::to_string(opcode);
}

std::string HostRequestName(int32_t opcode) {
    const std::string name = HostOpcodeName(opcode);
    return name == "unknown" ? "host opcode " + std::to_string(opcode) : name;
}

std::string RequestOrigin(const host::HostRequest& request) {
    // The module opcode is used for dispatch calls only; requests from the remaining phases are
    // named by the phase itself.
    switch (request.phase) {
        case host::Phase::kDispatch:
            return ModuleOpcodeName(request.module_opcode);
        case host::Phase::kProcess:
            return "a process call";
        default:
            return host::PhaseName(request.phase);
    }
}

// For example, time 5 against reference 0xFFFFFFFB gives the difference 10, told as "10 frames
// after", although the plain numbers suggest a time far before it.
std::string Distance(uint32_t time, uint32_t reference, const std::string& what) {
    // Sample times wrap: the nearer reading of the difference is the meant one.
    const auto difference = static_cast<int32_t>(time - reference);
    if (difference == 0) {
        return "at " + what;
    }
    // Widened before the sign is turned: the difference can be INT32_MIN, whose negation does not
    // fit 32 bits. That case reads as 2,147,483,648 frames before.
    const int64_t frames = difference < 0 ? -static_cast<int64_t>(difference) : difference;
    return Grouped(frames) + (frames == 1 ? " frame " : " frames ") +
           (difference < 0 ? "before " : "after ") + what;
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

// Copied with memcpy because `offset` need not be aligned for a 32-bit read. The caller must make
// sure that four bytes exist from there on.
uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

bool Printable(const char* text, size_t limit, bool multiline) {
    for (size_t i = 0; i < limit; ++i) {
        // Read as unsigned so that bytes from 0x80 up, negative where char is signed, are not
        // taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return true;
        }
        // Even with `multiline`, tabs and carriage returns are refused; the newline is the one
        // exception.
        if (c < 0x20 && !(multiline && c == '\n')) {
            return false;
        }
    }
    // The terminator must lie within the limit: with a limit of 4, "abc" passes and "abcd" does
    // not.
    return false;  // no terminator within the limit
}

AudioPins FindAudioPins(ModuleEntry entry) {
    AudioPins audio;
    host::HostedModule module(entry);
    // A module that could not be set up yields empty lists, which callers cannot tell from a
    // module without pins.
    if (!module.Valid()) {
        return audio;
    }
    audio.pins = ReadPins(module);
    for (const PinInfo& pin : audio.pins) {
        // Label looks names up by pin number, so this relies on ReadPins listing the pins in index
        // order without gaps.
        audio.names.push_back(pin.name);
        // A non-audio output enters none of the direction lists; it appears only in `pins` and
        // `names`. The two value lists grow together, so entry k of each belongs to the same pin.
        if (pin.data_type == DATA_AUDIO) {
            (pin.direction == PIN_IN ? audio.inputs : audio.outputs).push_back(pin.index);
        } else if (pin.direction == PIN_IN) {
            audio.value_inputs.push_back(pin.index);
            audio.value_types.push_back(pin.data_type);
        }
    }
    return audio;
}

// The lists are static, so the returned reference stays valid. Any type other than int16 and bool
// gets the 32-bit values.
const std::vector<int32_t>& EdgeValues(int32_t dataType) {
    static const std::vector<int32_t> int16 = {0, 1, -1, 32767, -32768};
    static const std::vector<int32_t> boolean = {0, 1, 256, -1};
    static const std::vector<int32_t> word = {0, 1, 0x7FFFFFFF, INT32_MIN, -1};  // -1: 0xFFFFFFFF
    return dataType == DATA_INT16 ? int16 : dataType == DATA_BOOL ? boolean : word;
}

std::vector<SeEvent> ValueEvents(int32_t pin, int32_t dataType, int32_t frames, std::mt19937& rng) {
    std::vector<int32_t> values = EdgeValues(dataType);
    // Taken before the loop because the loop grows `values`. The list doubles: an int16 pin gets 5
    // edge values and 5 random ones, so 10 events.
    const size_t ordinary = values.size();
    for (size_t i = 0; i < ordinary; ++i) {
        values.push_back(dataType == DATA_INT16  ? RandomInt(rng, -32768, 32767)
                         : dataType == DATA_BOOL ? RandomInt(rng, 0, 1)
                                                 : static_cast<int32_t>(rng()));
    }
    // The standard does not fix how std::shuffle uses the generator, so a seed repeats this order
    // only with the same standard library.
    std::shuffle(values.begin(), values.end(), rng);
    // One value is due at sample 0, so the pin is set from the start. The others draw times from 1
    // on, so after sorting the 0 is still first.
    std::vector<uint32_t> times = {0};
    for (size_t i = 1; i < values.size(); ++i) {
        // The inner max keeps the range from turning around for very short sessions: with `frames`
        // 1 it is 1..1, not 1..0. Times may repeat, so two values can fall on the same sample.
        times.push_back(static_cast<uint32_t>(RandomInt(rng, 1, std::max(frames - 1, 1))));
    }
    std::sort(times.begin(), times.end());
    const int32_t statuses[] = {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING};
    std::vector<SeEvent> events;
    for (size_t i = 0; i < values.size(); ++i) {
        events.push_back(PinStatusEvent(times[i], pin, statuses[rng() % 3], values[i]));
    }
    return events;
}

void AddValueEvents(const AudioPins& pins, int32_t frames, std::mt19937& rng,
                    std::vector<SeEvent>* events) {
    if (pins.value_inputs.empty()) {
        return;
    }
    // A session feeds at most this many of them (chosen at random), so that a module with
    // hundreds of such pins gets sessions of the usual size.
    constexpr size_t kMostFed = 8;
    std::vector<size_t> fed(pins.value_inputs.size());
    for (size_t k = 0; k < fed.size(); ++k) {
        fed[k] = k;
    }
    // With eight inputs or fewer nothing is drawn here. Otherwise the chosen ones are put back in
    // ascending order, so that the events are drawn and added in the list's order.
    if (fed.size() > kMostFed) {
        std::shuffle(fed.begin(), fed.end(), rng);
        fed.resize(kMostFed);
        std::sort(fed.begin(), fed.end());
    }
    for (size_t k : fed) {
        const std::vector<SeEvent> more =
            ValueEvents(pins.value_inputs[k], pins.value_types[k], frames, rng);
        events->insert(events->end(), more.begin(), more.end());
    }
    // The whole list is sorted, including events the caller already had. Being stable, the sort
    // keeps those ahead of the new value events at the same sample.
    std::stable_sort(events->begin(), events->end(), [](const SeEvent& a, const SeEvent& b) {
        return a.time_stamp < b.time_stamp;
    });
}

std::string LastValueBefore(const AudioPins& pins, const std::vector<SeEvent>& events,
                            int64_t sample) {
    const SeEvent* last = nullptr;
    for (const SeEvent& event : events) {
        // There is no early exit: the last match wins, so `events` must be in time order. Among
        // several events at one sample, the one latest in the list is reported.
        if (event.time_stamp <= sample && ValueInputOf(pins.pins, event) != nullptr) {
            last = &event;
        }
    }
    if (last == nullptr) {
        return "";
    }
    // A value event carries its pin index in the payload pointer itself; it is converted back here
    // and never dereferenced.
    const auto pin = static_cast<int32_t>(reinterpret_cast<intptr_t>(last->payload));
    return "; the last non-audio value sent before it: " + std::to_string(last->value2) + " (" +
           Hex(static_cast<uint32_t>(last->value2)) + ") to " + pins.Label(pin) + " at sample " +
           std::to_string(last->time_stamp);
}

std::string AudioPins::Label(int32_t pin) const {
    // Any pin found in neither input list is called an output, including a number the module does
    // not have; such a number also gets no name.
    const bool input =
        std::find(inputs.begin(), inputs.end(), pin) != inputs.end() ||
        std::find(value_inputs.begin(), value_inputs.end(), pin) != value_inputs.end();
    std::string label = std::string(input ? "input" : "output") + " pin " + std::to_string(pin);
    if (pin >= 0 && static_cast<size_t>(pin) < names.size()) {
        label += " \"" + names[static_cast<size_t>(pin)] + "\"";
    }
    return label;
}

void GuardedBlock(host::HostedModule& module, PinBuffers& buffers, int32_t frames, float value,
                  int64_t position, const std::string& context, Findings* findings) {
    const std::vector<float> input(static_cast<size_t>(frames), value);
    // The order matters: Prepare sets up the buffers for this block, Process runs the module on
    // them, and Verify then judges what that call left behind.
    buffers.Prepare(0, frames, input.data());
    module.Process(0, frames);
    std::vector<std::string> failures;
    buffers.Verify(0, frames, position, context, &failures);
    findings->FailAll(failures);
}

std::vector<std::vector<int64_t>> StatusReports(const std::vector<host::HostRequest>& requests,
                                                uint32_t start) {
    std::vector<std::vector<int64_t>> reports;
    for (const host::HostRequest& r : requests) {
        if (r.opcode == HOST_SET_PIN_STATUS && r.phase == host::Phase::kProcess) {
            // The subtraction is reduced to 32 bits, so a session that crosses the wrap still gets
            // small offsets: start 0xFFFFFF00 and stamp 0x10 give 272. A stamp one frame before
            // the start shows as 4294967295. ReportText depends on this order of the three
            // numbers.
            reports.push_back({r.index, r.value, static_cast<uint32_t>(r.pointer - start)});
        }
    }
    return reports;
}

// ----- sessions from the stimulus source -----------------------------------------------------

engine::StimulusOptions SourceOptions(const AudioPins& audio, int32_t frames, double rate) {
    engine::StimulusOptions options;
    options.sample_rate = rate;
    options.frames = frames;
    // Only the number of inputs goes to the source, which counts them from 0; FeedSource ties
    // those numbers to the module's pin indexes.
    options.inputs = static_cast<int32_t>(audio.inputs.size());
    return options;
}

void FeedSource(const AudioPins& audio, std::shared_ptr<const engine::StimulusSource> source,
                RenderSpec* spec) {
    // The session's length comes from the source, which must not be null. Earlier samples in
    // pin_inputs are replaced, while events already in the spec are kept.
    const auto frames = static_cast<size_t>(source->Frames());
    spec->pin_inputs.assign(audio.inputs.size(), std::vector<float>(frames));
    for (size_t k = 0; k < audio.inputs.size(); ++k) {
        source->Fill(static_cast<int32_t>(k), 0, static_cast<int32_t>(frames),
                     spec->pin_inputs[k].data());
    }
    const std::vector<SeEvent> events = source->EngineEvents(audio.inputs);
    spec->events.insert(spec->events.end(), events.begin(), events.end());
    // Stable, so that events of the same sample keep their order: those already in the spec first,
    // then the source's.
    std::stable_sort(
        spec->events.begin(), spec->events.end(),
        [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
    // InputsAround falls back on `input` for a pin without samples of its own, so an old shared
    // signal must not remain beside the new ones.
    spec->input.clear();
    // Moved last, as the source is still used above. The spec keeps it so that a later finding can
    // describe the signal.
    spec->stimulus = std::move(source);
}

RenderSpec SeededSpec(const AudioPins& audio, int32_t frames, std::mt19937& rng, double rate) {
    RenderSpec spec;
    // The source's seed is the first draw and the value events take the later ones. The source
    // thus gets the same seed whether or not the module has non-audio inputs.
    const auto seed = static_cast<uint32_t>(rng());
    FeedSource(audio,
               std::make_shared<engine::StimulusSource>(seed, SourceOptions(audio, frames, rate)),
               &spec);
    AddValueEvents(audio, frames, rng, &spec.events);
    spec.blocks = {frames};
    return spec;
}

// The pointers borrow the spec's sample vectors: they hold only while the spec lives and
// pin_inputs is not refilled. `first` must not exceed the samples each input has.
std::vector<const float*> InputsFrom(const RenderSpec& spec, int64_t first) {
    std::vector<const float*> inputs;
    inputs.reserve(spec.pin_inputs.size());
    for (const std::vector<float>& samples : spec.pin_inputs) {
        inputs.push_back(samples.data() + first);
    }
    return inputs;
}

std::string InputsAround(const AudioPins& audio, const RenderSpec& spec, int64_t sample) {
    std::string text;
    const engine::StimulusSource* source = spec.stimulus.get();
    for (size_t k = 0; k < audio.inputs.size(); ++k) {
        const std::vector<float>& samples =
            k < spec.pin_inputs.size() ? spec.pin_inputs[k] : spec.input;
        // A sample past the end is drawn back to the last one there is: sample 5000 of a signal of
        // 4096 samples shows 4093..4095. An empty signal gives -1 and the input is left out.
        const int64_t last = std::min<int64_t>(sample, static_cast<int64_t>(samples.size()) - 1);
        if (last < 0) {
            continue;
        }
        const int64_t first = std::max<int64_t>(0, last - 2);
        text += (text.empty() ? "" : "; ") + audio.Label(audio.inputs[k]) + ": ";
        // The source may feed fewer inputs than the module has; those beyond it are told by their
        // values alone.
        if (source != nullptr && static_cast<int32_t>(k) < source->Inputs()) {
            text += source->Describe(static_cast<int32_t>(k), last) + ", ";
        }
        text += last > first ? "values" : "value";
        for (int64_t i = first; i <= last; ++i) {
            char value[32];
            std::snprintf(value, sizeof value, " %.6g",
                          static_cast<double>(samples[static_cast<size_t>(i)]));
            text += value;
        }
        text += last > first ? " at samples " + std::to_string(first) + ".." + std::to_string(last)
                             : " at sample " + std::to_string(last);
    }
    return text;
}

std::string InputsThere(const AudioPins& audio, const RenderSpec& spec, int64_t sample) {
    const std::string inputs = InputsAround(audio, spec, sample);
    return inputs.empty() ? "" : "; the inputs there: " + inputs;
}

// Compares a rendering with a reference of the same session: the outputs bit for bit and the
// status reports.
namespace {

std::string ReportText(const std::vector<int64_t>& report) {
    return "pin " + std::to_string(report[0]) + " status " + std::to_string(report[1]) +
           " at sample " + std::to_string(report[2]);
}

}  // namespace

namespace {

std::string ValuesText(const std::vector<PinValue>& values, size_t at) {
    return at < values.size() ? "pin " + std::to_string(values[at].pin) + " value " +
                                    std::to_string(values[at].value) + " at sample " +
                                    std::to_string(values[at].time)
                              : std::string("missing");
}

// Two lists of values seen on non-audio pins, compared where both renderings watched them.
void CompareValues(const std::vector<PinValue>& x, const std::vector<PinValue>& y,
                   const std::string& what, Findings* findings) {
    // Reports at most one finding per pair of lists, at the first entry that differs, since one
    // extra or lost value can shift all that follow it.
    if (x == y) {
        return;
    }
    size_t first = 0;
    // The loop may end at the end of the shorter list: if x has 3 entries and y only the first 2
    // of them, `first` is 2 and y's side reads "missing".
    while (first < x.size() && first < y.size() && x[first] == y[first]) {
        ++first;
    }
    findings->Differ(what + " differ (" + std::to_string(x.size()) + " against " +
                     std::to_string(y.size()) + "; number " + std::to_string(first) + " is " +
                     ValuesText(x, first) + " against " + ValuesText(y, first) + ")");
}

}  // namespace

// Each side needs its own call before it is rendered, since the pattern applies to blocks
// allocated from then on.
void FillHeapFor(Side side) {
    heapfill::SetSidePattern(side == Side::kReference ? kHeapPatternA : kHeapPatternB);
}

void CompareRenderings(const Rendering& reference, const Rendering& candidate,
                       const std::string& what, Findings* findings, const AudioPins* audio,
                       const RenderSpec* spec) {
    // Remembered so that the log entry at the end tells whether this comparison found something,
    // whatever earlier ones left in `findings`.
    const size_t before = findings->Count();
    // Compared only where both sides were watched; a side that was not watched would otherwise
    // look as if its values were missing.
    if (reference.values_watched && candidate.values_watched) {
        CompareValues(reference.output_values, candidate.output_values,
                      what + ": the non-audio outputs' values at their reports", findings);
        CompareValues(reference.delivered, candidate.delivered,
                      what + ": the values handed over with HOST_DELIVER_VALUE", findings);
    }
    size_t pin = 0;
    const int64_t at = FirstDifference(reference, candidate, &pin);
    // A negative result means that the outputs agree. Otherwise only this first place is reported,
    // with `pin` set to the output it lies in.
    if (at >= 0) {
        const auto& a = reference.outputs[pin];
        const auto& b = candidate.outputs[pin];
        const size_t i = static_cast<size_t>(at);
        const std::string label = pin < reference.output_labels.size()
                                      ? reference.output_labels[pin]
                                      : "output " + std::to_string(pin);
        // The outputs may differ in length, so the index can lie past the end of one of them; that
        // side then reads "nothing".
        findings->Differ(
            what + ": " + label + " differs at sample " + std::to_string(at) + ": " +
            (i < a.size() ? FloatText(a[i]) : std::string("nothing")) + " against " +
            (i < b.size() ? FloatText(b[i]) : std::string("nothing")) +
            (audio != nullptr && spec != nullptr ? InputsThere(*audio, *spec, at) : std::string()));
    }
    const auto& x = reference.status_reports;
    const auto& y = candidate.status_reports;
    // Reports must agree in number, order, pin, status and time. As with the values above, only
    // the first mismatch is told, along with both totals.
    if (x != y) {
        size_t first = 0;
        while (first < x.size() && first < y.size() && x[first] == y[first]) {
            ++first;
        }
        findings->Differ(
            what + ": status reports differ (" + std::to_string(x.size()) + " against " +
            std::to_string(y.size()) + "; report " + std::to_string(first) + " is " +
            (first < x.size() ? ReportText(x[first]) : std::string("missing")) + " against " +
            (first < y.size() ? ReportText(y[first]) : std::string("missing")) + ")");
    }
    // Logged whether or not something differed, so the log also holds the comparisons that agreed.
    LogComparison(reference, candidate, what, findings->Count() > before);
}

}  // namespace checks
}  // namespace modhost
