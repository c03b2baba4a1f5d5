// The parts of `modhost run`: the plan of a session from the command line's inputs (each pin's
// samples and status timeline, the block plan), and what a rendering is written as (the CSV
// table, the request log with the host's own steps, the SVG plot).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/rig.h"
#include "tools/modhost/session.h"

namespace modhost {

// A non-audio input over the session: the value of each frame from `first` on (none before)
// and each event sent, as (session sample, status) in time order.
struct ValueLane {
    PinInfo pin;  // an extra pin carries its own index and the last described pin's type
    std::vector<int32_t> values;
    int64_t first = -1;  // -1: the pin is sent no value
    std::vector<std::pair<int64_t, int32_t>> status;
    bool extra = false;  // a pin past the described ones
};

struct SessionPlan {
    RenderSpec spec;
    std::vector<PinInfo> inputs;   // the audio inputs, in pin order (spec.pin_inputs follow it)
    std::vector<PinInfo> outputs;  // the audio outputs, in pin order (the rendering's outputs)
    // Per audio input: its status changes as sent, (session sample, status), in time order.
    std::vector<std::vector<std::pair<int64_t, int32_t>>> input_status;
    std::vector<ValueLane> value_inputs;  // the non-audio inputs and extra pins, in pin order
    std::vector<PinInfo> value_outputs;   // the non-audio outputs, in pin order
    int exit_code = 0;                    // when planning fails
};

// Turns the options into a plan for this module; false with the reason (and plan->exit_code)
// for an unknown pin, a file that cannot be read, a session too long, and the like.
bool PlanSession(ModuleEntry entry, const RunOptions& options, SessionPlan* plan,
                 std::string* error);

// One pin over the session: its samples and its status changes.
struct PinTrack {
    const PinInfo* pin;
    const std::vector<float>* samples;
    std::vector<std::pair<int64_t, int32_t>> status;  // (session sample, status), in time order
    // A non-audio pin: its value per frame, written as integers (`samples` holds them as
    // floats for the plot); frames before `first` have none.
    std::shared_ptr<const std::vector<int32_t>> values = nullptr;
    int64_t first = 0;
    std::shared_ptr<const std::vector<float>> owned = nullptr;  // `samples`, when made here
    std::string column = "";  // the CSV column's name when it is not the pin's
    bool has_status = true;   // whether the CSV gives the track a status column
};

struct SessionRecord {
    double sample_rate = 0.0;
    int64_t frames = 0;
    std::vector<PinTrack> inputs;
    std::vector<PinTrack> outputs;
};

// The record of a rendering of `plan`: the output status is what the module reported.
SessionRecord RecordOf(const SessionPlan& plan, const Rendering& rendering);

// The status reports of pin `index` among the rendering's requests, in time order, as session
// samples (at most `frames`).
std::vector<std::pair<int64_t, int32_t>> ReportedStatus(const Rendering& rendering, int32_t index,
                                                        uint32_t startClock, int64_t frames);

// The values seen on `pin` (an output's variable at its reports, a delivered value) held from
// each to the next, over `frames` frames.
PinTrack SteppedTrack(const PinInfo* pin, const std::vector<PinValue>& seen, int64_t frames);

// CSV with a header: sample, time in seconds, each input, each output, each pin's status.
bool WriteSessionCsv(const std::string& path, const SessionRecord& record, std::string* error);

// Every step of the host (calls, queued events, blocks) and every request of the module. An
// event for a non-audio pin names its value and what the pin's type keeps of it.
bool WriteRequestLog(const std::string& path, const Rendering& rendering, uint32_t startClock,
                     std::string* error);
// A patch's log: every instance's rows in turn, each row after an instance column.
bool WriteRequestLog(const std::string& path,
                     const std::vector<std::pair<std::string, const Rendering*>>& instances,
                     uint32_t startClock, std::string* error);

// The inputs and outputs over time, the status changes marked, as an SVG document.
std::string PlotSvg(const SessionRecord& record);

}  // namespace modhost
