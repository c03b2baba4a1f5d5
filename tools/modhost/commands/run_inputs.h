// How modhost run finds the input pins that options and the input file name, and fills their
// samples and value lanes in the session plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/commands/run_session.h"

namespace modhost::run_inputs {

constexpr uint32_t kLargestSampleRate = 10000000;  // as --rate takes it

// "0 \"Signal\", 1 \"Gain\"", or "none".
std::string PinList(const std::vector<PinInfo>& pins);

// The input pin that `text` names by index or name, among `inputs` (every input the host
// keeps, extra pins included); `all` are the described pins, for the messages.
bool FindPin(const std::string& text, const std::vector<PinInfo>& all,
             const std::vector<PinInfo>& inputs, const PinInfo** pin, std::string* error);

inline int64_t HeldLength(size_t values, int32_t hold) {
    return static_cast<int64_t>(values) * hold;
}

template <typename T>
std::vector<T> Held(const std::vector<T>& values, int32_t hold) {
    std::vector<T> held;
    held.reserve(static_cast<size_t>(HeldLength(values.size(), hold)));
    for (const T& value : values) {
        held.insert(held.end(), static_cast<size_t>(hold), value);
    }
    return held;
}

// Input k's values, each held `hold` frames: kept so (a compact plan), or held out here.
void SetAudio(SessionPlan* plan, size_t k, std::vector<float> values, int32_t hold);
// A value lane's values, each held `hold` frames, likewise; the first `leading` are no value
// yet (empty fields).
void SetLane(const SessionPlan& plan, ValueLane* lane, const std::vector<int32_t>& values,
             int32_t hold, int64_t leading);
// The lane's first value at row `leading` of `rows`, each held `hold` frames (ValueLane::from,
// ValueLane::first).
void LaneFrom(int64_t leading, int64_t rows, int32_t hold, ValueLane* lane);

// Where the values of one input go: the position among the audio inputs or the value lanes.
struct Target {
    bool audio;
    size_t position;
};

Target TargetOf(const SessionPlan& plan, const PinInfo& pin);

// Feeds `pin` the rows of `values`' file column, each held `hold` frames; false with why for a
// pin that cannot take them (the first field no sample, or no value of the pin's type).
bool InputFromColumn(const PinValues& values, const PinInfo& pin, int32_t hold, SessionPlan* plan,
                     std::string* why);

// Fills the inputs that the file's columns name; `given` marks the pins it fed.
bool InputsFromFile(const RunOptions& options, int32_t hold, const std::vector<PinInfo>& all,
                    const std::vector<PinInfo>& everyInput, SessionPlan* plan,
                    std::vector<int32_t>* given, std::string* error);

}  // namespace modhost::run_inputs
