// What modhost patch records: the recorded pins as the tracks of the record feed, and what asks
// for them, named when a WAV file cannot hold them.
#include "tools/modhost/commands/patch/patch_record.h"

#include <algorithm>
#include <cstdio>

#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/stream_writers.h"

namespace modhost::patch {

// What asks for the recorded pins, named in a refusal: "/record", or where it is left to its
// default, the pin_count of the instance that adds the most of them.
std::string WhatIsRecorded(const PatchFile& patch, const BoundPatch& bound) {
    std::vector<size_t> pins(patch.instances.size(), 0);
    for (const PinRef& ref : bound.record) {
        ++pins[ref.instance];
    }
    const auto most =
        static_cast<size_t>(std::max_element(pins.begin(), pins.end()) - pins.begin());
    return patch.record.empty() && patch.instances[most].pin_count_given
               ? patch.instances[most].path + "/pin_count"
               : "/record";
}

// The recorded pins as the feed's tracks: an output as it is rendered; an input as what feeds
// it, the patch's own values as `run` records them. False, with the message printed, for an
// input fed by nothing.
bool FeedRecord(const PatchOptions& options, const PatchFile& patch, const BoundPatch& bound,
                const std::vector<InstancePins>& pins, std::vector<InstancePlan>* fedPlans,
                const std::vector<std::unique_ptr<PlanTimeline>>& timelines, int64_t frames,
                RecordFeed* feed) {
    const std::vector<InstancePlan>& plans = *fedPlans;
    // Per instance, its audio inputs and its value lanes that are recorded.
    std::vector<std::vector<bool>> recorded(plans.size());
    std::vector<std::vector<bool>> recordedLanes(plans.size());
    for (size_t r = 0; r < bound.record.size(); ++r) {
        const PinRef& ref = bound.record[r];
        const PinInfo pin = HostPins(pins[ref.instance])[static_cast<size_t>(ref.pin)];
        PinRef source = ref;
        const auto wire = std::find_if(bound.wires.begin(), bound.wires.end(),
                                       [&](const Wire& w) { return w.to == ref; });
        if (pin.direction == PIN_IN && wire != bound.wires.end()) {
            source = wire->from;
        }
        io::TrackLayout track;
        track.pin_index = pin.index;
        track.type_name = DataTypeName(pin.data_type);
        track.name = bound.columns[r];
        track.input = pin.direction == PIN_IN;
        track.in_wav = true;  // every recorded pin is a channel of a WAV output
        const std::vector<PinInfo>& described = pins[source.instance].described;
        const int32_t bound_pin = BoundPin(source.pin, static_cast<int32_t>(described.size()));
        const PinInfo& origin = described[static_cast<size_t>(bound_pin)];
        if (origin.direction == PIN_OUT && origin.data_type == DATA_AUDIO) {
            size_t k = 0;
            for (const PinInfo& p : described) {
                k += p.direction == PIN_OUT && p.data_type == DATA_AUDIO && p.index < bound_pin;
            }
            feed->AddOutput(track, source.instance, k, source.pin);
            continue;
        }
        if (origin.direction == PIN_OUT) {
            track.integer = true;
            feed->AddValueOutput(track, source.instance, source.pin, origin.index);
            continue;
        }
        bool found = false;
        if (origin.data_type == DATA_AUDIO && plans[source.instance].fed) {
            const SessionPlan& plan = plans[source.instance].plan;
            for (size_t k = 0; k < plan.inputs.size(); ++k) {
                if (plan.inputs[k].index == bound_pin) {
                    feed->AddInput(
                        track,
                        [&plan, k](int64_t begin, int32_t count, float* out) {
                            InputBlock(plan, k, begin, count, out, kRecordReader);
                        },
                        &timelines[source.instance]->Changes(k));
                    recorded[source.instance].resize(plan.inputs.size());
                    recorded[source.instance][k] = true;
                    found = true;
                }
            }
        }
        if (origin.data_type != DATA_AUDIO && plans[source.instance].fed) {
            const SessionPlan& plan = plans[source.instance].plan;
            for (size_t k = 0; k < plan.value_inputs.size(); ++k) {
                const ValueLane& lane = plan.value_inputs[k];
                if (lane.pin.index == source.pin) {
                    track.integer = true;
                    feed->AddValueInput(
                        track,
                        [&lane](int64_t frame) { return LaneValue(lane, frame, kRecordReader); },
                        lane.first < 0 ? frames : lane.first,
                        &timelines[source.instance]->Changes(plan.inputs.size() + k));
                    recordedLanes[source.instance].resize(plan.value_inputs.size());
                    recordedLanes[source.instance][k] = true;
                    found = true;
                }
            }
        }
        if (!found) {
            std::fprintf(stderr,
                         "modhost: %s: %s: %s of \"%s\" is fed by nothing: no wire ends at it, "
                         "and the patch feeds its instance no input of its own\n",
                         options.file.c_str(),
                         r < patch.record.size() ? patch.record[r].path.c_str() : "/record",
                         PinLabel(pin).c_str(), patch.instances[ref.instance].name.c_str());
            return false;
        }
    }
    // A reader that never reads would hold every row of the file it passes.
    for (size_t i = 0; i < plans.size(); ++i) {
        SessionPlan& plan = (*fedPlans)[i].plan;
        recorded[i].resize(plan.inputs.size());
        for (size_t k = 0; k < plan.input_rows.size(); ++k) {
            if (!recorded[i][k]) {
                plan.input_rows[k][kRecordReader].reset();
            }
        }
        recordedLanes[i].resize(plan.value_inputs.size());
        for (size_t k = 0; k < plan.value_inputs.size(); ++k) {
            if (!recordedLanes[i][k]) {
                plan.value_inputs[k].rows[kRecordReader].reset();
            }
        }
    }
    return true;
}

}  // namespace modhost::patch
