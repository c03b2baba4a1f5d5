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
// other holds its last sample (0 when it has none).
void ExtendInputs(SessionPlan* plan, int64_t frames);

}  // namespace modhost
