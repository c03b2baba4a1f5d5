// Makes the status timelines and events of a plan's inputs up to a frame, jumping over the runs
// of frames where nothing can change.
#include "tools/modhost/commands/plan_timeline.h"

#include <algorithm>
#include <cstring>

#include "tools/hostlib/float_bits.h"
#include "tools/modhost/commands/generated_inputs.h"

namespace modhost {

namespace {

using host::Bits;

}  // namespace

// Walks a plan's inputs forward in time, noting each status or value change once per cursor, and
// turns the notes into pin events for the engine. HandEvents drives a block: Advance makes the
// changes up to a limit, TakeEvents converts those not yet sent, and the events of wired pins are
// held back. Drop later discards sent changes before a given frame and decides whether anything is
// left to do. The cursors carry the state between calls, audio inputs first and value lanes after
// them. The lane helpers hide whether values come from a column or from memory, here by choosing
// which row count applies.
int64_t LaneRows(const ValueLane& lane) {
    return lane.rows[0] != nullptr ? lane.rows[0]->Rows()
                                   : static_cast<int64_t>(lane.values.size());
}

// Each row lasts hold frames and the last one stays in force: with hold 4 and 3 rows, frame 9
// gives row 2, and so does frame 50, whose row 12 is capped.
int32_t LaneValue(const ValueLane& lane, int64_t frame, InputReader reader) {
    const int64_t rows = LaneRows(lane);
    // Without rows the cap below would be -1, an invalid index.
    if (rows == 0) {
        return 0;
    }
    const int64_t row = std::min<int64_t>(frame / lane.hold, rows - 1);
    return lane.rows[reader] != nullptr ? lane.rows[reader]->Value(row)
                                        : lane.values[static_cast<size_t>(row)];
}

// True when the first valued frame lies within the rows. With 2 rows of hold 4 they cover frames 0
// to 7, so a from of 8 means that no row has a value.
bool LaneValued(const ValueLane& lane) {
    return lane.from < LaneRows(lane) * lane.hold;
}

// These are the three causes of an event in AdvanceLane; with none of them the lane's cursor never
// makes one.
bool SendsNothing(const ValueLane& lane) {
    return !LaneValued(lane) && !lane.initial_given && lane.changes.empty();
}

PlanTimeline::PlanTimeline(const SessionPlan& plan)
    : plan_(plan), cursors_(plan.inputs.size() + plan.value_inputs.size()) {
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        // Each audio input needs at least one entry in input_changes, since front() of an empty
        // vector is undefined. Its status is in force from the start, even if the entry's own
        // frame is later.
        cursors_[k].status = plan.input_changes[k].front().second;
    }
    for (size_t k = 0; k < plan.value_inputs.size(); ++k) {
        cursors_[plan.inputs.size() + k].status = plan.value_inputs[k].initial;
    }
}

void PlanTimeline::Advance(int64_t limit) {
    // The limit is exclusive. A cursor already at or past it does nothing, so repeating a call or
    // passing a smaller limit makes no change twice.
    limit = std::min(limit, plan_.frames);
    made_until_ = std::max(made_until_, limit);
    for (size_t k = 0; k < plan_.inputs.size(); ++k) {
        AdvanceAudio(k, limit);
    }
    for (size_t k = 0; k < plan_.value_inputs.size(); ++k) {
        AdvanceLane(k, limit);
    }
}

// Only the frames where a change is asked for or the value may change are looked at.
void PlanTimeline::AdvanceAudio(size_t k, int64_t limit) {
    Cursor& at = cursors_[k];
    const std::vector<std::pair<int64_t, int32_t>>& changes = plan_.input_changes[k];
    while (at.frame < limit) {
        const int64_t frame = at.frame;
        bool announced = false;
        // Changes at the same frame each get an entry, in their order. The test for equality
        // relies on the list being sorted and on the jump below never passing the next change.
        while (at.next < changes.size() && changes[at.next].first == frame) {
            at.status = changes[at.next++].second;
            at.made.emplace_back(frame, at.status);
            announced = true;
        }
        // A value that does not stream tells its change with an event.
        if (!announced && frame > 0 && at.status != PIN_STREAMING &&
            Bits(InputSample(plan_, k, frame, kTimelineReader)) !=
                Bits(InputSample(plan_, k, frame - 1, kTimelineReader))) {
            at.made.emplace_back(frame, at.status);
        }
        // With changes at 0 and 480, a streaming input is looked at on frames 0 and 480 only; for
        // other statuses NextChangeOf may bring the next look closer.
        int64_t following = at.next < changes.size() ? changes[at.next].first : plan_.frames;
        if (at.status != PIN_STREAMING) {
            following = std::min(following, NextChangeOf(plan_, k, frame));
        }
        // At least one frame forward, so the loop ends even if no later change was found. The
        // result may lie beyond the limit, and later calls then wait until their limit passes it.
        at.frame = std::max(frame + 1, following);
    }
    // A streaming input's samples are not looked at: its file rows are not held for them.
    const io::Column* file =
        k < plan_.input_rows.size() ? plan_.input_rows[k][kTimelineReader].get() : nullptr;
    if (file != nullptr && at.status == PIN_STREAMING && at.frame > 0) {
        // The last frame jumped over decides the row: with at.frame 480 and hold 4, frame 479
        // gives row 119, capped at the file's last row.
        file->Pass(std::min((at.frame - 1) / plan_.input_hold[k], file->Rows() - 1));
    }
}

// The status set for the lane (one-change when none was) at sample 0 when it has a status
// given, and with its first value (at 0 but after empty fields), an event at each new value,
// and one at each status change asked for.
void PlanTimeline::AdvanceLane(size_t k, int64_t limit) {
    const ValueLane& lane = plan_.value_inputs[k];
    Cursor& at = cursors_[plan_.inputs.size() + k];
    const bool valued = LaneValued(lane);
    const int64_t rows = LaneRows(lane);
    while (at.frame < limit) {
        const int64_t frame = at.frame;
        bool announced = (frame == 0 && lane.initial_given) || (valued && frame == lane.from);
        // Unlike audio, several status changes at one frame make a single entry, which carries the
        // last status.
        while (at.next < lane.changes.size() && lane.changes[at.next].first == frame) {
            at.status = lane.changes[at.next++].second;
            announced = true;
        }
        if (announced || (valued && frame > lane.from &&
                          LaneValue(lane, frame, kTimelineReader) !=
                              LaneValue(lane, frame - 1, kTimelineReader))) {
            at.made.emplace_back(frame, at.status);
            // Pushed together with the entry in made, because TakeEvents pairs the two lists by
            // position.
            at.values.push_back(lane.first >= 0 ? LaneValue(lane, frame, kTimelineReader) : 0);
        }
        int64_t following =
            at.next < lane.changes.size() ? lane.changes[at.next].first : plan_.frames;
        const int64_t boundary = (frame / lane.hold + 1) * lane.hold;  // the next row's frame
        // With hold 4, frame 5 has its boundary at 8. If there are only 2 rows, row 8 / 4 = 2 does
        // not exist and the last value holds, so the cursor jumps to the next status change or the
        // end. As only row starts and status changes are visited, lane.from has to fall on one of
        // them.
        if (valued && boundary / lane.hold < rows) {
            following = std::min(following, boundary);
        }
        at.frame = std::max(frame + 1, following);
    }
}

// The returned reference is to a member that the next call clears and refills, so the events must
// be used or copied before then.
const std::vector<SeEvent>& PlanTimeline::TakeEvents() {
    timed_.clear();
    events_.clear();
    for (size_t k = 0; k < cursors_.size(); ++k) {
        Cursor& at = cursors_[k];
        const bool audio = k < plan_.inputs.size();
        const ValueLane* lane = audio ? nullptr : &plan_.value_inputs[k - plan_.inputs.size()];
        const int32_t pin = audio ? plan_.inputs[k].index : lane->pin.index;
        const size_t unsent = at.sent;
        for (; at.sent < at.made.size(); ++at.sent) {
            const auto [frame, status] = at.made[at.sent];
            // values holds entries for the unsent changes only, so it is indexed from the first of
            // them: with 3 sent out of 5, changes 3 and 4 use values 0 and 1.
            const int32_t value = lane != nullptr ? at.values[at.sent - unsent] : 0;
            timed_.emplace_back(frame,
                                PinStatusEvent(static_cast<uint32_t>(frame), pin, status, value));
        }
        at.values.clear();
    }
    const std::vector<SeEvent>& others = plan_.other_events;
    // Other events are released up to the same exclusive limit as the pin changes, which needs
    // them sorted by time.
    for (; other_next_ < others.size() && others[other_next_].time_stamp < made_until_;
         ++other_next_) {
        timed_.emplace_back(others[other_next_].time_stamp, others[other_next_]);
    }
    if (timed_.size() > 1) {
        // Stable, so at equal times pin events keep cursor order and come before the plan's other
        // events.
        std::stable_sort(timed_.begin(), timed_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const auto& event : timed_) {
        events_.push_back(event.second);
    }
    return events_;
}

void PlanTimeline::Drop(int64_t frame) {
    // Finished needs three things: the other events are all taken, each cursor has reached the
    // plan's end, and its remaining changes are sent and older than frame. It is worked out before
    // the erasing below.
    finished_ = other_next_ == plan_.other_events.size();
    for (Cursor& at : cursors_) {
        finished_ =
            finished_ && at.frame >= plan_.frames &&
            (at.made.empty() || (at.made.back().first < frame && at.sent == at.made.size()));
        if (at.made.empty()) {
            continue;
        }
        // Only the sent part is searched, so a change not yet sent survives whatever its age. With
        // sent changes at 0, 64 and 128, dropping at 64 removes only the first.
        const auto end = std::lower_bound(
            at.made.begin(), at.made.begin() + static_cast<std::ptrdiff_t>(at.sent), frame,
            [](const io::StatusAt& change, int64_t time) { return change.first < time; });
        // sent counts from the front of made, so it shrinks by the number erased; otherwise
        // TakeEvents would skip unsent changes.
        at.sent -= static_cast<size_t>(end - at.made.begin());
        at.made.erase(at.made.begin(), end);
    }
}

void HandEvents(PlanTimeline* timeline, int64_t end, const std::vector<int32_t>& wired,
                engine::Engine* host, size_t instance) {
    if (timeline->Finished()) {
        return;
    }
    // Since the limit is exclusive, the + 1 includes a change falling exactly on end.
    timeline->Advance(end + 1);
    const std::vector<SeEvent>& events = timeline->TakeEvents();
    if (events.empty()) {
        return;  // most blocks of a static input
    }
    size_t from = 0;
    // The loop goes one step past the last event to hand over the final run. With 5 events and a
    // wired pin's status at index 2, the engine gets events 0 to 1 and then 3 to 4. Other event
    // types always pass.
    for (size_t e = 0; e <= events.size(); ++e) {  // the runs of events for pins not wired
        const bool fed = e < events.size() && events[e].event_type == EVENT_PIN_STATUS &&
                         std::find(wired.begin(), wired.end(), EventPin(events[e])) != wired.end();
        if (e == events.size() || fed) {
            host->AddEvents(instance, events.data() + from, e - from);
            from = e + 1;
        }
    }
}

}  // namespace modhost
