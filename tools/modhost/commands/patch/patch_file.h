// A patch: module instances wired output to input as a host wires them, the patch's own inputs,
// the pins to record, and the session's rate, block size and length. A patch file is JSON; it is
// read in two steps. ReadPatchFile checks the file's shape and values (every mistake named by
// its JSON path, "/connections/2/to/0/pin"); BindPatch then holds the named pins against what
// each instance describes and puts the instances in the order in which a block runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/commands/value_texts.h"
#include "tools/modhost/engine/rig.h"

namespace modhost {
namespace patch {

// The largest patch file read, and the deepest nesting of its arrays and objects.
constexpr size_t kMaxPatchBytes = 16u << 20;
constexpr int kMaxNesting = 32;

// A mistake in a patch, at the JSON Pointer of the value that holds it ("" for the document).
struct PatchError {
    std::string path;
    std::string message;
    // "patch.json: /connections/0/to/1: input pin 0 "Pitch" of "osc" is fed twice".
    std::string Text(const std::string& file) const;
};

// A pin as the patch names it: an instance by name and a pin by index or name.
struct PinName {
    std::string instance;
    std::string pin;  // the name, or the index as text
    bool by_index = false;
    int32_t index = -1;
    std::string path;  // where the patch names it
};

struct InstanceSpec {
    std::string name;
    std::string library;  // as the patch writes it; ResolveLibrary finds the file
    bool pin_count_given = false;
    int32_t pin_count = 0;  // what the host answers to HOST_GET_PIN_COUNT
    std::string path;
};

// One output feeding one or more inputs.
struct ConnectionSpec {
    PinName from;
    std::vector<PinName> to;
    std::string path;
};

struct StatusChangeSpec {
    uint32_t sample;
    int32_t status;
};

// A pin the patch feeds itself, as `modhost run` feeds one: values held for `hold` frames each
// or a column of the patch's input file, a status at sample 0 and status changes.
struct InputSpec {
    PinName pin;
    // As the command line writes them: float text for an audio pin, a 32-bit integer (decimal,
    // 0x..., true or false) for the others. The engine parses them by the pin's type.
    ValueTexts values;
    std::string column;  // a column of `input_file` (its header's name), instead of values
    std::string signal;  // an audio input's generator ("square:100"), instead of values
    bool status_given = false;
    int32_t status = PIN_STREAMING;
    std::vector<StatusChangeSpec> status_changes;
    std::string path;
};

// A pin to record and the name of its column in the CSV output (its status column is
// "NAME status") and of its lane in the plot; an empty column is the default, "instance:pin".
struct RecordSpec {
    PinName pin;
    std::string column;
    std::string path;  // the entry's place in the file
};

// The longest column name a record entry gives.
constexpr size_t kMaxColumnBytes = 256;

struct PatchFile {
    float sample_rate = 44100.0F;
    int32_t block = 256;
    int32_t frames = -1;     // -1: as long as the longest input
    int32_t hold = 0;        // frames per input value; 0: 1024, or 1 for a file's rows
    std::string input_file;  // a CSV or WAV file, relative to the patch's folder
    std::vector<InstanceSpec> instances;
    std::vector<ConnectionSpec> connections;
    std::vector<InputSpec> inputs;
    std::vector<RecordSpec> record;  // empty: every output that feeds nothing
};

// Reads a patch from its JSON text. False with the first mistake found.
bool ReadPatchFile(const std::string& text, PatchFile* patch, PatchError* error);

// What the host learns of one instance before it opens it: the described pins and the count it
// will answer to HOST_GET_PIN_COUNT.
struct InstancePins {
    std::vector<PinInfo> described;
    int32_t host_pin_count = 0;
};

// The pins the host keeps for an instance: the described ones and, up to the count it answers,
// extra pins bound like the last described one (same direction and type, "Out #5" as name).
std::vector<PinInfo> HostPins(const InstancePins& pins);

// A pin of the patch: an instance by its place in the file and a pin index as the host keeps it.
struct PinRef {
    size_t instance;
    int32_t pin;
    bool operator==(const PinRef& other) const {
        return instance == other.instance && pin == other.pin;
    }
};

struct Wire {
    PinRef from;
    PinRef to;
};

struct BoundInput {
    PinRef pin;
    size_t spec;  // index into PatchFile::inputs
};

struct BoundPatch {
    // Every instance after all that feed it; instances that do not depend on each other stay in
    // the file's order.
    std::vector<size_t> order;
    std::vector<Wire> wires;  // in the file's order
    std::vector<BoundInput> inputs;
    std::vector<PinRef> record;
    // Each recorded pin's column: as its entry gives it, or "instance:pin" (the pin's name).
    std::vector<std::string> columns;
};

// Holds the patch's pins against `pins` (one entry per instance, in the file's order). A pin
// that no instance keeps, an output fed or an input feeding, an input fed twice, an audio pin
// wired to a non-audio pin and a cycle among the instances are mistakes; so are two recorded pins
// whose columns share a name, or whose column is another's status column ("NAME status").
bool BindPatch(const PatchFile& patch, const std::vector<InstancePins>& pins, BoundPatch* bound,
               PatchError* error);

// Where the library that a patch names lies. A name with an extension is a path, relative to the
// patch's folder; a name without one gets `extension` (".so", ".dll") and is looked for beside
// the patch file, then in each of `libraryFolders`, then in `programFolder`. False, naming every
// place looked at, when no file is found.
bool ResolveLibrary(const std::string& name, const std::string& patchFolder,
                    const std::vector<std::string>& libraryFolders,
                    const std::string& programFolder, const std::string& extension,
                    std::string* path, std::string* error);

}  // namespace patch
}  // namespace modhost
