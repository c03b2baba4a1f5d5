// Writes the patch of a replay of instances side by side: instances.json and its input table.
#include "tools/modhost/io/replay_patch.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tools/modhost/engine/pin_values.h"

namespace modhost::io {

namespace {

using Json = nlohmann::ordered_json;

// A status as the patch file takes it: by name where it has one.
Json StatusJson(int32_t status) {
    return status == PIN_STATIC || status == PIN_ONE_CHANGE || status == PIN_STREAMING
               ? Json(StatusText(status))
               : Json(status);
}

Json PinJson(const std::string& instance, int32_t pin) {
    return Json{{"instance", instance}, {"pin", pin}};
}

// Every column of every instance in one table, each named "INSTANCE:PIN".
std::string TableText(const std::vector<PatchInstance>& instances, int64_t frames) {
    // A RunInputs is filled just so far that InputCsvText can write it. Every column must hold
    // this many rows, which is why all instances share one length; with no column the text is
    // empty.
    RunInputs all;
    all.frames = frames;
    for (const PatchInstance& instance : instances) {
        // The column is copied because its name changes: pin 2 of instance-17 becomes
        // "instance-17:2", the name InstancesPatch puts under "column".
        for (RunColumn column : instance.inputs->columns) {
            column.name = instance.name + ":" + std::to_string(column.pin);
            all.columns.push_back(std::move(column));
        }
    }
    return InputCsvText(all);
}

}  // namespace

bool InstancesPatch(const std::string& library, const std::vector<PatchInstance>& instances,
                    size_t recorded, const SessionLayout& layout, const std::string& table,
                    std::string* json, std::string* tableText, std::string* error) {
    // The patch takes rate, block and length from the first instance, so the list must not be
    // empty and the other instances must agree with it.
    const RunInputs& first = *instances.front().inputs;
    // RunInputsOf shortens a repeating plan, so 64, 64, 64 and 8 arrive as the single entry 64;
    // more than one entry means the blocks vary.
    if (first.blocks.size() != 1) {
        *error = "a patch renders fixed blocks only, and this session's are not";
        return false;
    }
    Json patch;
    patch["comment"] =
        "The module's instances, unwired, each given a session of its own; the pins of " +
        instances[recorded].name + " are recorded as `modhost run` names them.";
    patch["rate"] = first.sample_rate;
    patch["block"] = first.blocks.front();
    patch["frames"] = first.frames;
    patch["hold"] = 1;
    *tableText = TableText(instances, first.frames);
    if (!tableText->empty()) {
        patch["input_file"] = table;
    }
    Json& list = patch["instances"] = Json::array();
    Json& inputs = patch["inputs"] = Json::array();
    for (const PatchInstance& instance : instances) {
        Json entry = {{"name", instance.name}, {"library", library}};
        // 0 means that no pin count was asked for, and the key is left out, as RunWords leaves out
        // --pin-count.
        if (instance.inputs->pin_count != 0) {
            entry["pin_count"] = instance.inputs->pin_count;
        }
        list.push_back(std::move(entry));
        // Each input pin that has a column, a status or status changes, in pin order.
        std::vector<int32_t> pins;
        for (const RunColumn& column : instance.inputs->columns) {
            pins.push_back(column.pin);
        }
        for (const RunStatusOption& status : instance.inputs->statuses) {
            pins.push_back(status.pin);
        }
        for (const RunChangeOption& change : instance.inputs->changes) {
            pins.push_back(change.pin);
        }
        std::sort(pins.begin(), pins.end());
        // unique drops neighbours alone, so the sort must come first: columns of pins 0 and 2, a
        // status for 2 and a change for 3 give 0, 2, 3.
        pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
        for (int32_t pin : pins) {
            Json input = {{"pin", PinJson(instance.name, pin)}};
            for (const RunColumn& column : instance.inputs->columns) {
                if (column.pin == pin) {
                    input["column"] = instance.name + ":" + std::to_string(pin);
                }
            }
            for (const RunStatusOption& status : instance.inputs->statuses) {
                if (status.pin == pin) {
                    input["status"] = StatusJson(status.status);
                }
            }
            // The changes keep the order of the list, which RunInputsOf sorted by sample.
            Json changes = Json::array();
            for (const RunChangeOption& change : instance.inputs->changes) {
                if (change.pin == pin) {
                    changes.push_back(
                        {{"sample", change.sample}, {"status", StatusJson(change.status)}});
                }
            }
            if (!changes.empty()) {
                input["status_changes"] = std::move(changes);
            }
            inputs.push_back(std::move(input));
        }
    }
    Json& record = patch["record"] = Json::array();
    for (const TrackLayout& track : layout.tracks) {
        // MakeReplayRecord adds such a track for a host-delivered input. Refusing it here leaves
        // json unset though tableText may be filled, so callers must look at the result first.
        if (!track.has_status) {
            *error = "run's table has the column " + track.column +
                     " without a status (a host-delivered pin's), which a patch does not record";
            return false;
        }
        // The column carries run's name for it, so that --expect finds the same columns in both
        // tables.
        record.push_back({{"pin", PinJson(instances[recorded].name, track.pin_index)},
                          {"column", track.column.empty() ? track.name : track.column}});
    }
    // Building the tree takes any bytes; dump is what checks for UTF-8 and throws.
    try {
        *json = patch.dump(2) + "\n";
    } catch (const Json::exception&) {  // a name or path that is no UTF-8 text
        *error =
            "the library's path or a pin's name is no UTF-8 text, which a patch file cannot "
            "hold";
        return false;
    }
    return true;
}

}  // namespace modhost::io
