// The session plan's handling of non-audio inputs (value lanes): parsing their values, their
// events over the session, and the notes about them. Used by run_session.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/commands/run_session.h"

namespace modhost {

// An extra pin bound like an audio input shares its buffer: it takes status changes only.
bool TakesValues(const ValueLane& lane, std::string* why);

// Parses the values given for a non-audio pin: empty texts at the start are no value yet
// (`leading` of them, each 0 in `values`), one after a value is refused.
bool ParseLaneValues(const std::vector<std::string>& texts, const PinInfo& pin,
                     std::vector<int32_t>* values, int64_t* leading, std::string* why);
bool ParseLaneValues(const ValueTexts& texts, const PinInfo& pin, std::vector<int32_t>* values,
                     int64_t* leading, std::string* why);

// Whether a wire of the patch feeds input `pin`.
bool IsWired(const RunOptions& options, int32_t pin);

// One note on stderr for the described non-audio inputs that are sent no event at all.
void NoteUnfedLanes(const std::vector<ValueLane>& lanes, const RunOptions& options);

// A note on stderr where a pin's type keeps less of a value than was given.
void NoteWhatIsKept(const ValueLane& lane);

}  // namespace modhost
