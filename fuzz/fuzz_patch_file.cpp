// libFuzzer target: every input is a patch file. Reading it must end in a patch or a mistake
// named by a JSON path, never in a crash; a patch that binds against two known modules must run
// every instance after the ones that feed it, feed no input twice and give each recorded pin a
// column that no other column, status column or the CSV's own columns share.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/commands/patch/patch_file.h"

namespace {

using namespace modhost::patch;

void Expect(bool holds, const char* what) {
    if (!holds) {
        std::printf("patch file: %s\n", what);
        std::fflush(stdout);
        std::abort();
    }
}

// A converter-like and an oscillator-like module, given to the instances in turn.
InstancePins PinsFor(size_t instance, int32_t hostPinCount) {
    if (instance % 2 == 0) {
        return {{{0, PIN_IN, DATA_AUDIO, "In"}, {1, PIN_OUT, DATA_AUDIO, "Out"}}, hostPinCount};
    }
    return {{{0, PIN_IN, DATA_AUDIO, "Pitch"},
             {1, PIN_IN, DATA_INT16, "Waveform"},
             {2, PIN_OUT, DATA_AUDIO, "Out"}},
            hostPinCount};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    PatchFile patch;
    PatchError error;
    if (!ReadPatchFile(text, &patch, &error)) {
        Expect(!error.message.empty(), "a mistake without a message");
        Expect(error.path.empty() || error.path.front() == '/', "a path that is no JSON Pointer");
        return 0;
    }
    std::vector<InstancePins> pins;
    for (size_t i = 0; i < patch.instances.size(); ++i) {
        pins.push_back(PinsFor(i, patch.instances[i].pin_count));
    }
    BoundPatch bound;
    if (!BindPatch(patch, pins, &bound, &error)) {
        Expect(!error.message.empty(), "a binding mistake without a message");
        return 0;
    }
    Expect(bound.order.size() == patch.instances.size(), "an order that leaves out an instance");
    std::vector<size_t> place(patch.instances.size(), patch.instances.size());
    for (size_t k = 0; k < bound.order.size(); ++k) {
        Expect(bound.order[k] < place.size() && place[bound.order[k]] == place.size(),
               "an order that is no permutation");
        place[bound.order[k]] = k;
    }
    std::set<std::pair<size_t, int32_t>> fed;
    for (const Wire& wire : bound.wires) {
        Expect(place[wire.from.instance] < place[wire.to.instance],
               "an instance that runs before one feeding it");
        Expect(fed.insert({wire.to.instance, wire.to.pin}).second, "an input fed twice");
    }
    for (const BoundInput& input : bound.inputs) {
        Expect(fed.insert({input.pin.instance, input.pin.pin}).second, "an input fed twice");
    }
    Expect(bound.columns.size() == bound.record.size(), "a recorded pin without a column");
    std::set<std::string> columns = {"sample", "time"};
    for (const std::string& column : bound.columns) {
        Expect(columns.insert(column).second, "two columns of one name");
    }
    for (const std::string& column : bound.columns) {
        Expect(columns.count(column + " status") == 0, "a column named as a status column");
    }
    return 0;
}
