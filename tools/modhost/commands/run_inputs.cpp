// How modhost run finds the input pins that options and the input file name, and fills their
// samples and value lanes in the session plan.
#include "tools/modhost/commands/run_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/commands/value_lanes.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/isolation/isolation.h"

namespace modhost::run_inputs {

std::string PinList(const std::vector<PinInfo>& pins) {
    std::string list;
    for (const PinInfo& pin : pins) {
        list += (list.empty() ? "" : ", ") + std::to_string(pin.index) + " \"" + pin.name + "\"";
    }
    return list.empty() ? std::string("none") : list;
}

// The input pin that `text` names by index or name, among `inputs` (every input the host
// keeps, extra pins included); `all` are the described pins, for the messages.
bool FindPin(const std::string& text, const std::vector<PinInfo>& all,
             const std::vector<PinInfo>& inputs, const PinInfo** found, std::string* error) {
    int64_t index = -1;
    std::string why;
    const bool byIndex = host::ParseInteger(text, 0, INT32_MAX, &index, &why);
    std::vector<const PinInfo*> named;
    for (const PinInfo& pin : all) {
        if (byIndex ? pin.index == index : pin.name == text) {
            named.push_back(&pin);
        }
    }
    const std::string inputsText = "; the inputs are " + PinList(inputs);
    if (byIndex) {
        for (const PinInfo& pin : inputs) {
            if (pin.index == index && named.empty()) {
                named.push_back(&pin);  // an extra pin
            }
        }
    }
    if (named.empty()) {
        *error = "the module has no pin " + (byIndex ? text : "named \"" + Shown(text) + "\"") +
                 inputsText;
        return false;
    }
    if (named.size() > 1) {
        *error = "several pins are named \"" + Shown(text) + "\": name the pin by its index" +
                 inputsText;
        return false;
    }
    for (const PinInfo& pin : inputs) {
        if (pin.index == named[0]->index) {
            *found = &pin;
            return true;
        }
    }
    *error = "pin " + std::to_string(named[0]->index) + " \"" + named[0]->name + "\" is no input" +
             inputsText;
    return false;
}

// Input k's values, each held `hold` frames: kept so (a compact plan), or held out here.
void SetAudio(SessionPlan* plan, size_t k, std::vector<float> values, int32_t hold) {
    plan->spec.pin_inputs[k] = plan->compact ? std::move(values) : Held(values, hold);
    plan->input_hold[k] = plan->compact ? hold : 1;
}

void SetLane(const SessionPlan& plan, ValueLane* lane, const std::vector<int32_t>& values,
             int32_t hold) {
    lane->values = plan.compact ? values : Held(values, hold);
    lane->hold = plan.compact ? hold : 1;
    lane->first = 0;
}

Target TargetOf(const SessionPlan& plan, const PinInfo& pin) {
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        if (plan.inputs[k].index == pin.index) {
            return {true, k};
        }
    }
    for (size_t k = 0; k < plan.value_inputs.size(); ++k) {
        if (plan.value_inputs[k].pin.index == pin.index) {
            return {false, k};
        }
    }
    return {false, SIZE_MAX};  // FindPin finds only pins of the two lists
}

// Fills the inputs that the file's columns name; `given` marks the pins it fed.
bool InputsFromFile(const RunOptions& options, int32_t hold, const std::vector<PinInfo>& all,
                    const std::vector<PinInfo>& everyInput, SessionPlan* plan,
                    std::vector<int32_t>* given, std::string* error) {
    SampleTable table;
    const std::string file = "--input-file " + options.input_file + ": ";
    const bool read = [&] {
        const OwnWork reading("reading --input-file " + options.input_file);  // a FIFO may hang
        return ReadSampleTable(options.input_file, &table, error);
    }();
    if (!read) {
        *error = "--input-file: " + *error;
        return false;
    }
    if (table.sample_rate != 0 && !options.rate_given) {
        // The file's rate stands in for --rate and is held to its range.
        if (table.sample_rate > kLargestSampleRate) {
            *error = file + "a WAV file of " + std::to_string(table.sample_rate) +
                     " Hz, beyond the largest rate of a session (10^7 Hz; --rate sets another)";
            return false;
        }
        plan->spec.sample_rate = static_cast<float>(table.sample_rate);
    }
    std::vector<const PinInfo*> target;  // the pin of each column
    size_t described = 0;                // the described inputs, which a plain file feeds
    for (const PinInfo& pin : everyInput) {
        described += pin.index < static_cast<int32_t>(all.size()) ? 1 : 0;
    }
    if (!table.names.empty()) {
        for (const std::string& name : table.names) {
            const PinInfo* pin = nullptr;
            if (!FindPin(name, all, everyInput, &pin, error)) {
                std::string where = file;
                where.append("the column \"").append(Shown(name)).append("\": ");
                error->insert(0, where);
                return false;
            }
            for (const PinInfo* other : target) {
                if (other->index == pin->index) {
                    *error = file + "two columns feed pin " + std::to_string(pin->index);
                    return false;
                }
            }
            target.push_back(pin);
        }
    } else if (table.columns.size() == described) {
        for (size_t k = 0; k < described; ++k) {
            target.push_back(&everyInput[k]);
        }
    } else if (table.columns.size() == 1) {
        for (const PinInfo& pin : plan->inputs) {  // one column without a header: every audio input
            target.push_back(&pin);
        }
    } else {
        *error = file + std::to_string(table.columns.size()) + " columns, but the module has " +
                 std::to_string(described) + " inputs (" + PinList(everyInput) +
                 "): give one column per input, or a header row that names their pins";
        return false;
    }
    if (HeldLength(table.columns[0].size(), hold) > kMaxSessionFrames) {
        *error = file + std::to_string(table.columns[0].size()) + " rows of " +
                 std::to_string(hold) + " frames are more than a session holds (" +
                 std::to_string(kMaxSessionFrames) + " frames)";
        return false;
    }
    for (size_t c = 0; c < target.size(); ++c) {
        const size_t column = table.names.empty() && table.columns.size() == 1 ? 0 : c;
        const Target to = TargetOf(*plan, *target[c]);
        (*given)[static_cast<size_t>(target[c]->index)] = 1;
        if (to.audio) {
            if (column < table.value_only.size() && !table.value_only[column].empty()) {
                *error = "--input-file " + table.value_only[column] + ", which " +
                         PinLabel(*target[c]) + " (audio) cannot take";
                return false;
            }
            SetAudio(plan, to.position, table.columns[column], hold);
            continue;
        }
        ValueLane& lane = plan->value_inputs[to.position];
        std::string why;
        if (!TakesValues(lane, &why)) {
            *error = file + why;
            return false;
        }
        if (table.texts.empty()) {
            *error = file + "a WAV file holds samples, not the integer values of " +
                     PinLabel(lane.pin) + ": give them in a CSV file or with --input";
            return false;
        }
        std::vector<int32_t> values;
        if (!ParseLaneValues(table.texts[column], lane.pin, &values, &why)) {
            *error = file;
            error->append("column ").append(std::to_string(column + 1)).append(": ").append(why);
            return false;
        }
        SetLane(*plan, &lane, values, hold);
    }
    return true;
}

}  // namespace modhost::run_inputs
