// Hosting a module for the validator and the renderer: guarded pin buffers, block plans and one
// rendering of a session (input samples, events, blocks) with everything the module did along
// the way. Checks compare renderings and read what the rig observed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/guarded_buffer.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/stimulus.h"

namespace modhost {

// The host's guarded pin buffers and their sentinel.
using host::GuardedBuffer;
using host::IsSentinel;
using host::Sentinel;

struct PinInfo {
    int32_t index;
    int32_t direction;
    int32_t data_type;
    std::string name;
    void* variable = nullptr;  // the module variable its description names
};

// Failure lists (Rendering::integrity, idle, stamps, ...) stop growing here: the first few say
// everything. Note appends `text` to `list` below the limit.
constexpr size_t kMaxFailuresPerKind = 8;
void Note(std::vector<std::string>* list, const std::string& text);

// The module's gapless run of described pins from index 0. modhost enumerates at most
// kMaxPins; pin-enumeration reports a module that reaches the limit.
constexpr int32_t kMaxPins = 4096;
std::vector<PinInfo> ReadPins(host::HostedModule& module);
// "input pin 0 \"Time\"".
std::string PinLabel(const PinInfo& pin);
// The pin a host pin index is bound like: itself, or past the described pins the last one.
int32_t BoundPin(int32_t pin, int32_t described);
// The host pin index a pin event carries in its payload.
inline int32_t EventPin(const SeEvent& event) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(event.payload));
}
// An input that takes values through its events: any data type but audio.
bool IsValueInput(const PinInfo& pin);
// For a pin status event to such an input, extra pins included: the pin it is bound like;
// otherwise null.
const PinInfo* ValueInputOf(const std::vector<PinInfo>& pins, const SeEvent& event);

// Guarded buffers bound to every audio pin of one instance, for hosts that drive the instance
// themselves. Before each block the inputs are filled and every guard and output frame is set
// to the sentinel; after it, Verify reports writes outside the block, writes to an input and
// output frames left unwritten.
class PinBuffers {
public:
    // Binds buffers of `capacity` frames to the audio pins among `pins`.
    PinBuffers(host::HostedModule& module, const std::vector<PinInfo>& pins, int32_t capacity);
    void Prepare(int32_t offset, int32_t frames, const float* input);  // the same for every input
    // `guarded` false copies the inputs' frames only, for a host that will not Verify the block.
    void Prepare(int32_t offset, int32_t frames, const std::vector<const float*>& inputs,
                 bool guarded = true);
    // Whether Verify would find nothing: every input as prepared, every output frame written
    // and no guard touched. Memory compares, cheap enough for every block of a recording.
    bool Intact(int32_t offset, int32_t frames) const;
    // `context` names the instance and block; failures are appended to `failures`.
    void Verify(int32_t offset, int32_t frames, int64_t position, const std::string& context,
                std::vector<std::string>* failures) const;
    size_t InputCount() const { return inputs_.size(); }
    size_t OutputCount() const { return outputs_.size(); }
    int32_t InputPin(size_t input) const { return inputs_[input].pin; }
    const float* Input(size_t input) const { return inputs_[input].Used().Frames(); }
    int32_t OutputPin(size_t output) const { return outputs_[output].pin; }
    const float* Output(size_t output) const { return outputs_[output].buffer.Frames(); }
    const std::string& OutputLabel(size_t output) const { return outputs_[output].label; }
    GuardedBuffer& OutputBuffer(size_t output) { return outputs_[output].buffer; }
    // Binds input `input` to another instance's output buffer, as a host shares it: Prepare
    // then leaves it as the feeder wrote it and Verify still tells a write to it. Its input
    // pointer, when not null, is a copy of the frames the feeder wrote whose guards the feeder's
    // Intact found holding the sentinel: the block is then checked against the copy and the
    // sentinel instead of a snapshot of its own.
    void ShareInput(host::HostedModule& module, size_t input, GuardedBuffer* feeder);

private:
    struct Binding {
        int32_t pin;
        std::string label;
        GuardedBuffer buffer;
        GuardedBuffer* shared = nullptr;  // the feeder's buffer, for a shared input
        GuardedBuffer& Used() { return shared != nullptr ? *shared : buffer; }
        const GuardedBuffer& Used() const { return shared != nullptr ? *shared : buffer; }
    };
    std::vector<Binding> inputs_;
    std::vector<Binding> outputs_;
    std::vector<std::vector<float>> snapshots_;  // each input as filled, guards included
    // Per input, when not null: the copy of its frames that it is checked against, its guards
    // against the sentinel; otherwise its snapshot.
    std::vector<const float*> expected_;
    // What input `k` should hold at `frame`, counted from the first sample of the block's guard.
    float ExpectedAt(size_t k, int32_t frame, int32_t frames) const;
};

// Block plans: frame counts that add up to the session's length.
std::vector<int32_t> FixedBlocks(int32_t total, int32_t size);
std::vector<int32_t> RandomBlocks(int32_t total, int32_t largest, std::mt19937& rng);
// `list` (positive frame counts) in order, repeated until `total`; the block that would pass
// it is cut at `total`, and blocks past it are left out.
std::vector<int32_t> ListedBlocks(int32_t total, const std::vector<int32_t>& list);

// Uniform integer in [low, high].
int32_t RandomInt(std::mt19937& rng, int32_t low, int32_t high);

// Whether renderings store delivered values by default (validate --host-delivered word32
// sets it for every check).
void SetDeliveredValuesStored(bool stored);
bool DeliveredValuesStored();

struct RenderSpec {
    float sample_rate = 44100.0F;
    int32_t block_size = 1024;  // what MOD_SET_BLOCK_SIZE announces
    uint32_t start_clock = 0;   // the host's clock at MOD_OPEN
    int32_t host_pin_count = 0;
    int32_t buffer_offset = 0;  // where each block starts in the host's buffers
    // HOST_DELIVER_VALUE stores the value into the pin's variable as a 32-bit word (for modules
    // written against a host that does so); otherwise the host writes nothing there.
    bool store_delivered = DeliveredValuesStored();
    std::vector<float> input;  // one value per frame, for every audio input pin
    // When not empty: one sample vector per audio input pin, in pin order, each as long as the
    // session, in place of `input`.
    std::vector<std::vector<float>> pin_inputs;
    // The source pin_inputs and the audio inputs' status events came from, when a stimulus
    // source made them: a finding names what each input had with it (Describe).
    std::shared_ptr<const engine::StimulusSource> stimulus;
    std::vector<SeEvent> events;  // times relative to start_clock, in time order
    std::vector<int32_t> blocks;  // frame counts adding up to the session's length
    // Called after every block with the frames done so far, when set.
    std::function<void(int64_t done, int64_t total)> on_block;
    // Honour HOST_REQUEST_SLEEP as a host does: after a block in which the module asked with
    // no event queued (MOD_IS_IDLE, asked inside the request, answered 1), and MOD_IS_IDLE at
    // the block's end answers 1 too, no block is processed and every output holds its last value
    // until the block in which the next event takes effect; before that block the host sends
    // MOD_RESUME, then queues the event.
    bool honour_sleep = false;
};

// A pause of the process calls after a sleep request, in session samples.
struct SleepPause {
    int64_t asked_from;  // the first sample of the block in which the module asked
    int64_t from;        // the first sample held: that block's end
    int64_t until;       // where MOD_RESUME was sent, or the session's end
    bool resumed;
    size_t host_action;  // the number of host actions before the pause, for the request log
};

// A sleep request the host did not act on: made while an event was still queued, which comes
// after it. Session samples.
struct QueuedSleep {
    int64_t block_from;  // the first sample of the block in which the module asked
    int64_t event;       // the first event of the block still queued then
};

// A step the host took, for the request log: a call into the module, an event queued, a block.
struct HostAction {
    enum Kind { kCall, kEvent, kBlock } kind;
    size_t before_request;  // the number of module requests made before it
    uint32_t host_clock;
    int32_t opcode;      // kCall: the MOD_ opcode; kEvent: the event type
    int32_t index;       // kEvent: the pin; kBlock: the buffer offset
    int32_t value;       // kCall: its value; kEvent: value1 (the status); kBlock: the frames
    uint32_t time;       // kEvent: the time stamp
    int32_t value2 = 0;  // kEvent: the value
    int32_t kept_type = DATA_AUDIO;  // kEvent: the data type that keeps value2; audio: none
    float option = 0.0F;             // kCall: the option passed (MOD_SET_SAMPLE_RATE's rate)
};

// A value on a non-audio pin: the pin, the session sample and the value.
struct PinValue {
    int32_t pin;
    int64_t time;
    int32_t value;
    bool operator==(const PinValue& other) const {
        return pin == other.pin && time == other.time && value == other.value;
    }
};

// What the host found reading a non-audio output's variable after the module's calls
// (engine/output_values.h): the text names the pin, the values and the call.
struct ValueFinding {
    enum Kind {
        kBrokenPromise,  // it changed after a PIN_STATIC or PIN_ONE_CHANGE report, unreported
        kReportedEarly,  // it changed after such a report within the same call
        kNeverReported,  // it changed, and the pin was never reported
    } kind;
    int32_t pin;
    std::string text;
};

// What one rendering produced and what the rig saw the module do. Failure texts carry their
// context (instance, block, frames, sample).
struct Rendering {
    std::vector<std::vector<float>> outputs;  // per audio output pin, one value per frame
    std::vector<std::string> output_labels;   // per audio output pin: "output pin 1 \"Pitch\""
    std::vector<host::HostRequest> requests;  // every request, in order
    std::vector<HostAction> host_actions;     // what the host did, in order
    std::vector<std::string> integrity;       // writes outside a block, to an input, or gaps
    std::vector<std::string> idle;    // MOD_IS_IDLE answered 1 while an event of the host waited
    std::vector<std::string> stamps;  // status reports stamped before the piece they came from
    // HOST_SET_PIN_STATUS reports made during blocks, as (pin, status, time) in order.
    std::vector<std::vector<int64_t>> status_reports;
    std::vector<SleepPause> pauses;          // with RenderSpec::honour_sleep, in time order
    std::vector<QueuedSleep> queued_sleeps;  // with honour_sleep: requests not acted on
    // Set when the rig watched the non-audio pins (NonAudioWatch) and filled the next two.
    bool values_watched = false;
    // Each non-audio output's variable, read by its data type when its status was reported.
    std::vector<PinValue> output_values;
    // Every HOST_DELIVER_VALUE, at the sample of the event it came from.
    std::vector<PinValue> delivered;
    // Each non-audio output's variable read after MOD_OPEN, MOD_RESUME and each process call,
    // where it differs from the read before (the first read too), at the call's end sample.
    std::vector<PinValue> value_reads;
    std::vector<ValueFinding> value_findings;  // at most a few of each kind
    std::vector<std::string> notes;            // what the host did not do, and why
};

// The host's side of the non-audio pins for one instance: it reads a non-audio output's
// variable when the module reports that pin's status (the report carries no value), and
// records each HOST_DELIVER_VALUE with the sample of the event it came from, storing the value
// into the variable when `spec.store_delivered` asks. It serves the instance through
// on_request from Install on; `pins`, `spec` and `out` must outlive the instance.
class NonAudioWatch {
public:
    NonAudioWatch(const std::vector<PinInfo>& pins, const RenderSpec& spec, Rendering* out);
    void Install(host::HostedModule& module);
    // What Install has the instance call with each request; for a host that serves the
    // instance's requests itself.
    void OnRequest(const host::HostRequest& request);
    // An event the host queues to the instance, for a watch built from a spec without the
    // session's events (the engine's, handed over block by block): a value delivered for its pin
    // belongs to the next event not yet delivered.
    void Sent(const SeEvent& event);
    // The block from session sample `begin` comes: the times of events sent before the block
    // before it that no delivery took are let go. A module delivers a value for an event in the
    // block that sent it (or, late, in the next); one that delivers for some events only would
    // otherwise have every later delivery take an ever older time, and one that delivers none
    // keep a time per event to the session's end.
    void BlockBegins(int64_t begin) {
        if (delivering_) {
            LetGoUndelivered(begin);
        }
    }

private:
    void LetGoUndelivered(int64_t begin);
    bool delivering_ = false;  // whether a pin is host-delivered: without one, nothing to let go
    const std::vector<PinInfo>& pins_;
    const RenderSpec& spec_;
    Rendering* out_;
    // Per host-delivered pin, the session samples of the host's events for it, in order; a
    // delivery belongs to the next one not yet delivered.
    std::vector<std::vector<int64_t>> event_times_;
    std::vector<size_t> delivered_;
    int64_t previous_begin_ = 0;  // the last block's first sample
    bool null_noted_ = false;
};

// For a crash or a hang in the coming block from `begin` to `end` (session samples): notes in
// the call trace the values that `events` (in time order) send non-audio inputs in it, and the
// value each other non-audio input still holds from before it.
void NoteValuesForBlock(const std::vector<PinInfo>& pins, const std::vector<SeEvent>& events,
                        int64_t begin, int64_t end);

// For a crash or a hang in the coming block of `frames` at buffer `offset`, from session sample
// `position`: notes in the call trace what each audio input of `buffers` is given (after
// NoteValuesForBlock, which clears the trace's records).
void NoteAudioForBlock(const PinBuffers& buffers, int32_t offset, int32_t frames, int64_t position);

// --host-delivered word32: stores a HOST_DELIVER_VALUE request's value into the variable of
// its host-delivered pin as a 32-bit word. False when the variable is null (nothing stored);
// any other request is left alone. Allocates nothing.
bool StoreDelivered(const std::vector<PinInfo>& pins, const host::HostRequest& request);

// The value a non-audio pin's variable holds, read by the pin's data type: a 16-bit integer
// (sign-extended), a byte, or a 32-bit word. False for a null variable or a type without a
// value (audio, host-delivered).
bool ReadPinVariable(const PinInfo& pin, int32_t* value);

// Input samples for a status timeline: random positive values while the input streams, one
// value held from each status change to the next otherwise (a static pin holds still). The
// checks feed the stimulus source's signals instead (stimulus.h).
std::vector<float> InputForEvents(int32_t frames, const std::vector<SeEvent>& events,
                                  int32_t initialStatus, std::mt19937& rng);

// A pin status event for pin `pin` at `time` with status `status`.
SeEvent PinStatusEvent(uint32_t time, int32_t pin, int32_t status, int32_t value = 0);

// Renders `spec` with a new instance created through `entry`. `label` names the instance in
// failure texts. Returns false when the instance could not be created.
bool Render(ModuleEntry entry, const RenderSpec& spec, const std::string& label, Rendering* out);

// Renders `specs` with an instance each, all through one engine as `modhost patch` renders a
// patch of unwired instances: every block runs them in the order given. The first spec's host
// settings and block plan drive them all; each gets its own inputs, events and pin count.
// `labels` name them. False when an instance could not be created.
bool RenderSideBySide(ModuleEntry entry, const std::vector<const RenderSpec*>& specs,
                      const std::vector<std::string>& labels, std::vector<Rendering>* out);

// The first frame where two renderings' outputs differ, or -1; bit patterns are compared.
int64_t FirstDifference(const Rendering& a, const Rendering& b, size_t* pin);

std::string FloatText(float value);
std::string Grouped(
    int64_t number);  // 40000 -> "40,000"  // shortest round-trip text plus the bit pattern

}  // namespace modhost
