// `modhost describe` and `modhost run`: the module's identity and pins, and the rendering of
// one session (sample rate, block plan, each input pin's samples and status changes) to CSV or
// WAV, with a log of what the host and the module asked of each other and a plot on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/modhost/commands/value_texts.h"
#include "tools/modhost/io/input_file.h"

namespace modhost {

int Describe(ModuleEntry entry, const std::string& library);

// kListed: RunOptions::block_list in order, repeated until the session ends (ListedBlocks).
enum class BlockPlan { kFixed, kRandom, kSingleFrames, kListed };

// Values for one input pin (`pin` empty: every audio input that names no values of its own),
// as given: a sample for an audio pin, an event's value for any other (ParseValue).
// Each names where it was given in `origin`, for the messages about it: empty for the command
// line (the message names the option), or the place in a file (a patch file's JSON Pointer).
struct PinValues {
    std::string pin;  // a pin's index or name
    ValueTexts values;
    std::string origin = {};
    // An audio input's generator form instead of values ("square:100"; engine/signal_grammar.h).
    std::string signal = {};
    int32_t hold = 0;  // the frames each value is held; 0: RunOptions::hold
    // Values kept elsewhere, read in place of `values` (a patch's, which outlive the plan).
    const ValueTexts* kept = nullptr;
    // A column of an input file opened already, read as the blocks need it in place of
    // `values` (a patch's input_file): a compact plan only.
    std::shared_ptr<io::InputFile> file = nullptr;
    size_t column = 0;
};
struct PinStatus {
    std::string pin;  // empty: every audio input
    int32_t status;
    std::string origin = {};
};
struct StatusChange {
    uint32_t sample;
    std::string pin;  // empty: every audio input
    int32_t status;
    std::string origin = {};
};

// An event that is no pin status (--event): its type, values and session sample. It carries no
// payload (a null pointer), so EVENT_DEFERRED_CALL is never one.
struct OtherEvent {
    uint32_t sample;
    int32_t type;
    int32_t value1;
    int32_t value2;
};

struct RunOptions {
    float sample_rate = 44100.0F;
    bool rate_given = false;   // otherwise a WAV input's rate is used
    int32_t block = 256;       // the fixed size, or the largest random size
    bool block_given = false;  // otherwise a block list announces its largest block
    BlockPlan plan = BlockPlan::kFixed;
    std::vector<int32_t> block_list;  // kListed: the blocks' frames, each positive
    uint32_t seed = 1;
    int32_t buffer_offset = 0;
    uint32_t start_clock = 0;
    std::vector<PinValues> values;  // each value held for `hold` frames
    int32_t hold = 0;               // 0: 1024 for --input values, 1 for a file's rows
    std::string input_file;
    int32_t frames = -1;  // -1: as long as the longest input
    std::vector<PinStatus> statuses;
    std::vector<StatusChange> status_changes;
    std::vector<OtherEvent> events;  // --event, in the order given
    int32_t pin_count = 0;           // the answer to HOST_GET_PIN_COUNT
    bool store_delivered = false;    // --host-delivered word32
    std::string output = "-";
    std::string log;
    std::string plot;
    int64_t mark = -1;       // --mark: a sample the plot marks ("failing sample N"); -1: none
    bool progress = false;   // a progress line on stderr for long renderings
    std::string expect;      // a golden file to compare the rendering with (golden_stream.h)
    double tolerance = 0.0;  // the absolute difference a sample may have from it
    bool no_sleep = false;   // process every block, though the module asked to sleep
    // Keep each audio input's values unheld (SessionPlan::compact): the command makes each
    // block's samples from them (InputBlock) instead of holding the session's.
    bool compact_inputs = false;
    // In a patch: the input pins that wires feed, of which no note says they are given nothing.
    std::vector<int32_t> wired_pins;
};

int RunSession(ModuleEntry entry, const RunOptions& options);

}  // namespace modhost
