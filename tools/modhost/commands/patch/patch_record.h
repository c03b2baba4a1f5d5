// What modhost patch records: the recorded pins as the tracks of the record feed, and what asks
// for them, named when a WAV file cannot hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/modhost/commands/patch/patch_file.h"
#include "tools/modhost/commands/patch/patch_run.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/record_feed.h"
#include "tools/modhost/commands/run_session.h"

namespace modhost::patch {

// Each instance's part of the session: what `run` would plan for the inputs the patch feeds it.
struct InstancePlan {
    bool fed = false;  // the patch feeds it inputs of its own
    SessionPlan plan;
    std::vector<int32_t> wired;  // its input pins that wires feed
};

// What asks for the recorded pins, named in a refusal: "/record", or where it is left to its
// default, the pin_count of the instance that adds the most of them.
std::string WhatIsRecorded(const PatchFile& patch, const BoundPatch& bound);

// The recorded pins as the feed's tracks, each named by its column: an output as it is rendered;
// an input as what feeds it, the patch's own values as `run` records them (a non-audio input's
// fields empty before its first value, over the session's `frames`). False, with the message
// printed, for an input fed by nothing. The record's readers of the input file that nothing
// recorded asks for are let go.
bool FeedRecord(const PatchOptions& options, const PatchFile& patch, const BoundPatch& bound,
                const std::vector<InstancePins>& pins, std::vector<InstancePlan>* plans,
                const std::vector<std::unique_ptr<PlanTimeline>>& timelines, int64_t frames,
                RecordFeed* feed);

}  // namespace modhost::patch
