// The record of a planned session's rendering, as the writers take it: every input track and
// every output track in pin order, with the status each had; whole, or as a feed of blocks.
#include <algorithm>

#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/record_feed.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/io/request_log.h"

namespace modhost {

// Turns a plan's pins into tracks for the writers, either as a record over a complete rendering or
// as sources registered with a feed that produces values on request. Both ways leave out the same
// lanes, put a delivered track directly after its lane, and stable-sort inputs and outputs
// separately by pin index, so a change to the choice or order of tracks in one has to be made in
// the other. The record points into the plan and the rendering, and the feed's callbacks refer to
// the plan and the timeline's changes, so those objects must stay in place while either is in use.
SessionRecord RecordOf(const SessionPlan& plan, const Rendering& rendering) {
    SessionRecord record;
    record.sample_rate = plan.spec.sample_rate;
    record.frames = plan.frames;
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        record.inputs.push_back({&plan.inputs[k], &plan.spec.pin_inputs[k], plan.input_status[k]});
    }
    for (const ValueLane& lane : plan.value_inputs) {
        if (lane.pin.data_type == DATA_AUDIO || (lane.extra && SendsNothing(lane))) {
            continue;  // an extra pin sharing an audio buffer, or sent nothing: see the log
        }
        PinTrack track{&lane.pin, nullptr, lane.status};
        // The copy is brought to one entry per frame, cut if longer and padded with 0 if shorter:
        // 3 values over 5 frames become v0, v1, v2, 0, 0.
        std::vector<int32_t> values = lane.values;
        values.resize(static_cast<size_t>(record.frames), 0);
        // A negative first marks a lane without a first value; the start then becomes
        // record.frames, one past the last frame, so no frame counts as having a value.
        SetTrackValues(std::move(values), lane.first < 0 ? record.frames : lane.first, &track);
        record.inputs.push_back(track);
        // Such a pin gets two tracks with the same pin index, what was asked for and what the
        // rendering delivered. The column name tells them apart, and only the first carries a
        // status.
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
    // The rendering may hold fewer outputs than the plan; pins beyond its end get no track rather
    // than a pointer past the vector.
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
    // Audio outputs were added before value outputs, so without this sort an audio pin 3 would
    // come before a value pin 1.
    std::stable_sort(record.outputs.begin(), record.outputs.end(), byPin);
    return record;
}

// Works in two passes: it first lists a Source for each track, so that they can be sorted, and
// then registers them with the feed in that order. No samples are read here; the callbacks read
// them when the feed asks.
void FeedOfPlan(const SessionPlan& plan, const PlanTimeline& timeline, RecordFeed* feed) {
    // The tracks of RecordOf, in its order: inputs, then outputs, each group by pin index.
    struct Source {
        io::TrackLayout layout;
        int kind;  // 0 audio input, 1 value input, 2 delivered, 3 audio output, 4 value output
        // Index into the plan's list that kind selects, kept because sorting separates a source
        // from its place in that list.
        size_t position;
    };
    std::vector<Source> inputs;
    std::vector<Source> outputs;
    const auto layout = [](const PinInfo& pin, bool input, bool integer) {
        io::TrackLayout track;
        track.pin_index = pin.index;
        track.type_name = DataTypeName(pin.data_type);
        track.input = input;
        track.name = pin.name;
        track.integer = integer;
        track.in_wav = !input && !integer;  // a WAV output holds the audio outputs
        return track;
    };
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        inputs.push_back({layout(plan.inputs[k], true, false), 0, k});
    }
    for (size_t k = 0; k < plan.value_inputs.size(); ++k) {
        const ValueLane& lane = plan.value_inputs[k];
        // This has to be the same test as in RecordOf, or the two would have different columns. A
        // skipped lane still uses up its k, so the positions of later lanes stay valid.
        if (lane.pin.data_type == DATA_AUDIO || (lane.extra && SendsNothing(lane))) {
            continue;
        }
        inputs.push_back({layout(lane.pin, true, true), 1, k});
        if (lane.pin.data_type == DATA_HOST_DELIVERED) {
            Source delivered{layout(lane.pin, true, true), 2, k};
            delivered.layout.column = lane.pin.name + " delivered";
            delivered.layout.has_status = false;
            inputs.push_back(delivered);
        }
    }
    for (size_t k = 0; k < plan.outputs.size(); ++k) {
        outputs.push_back({layout(plan.outputs[k], false, false), 3, k});
    }
    for (size_t k = 0; k < plan.value_outputs.size(); ++k) {
        outputs.push_back({layout(plan.value_outputs[k], false, true), 4, k});
    }
    const auto byPin = [](const Source& a, const Source& b) {
        return a.layout.pin_index < b.layout.pin_index;
    };
    std::stable_sort(inputs.begin(), inputs.end(), byPin);
    std::stable_sort(outputs.begin(), outputs.end(), byPin);
    const int64_t frames = plan.frames;
    // Registration order is the track order, so the inputs go in completely before the first
    // output.
    for (const auto* list : {&inputs, &outputs}) {
        for (const Source& source : *list) {
            const size_t k = source.position;
            const int32_t pin = source.layout.pin_index;
            switch (source.kind) {
                case 0:
                    feed->AddInput(
                        source.layout,
                        [&plan, k](int64_t begin, int32_t count, float* out) {
                            InputBlock(plan, k, begin, count, out, kRecordReader);
                        },
                        &timeline.Changes(k));
                    break;
                case 1: {
                    const ValueLane& lane = plan.value_inputs[k];
                    // The timeline numbers audio inputs first and lanes after them: with 2 audio
                    // inputs, lane 0 has its changes at index 2. The callback reads through
                    // kRecordReader, a separate slot from the kTimelineReader with which the
                    // timeline looks for changes.
                    feed->AddValueInput(
                        source.layout,
                        [&lane](int64_t frame) { return LaneValue(lane, frame, kRecordReader); },
                        lane.first < 0 ? frames : lane.first,
                        &timeline.Changes(plan.inputs.size() + k));
                    break;
                }
                case 2:
                    feed->AddDelivered(source.layout, 0, pin);
                    break;
                case 3:
                    // Audio outputs are addressed by their position in plan.outputs, whereas
                    // delivered values and value outputs are addressed by pin index.
                    feed->AddOutput(source.layout, 0, k, pin);
                    break;
                default:
                    feed->AddValueOutput(source.layout, 0, pin, pin);
                    break;
            }
        }
    }
}

}  // namespace modhost
