// The values and events of a session's non-audio inputs: parsed for their pin's type, laid out
// over the session, and the notes on stderr about what a pin is given or keeps.
#include "tools/modhost/commands/value_lanes.h"

#include <algorithm>
#include <cstdio>

#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/request_log.h"

namespace modhost {

// An extra pin bound like an audio input shares its buffer: it takes status changes only.
bool TakesValues(const ValueLane& lane, std::string* why) {
    if (lane.pin.data_type == DATA_AUDIO) {
        *why = "pin " + std::to_string(lane.pin.index) +
               " is an extra pin bound like an audio input (its buffer is the last described "
               "pin's): it takes status changes only";
        return false;
    }
    return true;
}

namespace {

template <typename Texts>
bool ParseTexts(const Texts& texts, const PinInfo& pin, std::vector<int32_t>* values,
                int64_t* leading, std::string* why) {
    values->clear();
    *leading = 0;
    for (const std::string& text : texts) {
        int32_t value = 0;
        if (text.empty() && static_cast<int64_t>(values->size()) == *leading) {
            ++*leading;  // no value yet: 0 until the first
        } else if (text.empty()) {
            *why = "\"\" for " + PinLabel(pin) +
                   ": an empty value after a value (a value sent is held: give it again)";
            return false;
        } else if (!ParseValue(text, pin.data_type == DATA_BOOL, &value, why)) {
            *why = "\"" + Shown(text) + "\" for " + PinLabel(pin) + ": " + *why;
            return false;
        }
        values->push_back(value);
    }
    return true;
}

}  // namespace

// Parses the values given for a non-audio pin.
bool ParseLaneValues(const std::vector<std::string>& texts, const PinInfo& pin,
                     std::vector<int32_t>* values, int64_t* leading, std::string* why) {
    return ParseTexts(texts, pin, values, leading, why);
}

bool ParseLaneValues(const ValueTexts& texts, const PinInfo& pin, std::vector<int32_t>* values,
                     int64_t* leading, std::string* why) {
    return ParseTexts(texts, pin, values, leading, why);
}

bool IsWired(const RunOptions& options, int32_t pin) {
    return std::find(options.wired_pins.begin(), options.wired_pins.end(), pin) !=
           options.wired_pins.end();
}

// One note on stderr for the described non-audio inputs that are sent no event at all.
void NoteUnfedLanes(const std::vector<ValueLane>& lanes, const RunOptions& options) {
    constexpr size_t kNamed = 8;
    std::vector<const ValueLane*> unfed;
    for (const ValueLane& lane : lanes) {
        if (!lane.extra && SendsNothing(lane) && !IsWired(options, lane.pin.index)) {
            unfed.push_back(&lane);
        }
    }
    if (unfed.empty()) {
        return;
    }
    std::string pins;
    for (size_t k = 0; k < unfed.size() && k < kNamed; ++k) {
        pins += (k == 0 ? "" : ", ") + PinLabel(unfed[k]->pin);
    }
    if (unfed.size() > kNamed) {
        pins += " and " + std::to_string(unfed.size() - kNamed) + " more";
    }
    std::fprintf(stderr,
                 "modhost: note: %s %s given no values: modhost sends %s no event, and the module "
                 "keeps what it put in %s\n",
                 pins.c_str(), unfed.size() == 1 ? "is" : "are", unfed.size() == 1 ? "it" : "them",
                 unfed.size() == 1 ? "its variable" : "their variables");
}

// A note on stderr where a pin's type keeps less of a value than was given.
void NoteWhatIsKept(const ValueLane& lane) {
    std::vector<int32_t> found;  // a file's column was looked through when it was checked
    if (lane.cut) {
        found.push_back(lane.cut_value);
    }
    for (int32_t value : lane.cut ? found : lane.values) {
        const bool cut =
            (lane.pin.data_type == DATA_INT16 && value != static_cast<int16_t>(value)) ||
            (lane.pin.data_type == DATA_BOOL && value != 0 && value != 1);
        if (cut) {
            std::fprintf(stderr, "modhost: note: %s (%s) keeps of the value %d %s\n",
                         PinLabel(lane.pin).c_str(), DataTypeName(lane.pin.data_type), value,
                         KeptOfValue(lane.pin.data_type, value).c_str());
            return;
        }
    }
}

}  // namespace modhost
