// The plan of a session for `modhost run` (and each instance of `modhost patch`): each pin's
// samples and status timeline and the block plan, from the command line's inputs; and the
// record of its rendering, which io/ writes (session_csv.h, request_log.h, plot.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/engine/signal_grammar.h"
#include "tools/modhost/io/input_file.h"
#include "tools/modhost/io/session_record.h"

namespace modhost {

// An input read from the input file as the blocks need it: a column per reader, each reading
// the rows in order at its own pace (the file lets go of the rows every reader has passed).
enum InputReader { kBlockReader, kTimelineReader, kRecordReader };
using FileRows = std::array<std::shared_ptr<const io::Column>, 3>;

// A non-audio input over the session: its values, each held `hold` frames (the last to the
// session's end; a compact plan's as given, another's one per frame), sent from `first` on
// (none before), and each event sent, as (session sample, status) in time order.
struct ValueLane {
    PinInfo pin;  // an extra pin carries its own index and the last described pin's type
    std::vector<int32_t> values;
    int64_t first = -1;                               // -1: the pin is sent no value
    std::vector<std::pair<int64_t, int32_t>> status;  // a compact plan's: none (plan_timeline.h)
    bool extra = false;                               // a pin past the described ones
    int32_t hold = 1;
    // The status at sample 0 (sent with a value or when given) and the changes asked for, in
    // time order.
    int32_t initial = PIN_ONE_CHANGE;
    bool initial_given = false;
    std::vector<std::pair<int64_t, int32_t>> changes = {};
    // A compact plan's values from the input file, in place of `values`; and the first of them
    // its pin keeps less of (NoteWhatIsKept), found when the file was checked.
    FileRows rows = {};
    bool cut = false;
    int32_t cut_value = 0;
    // The first frame of the values given: a file's column may start with empty fields (no
    // value sent yet); the first value's event goes out here, the values before it are 0.
    int64_t from = 0;
};

struct SessionPlan {
    RenderSpec spec;
    std::vector<PinInfo> inputs;   // the audio inputs, in pin order (spec.pin_inputs follow it)
    std::vector<PinInfo> outputs;  // the audio outputs, in pin order (the rendering's outputs)
    // Per audio input: its status changes as sent, (session sample, status), in time order; a
    // compact plan's are made as the blocks come (plan_timeline.h) from `input_changes`, the
    // status at sample 0 and the changes asked for, in time order.
    std::vector<std::vector<std::pair<int64_t, int32_t>>> input_status;
    std::vector<std::vector<std::pair<int64_t, int32_t>>> input_changes;
    std::vector<ValueLane> value_inputs;  // the non-audio inputs and extra pins, in pin order
    std::vector<PinInfo> value_outputs;   // the non-audio outputs, in pin order
    // The audio inputs made by a generator: their position in `inputs`, and the signal.
    std::vector<std::pair<size_t, engine::Signal>> generated;
    int64_t frames = 0;  // the session's length
    // Events that are no pin status (run --event), in time order; at one sample they follow the
    // pins' own.
    std::vector<SeEvent> other_events;
    // With RunOptions::compact_inputs: spec.pin_inputs[k] holds input k's values, each held
    // input_hold[k] frames and the last to the end (none: 0), a generated input none, and
    // spec.input is empty; InputBlock makes a block's samples, PlanTimeline the timelines and
    // events (spec.events is empty). Otherwise every input's samples, timelines and events.
    bool compact = false;
    std::vector<int32_t> input_hold;
    // A compact plan's input file, read as the blocks need it, and per audio input the columns
    // that feed it in place of spec.pin_inputs (none: not from the file).
    std::shared_ptr<io::InputFile> input_file;
    std::vector<FileRows> input_rows;
    int exit_code = 0;  // when planning fails
};

// Turns the options into a plan for this module; false with the reason (and plan->exit_code)
// for an unknown pin, a file that cannot be read, a session too long, and the like.
bool PlanSession(ModuleEntry entry, const RunOptions& options, SessionPlan* plan,
                 std::string* error);

// The record of a rendering of `plan`: the output status is what the module reported.
SessionRecord RecordOf(const SessionPlan& plan, const Rendering& rendering);

// The same tracks fed block by block from the engine that renders `plan` as its instance 0, the
// inputs' timelines from `timeline` (plan_timeline.h) as it advances.
class RecordFeed;
class PlanTimeline;
void FeedOfPlan(const SessionPlan& plan, const PlanTimeline& timeline, RecordFeed* feed);

}  // namespace modhost
