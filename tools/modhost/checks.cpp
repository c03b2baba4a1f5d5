/*
 * Drives an audio module through its entry point the way a host would and judges whether it keeps
 * the binary contract and renders reproducibly. A check receives the context (library path, entry,
 * seed), runs HostedModule instances by hand or whole sessions through Render, gathers complaints
 * in a Findings and hands back a CheckResult. Catalogue ties the check functions to names and
 * one-line promises, and FindCheck looks one up. Many checks render one session in two ways and
 * let CompareRenderings demand equal bits, so the two specs may differ only in what is under test.
 * Sessions run by hand open the instance first, then bind buffers and queue events, then process.
 * Random material comes from generators started from the context's seed, which is why failure
 * texts quote it.
 */
#include "checks.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "alloc_counter.h"
#include "hosted_module.h"
#include "pe_image.h"
#include "rig.h"

namespace modhost {

namespace {

using host::HostedModule;
using host::HostRequest;
using host::Phase;

// Collects failures; the first few are kept in full and the rest counted.
class Findings {
public:
    // The count rises even when the text is dropped, so the verdict and the closing line in Result
    // rest on count_ and not on messages_.size(). After 15 failures 12 texts are stored and count_
    // is 15.
    void Fail(const std::string& text) {
        if (messages_.size() < kKept) {
            messages_.push_back(text);
        }
        ++count_;
    }
    // Renderings carry lists of complaints (integrity, idle, stamps). An entry counts as one
    // failure of its own here, and an empty list leaves the verdict alone.
    void FailAll(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            Fail(text);
        }
    }
    // Something worth saying that is no failure; reported after the failures.
    void Note(const std::string& text) { notes_.push_back(text); }
    // Notes do not count. CheckOpenCloseCycles uses this as a loop condition to stop at its first
    // failure.
    bool Failed() const { return count_ > 0; }
    // Changes nothing in the object, so checks can call it for an early return as well as at their
    // end. A result with notes alone still counts as passed.
    CheckResult Result() const {
        CheckResult result;
        result.outcome = count_ > 0 ? Outcome::kFailed : Outcome::kPassed;
        result.messages = messages_;
        result.messages.insert(result.messages.end(), notes_.begin(), notes_.end());
        // The test also keeps the unsigned subtraction from wrapping below zero. With 15 failures
        // the line reads "... and 3 more failures"; with exactly 12 there is no such line.
        if (count_ > kKept) {
            result.messages.push_back("... and " + std::to_string(count_ - kKept) +
                                      " more failures");
        }
        return result;
    }

private:
    // Bounds the report for checks that can fail once per instance or per round, such as the
    // thousand comparisons in CheckManyInstances.
    static constexpr size_t kKept = 12;
    std::vector<std::string> messages_;
    std::vector<std::string> notes_;
    size_t count_ = 0;
};

// The identifier of the converter this project ships, which output-sanity holds to stricter
// rules than other modules.
constexpr const char* kConverterIdentifier = "Pulvane_Dremo2003b";

// Findings can only pass or fail, so a check with nothing to act on returns through here instead,
// with the reason as its single message.
CheckResult Skipped(const std::string& why) {
    CheckResult result;
    result.outcome = Outcome::kSkipped;
    result.messages.push_back(why);
    return result;
}

// The text is always "0x" and eight digits, ten characters and a terminator, which fits the 16
// bytes. The cast gives %X the unsigned int it requires.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string SeedText(uint32_t seed) {
    return "seed " + std::to_string(seed);
}

// Copies the word out instead of casting the pointer, so neither alignment nor aliasing rules
// matter. The caller must see to it that offset + 4 stays within the bytes; the value comes in the
// machine's own byte order.
uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    return word;
}

// The audio pins of a module, split by direction.
struct AudioPins {
    std::vector<int32_t> inputs;
    // Both lists hold pin indices as the module numbers them. Code that keeps data per output uses
    // the position in this list instead, so position 0 may well stand for pin 1.
    std::vector<int32_t> outputs;
};

// Asks an instance of its own that is never opened, so the instance under test sees none of these
// calls. If main returns null both lists stay empty, and the callers' loops over pins then do
// nothing.
AudioPins FindAudioPins(ModuleEntry entry) {
    AudioPins audio;
    HostedModule module(entry);
    if (!module.Valid()) {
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
    // The times are drawn first and sorted afterwards, so the number of draws from rng depends on
    // `changes` alone. Equal times are kept: both changes are then sent, one after the other.
    std::vector<uint32_t> times;
    times.reserve(static_cast<size_t>(changes));
    for (int32_t i = 0; i < changes; ++i) {
        times.push_back(static_cast<uint32_t>(RandomInt(rng, 1, frames - 1)));
    }
    // Code that walks the events front to back relies on ascending stamps. The loop in
    // CheckNoAllocation, for one, stops at the first event that lies too far ahead and would hold
    // back an earlier one behind it.
    std::sort(times.begin(), times.end());
    std::vector<SeEvent> events;
    for (int32_t pin : audio.inputs) {
        events.push_back(PinStatusEvent(0, pin, firstStatus));
    }
    for (uint32_t time : times) {
        // One status is drawn per time and sent to all inputs, so they switch together and a
        // single input signal can serve them all. The draw may repeat the status already in force.
        // `statuses` must not be empty, or the remainder would divide by zero.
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
    // The events must exist before the input, because the input is shaped by them. The order of
    // the draws from rng is part of what a seed means: an extra draw in between changes the
    // session that a reported seed brings back.
    RenderSpec spec;
    spec.events = StatusTimeline(audio, frames, 6, PIN_STREAMING,
                                 {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING}, rng);
    spec.input = InputForEvents(frames, spec.events, PIN_STREAMING, rng);
    // Callers that want another division into blocks overwrite this afterwards; events and input
    // stay the same, which is what makes the renderings comparable.
    spec.blocks = {frames};
    return spec;
}

// Compares a rendering with a reference of the same session: the outputs bit for bit and the
// status reports.
void CompareRenderings(const Rendering& reference, const Rendering& candidate,
                       const std::string& what, Findings* findings) {
    // FirstDifference answers a negative number for equal outputs, otherwise the sample index, and
    // sets `pin` to the position of the output. Reporting only that first sample keeps one early
    // slip from turning into thousands of failures.
    size_t pin = 0;
    const int64_t at = FirstDifference(reference, candidate, &pin);
    if (at >= 0) {
        const auto& a = reference.outputs[pin];
        const auto& b = candidate.outputs[pin];
        const size_t i = static_cast<size_t>(at);
        // The renderings may differ in length, and then the difference can lie past the end of the
        // shorter one. The bounds tests below print "nothing" for that side instead of reading
        // beyond it.
        findings->Fail(what + ": output " + std::to_string(pin) + " differs at sample " +
                       std::to_string(at) + ": " +
                       (i < a.size() ? FloatText(a[i]) : std::string("nothing")) + " against " +
                       (i < b.size() ? FloatText(b[i]) : std::string("nothing")));
    }
    // Tested apart from the samples, so one comparison can yield two failures. The text gives only
    // the counts: "12 against 12" means that the contents or the order differ.
    if (reference.status_reports != candidate.status_reports) {
        findings->Fail(what + ": status reports differ (" +
                       std::to_string(reference.status_reports.size()) + " against " +
                       std::to_string(candidate.status_reports.size()) + ")");
    }
}

// ----- exports -----------------------------------------------------------------------------

CheckResult CheckExports(const CheckContext& context) {
    // The look at the file and the calls of main are independent. A bad export table is recorded
    // and the instances are still made, so one run can show both kinds of failure.
    Findings findings;
    // Only PE files have their export table read from disk; for other formats the check goes
    // straight to calling main.
    if (IsPeFile(context.library_path)) {
        PeImage image;
        std::string error;
        if (!ReadPeImage(context.library_path, &image, &error)) {
            findings.Fail(error);
        } else if (std::find(image.exports.begin(), image.exports.end(), "main") ==
                   image.exports.end()) {
            // The search wants the exact name, so a decorated form such as "_main" does not
            // satisfy it.
            findings.Fail("the export table has no plain \"main\" (it names " +
                          std::to_string(image.exports.size()) + " exports)");
        }
    }
    // Both instances have to be alive at the same time. If the first were gone before the second
    // was made, the allocator could hand out the same address again and the comparison below would
    // accuse a correct module.
    HostedModule first(context.entry);
    HostedModule second(context.entry);
    if (!first.Valid() || !second.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    if (first.Descriptor() == second.Descriptor()) {
        findings.Fail("two calls of main returned the same descriptor");
    }
    // The false gives main a null host callback. A module that calls it without testing would
    // crash the process here rather than produce a finding.
    HostedModule detached(context.entry, false);
    if (!detached.Valid()) {
        findings.Fail("main returned null for a null host callback");
    } else {
        float in[64] = {};
        float out[64] = {};
        detached.Open();
        const AudioPins audio = FindAudioPins(context.entry);
        // All inputs share one buffer and all outputs another. That does no harm because the
        // samples are not looked at; the session only has to run and close. The 64 elements match
        // the 64 frames processed below.
        for (int32_t pin : audio.inputs) {
            detached.BindBuffer(pin, in);
        }
        for (int32_t pin : audio.outputs) {
            detached.BindBuffer(pin, out);
        }
        detached.Process(0, 64);
        if (detached.Close() != 1) {
            findings.Fail("MOD_CLOSE of an instance with a null callback did not answer 1");
        }
    }
    // Neither instance was opened, so MOD_CLOSE has to answer 1 even when MOD_OPEN never came.
    for (HostedModule* module : {&first, &second}) {
        if (module->Close() != 1) {
            findings.Fail("MOD_CLOSE did not answer 1");
        }
    }
    return findings.Result();
}

// ----- descriptor --------------------------------------------------------------------------

void InspectDescriptor(const ModuleDescriptor* descriptor, const std::string& when,
                       Findings* findings) {
    // Looks at raw bytes at fixed offsets and not at the struct's members, so it tests the layout
    // as a host would read it. With the struct's own members, a field out of place would go
    // unnoticed as long as both sides were built from the same header.
    uint8_t bytes[sizeof(ModuleDescriptor)];
    std::memcpy(bytes, descriptor, sizeof bytes);
    if (Word(bytes, 0) != static_cast<uint32_t>(MODULE_MAGIC)) {
        findings->Fail(when + ": magic at offset 0 is " + Hex(Word(bytes, 0)) + ", not " +
                       Hex(static_cast<uint32_t>(MODULE_MAGIC)));
    }
    // These three words must be filled in. The one at offset 32 is the instance pointer, which
    // CheckDescriptor also compares between two instances.
    for (size_t offset : {size_t{4}, size_t{32}, size_t{44}}) {
        if (Word(bytes, offset) == 0) {
            findings->Fail(when + ": the word at offset " + std::to_string(offset) +
                           " (an entry or the instance) is null");
        }
    }
    if (Word(bytes, 40) != 1) {
        findings->Fail(when + ": the word at offset 40 is " + Hex(Word(bytes, 40)) + ", not 1");
    }
    // Starts at 8 because the first two words were examined above. Offsets 32 to 35 and 40 to 47
    // are the fields already tested, so 36 to 39 in between count as reserved: a non-zero byte at
    // 36 fails, one at 44 does not.
    for (size_t offset = 8; offset < sizeof bytes; ++offset) {
        const bool field = (offset >= 32 && offset < 36) || (offset >= 40 && offset < 48);
        if (!field && bytes[offset] != 0) {
            findings->Fail(when + ": reserved byte at offset " + std::to_string(offset) + " is " +
                           std::to_string(bytes[offset]) + ", not 0");
            // One stray byte is enough. A pointer written to a reserved word would otherwise be
            // reported up to four times.
            break;
        }
    }
}

// Looks at the descriptor twice: its contents right after main, then whether the same bytes are
// still there after the instance was opened and has processed a block.
CheckResult CheckDescriptor(const CheckContext& context) {
    Findings findings;
    HostedModule a(context.entry);
    HostedModule b(context.entry);
    if (!a.Valid() || !b.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    InspectDescriptor(a.Descriptor(), "right after main", &findings);
    // Both instances are still alive, so equal pointers mean shared state and not an address used
    // a second time.
    if (a.Descriptor()->instance == b.Descriptor()->instance) {
        findings.Fail("two instances carry the same instance pointer at offset 32");
    }
    // Taken before Open, so that the comparison at the end covers MOD_OPEN as well as processing.
    // memcpy carries over any padding bytes too, which an assignment need not do and which memcmp
    // would look at.
    ModuleDescriptor before;
    std::memcpy(&before, a.Descriptor(), sizeof before);
    float in[256] = {};
    float out[256] = {};
    a.Open();
    const AudioPins audio = FindAudioPins(context.entry);
    for (int32_t pin : audio.inputs) {
        a.BindBuffer(pin, in);
        // Gives the process call an event to handle, so that a module which touches its descriptor
        // while handling events is caught as well.
        a.AddPinStatus(0, pin, PIN_STREAMING);
    }
    for (int32_t pin : audio.outputs) {
        a.BindBuffer(pin, out);
    }
    a.Process(0, 256);
    if (std::memcmp(&before, a.Descriptor(), sizeof before) != 0) {
        findings.Fail("the descriptor changed during MOD_OPEN or processing");
    }
    return findings.Result();
}

// ----- unknown opcodes ---------------------------------------------------------------------

CheckResult CheckUnknownOpcodes(const CheckContext& context) {
    // Sends the same opcodes to one instance in two states, unopened and opened. A call must
    // answer 0, leave the record alone and make no host request; afterwards the pins and the idle
    // answer show whether the calls left something behind.
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    const std::vector<PinInfo> pinsBefore = ReadPins(module);
    // The values lie just past the table, far past it and below zero. The negatives and the 32-bit
    // extremes catch a dispatcher that tests only the upper bound or that narrows the opcode
    // before testing it: 0x10000 cut to 16 bits would become 0.
    const int32_t opcodes[] = {MOD_LAST_OPCODE + 1,
                               MOD_LAST_OPCODE + 2,
                               32,
                               255,
                               0x10000,
                               std::numeric_limits<int32_t>::max(),
                               -1,
                               -2,
                               std::numeric_limits<int32_t>::min()};
    uint8_t scratch[256];
    for (const char* when : {"before MOD_OPEN", "after MOD_OPEN"}) {
        for (int32_t opcode : opcodes) {
            // Filled again for each opcode, so that a write is blamed on the opcode that made it
            // and not on those after it.
            std::memset(scratch, 0xA5, sizeof scratch);
            // The list of requests keeps growing over the instance's life, so only growth during
            // this one call counts.
            const size_t requests = module.requests.size();
            const int32_t answer = module.Dispatch(opcode, 3, 7, scratch, 1.5F);
            if (answer != 0) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " answered " + std::to_string(answer) + ", not 0");
            }
            if (module.requests.size() != requests) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " made a host request");
            }
            if (std::count(scratch, scratch + sizeof scratch, 0xA5) != sizeof scratch) {
                findings.Fail(std::string(when) + ": opcode " + std::to_string(opcode) +
                              " wrote into the record it was passed");
            }
        }
        // `when` is a pointer to characters, and comparing it directly would compare addresses;
        // the std::string makes it a comparison of text. Opening here lets the second pass of the
        // loop run on an opened instance.
        if (std::string(when) == "before MOD_OPEN") {
            module.Open();
        }
    }
    const std::vector<PinInfo> pinsAfter = ReadPins(module);
    if (pinsAfter.size() != pinsBefore.size()) {
        findings.Fail("after unknown opcodes the module describes " +
                      std::to_string(pinsAfter.size()) + " pins instead of " +
                      std::to_string(pinsBefore.size()));
    }
    if (!module.IsIdle()) {
        findings.Fail("after unknown opcodes MOD_IS_IDLE answers 0 with no event queued");
    }
    return findings.Result();
}

// ----- describing --------------------------------------------------------------------------

bool Printable(const char* text, size_t limit, bool multiline) {
    // True only if a terminator turns up within `limit` bytes and nothing before it is a control
    // character. No more than `limit` bytes are read, so a missing terminator ends the loop
    // instead of running through memory. An empty text passes; callers that want some content test
    // that themselves.
    for (size_t i = 0; i < limit; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // fall below 0x20. As it is, accented and multi-byte characters pass.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return true;
        }
        // Multiline text may hold '\n' and no other control character; a tab or '\r' fails there
        // too.
        if (c < 0x20 && !(multiline && c == '\n')) {
            return false;
        }
    }
    return false;  // no terminator within the limit
}

CheckResult CheckDescribeBeforeOpen(const CheckContext& context) {
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    // The host's record is larger than the three words the module may write.
    uint8_t record[64];
    // The pattern makes writes visible: a byte that no longer holds 0xA5 was touched by the call.
    std::memset(record, 0xA5, sizeof record);
    const int32_t answer = module.Dispatch(MOD_DESCRIBE_MODULE, 0, 0, record);
    if (answer == 0) {
        // The framework's default: no description, and the record stays as it was.
        findings.Note("the module does not describe itself (MOD_DESCRIBE_MODULE answered 0)");
        if (std::count(record, record + sizeof record, 0xA5) != sizeof record) {
            findings.Fail("MOD_DESCRIBE_MODULE answered 0 but wrote into the record");
        }
    } else if (answer != 1) {
        findings.Fail("MOD_DESCRIBE_MODULE before MOD_OPEN answered " + std::to_string(answer) +
                      ", not 0 or 1");
    } else {
        ModuleDescription description;
        // The record is read as a description only after an answer of 1. After any other answer
        // the pointers in it could still be pattern bytes, and following them would crash.
        std::memcpy(&description, record, sizeof description);
        const char* names[] = {"name", "identifier", "about text"};
        const char* texts[] = {description.name, description.id, description.about};
        // The order of the tests matters: null first, then Printable, and only then the first
        // character. The about text (i == 2) may be empty and may hold line breaks, the name and
        // the identifier neither.
        for (int i = 0; i < 3; ++i) {
            if (texts[i] == nullptr) {
                findings.Fail(std::string("the ") + names[i] + " is null");
            } else if (!Printable(texts[i], 65536, i == 2)) {
                findings.Fail(std::string("the ") + names[i] +
                              " holds control characters or no terminator");
            } else if (i < 2 && texts[i][0] == '\0') {
                findings.Fail(std::string("the ") + names[i] + " is empty");
            }
        }
    }
    // Runs whatever the answer was. With 4-byte pointers the description takes 12 bytes, so bytes
    // 12 to 63 must still hold the pattern.
    for (size_t i = sizeof(ModuleDescription); i < sizeof record; ++i) {
        if (record[i] != 0xA5) {
            findings.Fail("MOD_DESCRIBE_MODULE wrote byte " + std::to_string(i) +
                          " of the host's record, past the three words");
            break;
        }
    }
    if (ReadPins(module).empty()) {
        findings.Fail("MOD_DESCRIBE_PIN before MOD_OPEN describes no pin");
    }
    // Nothing in this check opens the instance, so whatever stands in the list came too early.
    for (const HostRequest& request : module.requests) {
        findings.Fail(std::string("asked the host (opcode ") + std::to_string(request.opcode) +
                      ") during " + host::PhaseName(request.phase) + " before MOD_OPEN");
    }
    return findings.Result();
}

// Reads one pin description into a record of 64 bytes pre-filled with a pattern.
struct RawDescription {
    int32_t answer;
    uint8_t bytes[64];
};

// Fills the record before each call, so nothing from an earlier pin can pass for an answer. The
// bytes are a description only when the answer is 1; otherwise they should still be the pattern.
RawDescription DescribeRaw(HostedModule& module, int32_t index) {
    RawDescription raw;
    std::memset(raw.bytes, 0xA5, sizeof raw.bytes);
    raw.answer = module.Dispatch(MOD_DESCRIBE_PIN, index, 0, raw.bytes);
    return raw;
}

// First collects pins from index 0 until an answer other than 1, and takes the length of that run
// as the truth. The records are then examined, indices outside the run are probed, and the same
// questions are asked three more times for comparison with the first answers.
CheckResult CheckPinEnumeration(const CheckContext& context) {
    Findings findings;
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    std::vector<RawDescription> first;
    // kMaxPins ends the loop for a module that answers 1 to whatever index it is given.
    for (int32_t index = 0; index < kMaxPins; ++index) {
        RawDescription raw = DescribeRaw(module, index);
        if (raw.answer != 1) {
            break;
        }
        first.push_back(raw);
    }
    const auto count = static_cast<int32_t>(first.size());
    if (count == 0) {
        findings.Fail("pin 0 is not described");
    }
    for (int32_t index = 0; index < count; ++index) {
        const uint8_t* bytes = first[static_cast<size_t>(index)].bytes;
        const std::string pin = "pin " + std::to_string(index);
        // The four fields fill the first 16 bytes; bytes 16 to 63 belong to the host and must keep
        // the pattern.
        for (size_t i = 16; i < sizeof first[0].bytes; ++i) {
            if (bytes[i] != 0xA5) {
                findings.Fail(pin + ": byte " + std::to_string(i) +
                              " of the record was written, past the four fields");
                break;
            }
        }
        PinDescription d;
        std::memcpy(&d, bytes, 16);
        if (d.direction != PIN_IN && d.direction != PIN_OUT) {
            findings.Fail(pin + ": direction " + std::to_string(d.direction) +
                          " is neither PIN_IN nor PIN_OUT");
        }
        const int32_t types[] = {DATA_INT16, DATA_HOST_DELIVERED, DATA_BOOL, DATA_AUDIO,
                                 DATA_WORD32};
        if (std::find(std::begin(types), std::end(types), d.data_type) == std::end(types)) {
            findings.Fail(pin + ": unknown data type " + std::to_string(d.data_type));
        }
        // Only a pin of type DATA_HOST_DELIVERED may leave the variable null.
        if (d.variable == nullptr && d.data_type != DATA_HOST_DELIVERED) {
            findings.Fail(pin + ": names no variable");
        }
        if (d.name == nullptr || !Printable(d.name, 4096, false)) {
            findings.Fail(pin + ": has no readable name");
        }
    }
    // Past the run, and below it, every index answers 0 and writes nothing.
    std::vector<int32_t> outside = {-1, -2, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()};
    // Probes 64 indices from the end of the run. With three pins these are 3 to 66: a module that
    // describes pin 5 but not pin 3 had its run cut short at 3, and the answer at 5 exposes the
    // gap.
    for (int32_t index = count; index < count + 64; ++index) {
        outside.push_back(index);
    }
    for (int32_t index : outside) {
        const RawDescription raw = DescribeRaw(module, index);
        if (raw.answer != 0) {
            // The remark about a gap is added only above `count`. At `count` itself a failure
            // means an answer that is neither 0 nor 1, or one that changed, or a run cut off by
            // kMaxPins.
            findings.Fail("index " + std::to_string(index) + " answered " +
                          std::to_string(raw.answer) + " although the run of pins ends at " +
                          std::to_string(count) + (index > count ? " (a gap)" : ""));
        } else if (std::count(raw.bytes, raw.bytes + sizeof raw.bytes, 0xA5) != sizeof raw.bytes) {
            findings.Fail("index " + std::to_string(index) +
                          " answered 0 but wrote into the record");
        }
    }
    // The same answers every time, before and after MOD_OPEN.
    for (int round = 0; round < 3; ++round) {
        // Rounds 0 and 1 ask the unopened instance again; only round 2 asks it after MOD_OPEN. The
        // message below relies on the same split.
        if (round == 2) {
            module.Open();
        }
        for (int32_t index = 0; index < count; ++index) {
            const RawDescription again = DescribeRaw(module, index);
            // Compares the 16 bytes as they are, pointers included. A name with the same text at a
            // new address therefore counts as a different description.
            if (again.answer != 1 ||
                std::memcmp(again.bytes, first[static_cast<size_t>(index)].bytes, 16) != 0) {
                findings.Fail("pin " + std::to_string(index) + " is described differently " +
                              (round == 2 ? "after MOD_OPEN" : "when asked again"));
            }
        }
    }
    return findings.Result();
}

// ----- lifecycle ---------------------------------------------------------------------------

// Creates an instance, opens it, renders a few blocks with a status change and closes it.
bool ShortLife(ModuleEntry entry, const AudioPins& audio, uint32_t clock, Findings* findings) {
    // The instance lives only in this function. The answer tells whether main and MOD_CLOSE did
    // their part; the callers here go by the failures recorded in `findings`.
    HostedModule module(entry);
    if (!module.Valid()) {
        findings->Fail("main returned null");
        return false;
    }
    float in[128];
    float out[128];
    std::fill(in, in + 128, 0.25F);
    // Set before Open, so that the instance starts at the clock which the event stamps below are
    // counted from.
    module.host_clock = clock;
    module.Open();
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in);
        module.AddPinStatus(clock, pin, PIN_ONE_CHANGE);
        // Three blocks of 128 frames follow, so an event 200 frames in falls into the second
        // block, which covers 128 to 255, at its frame 72. The module thus has to handle a change
        // inside a block and not only at an edge.
        module.AddPinStatus(clock + 200, pin, PIN_STREAMING);
    }
    for (int32_t pin : audio.outputs) {
        module.BindBuffer(pin, out);
    }
    for (int block = 0; block < 3; ++block) {
        module.Process(0, 128);
    }
    if (module.Close() != 1) {
        findings->Fail("MOD_CLOSE did not answer 1");
        return false;
    }
    return true;
}

// Runs two kinds of life: 200 instances closed without being opened, and then 500 full ones
// through ShortLife. Only the full ones are counted for leaks.
CheckResult CheckOpenCloseCycles(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // Instances that are never opened.
    for (int i = 0; i < 200; ++i) {
        // The test for Valid comes first and keeps Close from being called when main returned
        // null.
        HostedModule module(context.entry);
        if (!module.Valid() || module.Close() != 1) {
            findings.Fail("cycle " + std::to_string(i) + " without MOD_OPEN: main or MOD_CLOSE " +
                          "failed");
            break;
        }
    }
    ShortLife(context.entry, audio, 0, &findings);  // the host's own first allocations
    const bool counting = alloc::Available();
    // Armed after one full life has run, so that memory set up once and kept for good does not
    // look like a leak. The cycles work without counting too; then only the answers are checked.
    if (counting) {
        alloc::Arm();
    }
    constexpr int kCycles = 500;
    // Stops at the first failure, since the cycles differ only in their clock and would repeat it.
    // The loop ends normally either way, so Disarm below is reached.
    for (int i = 0; i < kCycles && !findings.Failed(); ++i) {
        ShortLife(context.entry, audio, static_cast<uint32_t>(i) * 1000U, &findings);
    }
    if (counting) {
        const alloc::Counts counts = alloc::Disarm();
        // Only a surplus of allocations is a leak. Releases can outnumber them when memory from
        // before Arm is freed within the window, and the test then also keeps the subtraction from
        // going below zero. One block lost per cycle shows up as 500.
        if (counts.allocations > counts.releases) {
            findings.Fail(std::to_string(counts.allocations - counts.releases) +
                          " allocations were not released over " + std::to_string(kCycles) +
                          " open/close cycles");
        }
    }
    return findings.Result();
}

// Many instances alive at once, their calls interleaved; each must render what it renders
// alone.
CheckResult CheckManyInstances(const CheckContext& context) {
    // The instances run side by side first and are closed; afterwards each session is rendered
    // again by a lone instance. State shared between instances, such as a static variable, makes
    // the two differ.
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int kInstances = 1000;
    constexpr int32_t kBlock = 32;
    constexpr int32_t kFrames = 8 * kBlock;
    std::mt19937 rng(context.seed);
    struct Instance {
        // The module is bound to `in` and `out` by address, so once bound these vectors are
        // written into but not resized. `output` collects the blocks copied out of `out`, one
        // vector per output.
        std::unique_ptr<HostedModule> module;
        RenderSpec spec;
        std::vector<float> in;
        std::vector<float> out;
        std::vector<std::vector<float>> output;
    };
    std::vector<Instance> instances(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        Instance& instance = instances[static_cast<size_t>(i)];
        instance.spec = StreamingSpec(audio, kFrames, rng);
        // 256 frames in blocks of 32 make eight blocks. The lone rendering later uses this same
        // spec, so the division into blocks cannot be the cause of a difference.
        instance.spec.blocks = FixedBlocks(kFrames, kBlock);
        instance.module = std::make_unique<HostedModule>(context.entry);
        if (!instance.module->Valid()) {
            findings.Fail("main returned null for instance " + std::to_string(i));
            return findings.Result();
        }
        instance.in.assign(kBlock, 0.0F);
        // One buffer holds a stretch of 32 samples per output; the output at position p begins at
        // p * 32, which is how it is bound below.
        instance.out.assign(kBlock * audio.outputs.size(), 0.0F);
        instance.output.assign(audio.outputs.size(), {});
    }
    for (Instance& instance : instances) {  // all created before any is opened
        HostedModule& m = *instance.module;
        m.Open();
        for (int32_t pin : audio.inputs) {
            m.BindBuffer(pin, instance.in.data());
        }
        for (size_t p = 0; p < audio.outputs.size(); ++p) {
            m.BindBuffer(audio.outputs[p], instance.out.data() + p * kBlock);
        }
        for (const SeEvent& event : instance.spec.events) {
            m.AddEvent(event);
        }
    }
    std::vector<size_t> order(kInstances);
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (int32_t block = 0; block < kFrames / kBlock; ++block) {
        // A new order for each block changes which instance ran just before which, while the
        // blocks of a single instance still come in sequence.
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            Instance& instance = instances[i];
            HostedModule& m = *instance.module;
            // Block 3, for example, gets samples 96 to 127. The copy goes into the buffer already
            // bound, so no new binding is needed.
            std::copy(instance.spec.input.begin() + block * kBlock,
                      instance.spec.input.begin() + (block + 1) * kBlock, instance.in.begin());
            m.Process(0, kBlock);
            // The samples must be taken out now, because this instance's next block writes over
            // the same buffer.
            for (size_t p = 0; p < audio.outputs.size(); ++p) {
                const auto first = instance.out.begin() + static_cast<std::ptrdiff_t>(p * kBlock);
                instance.output[p].insert(instance.output[p].end(), first, first + kBlock);
            }
            // Calls that touch no samples, between the blocks of other instances.
            ReadPins(m);
            m.IsIdle();
        }
    }
    // Closing in yet another order shows whether releasing one instance depends on others that
    // were made before it or are still open.
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        if (instances[i].module->Close() != 1) {
            findings.Fail("instance " + std::to_string(i) + ": MOD_CLOSE did not answer 1");
        }
    }
    for (size_t i = 0; i < instances.size(); ++i) {
        Rendering alone;
        Render(context.entry, instances[i].spec, "instance " + std::to_string(i), &alone);
        Rendering together;
        together.outputs = instances[i].output;
        // The interleaved run does not gather status reports. Taking over those of the lone run
        // makes that part of CompareRenderings equal by construction, so only the samples are
        // judged here.
        together.status_reports = alone.status_reports;
        CompareRenderings(alone, together,
                          "instance " + std::to_string(i) + " of " + std::to_string(kInstances) +
                              " (" + SeedText(context.seed) + "), rendered alone and interleaved",
                          &findings);
    }
    return findings.Result();
}

// Plays two sessions on one instance with a second MOD_OPEN and no MOD_CLOSE between them, then
// gives the second session to a fresh instance. Whatever state survives MOD_OPEN from the first
// session can show up as a difference.
CheckResult CheckSecondOpen(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    constexpr int32_t kFrames = 1024;
    const RenderSpec first = StreamingSpec(audio, kFrames, rng);
    const RenderSpec second = StreamingSpec(audio, kFrames, rng);
    // Reopened: the first session, then MOD_OPEN again and the second session.
    HostedModule module(context.entry);
    std::vector<float> in(kFrames);
    std::vector<std::vector<float>> out(audio.outputs.size(), std::vector<float>(kFrames));
    // Everything is bound again after Open, so the check does not depend on bindings outliving a
    // second MOD_OPEN.
    const auto session = [&](const RenderSpec& spec) {
        module.Open();
        for (int32_t pin : audio.inputs) {
            module.BindBuffer(pin, in.data());
        }
        for (size_t p = 0; p < audio.outputs.size(); ++p) {
            module.BindBuffer(audio.outputs[p], out[p].data());
        }
        // The stamps in a spec count from the start of the session, while the queue wants the
        // host's clock. The loop variable is a copy on purpose: `second` is rendered again below
        // and must keep its own stamps.
        for (SeEvent event : spec.events) {
            event.time_stamp += module.host_clock;
            module.AddEvent(event);
        }
        std::copy(spec.input.begin(), spec.input.end(), in.begin());
        module.Process(0, kFrames);
    };
    session(first);
    module.host_clock += 4096;  // the host reopens the instance later on its time line
    const uint32_t reopenedAt = module.host_clock;
    // The requests of both sessions end up in one list; this marks where those of the second
    // begin.
    const size_t firstRequest = module.requests.size();
    session(second);
    Rendering reopened;
    // The second session wrote over the buffers of the first, so `out` now holds only the later
    // samples.
    reopened.outputs = out;
    for (size_t r = firstRequest; r < module.requests.size(); ++r) {
        const HostRequest& request = module.requests[r];
        // Reports made outside process calls, such as during MOD_OPEN, are left out.
        if (request.opcode == HOST_SET_PIN_STATUS && request.phase == Phase::kProcess) {
            // `pointer` carries the time stamp here. Subtracting the clock of the reopening makes
            // it relative to the session: with reopenedAt at 5120, a report stamped 5220 becomes
            // 100. Unsigned arithmetic keeps this right even if the clock wraps in between.
            reopened.status_reports.push_back(
                {request.index, request.value,
                 static_cast<uint32_t>(request.pointer - reopenedAt)});
        }
    }
    Rendering fresh;
    RenderSpec spec = second;
    // The fresh instance starts at the same clock, so a module that uses absolute time has no
    // reason to differ.
    spec.start_clock = reopenedAt;
    Render(context.entry, spec, "fresh instance", &fresh);
    CompareRenderings(fresh, reopened,
                      "a second MOD_OPEN (" + SeedText(context.seed) +
                          "): the session after it against a fresh instance",
                      &findings);
    if (module.Close() != 1) {
        findings.Fail("MOD_CLOSE after a second MOD_OPEN did not answer 1");
    }
    return findings.Result();
}

// After a pause in which the host processed no block, MOD_RESUME brings the instance to the
// host's clock: events that fell due meanwhile take effect at the first frame after it, later
// ones at their own time.
CheckResult CheckResumeAfterPause(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // Without an audio input there is no pin to queue a status for, and `audio.inputs[0]` below
    // would not exist.
    if (audio.inputs.empty()) {
        return Skipped("the module has no audio input to change the status of");
    }
    std::mt19937 rng(context.seed);
    constexpr int32_t kBlock = 64;
    HostedModule module(context.entry);
    // Starts between 1000 and 100999, so that a module which mistakes a time since its start for
    // the host's clock cannot come out right by chance.
    module.host_clock = 1000 + static_cast<uint32_t>(rng() % 100000);
    const uint32_t start = module.host_clock;
    module.Open();
    std::vector<float> in(kBlock, 0.25F);
    // The extra block keeps the buffer from being empty when the module has no audio output.
    std::vector<float> out(kBlock * (audio.outputs.size() + 1));
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in.data());
        module.AddPinStatus(start, pin, PIN_STREAMING);
    }
    for (size_t p = 0; p < audio.outputs.size(); ++p) {
        module.BindBuffer(audio.outputs[p], out.data() + p * kBlock);
    }
    for (int block = 0; block < 4; ++block) {
        module.Process(0, kBlock);
    }
    // A module that reports its pins' status answered the first status change already.
    const bool reports = !module.RequestsOf(HOST_SET_PIN_STATUS).empty();
    // The pause: the host's clock runs on without blocks, and events arrive meanwhile, one
    // that falls due during the pause and one after it.
    const uint32_t paused = module.host_clock;
    // The pause lasts 5000 to 9999 frames, far more than the 10 after which the first event falls
    // due, so that event is overdue by the time of MOD_RESUME.
    const uint32_t pause = 5000 + static_cast<uint32_t>(rng() % 5000);
    const uint32_t dueDuringPause = paused + 10;
    // Falls 100 to 299 frames after resuming, inside the eight blocks (512 frames) processed then.
    // With paused at 2256 and a pause of 6000, the overdue event is stamped 2266, the clock
    // resumes at 8256, and the later event lies between 8356 and 8555, before the blocks end at
    // 8768.
    const uint32_t dueLater = paused + pause + 100 + static_cast<uint32_t>(rng() % 200);
    const int32_t pin = audio.inputs[0];
    module.AddPinStatus(dueDuringPause, pin, PIN_STATIC);
    module.AddPinStatus(dueLater, pin, PIN_ONE_CHANGE);
    module.host_clock = paused + pause;
    const uint32_t resumed = module.host_clock;
    // The clock must already stand at its new value, since this call is what brings the instance
    // up to it.
    module.Resume();
    // Drops the requests made so far, those during MOD_RESUME included, so the stamps gathered
    // below come from the blocks after it alone.
    module.requests.clear();
    for (int block = 0; block < 8; ++block) {
        module.Process(0, kBlock);
    }
    std::vector<uint32_t> stamps;
    for (const HostRequest& r : module.requests) {
        if (r.opcode == HOST_SET_PIN_STATUS && r.phase == Phase::kProcess) {
            stamps.push_back(r.pointer);
        }
    }
    // Asks only that the stamp appears somewhere among the reports. Further reports are no
    // failure, and the message lists the stamps seen so that a shifted time can be read off.
    const auto expectStamp = [&](uint32_t expected, const std::string& what) {
        if (std::find(stamps.begin(), stamps.end(), expected) == stamps.end()) {
            std::string seen;
            for (uint32_t stamp : stamps) {
                seen += (seen.empty() ? "" : ", ") + std::to_string(stamp);
            }
            findings.Fail("paused from " + std::to_string(paused) + " to " +
                          std::to_string(resumed) + " (" + SeedText(context.seed) + "): " + what +
                          " should be reported at " + std::to_string(expected) +
                          "; status reports came at " + (seen.empty() ? "no time" : seen));
        }
    };
    if (!reports) {
        findings.Note("the module reports no pin status, so only the queue's emptying is seen");
    } else {
        // The overdue event must be reported at the clock of resuming and not at its own stamp,
        // which lies in the past by then.
        expectStamp(resumed, "the event stamped " + std::to_string(dueDuringPause) +
                                 ", due during the pause,");
        expectStamp(dueLater, "the event stamped " + std::to_string(dueLater));
    }
    if (!module.IsIdle()) {
        findings.Fail("after the resumed blocks MOD_IS_IDLE answers 0 with no event pending");
    }
    return findings.Result();
}

// ----- host requests -----------------------------------------------------------------------

bool KnownRequest(int32_t opcode) {
    // InspectRequests fails any opcode that is not in this list, so a host opcode added elsewhere
    // has to be added here too.
    return opcode == HOST_SET_PIN_STATUS || opcode == HOST_DELIVER_VALUE ||
           opcode == HOST_GET_SAMPLE_CLOCK || opcode == HOST_REQUEST_SLEEP ||
           opcode == HOST_GET_PIN_COUNT;
}

void InspectRequests(const std::vector<HostRequest>& requests, int32_t pinCount,
                     const std::string& where, Findings* findings) {
    // The tests do not exclude each other: one request with a wrong phase and a wrong pin gives
    // two failures.
    for (const HostRequest& r : requests) {
        const std::string what = where + ": request " + std::to_string(r.opcode) + " (index " +
                                 std::to_string(r.index) + ", value " + std::to_string(r.value) +
                                 ", host clock " + std::to_string(r.host_clock) + ")";
        // Opening, resuming and processing are the only calls in which a module may turn to the
        // host; requests while describing itself or closing fail here.
        if (r.phase != Phase::kOpen && r.phase != Phase::kResume && r.phase != Phase::kProcess) {
            findings->Fail(what + " came during " + host::PhaseName(r.phase) +
                           "; requests belong in MOD_OPEN, MOD_RESUME and process calls");
        }
        if (!KnownRequest(r.opcode)) {
            findings->Fail(what + " is no known host opcode");
        }
        // Compares bits because -0.0 equals 0.0 as a number. Its bits are 0x80000000, so here it
        // fails.
        uint32_t optionBits;
        std::memcpy(&optionBits, &r.option, sizeof optionBits);
        if (optionBits != 0) {
            findings->Fail(what + " passed option " + FloatText(r.option) + ", not 0.0");
        }
        // Only for these two opcodes is the index held to the range of pins. For the other
        // requests it is not looked at.
        if ((r.opcode == HOST_SET_PIN_STATUS || r.opcode == HOST_DELIVER_VALUE) &&
            (r.index < 0 || r.index >= pinCount)) {
            findings->Fail(what + " names pin " + std::to_string(r.index) + ", outside 0.." +
                           std::to_string(pinCount - 1));
        }
    }
}

// Works in two parts: one session by hand that walks through the opcodes in order, then random
// sessions through Render. Both feed their requests to InspectRequests.
CheckResult CheckHostRequests(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // The counter belongs to the class and not to one instance, so earlier checks may have raised
    // it. Only the change up to the end of this check counts.
    const int strayBefore = HostedModule::StrayRequestCount();
    // Filled in by the first part and used again for the random sessions, hence declared outside
    // the block.
    int32_t pinCount = 0;
    {
        // Every opcode once, in a host's order, with a pause and MOD_RESUME.
        HostedModule module(context.entry);
        if (!module.Valid()) {
            findings.Fail("main returned null");
            return findings.Result();
        }
        module.host_clock = 5000;
        uint8_t scratch[256] = {};
        ModuleDescription description{};
        module.DescribeModule(&description);
        pinCount = static_cast<int32_t>(ReadPins(module).size());
        module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
        module.Dispatch(MOD_SET_BLOCK_SIZE, 0, 256);
        module.Dispatch(MOD_QUERY_4, 0, 0, scratch);
        module.Dispatch(MOD_QUERY_5, 0, 0, scratch);
        module.Open();
        std::vector<float> in(256, 0.5F);
        std::vector<float> out(256);
        for (int32_t pin : audio.inputs) {
            module.BindBuffer(pin, in.data());
            module.AddPinStatus(5000, pin, PIN_STATIC);
            // At clock 5000 the first block covers 5000 to 5255, so this change lands at its frame
            // 100 while the one above sits right at the start.
            module.AddPinStatus(5100, pin, PIN_STREAMING);
        }
        for (int32_t pin : audio.outputs) {
            module.BindBuffer(pin, out.data());
        }
        module.IsIdle();
        for (int block = 0; block < 8; ++block) {
            module.Process(0, 256);
        }
        // Eight blocks of 256 moved the clock from 5000 to 7048; the pause takes it to 107048. The
        // events queued next are due ten frames into the block after MOD_RESUME.
        module.host_clock += 100000;  // a pause
        for (int32_t pin : audio.inputs) {
            module.AddPinStatus(module.host_clock + 10, pin, PIN_ONE_CHANGE);
        }
        module.Resume();
        module.Process(0, 256);
        module.Close();
        // Comes after Close, so requests made during MOD_CLOSE are in the list and fail for their
        // phase.
        InspectRequests(module.requests, pinCount, "a session of every opcode", &findings);
    }
    // Random sessions with status changes inside blocks: every report must carry the time of
    // the event that caused it.
    for (uint32_t round = 0; round < 32; ++round) {
        // Each round has its own seed, and the labels quote the sum. Round 5 on seed 100 reads
        // "seed 105".
        std::mt19937 rng(context.seed + round);
        RenderSpec spec = StreamingSpec(audio, 4096, rng);
        spec.blocks = RandomBlocks(4096, 512, rng);
        spec.start_clock = rng() % 100000;
        Rendering rendering;
        Render(context.entry, spec, "instance 0 (" + SeedText(context.seed + round) + ")",
               &rendering);
        // Render lists the reports whose stamp does not fit their event; they count as failures of
        // this check.
        findings.FailAll(rendering.stamps);
        InspectRequests(rendering.requests, pinCount,
                        "a random session (" + SeedText(context.seed + round) + ")", &findings);
    }
    if (HostedModule::StrayRequestCount() != strayBefore) {
        findings.Fail("requests arrived with a descriptor that belongs to no instance");
    }
    return findings.Result();
}

// ----- sample rates and block sizes ---------------------------------------------------------

CheckResult CheckSampleRates(const CheckContext& context) {
    // Does not compare one rate with another, since a module may rightly sound different. Each
    // rate is rendered twice from the same spec, and the two must agree bit for bit.
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    const float rates[] = {8000.0F,  11025.0F,  22050.0F,  32000.0F, 44100.0F, 48000.0F, 88200.0F,
                           96000.0F, 176400.0F, 192000.0F, 1.0F,     0.0F,     -44100.0F};
    for (float rate : rates) {
        // Started afresh for each rate, so all rates get the same events and input, and a failure
        // at only one of them points to the rate.
        std::mt19937 rng(context.seed);
        RenderSpec spec = StreamingSpec(audio, 4096, rng);
        spec.blocks = FixedBlocks(4096, 256);
        spec.sample_rate = rate;
        const std::string label = "rate " + FloatText(rate);
        Rendering first;
        Rendering second;
        Render(context.entry, spec, label, &first);
        Render(context.entry, spec, label, &second);
        findings.FailAll(first.integrity);
        CompareRenderings(first, second, label + ": two renderings of one session", &findings);
    }
    return findings.Result();
}

// The session is rendered once as a single block of 16384 frames, and the twenty divisions are all
// measured against that rendering.
CheckResult CheckBlockSizes(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 16384;
    std::mt19937 rng(context.seed);
    RenderSpec reference = StreamingSpec(audio, kFrames, rng);
    Rendering expected;
    Render(context.entry, reference, "reference", &expected);
    const int32_t sizes[] = {1,   2,   3,   5,   7,   16,   17,   31,   64,   100,
                             127, 128, 256, 441, 512, 1000, 1024, 2027, 4096, 8192};
    const int32_t offsets[] = {0, 1, 37, 1000};
    size_t turn = 0;
    for (int32_t size : sizes) {
        RenderSpec spec = reference;
        spec.blocks = FixedBlocks(kFrames, size);
        spec.block_size = size;
        // Goes round the four offsets as the sizes advance: sizes 1, 2, 3 and 5 get 0, 1, 37 and
        // 1000, and size 7 starts again at 0.
        spec.buffer_offset = offsets[turn++ % 4];
        const std::string label = "block size " + std::to_string(size) + ", buffer offset " +
                                  std::to_string(spec.buffer_offset);
        Rendering rendering;
        Render(context.entry, spec, label, &rendering);
        findings.FailAll(rendering.integrity);
        CompareRenderings(expected, rendering,
                          label + " (" + SeedText(context.seed) + ") against one block", &findings);
    }
    return findings.Result();
}

// Complements CheckBlockSizes: here the pieces are uneven, and each of the 64 rounds has a session
// of its own instead of one shared by all.
CheckResult CheckBlockSplitting(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 4096;
    for (uint32_t round = 0; round < 64; ++round) {
        const uint32_t seed = context.seed + round;
        std::mt19937 rng(seed);
        RenderSpec whole = StreamingSpec(audio, kFrames, rng);
        // A copy, so events and input are the same by construction. Only the blocks and the buffer
        // offset are changed below, and these draws come after the session is complete, so they
        // leave `whole` untouched.
        RenderSpec pieces = whole;
        pieces.blocks = RandomBlocks(kFrames, 700, rng);
        pieces.buffer_offset = RandomInt(rng, 0, 64);
        Rendering one;
        Rendering split;
        Render(context.entry, whole, "one block", &one);
        Render(context.entry, pieces, "pieces", &split);
        CompareRenderings(one, split,
                          SeedText(seed) + ": one block of " + std::to_string(kFrames) +
                              " frames against " + std::to_string(pieces.blocks.size()) +
                              " random pieces",
                          &findings);
    }
    return findings.Result();
}

CheckResult CheckBufferIntegrity(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // Every status the host may send, one that it should not, and host pin counts that are
    // too small, larger and negative.
    const int32_t statuses[] = {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING, 7};
    // Status and pin count step with periods 4 and 3, which share no factor, so the twelve rounds
    // meet all twelve pairs. Round 7, for example, starts with status 7 and tells the module of -1
    // pins.
    const int32_t pinCounts[] = {0, -1, 5};
    for (uint32_t round = 0; round < 12; ++round) {
        std::mt19937 rng(context.seed + round);
        RenderSpec spec;
        spec.events = StatusTimeline(audio, 4096, 10, statuses[round % 4],
                                     {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING, 7}, rng);
        // Must be given the same first status as the timeline, or the input would not fit the
        // events at the start.
        spec.input = InputForEvents(4096, spec.events, statuses[round % 4], rng);
        spec.blocks = RandomBlocks(4096, 1024, rng);
        spec.buffer_offset = RandomInt(rng, 0, 300);
        spec.host_pin_count = pinCounts[round % 3];
        Rendering rendering;
        Render(context.entry, spec, "instance 0 (" + SeedText(context.seed + round) + ")",
               &rendering);
        // Only writes to places that belong to others are judged. The samples are not compared, so
        // the module is free in how it treats status 7.
        findings.FailAll(rendering.integrity);
    }
    return findings.Result();
}

// ----- random events -----------------------------------------------------------------------

CheckResult CheckRandomEvents(const CheckContext& context) {
    // Each round makes a disorderly stream of events and renders it twice, in random blocks and
    // one frame at a time. The results must agree, whatever the module makes of the events.
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 4096;
    for (uint32_t round = 0; round < 100; ++round) {
        const uint32_t seed = context.seed + round;
        std::mt19937 rng(seed);
        RenderSpec spec;
        spec.blocks = RandomBlocks(kFrames, 600, rng);
        spec.buffer_offset = RandomInt(rng, 0, 16);
        spec.start_clock = rng() % 1000000;
        std::vector<uint32_t> edges;  // block boundaries, where events like to sit
        uint32_t at = 0;
        for (int32_t frames : spec.blocks) {
            // Pushed before the length is added, so the list holds where blocks begin and not
            // where the session ends: blocks of 100, 50 and 30 frames give 0, 100 and 150.
            edges.push_back(at);
            at += static_cast<uint32_t>(frames);
        }
        // Every input starts out streaming, in line with the first status handed to InputForEvents
        // below.
        for (int32_t pin : audio.inputs) {
            spec.events.push_back(PinStatusEvent(0, pin, PIN_STREAMING));
        }
        const int32_t count = RandomInt(rng, 1, 60);
        for (int32_t i = 0; i < count; ++i) {
            // About one event in three sits exactly on the start of a block, where a module could
            // take it one block too early or too late; the others fall anywhere in the session.
            const uint32_t time = rng() % 3 == 0 ? edges[rng() % edges.size()]
                                                 : static_cast<uint32_t>(rng() % kFrames);
            const int kind = RandomInt(rng, 0, 9);
            // Kinds 0 to 4 are status changes, 5 and 6 data events, 7 to 9 unknown types. In a
            // module without audio inputs kinds 0 to 4 fail this test and become data events, so
            // the remainder below never divides by zero.
            if (kind < 5 && !audio.inputs.empty()) {
                const int32_t statuses[] = {PIN_STATIC, PIN_ONE_CHANGE, PIN_STREAMING};
                spec.events.push_back(
                    PinStatusEvent(time, audio.inputs[rng() % audio.inputs.size()],
                                   statuses[rng() % 3], static_cast<int32_t>(rng())));
            } else if (kind < 7) {
                spec.events.push_back(SeEvent{time, EVENT_DATA, static_cast<int32_t>(rng()),
                                              static_cast<int32_t>(rng()), nullptr, nullptr});
            } else {
                const int32_t unknown[] = {1, 4, 5, 99, -1, std::numeric_limits<int32_t>::max()};
                // The pointer leads to no object. A module that follows it for a type it does not
                // know will most likely crash instead of passing unnoticed.
                spec.events.push_back(SeEvent{time, unknown[rng() % 6], 1, 2,
                                              reinterpret_cast<void*>(0x10), nullptr});
            }
        }
        // Stable, so that events with equal stamps keep the order they were drawn in. The
        // streaming events pushed first thereby stay ahead of others at time 0, and a failing seed
        // brings back the same order.
        std::stable_sort(
            spec.events.begin(), spec.events.end(),
            [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
        // Built only now, because the input has to follow the finished timeline and hold still
        // wherever the status is not streaming.
        spec.input = InputForEvents(kFrames, spec.events, PIN_STREAMING, rng);
        // In blocks of one frame an event can only fall on the start of a block, so this rendering
        // does not depend on how the module splits a block at its events. That makes it the
        // reference for the other one.
        RenderSpec frameByFrame = spec;
        frameByFrame.blocks = FixedBlocks(kFrames, 1);
        frameByFrame.buffer_offset = 0;
        const std::string label = "instance 0 (" + SeedText(seed) + ")";
        Rendering random;
        Rendering reference;
        Render(context.entry, spec, label, &random);
        Render(context.entry, frameByFrame, label + ", 1-frame blocks", &reference);
        findings.FailAll(random.integrity);
        findings.FailAll(random.idle);
        findings.FailAll(random.stamps);
        findings.FailAll(reference.idle);
        CompareRenderings(reference, random,
                          SeedText(seed) + ": " + std::to_string(spec.events.size()) +
                              " random events, 1-frame blocks against " +
                              std::to_string(spec.blocks.size()) + " random blocks",
                          &findings);
    }
    return findings.Result();
}

// ----- output sanity -----------------------------------------------------------------------

uint32_t FloatingPointState() {
    // The control bits only: the exception flags (bits 0 to 5) are sticky and set by any
    // inexact or invalid arithmetic, the host's included.
    uint32_t state = _mm_getcsr() & ~0x3FU;
#if defined(__i386__)
    // 32-bit code may compute on the x87 unit, which has a control word of its own. It goes into
    // the upper half, which MXCSR leaves at zero, so both can be compared as one number: 0x037F
    // and 0x1F80 give 0x037F1F80.
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    state ^= static_cast<uint32_t>(control) << 16;
#endif
    return state;
}

CheckResult CheckOutputSanity(const CheckContext& context) {
    // Feeds unusual values under each of the three statuses and looks for NaN at the outputs. It
    // also compares the floating-point control state from before the first rendering with the
    // state after the last.
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // Bit patterns, copied into the buffers with memcpy: a signalling NaN passed by value
    // through the x87 stack would arrive quiet.
    const uint32_t specials[] = {
        0x7FC00000U,  // NaN
        0xFFC00000U,  // negative NaN
        0x7F800001U,  // signalling NaN
        0x7F800000U,  // +infinity
        0xFF800000U,  // -infinity
        0x00000000U,  // +0
        0x80000000U,  // -0
        0x00000001U,  // smallest denormal
        0x007FFFFFU,  // largest denormal
        0x80000001U,  // negative denormal
        0x00800000U,  // smallest normal
        0x80800000U,  // its negative
        0x7F7FFFFFU,  // largest finite
        0xFF7FFFFFU,  // its negative
        0xBF800000U,  // -1
        0x0DA24260U,  // 1e-30
        0x7149F2CAU,  // 1e30
    };
    // Appends `count` samples with the given bits. The vector is enlarged first and then filled
    // through memcpy, so the value never travels as a float.
    const auto push = [](std::vector<float>* input, uint32_t bits, size_t count) {
        const size_t at = input->size();
        input->resize(at + count);
        for (size_t i = at; i < at + count; ++i) {
            std::memcpy(&(*input)[i], &bits, sizeof bits);
        }
    };
    const uint32_t ordinary = 0x3DCCCCCDU;  // 0.1
    // This project's converter never gives NaN; another module may pass a NaN input through,
    // but no other input may turn into NaN.
    bool strict = false;
    {
        HostedModule probe(context.entry);
        ModuleDescription description{};
        // A module that does not describe itself, or has no identifier, is held to the lenient
        // rule. The order of the tests keeps strcmp away from a null pointer.
        strict = probe.DescribeModule(&description) && description.id != nullptr &&
                 std::strcmp(description.id, kConverterIdentifier) == 0;
    }
    if (!strict) {
        findings.Note("NaN at the output is accepted where a NaN went in; only " +
                      std::string(kConverterIdentifier) + " is held to no NaN at all");
    }
    const uint32_t stateBefore = FloatingPointState();
    for (int32_t status : {PIN_STREAMING, PIN_STATIC, PIN_ONE_CHANGE}) {
        // Each special value alone, then after an ordinary value, so that both the first
        // conversion and a change from a valid state are seen.
        RenderSpec spec;
        // Runs index for index with spec.input, so the test on the outputs can look up a frame
        // directly.
        std::vector<bool> nanGroup;  // per frame: its group of 32 frames feeds a NaN
        for (uint32_t value : specials) {
            // Gives two groups of 32 frames per value: the value throughout, then 16 frames of 0.1
            // followed by 16 of the value. The 17 values make 34 groups, 1088 frames for each
            // status.
            for (uint32_t lead : {value, ordinary}) {
                // The length of the input so far is the time at which the group begins, so the
                // stamps rise by 32 and the events are in order without sorting.
                const auto start = static_cast<uint32_t>(spec.input.size());
                for (int32_t pin : audio.inputs) {
                    spec.events.push_back(PinStatusEvent(start, pin, status));
                }
                push(&spec.input, lead, 16);
                // No event marks this second half, so in the groups led by 0.1 the input changes
                // in the middle of a status.
                push(&spec.input, value, 16);
                float special;
                std::memcpy(&special, &value, sizeof special);
                // Marks the whole group, the 0.1 at its front included, which keeps this list
                // exactly as long as the input.
                nanGroup.insert(nanGroup.end(), 32, std::isnan(special));
            }
        }
        std::mt19937 rng(context.seed);
        // Blocks of up to 40 frames can reach across the border between two groups, so a status
        // change and a new value also turn up inside a block.
        spec.blocks = RandomBlocks(static_cast<int32_t>(spec.input.size()), 40, rng);
        Rendering rendering;
        Render(context.entry, spec, "status " + std::to_string(status), &rendering);
        for (size_t p = 0; p < rendering.outputs.size(); ++p) {
            for (size_t i = 0; i < rendering.outputs[p].size(); ++i) {
                // Leaves the inner loop after the first NaN, so an output is reported at most once
                // per status.
                if (std::isnan(rendering.outputs[p][i]) && (strict || !nanGroup[i])) {
                    findings.Fail("input status " + std::to_string(status) + ": output " +
                                  std::to_string(p) + " is NaN at sample " + std::to_string(i) +
                                  " for the input " + FloatText(spec.input[i]));
                    break;
                }
            }
        }
        findings.FailAll(rendering.integrity);
    }
    if (FloatingPointState() != stateBefore) {
        findings.Fail("the module changed the floating-point control state (" + Hex(stateBefore) +
                      " became " + Hex(FloatingPointState()) + ")");
    }
    return findings.Result();
}

// ----- allocation --------------------------------------------------------------------------

CheckResult CheckNoAllocation(const CheckContext& context) {
    if (!alloc::Available()) {
        return Skipped(
            "allocations cannot be counted: the module imports no allocation function that "
            "modhost can redirect");
    }
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    RenderSpec spec = StreamingSpec(audio, 8192, rng);
    spec.blocks = RandomBlocks(8192, 1024, rng);
    // Driven by hand and not through Render, because the counter may be armed only around the
    // process call; the host's own work in between is free to allocate.
    HostedModule module(context.entry);
    module.Open();
    std::vector<float> in(1024);
    // Room for one more block than there are outputs, so the buffer is not empty when there are
    // none.
    std::vector<float> out(1024 * (audio.outputs.size() + 1));
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in.data());
    }
    for (size_t p = 0; p < audio.outputs.size(); ++p) {
        module.BindBuffer(audio.outputs[p], out.data() + p * 1024);
    }
    module.requests.reserve(4096);  // the host records requests without allocating
    size_t queued = 0;
    int64_t position = 0;
    for (size_t block = 0; block < spec.blocks.size(); ++block) {
        const int32_t frames = spec.blocks[block];
        // Queues what falls due up to the end of the block, that end included. At position 1024
        // with 500 frames an event stamped 1524 is queued already, though it belongs to the first
        // frame of the next block. This happens before Arm, so memory the queue may need is not
        // blamed on the module.
        while (queued < spec.events.size() && spec.events[queued].time_stamp <= position + frames) {
            module.AddEvent(spec.events[queued++]);
        }
        const auto first = spec.input.begin() + static_cast<std::ptrdiff_t>(position);
        std::copy(first, first + frames, in.begin());
        // Clearing keeps the capacity reserved above, so up to 4096 requests per block can be
        // recorded without the vector growing while the counter is armed.
        module.requests.clear();
        alloc::Arm();
        module.Process(0, frames);
        // Disarmed before the message is put together, since building strings allocates. Releases
        // are counted as well but not judged here.
        const alloc::Counts counts = alloc::Disarm();
        if (counts.allocations > 0) {
            findings.Fail("block " + std::to_string(block) + " (samples " +
                          std::to_string(position) + ".." + std::to_string(position + frames - 1) +
                          ", " + SeedText(context.seed) +
                          "): " + std::to_string(counts.allocations) +
                          " heap allocations in the process "
                          "call");
        }
        position += frames;
    }
    return findings.Result();
}

}  // namespace

// The switch has no default, so a compiler can warn when an outcome is added without a name. The
// "?" after it is for a value outside the enumeration.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kPassed:
            return "PASSED";
        case Outcome::kFailed:
            return "FAILED";
        case Outcome::kCrashed:
            return "CRASHED";
        case Outcome::kTimedOut:
            return "TIMED OUT";
        case Outcome::kSkipped:
            return "SKIPPED";
    }
    return "?";
}

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay good. A check that is not entered here cannot be found by name, and names
// have to be unique because FindCheck stops at the first match.
const std::vector<Check>& Catalogue() {
    static const std::vector<Check> checks = {
        {"exports",
         "the library exports main, which makes independent instances, also for a "
         "null host callback",
         CheckExports},
        {"descriptor",
         "the descriptor's 108 bytes: magic, entries, instance, reserved words, "
         "unchanged by use",
         CheckDescriptor},
        {"unknown-opcodes", "opcodes outside the table answer 0 and change nothing",
         CheckUnknownOpcodes},
        {"describe-before-open",
         "the module describes itself and its pins before MOD_OPEN, "
         "writing only its three words",
         CheckDescribeBeforeOpen},
        {"pin-enumeration",
         "DescribePin: a gapless run from 0, stable answers, nothing written "
         "past the four fields",
         CheckPinEnumeration},
        {"open-close-cycles",
         "hundreds of create/open/process/close cycles, with and without "
         "MOD_OPEN, leaking nothing",
         CheckOpenCloseCycles},
        {"many-instances",
         "1000 instances at once with interleaved calls render what each "
         "renders alone",
         CheckManyInstances},
        {"second-open", "after a second MOD_OPEN the instance renders like a fresh one",
         CheckSecondOpen},
        {"resume-after-pause",
         "MOD_RESUME after a pause: events due meanwhile act at the first "
         "frame, later ones at their time",
         CheckResumeAfterPause},
        {"host-requests",
         "requests only inside MOD_OPEN, MOD_RESUME and process calls, known "
         "opcodes, option 0.0, status stamped at its event",
         CheckHostRequests},
        {"sample-rates",
         "rates from 8 kHz to 192 kHz and odd ones render cleanly and "
         "reproducibly",
         CheckSampleRates},
        {"block-sizes",
         "blocks of 1 to 8192 frames, odd sizes and buffer offsets render what "
         "one block renders",
         CheckBlockSizes},
        {"block-splitting",
         "one block and random pieces of the same streaming input and events "
         "give identical output",
         CheckBlockSplitting},
        {"buffer-integrity",
         "guard zones around every pin buffer: no write outside the block, "
         "none to an input",
         CheckBufferIntegrity},
        {"random-events",
         "random event streams (status changes, unknown types, block edges) "
         "against 1-frame blocks",
         CheckRandomEvents},
        {"output-sanity",
         "NaN, infinities, denormals, zeros and negatives in: no NaN out, "
         "floating-point state kept",
         CheckOutputSanity},
        {"no-allocation", "no heap allocation inside process calls (native build)",
         CheckNoAllocation},
    };
    return checks;
}

// Wants the exact name, upper and lower case included, and answers null for an unknown one. The
// pointer leads into the static table, so the caller must not delete it.
const Check* FindCheck(const std::string& name) {
    for (const Check& check : Catalogue()) {
        if (name == check.name) {
            return &check;
        }
    }
    return nullptr;
}

}  // namespace modhost
