// What the checks of the catalogue share: the findings of a check, the module's audio pins,
// session specs and the comparison of renderings, and one declaration per check. Each file
// beside this one holds a family of related checks; checks.cpp lists them in the catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/engine/stimulus.h"
#include "tools/modhost/validate/checks.h"

namespace modhost {
namespace checks {

// Collects a check's failures. Identical texts are told once with their count; the first few
// distinct ones are kept in full and the rest counted. Specific findings (a write outside the
// block, a stamp before it) come first; differences between two renderings, which only say
// that something went wrong, come after them.
class Findings {
public:
    void Fail(const std::string& text) { Add(&specific_, text); }
    void FailAll(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            Fail(text);
        }
    }
    // A difference between renderings: reported after the specific findings.
    void Differ(const std::string& text) { Add(&differences_, text); }
    // Something worth saying that is no failure; reported after the failures.
    void Note(const std::string& text) { notes_.push_back(text); }
    // Something held against the module that does not fail the check: a warning, or a failure
    // where the run is `strict`.
    void Warn(const std::string& text, bool strict) {
        if (strict) {
            Fail(text);
        } else {
            warnings_.push_back(text + " (a failure with --strict)");
        }
    }
    bool Failed() const { return count_ > 0; }
    size_t Count() const { return count_; }
    CheckResult Result() const;

private:
    struct Entry {
        std::string text;
        size_t count;
    };
    void Add(std::vector<Entry>* list, const std::string& text);

    static constexpr size_t kKept = 12;
    std::vector<Entry> specific_;
    std::vector<Entry> differences_;
    std::vector<std::string> notes_;
    std::vector<std::string> warnings_;
    size_t count_ = 0;    // every failure
    size_t dropped_ = 0;  // distinct failures past kKept
};

CheckResult Skipped(const std::string& why);

std::string Hex(uint32_t value);
std::string SeedText(uint32_t seed);
// The little-endian 32-bit word at `offset`.
uint32_t Word(const uint8_t* bytes, size_t offset);
// Whether `text` ends within `limit` bytes and holds no control character (but newlines when
// `multiline`).
bool Printable(const char* text, size_t limit, bool multiline);

// "MOD_DESCRIBE_MODULE", "HOST_GET_SAMPLE_CLOCK": opcodes by name, or "opcode N" when unknown.
std::string ModuleOpcodeName(int32_t opcode);
std::string HostRequestName(int32_t opcode);
// The host call a request came from, by name: "main", "MOD_OPEN", "MOD_DESCRIBE_PIN", "a
// process call".
std::string RequestOrigin(const host::HostRequest& request);
// A sample time against a reference time, as a signed distance: "at the block's start", "12
// frames after the block's start", "40,000 frames before the block's start".
std::string Distance(uint32_t time, uint32_t reference, const std::string& what);

// The audio pins of a module, split by direction, its non-audio inputs, and every pin's name.
struct AudioPins {
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<std::string> names;  // by pin index
    // The inputs of any other data type, which take values through their events.
    std::vector<int32_t> value_inputs;
    std::vector<int32_t> value_types;  // the data type of each of them
    std::vector<PinInfo> pins;         // every described pin
    // "input pin 0 \"Time\"": the pin by direction, index and name.
    std::string Label(int32_t pin) const;
};
AudioPins FindAudioPins(ModuleEntry entry);

// The values that validate sends a non-audio pin of `dataType`: the type's edge values (for a
// bool pin also values such as 256 and -1, which must read as true).
const std::vector<int32_t>& EdgeValues(int32_t dataType);

// Value events for one non-audio pin: at sample 0 and at random samples before `frames`, the
// type's edge values and ordinary ones in a seeded order, each with one of the three statuses.
std::vector<SeEvent> ValueEvents(int32_t pin, int32_t dataType, int32_t frames, std::mt19937& rng);
// Value events for the non-audio inputs of `pins` (for many such inputs a random few of them),
// merged into `events` in time order; draws nothing from `rng` for a module without them.
void AddValueEvents(const AudioPins& pins, int32_t frames, std::mt19937& rng,
                    std::vector<SeEvent>* events);
// "; the last non-audio value sent before it: 0 (0x00000000) to input pin 1 \"Divisor\" at
// sample 12", or nothing when no value event is due at or before `sample`.
std::string LastValueBefore(const AudioPins& pins, const std::vector<SeEvent>& events,
                            int64_t sample);

// ----- sessions from the stimulus source -----------------------------------------------------
// Every rendering check feeds its audio inputs from the stimulus source (engine/stimulus.h):
// each input its own signal of changing families and its own status timeline, honest (an input
// reported static or one-change holds its value until its next event).

// The source's options for a session of `frames` at `rate` that feeds every audio input.
engine::StimulusOptions SourceOptions(const AudioPins& audio, int32_t frames,
                                      double rate = 44100.0);
// Makes `source` the session's audio inputs: input i of the source feeds audio.inputs[i], its
// samples go to pin_inputs and its status events are merged into spec->events in time order.
void FeedSource(const AudioPins& audio, std::shared_ptr<const engine::StimulusSource> source,
                RenderSpec* spec);
// A session in one block of `frames` whose audio inputs come from the source seeded with a draw
// of `rng`, and every non-audio input's value events, also drawn from `rng`.
RenderSpec SeededSpec(const AudioPins& audio, int32_t frames, std::mt19937& rng,
                      double rate = 44100.0);
// Each audio input's samples from session sample `first` on, in pin order, for a host that
// drives an instance itself (PinBuffers::Prepare).
std::vector<const float*> InputsFrom(const RenderSpec& spec, int64_t first);
// What every audio input had around `sample`, for a finding: its family, signal and status from
// the session's source (where one made it) and its values at the samples up to it: "input pin 1
// \"Trigger\": sine 862 Hz amp 0.47 (streaming since sample 0), values -0.0123 0.00213 0.0165
// at samples 4094..4096". Empty for a module without audio inputs.
std::string InputsAround(const AudioPins& audio, const RenderSpec& spec, int64_t sample);
// "; the inputs there: " and InputsAround, or nothing for a module without audio inputs.
std::string InputsThere(const AudioPins& audio, const RenderSpec& spec, int64_t sample);

// Compares a rendering with a reference of the same session: the outputs bit for bit and the
// status reports. Given the session's pins and spec, a difference in an output names what the
// inputs had there.
void CompareRenderings(const Rendering& reference, const Rendering& candidate,
                       const std::string& what, Findings* findings,
                       const AudioPins* audio = nullptr, const RenderSpec* spec = nullptr);

// The side of a comparison of renderings that a check renders next. From FillHeapFor on, where
// heap fill is available (heap_fill.h), every new heap block holds that side's pattern: 0x00 for
// the reference, 0x40 for the candidate, the heap probe's two. A module that reads heap memory
// it never wrote then renders the two sides differently whatever the heap's layout, and the
// probe tells why. Where the probe fills a whole run alike, its pattern stands. RunCheck ends
// the fill after each check.
enum class Side { kReference, kCandidate };
void FillHeapFor(Side side);

// One block of `frames` frames at buffer offset 0 through `buffers`, every input holding
// `value`: writes outside the block or to an input, and output frames left unwritten, are
// failures named with `context`.
void GuardedBlock(host::HostedModule& module, PinBuffers& buffers, int32_t frames, float value,
                  int64_t position, const std::string& context, Findings* findings);

// The status reports of process calls among `requests`, as (pin, status, time since `start`).
std::vector<std::vector<int64_t>> StatusReports(const std::vector<host::HostRequest>& requests,
                                                uint32_t start);

// interface_checks.cpp
CheckResult CheckExports(const CheckContext& context);
CheckResult CheckDescriptor(const CheckContext& context);
CheckResult CheckUnknownOpcodes(const CheckContext& context);
CheckResult CheckDescribeBeforeOpen(const CheckContext& context);
CheckResult CheckPinEnumeration(const CheckContext& context);

// lifecycle_checks.cpp
CheckResult CheckOpenCloseCycles(const CheckContext& context);
CheckResult CheckManyInstances(const CheckContext& context);
CheckResult CheckSecondOpen(const CheckContext& context);
CheckResult CheckResumeAfterPause(const CheckContext& context);
CheckResult CheckThreads(const CheckContext& context);

// request_checks.cpp
CheckResult CheckHostRequests(const CheckContext& context);

// rendering_checks.cpp
CheckResult CheckSampleRates(const CheckContext& context);
CheckResult CheckBlockSizes(const CheckContext& context);
CheckResult CheckBlockSplitting(const CheckContext& context);
CheckResult CheckBufferIntegrity(const CheckContext& context);
CheckResult CheckRandomEvents(const CheckContext& context);

// measurement_checks.cpp
CheckResult CheckOutputSanity(const CheckContext& context);
CheckResult CheckRealtimeSafety(const CheckContext& context);
// realtime-safety's session with only its heap allocations reported: no-allocation, a check of
// its own before realtime-safety watched every call that can wait, and now outside the
// catalogue.
CheckResult AllocationPartOfRealtimeSafety(const CheckContext& context);

// status_checks.cpp
CheckResult CheckSleepHonoured(const CheckContext& context);
CheckResult CheckStatusTruth(const CheckContext& context);
struct StatusReport {
    int64_t time;  // session sample
    int32_t status;
};
// The status reports for `pin` among `requests` (from any host call), in time order, equal
// times in the order they came; a stamp before the session's `start` counts from sample 0, one
// at or after its end (`frames`) is left out.
std::vector<StatusReport> ReportsFor(const std::vector<host::HostRequest>& requests, int32_t pin,
                                     uint32_t start, int64_t frames);
// The first broken promise among an output's reports: from a PIN_STATIC or PIN_ONE_CHANGE
// report at t the output keeps its value at t, bit for bit, up to the pin's next report (which
// may come at the very sample where the value changes).
struct BrokenPromise {
    size_t report;
    int64_t moved;  // the first sample with another value
    int64_t until;  // the next report's sample, or the session's end
};
bool FindBrokenPromise(const std::vector<float>& output, const std::vector<StatusReport>& reports,
                       BrokenPromise* broken);

}  // namespace checks
}  // namespace modhost
