// Reads a patch file: its JSON checked for shape and values, each mistake named by its JSON
// Pointer, into a PatchFile (binding its pins to the modules is patch_bind.cpp).
#include "tools/modhost/commands/patch/patch_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/modhost/commands/patch/patch_document.h"
#include "tools/modhost/commands/patch/patch_mistake.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/session_record.h"

namespace modhost {
namespace patch {

std::string Shown(const std::string& text, size_t limit) {
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return text.size() > limit ? shown + "..." : shown;
}

// Ends the work at the first mistake. ReadPatchFile and BindPatch catch the exception and turn it
// into a PatchError, so code that calls this must run inside one of them.
void Fail(const std::string& path, const std::string& message) {
    throw Mistake{path, message};
}

namespace {

// Reads the document against the patch format, naming each mistake by its path.
class Reader {
public:
    // Keeps only a reference, so the builder must outlive the Reader.
    explicit Reader(const DocumentBuilder& built) : built_(built) {}

    // Reads the fields in an order that later ones rely on: the rate before the seconds, the input
    // file before the inputs. Unknown fields are refused before anything is read, and a field not
    // given leaves what PatchFile starts with.
    PatchFile Read() const {
        const Json& top = built_.document;
        Object(top, "",
               {"rate", "block", "frames", "seconds", "hold", "input_file", "instances",
                "connections", "inputs", "record", "comment"});
        PatchFile patch;
        if (top.contains("rate")) {
            patch.sample_rate = static_cast<float>(Real(top["rate"], "/rate", 1.0, 1.0e7));
        }
        if (top.contains("block")) {
            patch.block = Integer(top["block"], "/block", 1, 1 << 20);
        }
        // Refused even if both come to the same length: neither is given precedence.
        if (top.contains("frames") && top.contains("seconds")) {
            Fail("/seconds", "give the length as frames or as seconds, not both");
        }
        if (top.contains("frames")) {
            patch.frames = Integer(top["frames"], "/frames", 1, kMaxSessionFrames);
        }
        if (top.contains("seconds")) {
            const double seconds = Real(top["seconds"], "/seconds", 0.0, 1.0e9);
            // Uses the rate read above, or the default one: 0.5 seconds at 44100 makes 22050
            // frames, while 0.00001 seconds makes 0.441, rounds to 0 and is refused. The bounds on
            // both factors keep the product at 1e16 or less, which still fits the long long of the
            // message.
            const double frames = std::round(seconds * patch.sample_rate);
            if (frames < 1.0 || frames > kMaxSessionFrames) {
                Fail("/seconds", "makes " + std::to_string(static_cast<long long>(frames)) +
                                     " frames at the patch's rate; a session has 1 to " +
                                     std::to_string(kMaxSessionFrames));
            }
            // Only after the range check, as a double beyond 32 bits must not be converted.
            patch.frames = static_cast<int32_t>(frames);
        }
        if (top.contains("hold")) {
            patch.hold = Integer(top["hold"], "/hold", 1, kMaxSessionFrames);
        }
        if (top.contains("input_file")) {
            patch.input_file = Text(top["input_file"], "/input_file");
        }
        if (!top.contains("instances")) {
            Fail("", "names no \"instances\"");
        }
        ForEach(top["instances"], "/instances", true, [&](const Json& item, const std::string& at) {
            // The list being filled is also the list of earlier instances: the call returns before
            // push_back adds its result, so an instance is not compared with itself.
            patch.instances.push_back(Instance(item, at, patch.instances));
        });
        if (top.contains("connections")) {
            ForEach(top["connections"], "/connections", false,
                    [&](const Json& item, const std::string& at) {
                        patch.connections.push_back(Connection(item, at));
                    });
        }
        if (top.contains("inputs")) {
            ForEach(top["inputs"], "/inputs", false, [&](const Json& item, const std::string& at) {
                // An empty input_file can only mean that none was given, since Text refuses an
                // empty string.
                patch.inputs.push_back(Input(item, at, !patch.input_file.empty()));
            });
        }
        if (top.contains("record")) {
            // An empty list is refused, not taken for "record nothing": when "record" is absent
            // the list stays empty, and BindPatch reads that as every output that feeds nothing.
            ForEach(top["record"], "/record", true, [&](const Json& item, const std::string& at) {
                patch.record.push_back(Record(item, at));
            });
        }
        return patch;
    }

private:
    // Requires an object with no fields beyond `keys`, so that a misspelt field is reported and
    // not passed over. Fields that must be there are the caller's to check.
    static void Object(const Json& value, const std::string& path,
                       const std::set<std::string>& keys) {
        if (!value.is_object()) {
            Fail(path, std::string("is ") + TypeName(value) + ", not an object");
        }
        for (const auto& [key, item] : value.items()) {
            if (keys.count(key) == 0) {
                Fail(Child(path, key), "\"" + Shown(key) + "\" is no field here");
            }
            if (key == "comment" && !item.is_string()) {
                Fail(Child(path, key), "a comment is a string");
            }
        }
    }
    // Calls `each` with every element and its path, in file order. `nonEmpty` is for lists where
    // an empty one would make no sense.
    template <typename Each>
    static void ForEach(const Json& value, const std::string& path, bool nonEmpty, Each each) {
        if (!value.is_array()) {
            Fail(path, std::string("is ") + TypeName(value) + ", not an array");
        }
        if (nonEmpty && value.empty()) {
            Fail(path, "is empty");
        }
        for (size_t i = 0; i < value.size(); ++i) {
            each(value[i], Child(path, i));
        }
    }
    static int32_t Integer(const Json& value, const std::string& path, int64_t low, int64_t high) {
        // Goes by how the number is written: 2.0 is a floating-point number to the library and is
        // refused, although its value is whole.
        if (!value.is_number_integer()) {
            Fail(path, "is " + Shown(value.dump()) + ", not a whole number");
        }
        // Non-negative numbers arrive unsigned, and may not fit a signed 64-bit integer.
        const bool inRange =
            value.is_number_unsigned()
                ? value.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                      (low <= 0 || value.get<uint64_t>() >= static_cast<uint64_t>(low))
                : value.get<int64_t>() >= low && value.get<int64_t>() <= high;
        // Comparing unsigned numbers as unsigned matters for huge ones: 18446744073709551615 read
        // as signed would be -1 and pass wherever negative numbers are allowed, as in "pin_count".
        // It also means that `high` must not be negative.
        if (!inRange) {
            Fail(path, "is " + value.dump() + ", outside " + std::to_string(low) + " to " +
                           std::to_string(high));
        }
        // Keeps the value only if `low` and `high` both lie within 32 bits, which a caller has to
        // see to.
        return static_cast<int32_t>(value.get<int64_t>());
    }
    static double Real(const Json& value, const std::string& path, double low, double high) {
        if (!value.is_number()) {
            Fail(path, "is " + Shown(value.dump()) + ", not a number");
        }
        const double number = value.get<double>();
        // Written as "not inside" so that a NaN, for which every comparison is false, would be
        // refused too. The bounds are printed by the library, as 1.0, where std::to_string would
        // give 1.000000.
        if (!(number >= low && number <= high)) {
            Fail(path, "is " + value.dump() + ", outside " + Json(low).dump() + " to " +
                           Json(high).dump());
        }
        return number;
    }
    // A non-empty string without control characters, at most 4096 bytes.
    static std::string Text(const Json& value, const std::string& path) {
        if (!value.is_string()) {
            Fail(path, std::string("is ") + TypeName(value) + ", not a string");
        }
        return CheckedText(value.get_ref<const std::string&>(), path);
    }
    // Instance names: letters, digits, '_', '-' and '.', so that "name:pin" is unambiguous.
    static void CheckInstanceName(const std::string& name, const std::string& path) {
        const bool plain =
            !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' ||
                       c == '.';
            });
        // Later messages quote instance names without Shown and rely on this check.
        if (!plain) {
            Fail(path, "\"" + Shown(name) +
                           "\" is no instance name (1 to 64 letters, digits, '_', '-' or '.')");
        }
    }

    static InstanceSpec Instance(const Json& item, const std::string& at,
                                 const std::vector<InstanceSpec>& earlier) {
        Object(item, at, {"name", "library", "pin_count", "comment"});
        for (const char* key : {"name", "library"}) {
            if (!item.contains(key)) {
                Fail(at, std::string("has no \"") + key + "\"");
            }
        }
        InstanceSpec instance;
        instance.path = at;
        instance.name = Text(item["name"], Child(at, "name"));
        CheckInstanceName(instance.name, Child(at, "name"));
        // Names are compared exactly, so "Osc" and "osc" are two instances. The message gives the
        // path of the earlier one.
        for (const InstanceSpec& other : earlier) {
            if (other.name == instance.name) {
                Fail(Child(at, "name"),
                     "\"" + instance.name + "\" names an instance already (" + other.path + ")");
            }
        }
        instance.library = Text(item["library"], Child(at, "library"));
        if (item.contains("pin_count")) {
            // Noted apart from the number, since zero and negative counts are accepted here and so
            // no value is left over to mean "not given".
            instance.pin_count_given = true;
            instance.pin_count =
                Integer(item["pin_count"], Child(at, "pin_count"), INT32_MIN, kMaxPins);
        }
        return instance;
    }

    // {"instance": "osc", "pin": "Pitch"} or {"instance": "osc", "pin": 0}, or "osc:Pitch" and
    // "osc:0" (digits after the colon are an index).
    static PinName Pin(const Json& item, const std::string& at) {
        PinName pin;
        pin.path = at;
        const Json* index = nullptr;
        if (item.is_string()) {
            const std::string text = Text(item, at);
            // Split at the first colon, which is enough because instance names hold none; a pin's
            // name may: "osc:Mod:Depth" is the pin "Mod:Depth" of osc. With nothing before the
            // colon, the empty instance name is refused at the end.
            const size_t colon = text.find(':');
            if (colon == std::string::npos || colon + 1 == text.size()) {
                Fail(at, "\"" + Shown(text) + "\" names no pin (\"instance:pin\")");
            }
            pin.instance = text.substr(0, colon);
            pin.pin = text.substr(colon + 1);
            pin.by_index = std::all_of(pin.pin.begin(), pin.pin.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            });
            // The length is tested first, so that std::stol sees five digits at most and cannot
            // overflow.
            if (pin.by_index && (pin.pin.size() > 5 || std::stol(pin.pin) >= kMaxPins)) {
                Fail(at, "pin index " + Shown(pin.pin) + " is beyond the " +
                             std::to_string(kMaxPins) + " pins a host keeps");
            }
            // A pin given by name has -1, which is no index; BindPatch looks at it only when
            // by_index is set.
            pin.index = pin.by_index ? static_cast<int32_t>(std::stol(pin.pin)) : -1;
        } else {
            Object(item, at, {"instance", "pin", "comment"});
            for (const char* key : {"instance", "pin"}) {
                if (!item.contains(key)) {
                    Fail(at, std::string("has no \"") + key + "\"");
                }
            }
            pin.instance = Text(item["instance"], Child(at, "instance"));
            index = &item["pin"];
            // In this form a string is a name even if it is all digits, which is the way to reach
            // a pin whose name is "0": "osc:0" would mean the index.
            if (index->is_string()) {
                pin.pin = Text(*index, Child(at, "pin"));
            } else {
                pin.by_index = true;
                pin.index = Integer(*index, Child(at, "pin"), 0, kMaxPins - 1);
                // The index as text too, since messages print the pin from this field whichever
                // way it was given.
                pin.pin = std::to_string(pin.index);
            }
        }
        // Done for both forms at once. In the string form the instance has no path of its own, so
        // the mistake is put on the whole string.
        CheckInstanceName(pin.instance, item.is_string() ? at : Child(at, "instance"));
        return pin;
    }

    // A recorded pin: a PIN as Pin takes it, or {"pin": PIN, "column": "NAME"}, which names its
    // column (an object with "instance" is a PIN itself).
    static RecordSpec Record(const Json& item, const std::string& at) {
        RecordSpec record;
        record.path = at;
        // A string, or an object with "instance", is a pin itself. Anything else that is no
        // object, such as a number, goes the same way, and Pin refuses it.
        if (!item.is_object() || item.contains("instance")) {
            // Pin would refuse this field as well, but only as "no field here"; this says which
            // form takes it.
            if (item.is_object() && item.contains("column")) {
                Fail(Child(at, "column"),
                     "names a column of a pin given as {\"pin\": PIN, "
                     "\"column\": NAME}, not of one with \"instance\"");
            }
            record.pin = Pin(item, at);
            return record;
        }
        Object(item, at, {"pin", "column", "comment"});
        if (!item.contains("pin")) {
            Fail(at, "has no \"pin\"");
        }
        record.pin = Pin(item["pin"], Child(at, "pin"));
        if (item.contains("column")) {
            const std::string where = Child(at, "column");
            record.column = Text(item["column"], where);
            // A further limit on top of the 4096 bytes that Text allows.
            if (record.column.size() > kMaxColumnBytes) {
                Fail(where, "is longer than " + std::to_string(kMaxColumnBytes) + " bytes");
            }
            // Only a given column can clash like this: a default one always holds a ':' between
            // instance and pin.
            if (record.column == "sample" || record.column == "time") {
                Fail(where, "\"" + record.column + "\" is the CSV's own column: name it otherwise");
            }
        }
        return record;
    }

    static ConnectionSpec Connection(const Json& item, const std::string& at) {
        Object(item, at, {"from", "to", "comment"});
        for (const char* key : {"from", "to"}) {
            if (!item.contains(key)) {
                Fail(at, std::string("has no \"") + key + "\"");
            }
        }
        ConnectionSpec connection;
        connection.path = at;
        connection.from = Pin(item["from"], Child(at, "from"));
        const Json& to = item["to"];
        // One output may feed several inputs. A mistake in a list is placed at its element, such
        // as /connections/0/to/1, one in a single pin at /connections/0/to.
        if (to.is_array()) {
            ForEach(to, Child(at, "to"), true, [&](const Json& one, const std::string& where) {
                connection.to.push_back(Pin(one, where));
            });
        } else {
            connection.to.push_back(Pin(to, Child(at, "to")));
        }
        return connection;
    }

    // Takes a status as a word or a whole number and gives both to ParseStatus as text, so that
    // one set of rules judges them. A number with a fraction part, even 1.0, is refused before
    // that.
    static int32_t Status(const Json& value, const std::string& path) {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number_integer()) {
            text = value.dump();
        } else {
            Fail(path, std::string("is ") + TypeName(value) +
                           ", not a status (static, one-change, streaming or a number)");
        }
        int32_t status = 0;
        std::string why;
        if (!ParseStatus(text, &status, &why)) {
            Fail(path, why);
        }
        return status;
    }

    // Values, a column and a signal exclude each other, but none of them is required here: an
    // input with only a pin passes. The status and its changes may go with any of them.
    InputSpec Input(const Json& item, const std::string& at, bool haveFile) const {
        Object(item, at,
               {"pin", "values", "column", "signal", "status", "status_changes", "comment"});
        if (!item.contains("pin")) {
            Fail(at, "has no \"pin\"");
        }
        InputSpec input;
        input.path = at;
        input.pin = Pin(item["pin"], Child(at, "pin"));
        // Together with the test under "signal" this covers every pair: values with a column here,
        // a signal with either one there.
        if (item.contains("values") && item.contains("column")) {
            Fail(Child(at, "column"), "give values or a column of the input file, not both");
        }
        if (item.contains("signal")) {
            if (item.contains("values") || item.contains("column")) {
                Fail(Child(at, "signal"), "give a signal, values or a column, only one of them");
            }
            input.signal = Text(item["signal"], Child(at, "signal"));
        }
        if (item.contains("values")) {
            const std::string where = Child(at, "values");
            // The document holds only an empty array in this place, so the length and the values
            // must come from these texts, not from the item.
            ValueTexts* texts = built_.Values(where);  // an array's, kept as texts
            if (texts != nullptr && texts->empty()) {
                Fail(where, "is empty");
            }
            // Each value stands for a frame at most, so a longer list could not be played out in a
            // session.
            if (texts != nullptr && texts->size() > static_cast<size_t>(kMaxSessionFrames)) {
                Fail(where, "holds more values than a session has frames");
            }
            if (texts != nullptr) {
                // Takes the texts out of the builder and saves a copy of what may be a very long
                // list; a builder can therefore be read only once.
                input.values = std::move(*texts);
            } else {  // a value that is no array: named so
                ForEach(item["values"], where, true,
                        [&](const Json& value, const std::string& path) {
                            input.values.push_back(ValueText(value, path));
                        });
            }
        }
        if (item.contains("column")) {
            // Depends on "input_file" having been read before the inputs, wherever it stands in
            // the file.
            if (!haveFile) {
                Fail(Child(at, "column"), "names a column, but the patch names no \"input_file\"");
            }
            input.column = Text(item["column"], Child(at, "column"));
        }
        if (item.contains("status")) {
            input.status_given = true;
            input.status = Status(item["status"], Child(at, "status"));
        }
        // An empty list is fine here and means no changes. The changes stay in the order of the
        // file.
        if (item.contains("status_changes")) {
            ForEach(item["status_changes"], Child(at, "status_changes"), false,
                    [&](const Json& change, const std::string& path) {
                        Object(change, path, {"sample", "status", "comment"});
                        if (!change.contains("sample") || !change.contains("status")) {
                            Fail(path, "needs a \"sample\" and a \"status\"");
                        }
                        input.status_changes.push_back(
                            {static_cast<uint32_t>(Integer(change["sample"], Child(path, "sample"),
                                                           0, kMaxSessionFrames - 1)),
                             Status(change["status"], Child(path, "status"))});
                    });
        }
        return input;
    }

    // A value as the command line would write it: a number's own text, or a string such as
    // "0x7FFFFFFF", "true" or "-inf".
    std::string ValueText(const Json& value, const std::string& path) const {
        if (value.is_string()) {
            return Text(value, path);
        }
        if (value.is_number_float()) {
            return built_.FloatText(path);
        }
        if (value.is_number()) {
            return value.dump();
        }
        if (value.is_boolean()) {
            return value.get<bool>() ? "true" : "false";
        }
        Fail(path, std::string("is ") + TypeName(value) + ", not a value");
    }

    const DocumentBuilder& built_;
};

}  // namespace

std::string PatchError::Text(const std::string& file) const {
    // With a path: "a.json: /rate: is ..."; a mistake about the whole file has an empty path, and
    // its part is dropped along with the colon.
    return file + ": " + (path.empty() ? std::string() : path + ": ") + message;
}

// Goes from the cheap checks on the raw text to the parser and then the Reader. `patch` is
// assigned only once all of it has been read, so on false it is as it was. Only a Mistake becomes
// an `error`; other exceptions pass through.
bool ReadPatchFile(const std::string& text, PatchFile* patch, PatchError* error) {
    try {
        // Before the parse, so that an oversized text is never built into a document. The shift by
        // 20 turns bytes into MiB.
        if (text.size() > kMaxPatchBytes) {
            Fail("", "is larger than " + std::to_string(kMaxPatchBytes >> 20) + " MiB");
        }
        // The JSON parser would stop at a NUL byte and take what came before it.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            const auto line =
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
            Fail("", "line " + std::to_string(line + 1) + ", byte " + std::to_string(nul) +
                         ": a NUL byte (not a text file?)");
        }
        DocumentBuilder built;
        // The result can be ignored: the builder's handlers return true or throw, and invalid JSON
        // throws from parse_error. The Reader therefore sees only complete documents.
        Json::sax_parse(text, &built);
        *patch = Reader(built).Read();
        return true;
    } catch (const Mistake& mistake) {
        *error = {mistake.path, mistake.message};
        return false;
    }
}

}  // namespace patch
}  // namespace modhost
