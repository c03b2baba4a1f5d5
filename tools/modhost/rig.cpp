/*
 * Plays a planned session into a hosted module block by block and records its outputs, its
 * requests and the host's own steps. Render drives this: it reads the pins, opens the module,
 * binds the PinBuffers, then for each block queues the due events, prepares the buffers, processes
 * and verifies. NonAudioWatch listens to the module's requests meanwhile and files values by pin
 * and time. Event times in a RenderSpec count from the session's start and must ascend; the start
 * clock is added as they are handed over. Clock arithmetic is unsigned 32-bit, so a session may
 * cross the wrap.
 */
#include "tools/modhost/rig.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/float_bits.h"

namespace modhost {

namespace {

using host::Bits;

// Failure lists stop growing here: the first few say everything, the count says the rest.
constexpr size_t kMaxFailuresPerKind = 8;

// Drops the text without a sign once the list holds kMaxFailuresPerKind entries, so a list of 8
// means eight or more.
void Note(std::vector<std::string>* list, const std::string& text) {
    if (list->size() < kMaxFailuresPerKind) {
        list->push_back(text);
    }
}

// The sample range is inclusive at both ends: a block of 32 frames from sample 64 reads "samples
// 64..95".
std::string BlockContext(const std::string& label, size_t block, int64_t firstFrame, int32_t frames,
                         int32_t offset) {
    char text[160];
    std::snprintf(text, sizeof text, "%s, block %zu (samples %lld..%lld, buffer offset %d)",
                  label.c_str(), block, static_cast<long long>(firstFrame),
                  static_cast<long long>(firstFrame + frames - 1), offset);
    return text;
}

// ----- sleep, honoured as a host does it (RenderSpec::honour_sleep) ------------------------

// Whether the module asked to sleep in the process call whose requests start at `first`.
bool AskedToSleep(const std::vector<host::HostRequest>& requests, size_t first) {
    // The list holds the requests of the whole session, so the search starts at `first`: a sleep
    // request from an earlier block must not pause the module now.
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(first), requests.end(),
                       [](const host::HostRequest& r) {
                           return r.opcode == HOST_REQUEST_SLEEP &&
                                  r.phase == host::Phase::kProcess;
                       });
}

// Whether the next event not yet queued takes effect before `end`: the host wakes the paused
// instance for the block that holds it.
bool EventDueBefore(const RenderSpec& spec, size_t queued, int64_t end) {
    // The end is exclusive: for the block 64..127 `end` is 128, and an event at 128 leaves the
    // module paused until the next block.
    return queued < spec.events.size() && int64_t{spec.events[queued].time_stamp} < end;
}

// A block the host does not process: every output holds the value of its last frame.
void HoldOutputs(int32_t frames, Rendering* out) {
    // Needs at least one sample per output. Render meets this because it pauses only after a
    // processed block, whose frames it has already appended. Holding keeps the outputs as long as
    // the session so far, so a sample's index remains its session position.
    for (std::vector<float>& samples : out->outputs) {
        const float held = samples.back();
        samples.insert(samples.end(), static_cast<size_t>(frames), held);
    }
}

}  // namespace

// Nine significant digits tell any two finite floats apart; the bit pattern also separates values
// that print alike, such as NaNs with different payloads.
std::string FloatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value),
                  static_cast<unsigned>(Bits(value)));
    return text;
}

// Inserts commas from the right, so the positions still to be visited do not shift. For 1234567
// the first comma goes in at 4 ("1234,567"), the next at 1 ("1,234,567"), and the loop ends with i
// at 1.
std::string Grouped(int64_t number) {
    const bool negative = number < 0;
    std::string digits = std::to_string(negative ? -number : number);
    for (size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, ",");
    }
    return negative ? "-" + digits : digits;
}

std::string PinLabel(const PinInfo& pin) {
    return std::string(pin.direction == PIN_IN ? "input" : "output") + " pin " +
           std::to_string(pin.index) + " \"" + pin.name + "\"";
}

// Makes a buffer for each audio pin in the order of `pins`. Position k in a list therefore means
// the k-th audio input or output, not the pin with index k; the binding keeps the real index for
// the module and the messages.
PinBuffers::PinBuffers(host::HostedModule& module, const std::vector<PinInfo>& pins,
                       int32_t capacity) {
    for (const PinInfo& pin : pins) {
        if (pin.data_type != DATA_AUDIO) {
            continue;
        }
        auto& list = pin.direction == PIN_IN ? inputs_ : outputs_;
        list.push_back({pin.index, PinLabel(pin), GuardedBuffer(capacity)});
    }
    // Bound once every buffer has its place: the lists do not move any more.
    for (auto* list : {&inputs_, &outputs_}) {
        for (Binding& binding : *list) {
            module.BindBuffer(binding.pin, binding.buffer.Frames());
        }
    }
}

// Feeds the same samples to all audio inputs.
void PinBuffers::Prepare(int32_t offset, int32_t frames, const float* input) {
    Prepare(offset, frames, std::vector<const float*>(inputs_.size(), input));
}

// Sets up what Verify compares against, so it must run before each Process call with the same
// offset and frames. `inputs` needs one pointer per audio input, each good for `frames` samples.
void PinBuffers::Prepare(int32_t offset, int32_t frames, const std::vector<const float*>& inputs) {
    const int32_t guard = GuardedBuffer::kGuard;
    snapshots_.resize(inputs_.size());
    for (size_t k = 0; k < inputs_.size(); ++k) {
        GuardedBuffer& buffer = inputs_[k].buffer;
        // The whole range, guards included, is filled first and the samples are copied over its
        // middle. With offset 4 and 16 frames the samples lie at 4..19, and the guard value stays
        // on both sides of them.
        buffer.Fill(offset - guard, offset + frames + guard, host::InputGuard());
        std::copy(inputs[k], inputs[k] + frames, buffer.Frames() + offset);
        // Taken after the copy, so the snapshot holds guards and samples as the module will find
        // them. Its index 0 is buffer index offset - guard, which is why Verify looks up i -
        // offset + guard.
        snapshots_[k].assign(&buffer.At(offset - guard), &buffer.At(offset + frames + guard));
    }
    // Outputs start as sentinels everywhere: one that survives inside the block shows a frame the
    // module skipped, one that is gone outside shows a stray write.
    for (Binding& o : outputs_) {
        o.buffer.Fill(offset - guard, offset + frames + guard, Sentinel());
    }
}

// Reports at most one failure per pin and block, the first index found, so that one runaway loop
// does not fill the list. `position` is the session sample of the block's first frame and serves
// only the messages.
void PinBuffers::Verify(int32_t offset, int32_t frames, int64_t position,
                        const std::string& context, std::vector<std::string>* failures) const {
    const int32_t guard = GuardedBuffer::kGuard;
    for (size_t k = 0; k < inputs_.size(); ++k) {
        const Binding& in = inputs_[k];
        for (int32_t i = offset - guard; i < offset + frames + guard; ++i) {
            // Compared as bits: a NaN in the input equals itself this way, and a change from 0 to
            // -0 still counts as a write.
            if (Bits(in.buffer.At(i)) !=
                Bits(snapshots_[k][static_cast<size_t>(i - offset + guard)])) {
                Note(failures,
                     context + ": wrote to " + in.label + " at buffer index " + std::to_string(i) +
                         (i >= offset && i < offset + frames ? "" : ", outside the block"));
                break;
            }
        }
    }
    for (const Binding& o : outputs_) {
        for (int32_t i = offset - guard; i < offset + frames + guard; ++i) {
            const bool inside = i >= offset && i < offset + frames;
            const bool untouched = IsSentinel(o.buffer.At(i));
            if (inside && untouched) {
                Note(failures, context + ": left " + o.label + " unwritten at sample " +
                                   std::to_string(position + i - offset));
                break;
            }
            // The distance counts from 1 on either side. With offset 4 and 16 frames, index 2 is
            // "2 before its first frame" and index 20 is 20 - 4 - 16 + 1 = "1 past its last
            // frame".
            if (!inside && !untouched) {
                Note(failures,
                     context + ": wrote outside the block on " + o.label + " at buffer index " +
                         std::to_string(i) + " (" +
                         std::to_string(i < offset ? offset - i : i - offset - frames + 1) +
                         (i < offset ? " before its first frame)" : " past its last frame)"));
                break;
            }
        }
    }
}

// Pins are numbered without gaps: reading stops at the first index the module does not describe,
// or at kMaxPins. A pin's place in the result therefore equals its index, which the lookups by pin
// index in this code rely on. A null name becomes an empty one.
std::vector<PinInfo> ReadPins(host::HostedModule& module) {
    std::vector<PinInfo> pins;
    for (int32_t index = 0; index < kMaxPins; ++index) {
        PinDescription record{};
        if (!module.DescribePin(index, &record)) {
            break;
        }
        pins.push_back({index, record.direction, record.data_type,
                        record.name != nullptr ? record.name : "", record.variable});
    }
    return pins;
}

// An index past the described pins stands for the last of them: with 3 pins described, 5 becomes
// 2. With none described the result is -1, and negative indexes pass through, so callers must
// check the lower bound.
int32_t BoundPin(int32_t pin, int32_t described) {
    return pin >= described ? described - 1 : pin;
}

bool IsValueInput(const PinInfo& pin) {
    return pin.direction == PIN_IN && pin.data_type != DATA_AUDIO;
}

// Returns the pin that a status event sets a value on, or null for other events, audio pins,
// outputs and modules without pins. The event carries its pin index in `payload`, as an integer
// cast to a pointer.
const PinInfo* ValueInputOf(const std::vector<PinInfo>& pins, const SeEvent& event) {
    const int32_t bound = BoundPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload)),
                                   static_cast<int32_t>(pins.size()));
    if (event.event_type != EVENT_PIN_STATUS || bound < 0 ||
        static_cast<size_t>(bound) >= pins.size()) {
        return nullptr;
    }
    const PinInfo& pin = pins[static_cast<size_t>(bound)];
    return IsValueInput(pin) ? &pin : nullptr;
}

// ----- non-audio pins ----------------------------------------------------------------------

void NoteValuesForBlock(const std::vector<PinInfo>& pins, const std::vector<SeEvent>& events,
                        int64_t begin, int64_t end) {
    // Notes the value events that fall in [begin, end), or, if there are none, the single latest
    // one before `begin`. What was noted for the previous block is forgotten first. With value
    // events at 10, 50 and 100, the block 64..127 notes 100, and the block 64..95 notes 50.
    host::ForgetValuesSent();
    if (std::none_of(pins.begin(), pins.end(), IsValueInput)) {
        return;  // extra pins are bound like a described one: none of them takes values either
    }
    const auto isValue = [&](const SeEvent& event) { return ValueInputOf(pins, event) != nullptr; };
    const auto note = [](const SeEvent& event) {
        host::NoteValueSent(static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload)),
                            event.value2, event.time_stamp);
    };
    // The binary search needs `events` sorted by time; `begin` and the stamps are both session
    // time, without the start clock.
    const auto first = std::lower_bound(
        events.begin(), events.end(), begin,
        [](const SeEvent& event, int64_t time) { return event.time_stamp < time; });
    bool noted = false;
    for (auto it = first; it != events.end() && it->time_stamp < end; ++it) {
        if (isValue(*it)) {
            note(*it);
            noted = true;
        }
    }
    // Walks back from the first event of the block until one value is noted; a value found inside
    // the block keeps this loop from starting.
    for (auto it = first; !noted && it != events.begin();) {
        --it;
        if (isValue(*it)) {
            note(*it);
            noted = true;
        }
    }
}

namespace {
// One setting for the whole process, atomic so that threads may read it while another sets it.
std::atomic<bool> g_store_delivered{false};
}  // namespace

void SetDeliveredValuesStored(bool stored) {
    g_store_delivered = stored;
}

bool DeliveredValuesStored() {
    return g_store_delivered;
}

// Copies out the module's variable as it is at this moment, widened to 32 bits: DATA_INT16 keeps
// its sign, DATA_BOOL gives 0..255. On false, for a null variable or another data type, `value` is
// left as it was.
bool ReadPinVariable(const PinInfo& pin, int32_t* value) {
    if (pin.variable == nullptr) {
        return false;
    }
    switch (pin.data_type) {
        case DATA_INT16: {
            int16_t word;
            std::memcpy(&word, pin.variable, sizeof word);
            *value = word;
            return true;
        }
        case DATA_BOOL:
            *value = *static_cast<const uint8_t*>(pin.variable);
            return true;
        case DATA_WORD32:
            std::memcpy(value, pin.variable, sizeof *value);
            return true;
        default:
            return false;
    }
}

// Sorts the times of the status events by the pin they reach, after BoundPin, so that OnRequest
// can match deliveries to them one by one. The times are session time and keep the order of
// spec.events.
NonAudioWatch::NonAudioWatch(const std::vector<PinInfo>& pins, const RenderSpec& spec,
                             Rendering* out)
    : pins_(pins), spec_(spec), out_(out), event_times_(pins.size()), delivered_(pins.size(), 0) {
    out->values_watched = true;
    const auto described = static_cast<int32_t>(pins.size());
    for (const SeEvent& event : spec.events) {
        const auto pin =
            BoundPin(static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload)), described);
        if (event.event_type == EVENT_PIN_STATUS && pin >= 0 && pin < described) {
            event_times_[static_cast<size_t>(pin)].push_back(event.time_stamp);
        }
    }
}

// The handler keeps a plain `this`: the watch must not move, and must live as long as the module
// can still make requests. Render installs it before MOD_OPEN so that requests made while opening
// are seen too.
void NonAudioWatch::Install(host::HostedModule& module) {
    module.on_request = [this](host::HostedModule&, const host::HostRequest& request) {
        OnRequest(request);
    };
}

void NonAudioWatch::OnRequest(const host::HostRequest& request) {
    if (request.index < 0 || static_cast<size_t>(request.index) >= pins_.size()) {
        return;
    }
    const auto pin = static_cast<size_t>(request.index);
    const PinInfo& info = pins_[pin];
    if (request.opcode == HOST_SET_PIN_STATUS && info.direction == PIN_OUT) {
        // The variable is read inside the request, because the module may change it again before
        // the process call returns. The unsigned subtraction gives the right session sample even
        // when the clock has wrapped.
        int32_t value = 0;
        if (ReadPinVariable(info, &value)) {
            out_->output_values.push_back(
                {request.index, static_cast<uint32_t>(request.pointer - spec_.start_clock), value});
        }
        return;
    }
    if (request.opcode != HOST_DELIVER_VALUE || info.data_type != DATA_HOST_DELIVERED) {
        return;
    }
    // The n-th delivery for a pin takes the time of the n-th event sent to it. With events at 100
    // and 300, the first two deliveries are filed at 100 and 300; a third has no event left and
    // gets the host's clock, counted from the start.
    const std::vector<int64_t>& times = event_times_[pin];
    const int64_t time = delivered_[pin] < times.size()
                             ? times[delivered_[pin]++]
                             : static_cast<uint32_t>(request.host_clock - spec_.start_clock);
    out_->delivered.push_back({request.index, time, request.value});
    if (!spec_.store_delivered) {
        return;
    }
    // The note is made once per watch, for the first pin that has a null variable, not for each
    // delivery.
    if (!StoreDelivered(pins_, request) && !null_noted_) {
        null_noted_ = true;
        Note(&out_->notes, PinLabel(info) +
                               ": its variable is null, so the delivered values were not "
                               "stored (--host-delivered word32)");
    }
}

// False means just one thing: a delivered value had nowhere to go because the pin's variable is
// null. Requests that are no delivery, or name no pin of type DATA_HOST_DELIVERED, return true
// with nothing written.
bool StoreDelivered(const std::vector<PinInfo>& pins, const host::HostRequest& request) {
    if (request.opcode != HOST_DELIVER_VALUE || request.index < 0 ||
        static_cast<size_t>(request.index) >= pins.size()) {
        return true;
    }
    const PinInfo& pin = pins[static_cast<size_t>(request.index)];
    if (pin.data_type != DATA_HOST_DELIVERED) {
        return true;
    }
    if (pin.variable == nullptr) {
        return false;
    }
    std::memcpy(pin.variable, &request.value, sizeof request.value);
    return true;
}

// Both ends are included, and `low` must not exceed `high`. The span is 64-bit because the full
// int32_t range has 2^32 values, one more than 32 bits hold. For 0..3 the span is 4, so a draw of
// 10 gives 2.
int32_t RandomInt(std::mt19937& rng, int32_t low, int32_t high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(rng() % span));
}

// The last block takes the remainder: 10 frames in blocks of 4 give 4, 4, 2. `size` must be
// positive, or the loop would not advance.
std::vector<int32_t> FixedBlocks(int32_t total, int32_t size) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0; done < total; done += size) {
        blocks.push_back(std::min(size, total - done));
    }
    return blocks;
}

// The sizes add up to `total` exactly, since each is cut to what is left. `largest` must be at
// least 1. Each block draws twice from `rng`, first for the limit and then for the size; changing
// that order changes the plan a seed gives.
std::vector<int32_t> RandomBlocks(int32_t total, int32_t largest, std::mt19937& rng) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0; done < total;) {
        // Mostly small pieces, now and then a large one, so that both kinds of edge occur.
        const int32_t limit = RandomInt(rng, 0, 3) == 0 ? largest : std::min(largest, 17);
        const int32_t size = std::min(RandomInt(rng, 1, limit), total - done);
        blocks.push_back(size);
        done += size;
    }
    return blocks;
}

// The pin index travels in the pointer-sized payload, where ValueInputOf and Render read it back.
// `time` is session time when the event goes into a RenderSpec.
SeEvent PinStatusEvent(uint32_t time, int32_t pin, int32_t status, int32_t value) {
    return SeEvent{time,
                   EVENT_PIN_STATUS,
                   status,
                   value,
                   reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                   nullptr};
}

// Makes input that agrees with its announced status: while streaming it changes in about four
// frames of five, otherwise it keeps its value until the next status event. Status events count
// here whichever pin they name, and `events` must be in time order. A decade draw of 40000 gives
// 0.4 * 5 - 4 = -2, so 0.01 s.
std::vector<float> InputForEvents(int32_t frames, const std::vector<SeEvent>& events,
                                  int32_t initialStatus, std::mt19937& rng) {
    auto randomTime = [&rng]() {
        // Times from 0.1 ms to 10 s, evenly spread over the decades.
        const double decades = static_cast<double>(rng() % 100000) / 100000.0 * 5.0 - 4.0;
        return static_cast<float>(std::pow(10.0, decades));
    };
    std::vector<float> input(static_cast<size_t>(frames));
    int32_t status = initialStatus;
    float held = randomTime();
    size_t next = 0;
    for (int32_t frame = 0; frame < frames; ++frame) {
        while (next < events.size() && events[next].time_stamp <= static_cast<uint32_t>(frame)) {
            if (events[next].event_type == EVENT_PIN_STATUS) {
                status = events[next].value1;
                held = randomTime();
            }
            ++next;
        }
        if (status == PIN_STREAMING && rng() % 5 != 0) {
            held = randomTime();  // one frame in five repeats the one before
        }
        input[static_cast<size_t>(frame)] = held;
    }
    return input;
}

// Returns false only when the module gives no valid instance; rule violations go into the lists of
// `out` and the session runs on. The sample counts of the inputs must cover the sum of
// spec.blocks.
bool Render(ModuleEntry entry, const RenderSpec& spec, const std::string& label, Rendering* out) {
    *out = Rendering();
    host::HostedModule module(entry);
    if (!module.Valid()) {
        return false;
    }
    module.host_clock = spec.start_clock;
    module.host_pin_count = spec.host_pin_count;
    // Called before each step it records, so `requests.size()` is the index of the first request
    // that step can cause. WriteRequestLog uses this to put the step ahead of its requests.
    auto note = [&](HostAction::Kind kind, int32_t opcode, int32_t index, int32_t value,
                    uint32_t time) {
        out->host_actions.push_back(
            {kind, module.requests.size(), module.host_clock, opcode, index, value, time});
    };
    note(HostAction::kCall, MOD_SET_SAMPLE_RATE, 0, 0, 0);
    module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, spec.sample_rate);
    note(HostAction::kCall, MOD_SET_BLOCK_SIZE, 0, spec.block_size, 0);
    module.Dispatch(MOD_SET_BLOCK_SIZE, 0, spec.block_size);
    const std::vector<PinInfo> pins = ReadPins(module);
    NonAudioWatch watch(pins, spec, out);
    watch.Install(module);
    note(HostAction::kCall, MOD_OPEN, 0, 0, 0);
    module.Open();

    // Starts at 1 so that the buffers have room for a frame even with an empty plan. With offset 3
    // and blocks of up to 64 frames the capacity is 67.
    int32_t largest = 1;
    for (int32_t frames : spec.blocks) {
        largest = std::max(largest, frames);
    }
    PinBuffers buffers(module, pins, spec.buffer_offset + largest);
    out->outputs.assign(buffers.OutputCount(), {});
    for (size_t p = 0; p < buffers.OutputCount(); ++p) {
        out->outputs[p].reserve(spec.input.size());
        out->output_labels.push_back(buffers.OutputLabel(p));
    }

    const int32_t offset = spec.buffer_offset;
    size_t queued = 0;  // events handed to the module so far
    int64_t position = 0;
    bool asleep = false;
    for (size_t block = 0; block < spec.blocks.size(); ++block) {
        const int32_t frames = spec.blocks[block];
        const int64_t end = position + frames;
        if (asleep) {
            if (!EventDueBefore(spec, queued, end)) {
                HoldOutputs(frames, out);
                // The clock moves on by the skipped frames, so that a later MOD_RESUME and the
                // events after it carry the right time.
                module.host_clock += static_cast<uint32_t>(frames);
                position = end;
                if (spec.on_block) {
                    spec.on_block(position, static_cast<int64_t>(spec.input.size()));
                }
                continue;
            }
            // Woken for the event: MOD_RESUME first, at the host's clock, then the event.
            asleep = false;
            // A pause was filed when `asleep` was set, so back() exists; its provisional end is
            // now replaced by the real one.
            out->pauses.back().until = position;
            out->pauses.back().resumed = true;
            note(HostAction::kCall, MOD_RESUME, 0, 0, 0);
            module.Resume();
        }
        // Everything due in this block is queued before it, and so is an event stamped at its
        // end: the module must keep that one for the next block.
        while (queued < spec.events.size() && spec.events[queued].time_stamp <= end) {
            // A copy is shifted to the host's clock; spec.events stays in session time, which the
            // pending test and NoteValuesForBlock depend on. With a start clock of 0xFFFFFFF0, an
            // event at 32 is handed over with stamp 0x10.
            SeEvent event = spec.events[queued++];
            event.time_stamp += spec.start_clock;
            note(HostAction::kEvent, event.event_type,
                 static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload)), event.value1,
                 event.time_stamp);
            if (const PinInfo* input = ValueInputOf(pins, event)) {
                out->host_actions.back().value2 = event.value2;
                out->host_actions.back().kept_type = input->data_type;
            }
            module.AddEvent(event);
        }
        // One pointer per audio input, in PinBuffers' order. An empty pin_inputs sends spec.input
        // to all of them; otherwise it needs an entry for each audio input.
        std::vector<const float*> sources;
        for (size_t k = 0; k < buffers.InputCount(); ++k) {
            sources.push_back((spec.pin_inputs.empty() ? spec.input : spec.pin_inputs[k]).data() +
                              static_cast<std::ptrdiff_t>(position));
        }
        buffers.Prepare(offset, frames, sources);
        NoteValuesForBlock(pins, spec.events, position, end);
        // Marks where this call's requests begin; the status check and the sleep test below look
        // no further back.
        const size_t firstRequest = module.requests.size();
        note(HostAction::kBlock, 0, offset, frames, 0);
        module.Process(offset, frames);
        const auto context = [&]() { return BlockContext(label, block, position, frames, offset); };
        // The check must come before the next Prepare, which overwrites the guards and sentinels
        // it reads.
        buffers.Verify(offset, frames, position, context(), &out->integrity);
        for (size_t p = 0; p < buffers.OutputCount(); ++p) {
            out->outputs[p].insert(out->outputs[p].end(), buffers.Output(p) + offset,
                                   buffers.Output(p) + offset + frames);
        }

        // A status report may carry any sample of the piece it came from, up to the sample
        // after the piece's last frame. The host sees the block, not the pieces: a report
        // stamped before the block's start, or before a report that came earlier in the same
        // call (whose piece lies before), comes from no piece.
        const uint32_t blockStart = spec.start_clock + static_cast<uint32_t>(position);
        // `earliest` is the lowest stamp still allowed. It rises with each accepted report,
        // whichever pin that is for, and a rejected report leaves it alone.
        uint32_t earliest = blockStart;
        for (size_t r = firstRequest; r < module.requests.size(); ++r) {
            const host::HostRequest& request = module.requests[r];
            if (request.opcode != HOST_SET_PIN_STATUS || request.phase != host::Phase::kProcess) {
                continue;
            }
            const int64_t time = static_cast<uint32_t>(request.pointer - spec.start_clock);
            out->status_reports.push_back({request.index, request.value, time});
            // The signed difference orders stamps across the wrap: 0x10 counts as 32 after
            // 0xFFFFFFF0, where a plain comparison would call it earlier.
            if (static_cast<int32_t>(request.pointer - earliest) >= 0) {
                earliest = request.pointer;
                continue;
            }
            const bool beforeBlock = static_cast<int32_t>(request.pointer - blockStart) < 0;
            const auto distance = static_cast<int64_t>(beforeBlock ? blockStart - request.pointer
                                                                   : earliest - request.pointer);
            Note(&out->stamps, context() + ": pin " + std::to_string(request.index) + " status " +
                                   std::to_string(request.value) + " reported for sample " +
                                   std::to_string(request.pointer) + ", " + Grouped(distance) +
                                   (distance == 1 ? " frame" : " frames") +
                                   (beforeBlock ? " before the block's start"
                                                : " before an earlier report of the same call") +
                                   "; a report carries a sample of the piece being processed");
        }

        // Events are queued only up to `end`, so one that is still waiting here is stamped exactly
        // at `end`: for the block 64..127, an event at 128.
        const bool pending = std::any_of(spec.events.begin(),
                                         spec.events.begin() + static_cast<std::ptrdiff_t>(queued),
                                         [&](const SeEvent& e) { return e.time_stamp >= end; });
        // A module may queue events of its own, so 0 with none of the host's pending is an
        // answer the host cannot judge; 1 while one of the host's waits is wrong.
        if (pending && module.IsIdle()) {
            Note(&out->idle, context() + ": MOD_IS_IDLE answered 1 with an event queued");
        }
        // Sleeping takes both a request made in this process call and an idle answer of 1. The
        // pause is first filed as lasting to the session's end; the last field is the index of the
        // host's next step, which places the pause in the request log.
        if (spec.honour_sleep && AskedToSleep(module.requests, firstRequest) && module.IsIdle()) {
            asleep = true;
            out->pauses.push_back({position, end, static_cast<int64_t>(spec.input.size()), false,
                                   out->host_actions.size()});
        }
        position = end;
        if (spec.on_block) {
            spec.on_block(position, static_cast<int64_t>(spec.input.size()));
        }
    }
    // Copied before MOD_CLOSE, so requests made while closing are not part of the rendering, and
    // the closing step sorts after all those that are.
    out->requests = module.requests;
    note(HostAction::kCall, MOD_CLOSE, 0, 0, 0);
    module.Close();
    // The noted values are not tied to this module instance; clearing them keeps the last block's
    // values from being taken for the next rendering's.
    host::ForgetValuesSent();
    return true;
}

// Goes pin by pin, so the result is the first difference on the lowest differing output, not the
// earliest in time over all of them. Values compare as bits, so equal NaNs match and 0 differs
// from -0. Outputs that only one side has are ignored. On -1 `pin` is not set.
int64_t FirstDifference(const Rendering& a, const Rendering& b, size_t* pin) {
    for (size_t p = 0; p < a.outputs.size() && p < b.outputs.size(); ++p) {
        const auto& x = a.outputs[p];
        const auto& y = b.outputs[p];
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (Bits(x[i]) != Bits(y[i])) {
                *pin = p;
                return static_cast<int64_t>(i);
            }
        }
        // One output is the start of the other: with lengths 100 and 80 the difference is at 80,
        // the first sample only one side has.
        if (x.size() != y.size()) {
            *pin = p;
            return static_cast<int64_t>(std::min(x.size(), y.size()));
        }
    }
    return -1;
}

}  // namespace modhost
