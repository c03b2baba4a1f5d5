// Audio inputs given as a generator (`run --input Trigger=square:100`, a patch input's "signal"),
// in the grammar of engine/signal_grammar.h: told apart from a list of values, parsed for the
// session's rate, and their samples made for the session's length.
#pragma once

#include <cstdint>
#include <string>

#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/engine/signal_grammar.h"

namespace modhost {

// Whether an --input list is one generator form rather than values: its first value starts
// with a letter and is none of the words a value may be (nan, inf, true, false).
bool IsGeneratorList(const std::string& list);

// The generator of `values` (its `signal`) parsed at `sampleRate` for the input `pin` (nullptr:
// every audio input), which must be an audio input; false with the reason, which lists the
// accepted forms for a form it does not know. (A command line's list that looks like a
// generator is also kept as values, which a non-audio pin reads instead.)
bool ParseInputSignal(const PinValues& values, const PinInfo* pin, bool audio, double sampleRate,
                      engine::Signal* signal, std::string* why);

// The message for a generated input in a session that has no length: it needs one given.
std::string NoLengthForSignal(const PinValues& values);

// Every audio input of `plan` made `frames` long: a generated one continues its signal, any
// other holds its last sample (0 when it has none). A compact plan is long enough as it is.
void ExtendInputs(SessionPlan* plan, int64_t frames);

// Audio input k's values as given (a compact plan's): its list's, or its file column's rows.
int64_t InputRows(const SessionPlan& plan, size_t k);
// Audio input k's sample at `frame`, compact plan or not; an input from the file is read by
// `reader`'s column of it.
float InputSample(const SessionPlan& plan, size_t k, int64_t frame,
                  InputReader reader = kBlockReader);
// The first frame after `frame` at which input k's sample may differ from the one before.
int64_t NextChangeOf(const SessionPlan& plan, size_t k, int64_t frame);
// Input k's samples of frames begin .. begin + frames - 1 into `out`.
void InputBlock(const SessionPlan& plan, size_t k, int64_t begin, int32_t frames, float* out,
                InputReader reader = kBlockReader);

// A command's buffers of each audio input's block, filled as the blocks come; an input that
// holds one value from some frame to the session's end is filled once from then on (a thousand
// sleeping instances with static inputs cost nothing per block).
class InputBlocks {
public:
    InputBlocks(const SessionPlan& plan, int32_t largestBlock);
    // Input k's samples for the block at `begin`, valid until the next call for k.
    const float* Block(size_t k, int64_t begin, int32_t frames);
    size_t Count() const { return buffers_.size(); }

private:
    const SessionPlan& plan_;
    std::vector<std::vector<float>> buffers_;
    std::vector<char> settled_;  // the buffer holds the input's last value for good
};

}  // namespace modhost
