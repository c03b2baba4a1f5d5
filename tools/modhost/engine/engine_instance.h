// An engine instance as the engine's own files see it: its module, buffers, wires and what it
// has recorded, and the handling of its requests that the module's callbacks run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/call_timing.h"
#include "tools/modhost/engine/engine.h"
#include "tools/modhost/engine/output_values.h"

namespace modhost::engine {

struct Engine::Instance {
    InstanceSetup setup;
    RenderSpec spec;  // what the non-audio watch reads: the clock, the storing, the events
    std::unique_ptr<host::HostedModule> module;
    std::vector<PinInfo> pins;  // as described
    std::unique_ptr<NonAudioWatch> watch;
    std::unique_ptr<OutputValues> values;  // a recording's reads of non-audio outputs
    std::unique_ptr<PinBuffers> buffers;
    Rendering out;
    InstanceStats stats;
    // A wire from one of its outputs: the pin (a host pin index) and the input it feeds.
    struct Route {
        int32_t pin;
        Instance* to;
        int32_t to_pin;
    };
    std::vector<Route> routes;
    // A wire to one of its inputs: the pin and the output that feeds it.
    struct Feed {
        int32_t pin;
        size_t from;
        int32_t from_pin;
    };
    std::vector<Feed> feeds;
    std::vector<SeEvent> pending;  // from its feeders, in time order, session samples
    // The patch's own events: those not queued yet from `external` on, in time order.
    std::vector<SeEvent> own;
    size_t external = 0;
    // For the call trace: the last event that sent each non-audio input a value before this
    // block (in time order), then the block's events as queued.
    std::vector<SeEvent> queued;
    Engine::Dropped dropped;                // what DropLogged let go of
    std::vector<const float*> source_base;  // per buffered input: session samples, or silence
    std::vector<bool> source_moves;         // whether source_base is the session's samples
    std::vector<const float*> source_now;   // what Prepare copies for the block under way
    std::vector<float> held;  // per output: the last frame's value, held while it sleeps
    std::vector<char> keep;   // per output: whether the recording keeps its samples
    bool asleep = false;
    // Whether the process call under way asked to sleep with no event queued (SleepAsked).
    bool asked_idle = false;
    size_t block_queued = 0;  // where this block's events begin in `queued`
    int64_t block_start = 0;
    CallTiming timing;
    bool value_inputs = false;  // whether a pin takes values through events
    // Per buffered input fed by a wire: the feeder and its output's place; null otherwise.
    struct Shared {
        Instance* from = nullptr;
        size_t output = 0;
    };
    std::vector<Shared> shared;
    // The last block whose buffers Intact found as they should be: in that block an input it
    // feeds is checked against the recorded copy of its output instead of a snapshot.
    size_t intact_block = SIZE_MAX;
    // While it sleeps: how many frames from the buffer offset hold its held values.
    int32_t held_frames = 0;
};

// A status report of an output that feeds inputs: an event for each at the report's sample
// (kept within the block the feeder is in), carrying the variable's value for a non-audio pin.
void Route(Engine::Instance& from, const host::HostRequest& request, uint32_t startClock);

// A sleep request made in a process call: MOD_IS_IDLE asked from inside it, and the recording
// of a request made with events still queued.
void SleepAsked(Engine::Instance& in, bool record);

}  // namespace modhost::engine
