// The host engine: module instances wired output to input, run block by block as a host runs
// them. Within a block the instances run in dependency order; an output's status report at
// sample t reaches every input it feeds as a status event at t in the same block (carrying the
// output variable's value, read at the report, for a non-audio pin), and an audio input that is
// fed reads the feeding output's buffer itself. An instance that asked to sleep with no event
// queued, and is idle at the block's end, is not called until an event for it is due; the outputs
// it feeds hold their last value meanwhile. `run` is a patch of one instance; `patch` and the
// checks' Render use the same engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost::engine {

// What a session announces and how the host drives every instance.
struct EngineSettings {
    float sample_rate = 44100.0F;
    int32_t block_size = 1024;     // what MOD_SET_BLOCK_SIZE announces
    int32_t largest_block = 1024;  // the most frames one ProcessBlock is given
    uint32_t start_clock = 0;      // the host's clock at MOD_OPEN
    int32_t buffer_offset = 0;     // where each block starts in the host's buffers
    bool store_delivered = DeliveredValuesStored();  // see RenderSpec::store_delivered
    bool honour_sleep = true;
    // Keep every request, host step and output sample in each instance's Rendering (the
    // checks, run and patch read them); off, a block allocates nothing (benchmarks).
    bool record = true;
    // The session's length, when known: the recording reserves room for it at Open, so that
    // keeping the samples neither copies them as the lists grow nor touches fresh memory twice.
    int64_t expected_frames = 0;
    // Time every process call, not the first ones and then a sample (InstanceStats); for
    // measuring what the sample misses.
    bool time_every_call = false;
    // Name the instance in the report of a crash or a hang (a patch of several instances).
    bool name_instances = false;
};

// The settings that drive a session of `spec` (rig.h) as Render does: its rate, block sizes,
// clock, buffer offset, delivered values and sleep (defined beside Render).
EngineSettings SettingsOf(const RenderSpec& spec);

// One instance as the patch wants it, before Open.
struct InstanceSetup {
    ModuleEntry entry = nullptr;
    std::string label;           // "instance 0", "osc": names it in failure texts
    int32_t host_pin_count = 0;  // the answer to HOST_GET_PIN_COUNT
    // Events the patch sends the instance itself, session samples as times, in time order; or
    // none here and each block's handed over as the blocks come (Engine::AddEvents).
    std::vector<SeEvent> events;
    // The samples of its audio inputs over the session, in pin order; the engine reads them
    // where they are. An input fed by a wire ignores its entry; one past the list's end reads
    // `every_input` when that is set, silence otherwise.
    std::vector<const float*> inputs;
    const float* every_input = nullptr;
    // Which audio outputs' samples its Rendering keeps: every one, or only those whose host pin
    // indices `kept_outputs` lists (the others' sample lists stay empty). The buffers of every
    // output are checked either way.
    bool keep_every_output = true;
    std::vector<int32_t> kept_outputs;
};

// Per instance, what the patch reports at its end.
struct InstanceStats {
    int64_t calls = 0;  // process calls
    int64_t frames_processed = 0;
    int64_t frames_slept = 0;      // frames of blocks it was not called for
    int64_t events_received = 0;   // events queued to it, the patch's own and its feeders'
    int64_t events_sent = 0;       // status reports it made while processing
    double process_seconds = 0.0;  // time in its process calls: early ones timed, later sampled
};

class Engine {
public:
    explicit Engine(const EngineSettings& settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Building, before Open. AddInstance answers the instance's place.
    size_t AddInstance(InstanceSetup setup);
    // An output feeding an input: host pin indices of two instances, the feeder running first
    // (wires must not make a cycle; BindPatch refuses them). The engine does not check types.
    void Connect(size_t fromInstance, int32_t fromPin, size_t toInstance, int32_t toPin);
    // The order in which a block runs the instances; by default the order they were added in.
    void SetOrder(std::vector<size_t> order);

    // Creates every instance (main), announces rate and block size, reads its pins, binds its
    // buffers and opens it. False, with the instance named, when main answered null.
    bool Open(std::string* error);
    // One block of `frames` (1 to largest_block) for every instance, in order.
    void ProcessBlock(int32_t frames);
    // The samples the instance's `input`-th audio input (in pin order) reads in the next block,
    // handed over before each ProcessBlock in place of a whole session's (InstanceSetup::inputs;
    // an input a wire feeds ignores it). They must stay until ProcessBlock returns.
    void SetBlockInput(size_t instance, size_t input, const float* samples);
    // Events the patch sends the instance, handed over as the blocks come in place of a whole
    // session's (InstanceSetup::events), copied: in time order, none before one handed earlier
    // or before the next block's start, and before each ProcessBlock every one stamped up to
    // the block's end (one stamped at its end is queued in that block, for the next).
    void AddEvents(size_t instance, const SeEvent* events, size_t count);
    // Closes every instance; its Rendering keeps what was recorded.
    void Close();

    size_t InstanceCount() const;
    int64_t Position() const;                                 // session samples processed so far
    const std::vector<PinInfo>& Pins(size_t instance) const;  // as the host keeps them
    // The instance's record so far: output samples, requests, host steps, pauses, judgements.
    const Rendering& RenderingOf(size_t instance) const;
    Rendering TakeRendering(size_t instance);  // after Close
    // Drops the output samples its Rendering keeps, once written: a session streamed to its
    // writers keeps one block's (the requests and host steps stay).
    void DropSamples(size_t instance);
    // Drops the status reports, output values, values delivered and variables read that its
    // Rendering keeps, once the writers have read them (a session streamed to its writers).
    void DropValues(size_t instance);
    // The instance's requests so far (kept by the instance until Close moves them to its
    // Rendering), but those dropped.
    const std::vector<host::HostRequest>& Requests(size_t instance) const;
    // Drops the first requests, host steps and pauses of the instance's record up to these
    // positions (counted from the session's start), once the request log has written them:
    // HostAction::before_request and SleepPause::host_action keep counting from the start.
    struct Dropped {
        size_t requests = 0;
        size_t actions = 0;
        size_t pauses = 0;
    };
    void DropLogged(size_t instance, const Dropped& upTo);
    const Dropped& DroppedOf(size_t instance) const;
    InstanceStats Stats(size_t instance) const;
    // The buffer of an audio output pin, valid from buffer_offset for the last block's frames.
    const float* OutputBuffer(size_t instance, int32_t pin) const;

    struct Instance;

private:
    void Name(const Instance* instance) const;  // for the crash report, when asked
    EngineSettings settings_;
    std::vector<std::unique_ptr<Instance>> instances_;
    std::vector<size_t> order_;
    std::vector<float> silence_;  // what an input neither fed nor given reads
    int64_t position_ = 0;
    size_t block_ = 0;
};

}  // namespace modhost::engine
