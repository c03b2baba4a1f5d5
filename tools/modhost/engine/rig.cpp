// The rig: guarded buffers, block plans and the rendering of one session.
#include "tools/modhost/engine/rig.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/float_bits.h"
#include "tools/modhost/engine/engine.h"

namespace modhost {

using host::Bits;

// Supplies what one rendered session needs: audio buffers with guard frames, pin lookup, records
// of non-audio traffic, block plans, test input and the run itself. Render and RenderSideBySide
// both go through RenderAll, which turns specs into engine settings and instances, processes the
// planned blocks and collects the renderings. PinBuffers works in pairs: a guarded Prepare sets up
// known contents before a call, then Intact or Verify, given the same offset and frame count,
// compares them afterwards. NonAudioWatch listens to the module's requests and matches delivered
// values with the times of the events that caused them.
void Note(std::vector<std::string>* list, const std::string& text) {
    if (list->size() < kMaxFailuresPerKind) {
        list->push_back(text);
    }
}

// Nine significant digits tell any two finite floats apart; the bits also separate NaNs from one
// another. 1.0 reads "1 (0x3F800000)".
std::string FloatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value),
                  static_cast<unsigned>(Bits(value)));
    return text;
}

std::string Grouped(int64_t number) {
    const bool negative = number < 0;
    std::string digits = std::to_string(negative ? -number : number);
    // Works from the right, so an inserted comma never shifts the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, ",");
    }
    return negative ? "-" + digits : digits;
}

std::string PinLabel(const PinInfo& pin) {
    return std::string(pin.direction == PIN_IN ? "input" : "output") + " pin " +
           std::to_string(pin.index) + " \"" + pin.name + "\"";
}

// Only audio pins get a buffer, so the `k` used by the other methods counts audio inputs and isn't
// a pin index; the pin's own index is kept in its Binding.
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

void PinBuffers::Prepare(int32_t offset, int32_t frames, const float* input) {
    // A shared input is checked against a snapshot: `input` is no copy of its feeder's frames.
    std::vector<const float*> each(inputs_.size());
    for (size_t k = 0; k < inputs_.size(); ++k) {
        // A null entry tells the other Prepare to snapshot the shared buffer as it stands.
        each[k] = inputs_[k].shared == nullptr ? input : nullptr;
    }
    Prepare(offset, frames, each);
}

// From here the module reads the feeder's frames directly, without a copy, so the feeder must stay
// alive and in place while the module can be called. Prepare no longer fills this input, since
// that would overwrite the feeder's output.
void PinBuffers::ShareInput(host::HostedModule& module, size_t input, GuardedBuffer* feeder) {
    inputs_[input].shared = feeder;
    module.BindBuffer(inputs_[input].pin, feeder->Frames());
}

// `inputs` has one entry per audio input. It may be null only for a shared input in a guarded
// call; an input with its own buffer is copied from it.
void PinBuffers::Prepare(int32_t offset, int32_t frames, const std::vector<const float*>& inputs,
                         bool guarded) {
    // The cheap path writes samples only. It leaves sentinels, snapshots and `expected_` as they
    // were, so Intact and Verify have nothing current to compare with after it.
    if (!guarded) {
        for (size_t k = 0; k < inputs_.size(); ++k) {
            if (inputs_[k].shared == nullptr) {
                std::copy(inputs[k], inputs[k] + frames, inputs_[k].Used().Frames() + offset);
            }
        }
        return;
    }
    const int32_t guard = GuardedBuffer::kGuard;
    snapshots_.resize(inputs_.size());
    // Cleared for each block, since a non-null entry makes the checks use it in place of the
    // snapshot.
    expected_.assign(inputs_.size(), nullptr);
    for (size_t k = 0; k < inputs_.size(); ++k) {
        GuardedBuffer& buffer = inputs_[k].Used();
        if (inputs_[k].shared == nullptr) {
            // Fills the guards and the block together, then lays the samples over the middle, so
            // this order matters.
            buffer.Fill(offset - guard, offset + frames + guard, host::InputGuard());
            std::copy(inputs[k], inputs[k] + frames, buffer.Frames() + offset);
        } else if (inputs[k] != nullptr) {
            // Only the pointer is kept: the frames behind it must stay unchanged until the block
            // has been checked. The guards need no copy, as a feeder's output buffer is expected
            // to have sentinels there.
            expected_[k] = inputs[k];
            continue;
        }
        // Covers the block and both guards, so a module that writes into its input is noticed
        // there too. For a shared input it holds what the feeder has at this moment, so the feeder
        // must have run first.
        snapshots_[k].assign(&buffer.At(offset - guard), &buffer.At(offset + frames + guard));
    }
    for (Binding& o : outputs_) {
        // The sentinel serves two checks: one left inside the block is a sample never written, one
        // missing from a guard is a write out of bounds.
        o.buffer.Fill(offset - guard, offset + frames + guard, Sentinel());
    }
}

// The quick yes or no for a block, working on whole ranges and building no text. Verify applies
// the same rules frame by frame and says where they were broken.
bool PinBuffers::Intact(int32_t offset, int32_t frames) const {
    const int32_t guard = GuardedBuffer::kGuard;
    const auto span = static_cast<size_t>(frames + 2 * guard);
    for (size_t k = 0; k < inputs_.size(); ++k) {
        if (expected_[k] != nullptr) {
            const float* frame = inputs_[k].Used().Frames() + offset;
            if (!host::AllSentinel(frame - guard, guard) ||
                !host::AllSentinel(frame + frames, guard) ||
                !host::SameBits(frame, expected_[k], frames)) {
                return false;
            }
            continue;
        }
        // The size is compared first, so a snapshot from a block of another length, or none at
        // all, fails instead of being read past its end.
        if (snapshots_[k].size() != span ||
            !host::SameBits(inputs_[k].Used().Frames() + offset - guard, snapshots_[k].data(),
                            static_cast<int32_t>(span))) {
            return false;
        }
    }
    for (const Binding& o : outputs_) {
        const float* frame = o.buffer.Frames() + offset;
        if (!host::AllSentinel(frame - guard, guard) || !host::AllSentinel(frame + frames, guard) ||
            host::AnySentinel(frame, frames)) {
            return false;
        }
    }
    return true;
}

// `frame` counts from the start of the front guard. With a guard of 8 and 64 frames, 8 to 71 come
// from the expected samples, while 0 to 7 and 72 to 79 must be sentinels.
float PinBuffers::ExpectedAt(size_t k, int32_t frame, int32_t frames) const {
    const int32_t guard = GuardedBuffer::kGuard;
    if (expected_[k] == nullptr) {
        return snapshots_[k][static_cast<size_t>(frame)];
    }
    return frame >= guard && frame < guard + frames ? expected_[k][frame - guard] : Sentinel();
}

// Notes at most one failure per pin, the one at the lowest buffer index, so one bad loop in a
// module doesn't flood the list.
void PinBuffers::Verify(int32_t offset, int32_t frames, int64_t position,
                        const std::string& context, std::vector<std::string>* failures) const {
    const int32_t guard = GuardedBuffer::kGuard;
    for (size_t k = 0; k < inputs_.size(); ++k) {
        const Binding& in = inputs_[k];
        for (int32_t i = offset - guard; i < offset + frames + guard; ++i) {
            // Compares bits, not values: an untouched NaN counts as equal, and a 0 turned into -0
            // counts as a write.
            if (Bits(in.Used().At(i)) != Bits(ExpectedAt(k, i - offset + guard, frames))) {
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
                // Turns a buffer index into a session sample: position 1000, offset 16 and index
                // 20 give sample 1004.
                Note(failures, context + ": left " + o.label + " unwritten at sample " +
                                   std::to_string(position + i - offset));
                break;
            }
            // Distances count from 1 on both sides. With offset 16 and 64 frames, index 14 is 2
            // before the first frame and index 80 is 1 past the last.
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

// Stops at the first index the module refuses, so a pin's place in the list equals its index.
// Other methods rely on that when they use a pin number as a subscript.
std::vector<PinInfo> ReadPins(host::HostedModule& module) {
    std::vector<PinInfo> pins;
    for (int32_t index = 0; index < kMaxPins; ++index) {
        // Zeroed anew for each pin, so a field the module doesn't fill can't carry over from the
        // pin before.
        PinDescription record{};
        if (!module.DescribePin(index, &record)) {
            break;
        }
        pins.push_back({index, record.direction, record.data_type,
                        record.name != nullptr ? record.name : "", record.variable});
    }
    return pins;
}

// A number past the described pins stands for the last one: with 4 described, pin 6 gives 3.
// Negative numbers pass through, and with no pins described 0 gives -1, so callers must still
// check for a negative result.
int32_t BoundPin(int32_t pin, int32_t described) {
    return pin >= described ? described - 1 : pin;
}

bool IsValueInput(const PinInfo& pin) {
    return pin.direction == PIN_IN && pin.data_type != DATA_AUDIO;
}

// Null covers whatever isn't a value for a non-audio input: other event types, pins out of range,
// outputs and audio inputs.
const PinInfo* ValueInputOf(const std::vector<PinInfo>& pins, const SeEvent& event) {
    const int32_t bound = BoundPin(EventPin(event), static_cast<int32_t>(pins.size()));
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
    // Done before the early return, so values noted for an earlier block don't remain when this
    // one has none.
    host::ForgetValuesSent();
    const auto valueInputs = std::count_if(pins.begin(), pins.end(), IsValueInput);
    if (valueInputs == 0) {
        return;  // extra pins are bound like a described one: none of them takes values either
    }
    const auto isValue = [&](const SeEvent& event) { return ValueInputOf(pins, event) != nullptr; };
    // The binary search needs the events sorted by time. The block takes times from `begin` up to
    // but not including `end`.
    const auto first = std::lower_bound(
        events.begin(), events.end(), begin,
        [](const SeEvent& event, int64_t time) { return event.time_stamp < time; });
    std::vector<int32_t> seen;  // the pins sent a value in the block, then those found holding one
    for (auto it = first; it != events.end() && it->time_stamp < end; ++it) {
        if (isValue(*it)) {
            host::NoteValueSent(EventPin(*it), it->value2, it->time_stamp);
            // Values go out in time order and all are noted, but a pin enters `seen` once, because
            // its size is later compared with the number of value inputs.
            if (std::find(seen.begin(), seen.end(), EventPin(*it)) == seen.end()) {
                seen.push_back(EventPin(*it));
            }
        }
    }
    // Each other input holds the last value it was sent before the block: a module that divides
    // by a 16-bit input when a bool turns true fails on a value sent blocks ago. The walk back
    // ends once every described value input is accounted for, or after a bounded stretch.
    constexpr int kMostWalked = 4096;
    int walked = 0;
    for (auto it = first; it != events.begin() && walked < kMostWalked &&
                          static_cast<int64_t>(seen.size()) < valueInputs;
         ++walked) {
        --it;
        // Walking backwards, the first value met for a pin is its latest. If a pin got 5 at sample
        // 10 and 9 at sample 50, a block from 100 notes 9 and then skips the 5.
        if (isValue(*it) && std::find(seen.begin(), seen.end(), EventPin(*it)) == seen.end()) {
            seen.push_back(EventPin(*it));
            host::NoteValueHeld(EventPin(*it), it->value2, it->time_stamp);
        }
    }
}

// Passes the samples as they lie in the bound buffers, so it belongs after Prepare. The position
// is cut to 32 bits and wraps: 4294967300 is given as 4.
void NoteAudioForBlock(const PinBuffers& buffers, int32_t offset, int32_t frames,
                       int64_t position) {
    for (size_t k = 0; k < buffers.InputCount(); ++k) {
        host::NoteAudioGiven(buffers.InputPin(k), static_cast<uint32_t>(position),
                             buffers.Input(k) + offset, frames);
    }
}

namespace {
// One flag for the whole process, off at the start, and atomic so that threads may read it while
// another sets it.
std::atomic<bool> g_store_delivered{false};
}  // namespace

void SetDeliveredValuesStored(bool stored) {
    g_store_delivered = stored;
}

bool DeliveredValuesStored() {
    return g_store_delivered;
}

// Returns false and leaves `value` alone if there is no variable or the type keeps no value in it,
// so callers must test the result or set a default first.
bool ReadPinVariable(const PinInfo& pin, int32_t* value) {
    if (pin.variable == nullptr) {
        return false;
    }
    switch (pin.data_type) {
        case DATA_INT16: {
            // Copied as bytes, which asks nothing of the pointer's alignment, then widened with
            // its sign: 0xFFFF reads as -1.
            int16_t word;
            std::memcpy(&word, pin.variable, sizeof word);
            *value = word;
            return true;
        }
        // Reads a single byte and doesn't reduce it to 0 or 1: a module that stores 2 is seen to
        // hold 2.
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

NonAudioWatch::NonAudioWatch(const std::vector<PinInfo>& pins, const RenderSpec& spec,
                             Rendering* out)
    : pins_(pins), spec_(spec), out_(out), event_times_(pins.size()), delivered_(pins.size(), 0) {
    out->values_watched = true;
    delivering_ = std::any_of(pins.begin(), pins.end(), [](const PinInfo& pin) {
        return pin.data_type == DATA_HOST_DELIVERED;
    });
    const auto described = static_cast<int32_t>(pins.size());
    // Times are queued per pin in the order of the events, because OnRequest gives the nth
    // delivery of a pin the nth time in its queue.
    for (const SeEvent& event : spec.events) {
        const auto pin = BoundPin(EventPin(event), described);
        if (event.event_type == EVENT_PIN_STATUS && pin >= 0 && pin < described) {
            event_times_[static_cast<size_t>(pin)].push_back(event.time_stamp);
        }
    }
}

// Adds the time of an event that wasn't in the spec. One already queued by the constructor must
// not be passed here as well, or later deliveries would get the time of the event before. Times
// must not go backwards, as LetGoUndelivered searches them.
void NonAudioWatch::Sent(const SeEvent& event) {
    const auto described = static_cast<int32_t>(pins_.size());
    const auto pin = BoundPin(EventPin(event), described);
    if (event.event_type == EVENT_PIN_STATUS && pin >= 0 && pin < described &&
        pins_[static_cast<size_t>(pin)].data_type == DATA_HOST_DELIVERED) {
        event_times_[static_cast<size_t>(pin)].push_back(event.time_stamp);
    }
}

// Drops times whose value the module never delivered, which would otherwise be handed to later
// deliveries. The limit is the `begin` of the previous call: after calls with 64 and 128, times
// before 64 go and those from 64 on stay, which leaves a delivery one more block to arrive.
void NonAudioWatch::LetGoUndelivered(int64_t begin) {
    const int64_t oldest = previous_begin_;
    previous_begin_ = begin;
    for (size_t pin = 0; pin < event_times_.size(); ++pin) {
        std::vector<int64_t>& times = event_times_[pin];
        const auto undelivered = times.begin() + static_cast<std::ptrdiff_t>(delivered_[pin]);
        const auto kept = std::lower_bound(undelivered, times.end(), oldest);
        if (kept != undelivered) {
            // Erases from the front, so the delivered times go along with the stale ones and the
            // cursor has to return to 0.
            times.erase(times.begin(), kept);
            delivered_[pin] = 0;
        }
    }
}

void NonAudioWatch::Install(host::HostedModule& module) {
    // The handler holds `this`, so the watch must outlive the module's requests, and it takes the
    // place of any handler set before.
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
    // The request's `pointer` field carries the clock of the report. Taking the start clock off in
    // 32 bits survives a wrap: start 4294967290 and clock 4 give sample 10.
    if (request.opcode == HOST_SET_PIN_STATUS && info.direction == PIN_OUT) {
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
    std::vector<int64_t>& times = event_times_[pin];
    // A delivery beyond the queued times falls back to the host clock at the request, made
    // relative to the session start.
    const int64_t time = delivered_[pin] < times.size()
                             ? times[delivered_[pin]++]
                             : static_cast<uint32_t>(request.host_clock - spec_.start_clock);
    // Erasing only when half the queue is used keeps the moves few: of 8 times, the first 4 go
    // together at the fourth delivery. An empty queue passes through harmlessly.
    if (delivered_[pin] * 2 >= times.size()) {  // the times delivered let go, a half at a time
        times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(delivered_[pin]));
        delivered_[pin] = 0;
    }
    out_->delivered.push_back({request.index, time, request.value});
    if (!spec_.store_delivered) {
        return;
    }
    // The flag limits this to one note per watch, however many deliveries or pins meet a null
    // variable.
    if (!StoreDelivered(pins_, request) && !null_noted_) {
        null_noted_ = true;
        Note(&out_->notes, PinLabel(info) +
                               ": its variable is null, so the delivered values were not "
                               "stored (--host-delivered word32)");
    }
}

// False means one thing only, a delivered value whose variable is null. Requests that don't
// concern it return true, so a caller can pass any request and treat false as the failure to
// store.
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

int32_t RandomInt(std::mt19937& rng, int32_t low, int32_t high) {
    // Both ends are included, and 64 bits are needed: the full 32-bit range has 4294967296 values,
    // which would wrap to 0 and make the remainder a division by zero. `low` must not exceed
    // `high`.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int32_t>(low + static_cast<int64_t>(rng() % span));
}

// The last block takes what is left: 100 frames in blocks of 48 give 48, 48, 4. `size` must be
// positive, or the loop never gets to the end.
std::vector<int32_t> FixedBlocks(int32_t total, int32_t size) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0; done < total; done += size) {
        blocks.push_back(std::min(size, total - done));
    }
    return blocks;
}

// Repeats the list until the total is reached and cuts the last block: {64, 32} over 200 frames
// gives 64, 32, 64, 32, 8. An empty list gives an empty plan; otherwise the sizes should be
// positive for the loop to advance.
std::vector<int32_t> ListedBlocks(int32_t total, const std::vector<int32_t>& list) {
    std::vector<int32_t> blocks;
    for (int32_t done = 0, k = 0; done < total && !list.empty(); done += blocks.back()) {
        blocks.push_back(std::min(list[static_cast<size_t>(k)], total - done));
        k = (k + 1) % static_cast<int32_t>(list.size());
    }
    return blocks;
}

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

// The pin number travels in a pointer field, widened through intptr_t so that a negative number
// keeps its sign.
SeEvent PinStatusEvent(uint32_t time, int32_t pin, int32_t status, int32_t value) {
    return SeEvent{time,
                   EVENT_PIN_STATUS,
                   status,
                   value,
                   reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                   nullptr};
}

// Makes input that agrees with its events: constant while a pin is static or after its one change,
// moving while it streams. Events must be sorted by time. The random draws depend on the statuses,
// so a changed event list also changes the samples after it.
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
        // Takes all events due by this frame, so of several at the same time the last one sets the
        // status.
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

engine::EngineSettings engine::SettingsOf(const RenderSpec& spec) {
    engine::EngineSettings settings;
    settings.sample_rate = spec.sample_rate;
    settings.block_size = spec.block_size;
    // Starts at 1, so an empty plan still gives the buffers a usable size.
    settings.largest_block = 1;
    for (int32_t frames : spec.blocks) {
        settings.largest_block = std::max(settings.largest_block, frames);
    }
    settings.start_clock = spec.start_clock;
    settings.buffer_offset = spec.buffer_offset;
    settings.store_delivered = spec.store_delivered;
    settings.honour_sleep = spec.honour_sleep;
    return settings;
}

namespace {

// The setup points into the spec's sample vectors instead of copying them, so the spec must
// outlive the engine. `every_input` is the one signal for all inputs and is null once there are
// inputs per pin.
engine::InstanceSetup SetupOf(ModuleEntry entry, const RenderSpec& spec, const std::string& label) {
    engine::InstanceSetup setup;
    setup.entry = entry;
    setup.label = label;
    setup.host_pin_count = spec.host_pin_count;
    setup.events = spec.events;
    for (const std::vector<float>& samples : spec.pin_inputs) {
        setup.inputs.push_back(samples.data());
    }
    setup.every_input = spec.pin_inputs.empty() ? spec.input.data() : nullptr;
    return setup;
}

// Renders the instances of `specs` (the first's settings and plan), each into its place of
// `out`.
bool RenderAll(ModuleEntry entry, const std::vector<const RenderSpec*>& specs,
               const std::vector<std::string>& labels, std::vector<Rendering>* out) {
    // The first spec decides the settings and the block plan for all; from the others only what
    // SetupOf takes has an effect. `specs` must not be empty and `labels` must be as long.
    const RenderSpec& first = *specs.front();
    engine::EngineSettings settings = engine::SettingsOf(first);
    for (int32_t frames : first.blocks) {
        settings.expected_frames += frames;
    }
    engine::Engine host(settings);
    for (size_t i = 0; i < specs.size(); ++i) {
        host.AddInstance(SetupOf(entry, *specs[i], labels[i]));
    }
    std::string error;
    if (!host.Open(&error)) {
        return false;
    }
    int64_t total = 0;
    for (int32_t frames : first.blocks) {
        total += frames;
    }
    for (int32_t frames : first.blocks) {
        host.ProcessBlock(frames);
        if (first.on_block) {
            first.on_block(host.Position(), total);
        }
    }
    host.Close();
    // Cleared only after a successful run, so a failed opening leaves `out` as the caller passed
    // it.
    out->clear();
    for (size_t i = 0; i < specs.size(); ++i) {
        out->push_back(host.TakeRendering(i));
    }
    return true;
}

}  // namespace

bool Render(ModuleEntry entry, const RenderSpec& spec, const std::string& label, Rendering* out) {
    *out = Rendering();
    std::vector<Rendering> one;
    if (!RenderAll(entry, {&spec}, {label}, &one)) {
        return false;
    }
    *out = std::move(one.front());
    return true;
}

bool RenderSideBySide(ModuleEntry entry, const std::vector<const RenderSpec*>& specs,
                      const std::vector<std::string>& labels, std::vector<Rendering>* out) {
    out->clear();
    // The checks run from left to right and keep RenderAll from taking the front of an empty list
    // or a label that isn't there. `out` is empty after a refusal.
    return !specs.empty() && labels.size() == specs.size() && RenderAll(entry, specs, labels, out);
}

// Goes pin by pin, so the result is the first difference on the lowest differing pin, not the
// earliest in time. Samples are compared by their bits. If one output is the start of a longer
// one, the shorter length is returned: 100 against 96 samples gives 96. At -1 `pin` isn't set, and
// outputs that only one rendering has are not compared.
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
        if (x.size() != y.size()) {
            *pin = p;
            return static_cast<int64_t>(std::min(x.size(), y.size()));
        }
    }
    return -1;
}

}  // namespace modhost
