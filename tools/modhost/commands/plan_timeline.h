// The status timelines of a session plan's inputs and the events that carry them, made as the
// blocks come: an audio input's status at sample 0, each change asked for, and a change of a
// value that does not stream; a value lane's each new value and each change asked for. Run and
// patch make them block by block; a plan that holds every frame makes them whole with it.
#pragma once

#include <cstdint>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/engine/engine.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost {

// Value lane `lane`'s values as given: its list's, or its file column's rows.
int64_t LaneRows(const ValueLane& lane);
// Value lane `lane`'s value at `frame` (its values held, the last to the session's end; 0
// without values); a lane from the file is read by `reader`'s column of it.
int32_t LaneValue(const ValueLane& lane, int64_t frame, InputReader reader = kBlockReader);

// Whether the lane has a value given (not only empty fields).
bool LaneValued(const ValueLane& lane);
// Whether the lane is sent no event at all: no value, no status at sample 0, no change.
bool SendsNothing(const ValueLane& lane);

class PlanTimeline {
public:
    // `plan` must outlive the timeline.
    explicit PlanTimeline(const SessionPlan& plan);
    // The audio inputs, then the value lanes, in the plan's order.
    size_t Count() const { return cursors_.size(); }
    // Makes every input's changes before `limit` (and the session's end).
    void Advance(int64_t limit);
    // Input k's changes made and not let go, in time order.
    const std::vector<io::StatusAt>& Changes(size_t k) const { return cursors_[k].made; }
    // The events of the changes made since the last call, in time order (at one sample: the
    // audio inputs' first, then the value lanes', each in the plan's order, then the plan's
    // other events); valid until the next call.
    const std::vector<SeEvent>& TakeEvents();
    // Lets go of the changes before `frame`, once read.
    void Drop(int64_t frame);
    // Whether every change of the session was made, its event taken and let go (an input that
    // holds its last value to the end costs nothing more per block).
    bool Finished() const { return finished_; }

private:
    struct Cursor {
        int64_t frame = 0;  // the next frame to look at
        size_t next = 0;    // the next change asked for
        int32_t status = PIN_STREAMING;
        std::vector<io::StatusAt> made;
        size_t sent = 0;  // of `made`, those whose events were taken
        // A value lane's values at the changes not yet taken, read as they were made (the file's
        // rows before are let go).
        std::vector<int32_t> values;
    };
    void AdvanceAudio(size_t k, int64_t limit);
    void AdvanceLane(size_t k, int64_t limit);
    const SessionPlan& plan_;
    std::vector<Cursor> cursors_;
    int64_t made_until_ = 0;  // every change before it is made
    size_t other_next_ = 0;   // the first of the plan's other events not taken
    std::vector<std::pair<int64_t, SeEvent>> timed_;
    std::vector<SeEvent> events_;
    bool finished_ = false;
};

// Before the engine's block that ends at `end`: makes the changes up to it and hands instance
// `instance` their events (one stamped at `end` is queued with the block), but those for the
// pins in `wired`, which the wires' are.
void HandEvents(PlanTimeline* timeline, int64_t end, const std::vector<int32_t>& wired,
                engine::Engine* host, size_t instance);

}  // namespace modhost
