// How modhost run finds the input pins that options and the input file name, and fills their
// samples and value lanes in the session plan.
#include "tools/modhost/commands/run_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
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
             int32_t hold, int64_t leading) {
    lane->values = plan.compact ? values : Held(values, hold);
    lane->hold = plan.compact ? hold : 1;
    LaneFrom(leading, static_cast<int64_t>(values.size()), hold, lane);
}

// The lane's first value at row `leading`; empty values alone send nothing, though the session
// is as long as they are.
void LaneFrom(int64_t leading, int64_t rows, int32_t hold, ValueLane* lane) {
    lane->from = HeldLength(static_cast<size_t>(leading), hold);
    lane->first = leading < rows ? lane->from : -1;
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

namespace {

// The first value of a file's column for a 16-bit or bool pin that the pin keeps less of: a CSV
// file's as its check found it; a WAV file's column read through once more on its own (the
// session's reading lets go of the rows it has passed), for any pin: false, with why, at a
// sample that is no value of the pin.
bool FindCut(const io::InputFile& file, size_t column, ValueLane* lane, std::string* why) {
    const int32_t type = lane->pin.data_type;
    if (!file.IsWav()) {
        int32_t value = 0;
        if ((type == DATA_INT16 || type == DATA_BOOL) &&
            file.FirstCut(column, type == DATA_BOOL, &value)) {
            lane->cut = true;
            lane->cut_value = value;
        }
        return true;
    }
    const std::string& path = file.Path();
    io::InputFile scan;
    std::string error;
    if (!scan.Open(path, &error)) {
        return true;  // the session's reading tells
    }
    const std::shared_ptr<const io::Column> values = scan.ColumnOf(column, type == DATA_BOOL);
    for (int64_t row = 0; row < values->Rows(); ++row) {
        const int32_t value = values->Value(row);
        int32_t parsed = 0;
        const std::string text = SampleText(values->Sample(row));
        if (!ParseValue(text, type == DATA_BOOL, &parsed, why)) {
            why->insert(0, "\"" + Shown(text) + "\" for " + PinLabel(lane->pin) + ": ");
            return false;
        }
        if (!lane->cut && ((type == DATA_INT16 && value != static_cast<int16_t>(value)) ||
                           (type == DATA_BOOL && value != 0 && value != 1))) {
            lane->cut = true;
            lane->cut_value = value;
        }
    }
    return true;
}

// A column read by each reader of the input at its own pace. A non-audio input's values reach
// the module as events alone: its block reader reads none, and holds no row for it.
FileRows ColumnsOf(io::InputFile* input, size_t column, bool boolPin, bool audio) {
    FileRows columns;
    for (auto& reader : columns) {
        reader = input->ColumnOf(column, boolPin);
    }
    if (!audio) {
        columns[kBlockReader]->Pass(input->Rows());
    }
    return columns;
}

}  // namespace

// Fills the inputs that the file's columns name; `given` marks the pins it fed. A compact plan
// reads the file as the blocks need it (io/input_file.h), another reads it whole.
bool InputsFromFile(const RunOptions& options, int32_t hold, const std::vector<PinInfo>& all,
                    const std::vector<PinInfo>& everyInput, SessionPlan* plan,
                    std::vector<int32_t>* given, std::string* error) {
    SampleTable table;
    std::shared_ptr<io::InputFile> input;
    const std::string file = "--input-file " + options.input_file + ": ";
    const bool read = [&] {
        const OwnWork reading("reading --input-file " + options.input_file);  // a FIFO may hang
        if (plan->compact) {
            input = std::make_shared<io::InputFile>();
            return input->Open(options.input_file, error);
        }
        return ReadSampleTable(options.input_file, &table, error);
    }();
    if (!read) {
        *error = "--input-file: " + *error;
        return false;
    }
    const uint32_t rate = input != nullptr ? input->SampleRate() : table.sample_rate;
    const std::vector<std::string>& names = input != nullptr ? input->Names() : table.names;
    const size_t width = input != nullptr ? input->Width() : table.columns.size();
    const int64_t rows =
        input != nullptr ? input->Rows() : static_cast<int64_t>(table.columns[0].size());
    const bool wav = input != nullptr ? input->IsWav() : table.texts.empty();
    const auto valueOnly = [&](size_t column) {
        return input != nullptr                   ? input->ValueOnly(column)
               : column < table.value_only.size() ? table.value_only[column]
                                                  : std::string();
    };
    if (rate != 0 && !options.rate_given) {
        // The file's rate stands in for --rate and is held to its range.
        if (rate > kLargestSampleRate) {
            *error = file + "a WAV file of " + std::to_string(rate) +
                     " Hz, beyond the largest rate of a session (10^7 Hz; --rate sets another)";
            return false;
        }
        plan->spec.sample_rate = static_cast<float>(rate);
    }
    std::vector<const PinInfo*> target;  // the pin of each column
    size_t described = 0;                // the described inputs, which a plain file feeds
    for (const PinInfo& pin : everyInput) {
        described += pin.index < static_cast<int32_t>(all.size()) ? 1 : 0;
    }
    if (!names.empty()) {
        for (const std::string& name : names) {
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
    } else if (width == described) {
        for (size_t k = 0; k < described; ++k) {
            target.push_back(&everyInput[k]);
        }
    } else if (width == 1) {
        for (const PinInfo& pin : plan->inputs) {  // one column without a header: every audio input
            target.push_back(&pin);
        }
    } else {
        *error = file + std::to_string(width) + " columns, but the module has " +
                 std::to_string(described) + " inputs (" + PinList(everyInput) +
                 "): give one column per input, or a header row that names their pins";
        return false;
    }
    if (HeldLength(static_cast<size_t>(rows), hold) > kMaxSessionFrames) {
        *error = file + std::to_string(rows) + " rows of " + std::to_string(hold) +
                 " frames are more than a session holds (" + std::to_string(kMaxSessionFrames) +
                 " frames)";
        return false;
    }
    const auto columnOf = [&](size_t column, bool boolPin, bool audio) {
        return ColumnsOf(input.get(), column, boolPin, audio);
    };
    plan->input_file = input;
    plan->input_rows.resize(plan->inputs.size());
    for (size_t c = 0; c < target.size(); ++c) {
        const size_t column = names.empty() && width == 1 ? 0 : c;
        const Target to = TargetOf(*plan, *target[c]);
        (*given)[static_cast<size_t>(target[c]->index)] = 1;
        if (to.audio) {
            if (!valueOnly(column).empty()) {
                *error = "--input-file " + valueOnly(column) + ", which " + PinLabel(*target[c]) +
                         " (audio) cannot take";
                return false;
            }
            if (input != nullptr) {
                plan->input_rows[to.position] = columnOf(column, false, true);
                plan->input_hold[to.position] = hold;
            } else {
                SetAudio(plan, to.position, table.columns[column], hold);
            }
            continue;
        }
        ValueLane& lane = plan->value_inputs[to.position];
        std::string why;
        if (!TakesValues(lane, &why)) {
            *error = file + why;
            return false;
        }
        if (wav) {
            *error = file + "a WAV file holds samples, not the integer values of " +
                     PinLabel(lane.pin) + ": give them in a CSV file or with --input";
            return false;
        }
        // Empty fields at the column's start: no value sent yet; none after a value.
        const EmptyFields& empty = input != nullptr ? input->Empty(column) : table.empty[column];
        if (!empty.late.empty()) {
            *error = "--input-file " + empty.late;
            return false;
        }
        const bool boolPin = lane.pin.data_type == DATA_BOOL;
        std::vector<int32_t> values;
        std::string text;
        int64_t leading = 0;
        const bool parsed = input != nullptr ? input->ValuesParse(column, boolPin, &text, &why)
                                             : ParseLaneValues(table.texts[column], lane.pin,
                                                               &values, &leading, &why);
        if (!parsed) {
            if (input != nullptr) {
                why.insert(0, "\"" + Shown(text) + "\" for " + PinLabel(lane.pin) + ": ");
            }
            *error = file;
            error->append("column ").append(std::to_string(column + 1)).append(": ").append(why);
            return false;
        }
        if (input != nullptr) {
            lane.rows = columnOf(column, boolPin, false);
            lane.hold = hold;
            FindCut(*input, column, &lane, &why);  // a CSV file's: no refusal
        } else {
            SetLane(*plan, &lane, values, hold, empty.leading);
        }
        LaneFrom(empty.leading, rows, hold, &lane);
    }
    return true;
}

bool InputFromColumn(const PinValues& values, const PinInfo& pin, int32_t hold, SessionPlan* plan,
                     std::string* why) {
    io::InputFile& file = *values.file;
    const Target to = TargetOf(*plan, pin);
    plan->input_file = values.file;
    plan->input_rows.resize(plan->inputs.size());
    const EmptyFields& empty = file.Empty(values.column);
    if (to.audio) {
        if (empty.leading > 0 || !empty.late.empty()) {  // as run's input file refuses it
            *why =
                file.ValueOnly(values.column) + ", which " + PinLabel(pin) + " (audio) cannot take";
            return false;
        }
        const std::string& text = file.ValueOnlyText(values.column);
        float ignored = 0.0F;
        if (!text.empty() && !ParseSample(text, &ignored, why)) {
            why->insert(0, "\"" + Shown(text) + "\": ");
            return false;
        }
        plan->input_rows[to.position] = ColumnsOf(&file, values.column, false, true);
        plan->input_hold[to.position] = hold;
        return true;
    }
    ValueLane& lane = plan->value_inputs[to.position];
    const bool boolPin = lane.pin.data_type == DATA_BOOL;
    std::string text;
    if (!TakesValues(lane, why)) {
        return false;
    }
    // Empty fields at the column's start: no value sent yet; none after a value.
    if (!empty.late.empty()) {
        *why = empty.late;
        return false;
    }
    if (!file.ValuesParse(values.column, boolPin, &text, why)) {
        why->insert(0, "\"" + Shown(text) + "\" for " + PinLabel(lane.pin) + ": ");
        return false;
    }
    if (!FindCut(file, values.column, &lane, why)) {
        return false;
    }
    lane.rows = ColumnsOf(&file, values.column, boolPin, false);
    lane.hold = hold;
    LaneFrom(empty.leading, file.Rows(), hold, &lane);
    return true;
}

}  // namespace modhost::run_inputs
