// The record of a rendered session, as its outputs are written: one track per pin with its
// samples (or a non-audio pin's values) and its status changes, in session samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost {

// The longest session `run` and `patch` render, in frames.
constexpr int32_t kMaxSessionFrames = 1 << 24;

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

// The status reports of pin `index` among the rendering's requests, in time order, as session
// samples (at most `frames`).
std::vector<std::pair<int64_t, int32_t>> ReportedStatus(const Rendering& rendering, int32_t index,
                                                        uint32_t startClock, int64_t frames);

// The values seen on `pin` (an output's variable at its reports, a delivered value) held from
// each to the next, over `frames` frames.
PinTrack SteppedTrack(const PinInfo* pin, const std::vector<PinValue>& seen, int64_t frames);

// A track of integer values: `values` from frame `first` on, and the same as floats for the
// plot (0 before the first value).
void SetTrackValues(std::vector<int32_t> values, int64_t first, PinTrack* track);

}  // namespace modhost
