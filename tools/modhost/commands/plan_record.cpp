// The record of a planned session's rendering, as the writers take it: every input track and
// every output track in pin order, with the status each had.
#include <algorithm>

#include "tools/modhost/commands/run_session.h"

namespace modhost {

SessionRecord RecordOf(const SessionPlan& plan, const Rendering& rendering) {
    SessionRecord record;
    record.sample_rate = plan.spec.sample_rate;
    record.frames = static_cast<int64_t>(plan.spec.input.size());
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        record.inputs.push_back({&plan.inputs[k], &plan.spec.pin_inputs[k], plan.input_status[k]});
    }
    for (const ValueLane& lane : plan.value_inputs) {
        if (lane.pin.data_type == DATA_AUDIO || (lane.extra && lane.status.empty())) {
            continue;  // an extra pin sharing an audio buffer, or sent nothing: see the log
        }
        PinTrack track{&lane.pin, nullptr, lane.status};
        std::vector<int32_t> values = lane.values;
        values.resize(static_cast<size_t>(record.frames), 0);
        SetTrackValues(std::move(values), lane.first < 0 ? record.frames : lane.first, &track);
        record.inputs.push_back(track);
        if (lane.pin.data_type == DATA_HOST_DELIVERED) {
            PinTrack delivered = SteppedTrack(&lane.pin, rendering.delivered, record.frames);
            delivered.column = lane.pin.name + " delivered";
            delivered.has_status = false;
            record.inputs.push_back(delivered);
        }
    }
    const auto byPin = [](const PinTrack& a, const PinTrack& b) {
        return a.pin->index < b.pin->index;
    };
    std::stable_sort(record.inputs.begin(), record.inputs.end(), byPin);
    for (size_t k = 0; k < plan.outputs.size() && k < rendering.outputs.size(); ++k) {
        record.outputs.push_back({&plan.outputs[k], &rendering.outputs[k],
                                  ReportedStatus(rendering, plan.outputs[k].index,
                                                 plan.spec.start_clock, record.frames)});
    }
    for (const PinInfo& pin : plan.value_outputs) {
        PinTrack track = SteppedTrack(&pin, rendering.output_values, record.frames);
        track.status = ReportedStatus(rendering, pin.index, plan.spec.start_clock, record.frames);
        record.outputs.push_back(track);
    }
    std::stable_sort(record.outputs.begin(), record.outputs.end(), byPin);
    return record;
}

}  // namespace modhost
