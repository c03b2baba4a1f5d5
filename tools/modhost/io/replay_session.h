// A session as `modhost run` is given it: the columns of an input CSV, the options of the
// command line, and the session that run makes of them again, for the replay files
// (replay_files.h). What run cannot say exactly (two events of one value input at one sample,
// an event of a pin that is no input) is said as close as run can, and RunSpecOf answers what
// run then renders.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/session_record.h"

namespace modhost::io {

// One column of the input CSV: an audio input's samples or a non-audio input's values, one
// per frame.
struct RunColumn {
    int32_t pin = 0;
    std::string name;  // in the header: the pin's name, or its index where the name would not do
    bool audio = true;
    std::vector<float> samples;
    std::vector<int32_t> values;
    // A non-audio input's first row with a value: the fields before it are empty (no value
    // sent yet); the frames of the session when it is sent none.
    int64_t from = 0;
};

struct RunStatusOption {  // --status PIN=S
    int32_t pin;
    int32_t status;
};
struct RunChangeOption {  // --status-change SAMPLE:PIN=S
    int64_t sample;
    int32_t pin;
    int32_t status;
};
struct RunEventOption {  // --event SAMPLE:TYPE,V1,V2
    int64_t sample;
    int32_t type;
    int32_t value1;
    int32_t value2;
};

// Everything a replay command gives `run`.
struct RunInputs {
    float sample_rate = 44100.0F;
    int32_t block = 256;          // --block: announced only
    std::vector<int32_t> blocks;  // --blocks LIST, repeated until the session ends
    uint32_t clock = 0;
    int32_t offset = 0;
    int32_t pin_count = 0;
    bool store_delivered = false;
    bool no_sleep = false;
    int64_t frames = 0;
    bool header = true;              // the CSV names its columns' pins in a header row
    std::vector<RunColumn> columns;  // in pin order; none: no --input-file, --frames instead
    std::vector<RunStatusOption> statuses;
    std::vector<RunChangeOption> changes;  // in time order
    std::vector<RunEventOption> events;    // in time order
};

// The inputs of run that say `spec` for a module with the described `pins`; false with the
// reason for a session that run cannot render (no frames, a setting beyond run's range).
bool RunInputsOf(const std::vector<PinInfo>& pins, const RenderSpec& spec, RunInputs* out,
                 std::string* error);

// The shortest start of `blocks` that, repeated and cut at the session's `frames` as
// `--blocks LIST` does (ListedBlocks), gives them all; `blocks` itself when none of a few
// dozen entries does.
std::vector<int32_t> ShortestBlockList(const std::vector<int32_t>& blocks, int64_t frames);

// The session run renders from `in`: its pins' events made the way run makes them.
RenderSpec RunSpecOf(const std::vector<PinInfo>& pins, const RunInputs& in);

// The input CSV's text (empty without columns): a header row, then a row per frame.
std::string InputCsvText(const RunInputs& in);

// The words after "run LIB", unquoted: `input` is the CSV's path, `output` where --output goes
// (empty: none).
std::vector<std::string> RunWords(const RunInputs& in, const std::string& input,
                                  const std::string& output);

// The record of a session as run writes and plots it: the inputs from `spec` (as RunSpecOf
// makes it), the outputs and status reports from `rendering` (none when null: a crash).
struct ReplayRecord {
    RenderSpec spec;
    std::deque<PinInfo> pins;  // the tracks' pins, extra pins included
    SessionRecord record;
};
void MakeReplayRecord(const std::vector<PinInfo>& pins, const RenderSpec& spec,
                      const Rendering* rendering, ReplayRecord* out);

}  // namespace modhost::io
