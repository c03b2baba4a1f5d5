// Patch files: the shape of the JSON and its values, every mistake named by its path; the pins
// held against what the instances describe, and the order in which a block runs them; where a
// library that a patch names is found.
#include "tools/modhost/commands/patch/patch_file.h"
#include "tools/modhost/tests/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace modhost {
namespace patch {
namespace {

// The converter and an oscillator as the host sees them before MOD_OPEN.
InstancePins Converter() {
    // The number after the list is a pin count from the host's side, taken up by HostPins. At 0 it
    // adds nothing, so the converter has just its two described pins.
    return {{{0, PIN_IN, DATA_AUDIO, "Input(s)"}, {1, PIN_OUT, DATA_AUDIO, "OSC PITCH"}}, 0};
}
// Three pins of different kinds, so the tests can tell an audio input, a value input and an output
// apart. Pin 2 is the single output, which is why it is what gets recorded when a patch names
// nothing to record.
InstancePins Oscillator() {
    return {{{0, PIN_IN, DATA_AUDIO, "Pitch"},
             {1, PIN_IN, DATA_INT16, "Waveform"},
             {2, PIN_OUT, DATA_AUDIO, "Out"}},
            0};
}

// One patch that uses both ways to write a pin: the string "instance:pin" and the object with
// "instance" and "pin". Each way appears with a pin's name and with its number. The values mix
// several spellings of a number with a hex string and a boolean, because each kind reaches the
// patch as text by its own way.
const char kBpmLfo[] = R"({
  "comment": "a beat period drives an LFO",
  "rate": 44100, "block": 64, "seconds": 2,
  "instances": [{"name": "conv", "library": "Module"},
                {"name": "osc", "library": "Oscillator", "pin_count": 3}],
  "connections": [{"from": "conv:OSC PITCH", "to": {"instance": "osc", "pin": "Pitch"}}],
  "inputs": [{"pin": "conv:0", "values": [0.05, 1e-1, 0.50, 7, 2.5E0], "status": "static",
              "status_changes": [{"sample": 4410, "status": "one-change"}]},
             {"pin": {"instance": "osc", "pin": 1}, "values": [2, "0x7FFFFFFF", true]}],
  "record": ["osc:Out", "conv:1"]
})";

// Reads kBpmLfo without binding it. Pins are therefore still names or numbers as written here, and
// nothing has been checked against what an instance describes.
TEST(PatchFile, ReadsEveryFieldAsWritten) {
    PatchFile patch;
    PatchError error;
    // An ASSERT, because the checks below would read fields of a patch that was never filled. The
    // error's text is printed so that a failure tells which path was refused.
    ASSERT_TRUE(ReadPatchFile(kBpmLfo, &patch, &error)) << error.Text("p");
    EXPECT_EQ(patch.sample_rate, 44100.0F);
    EXPECT_EQ(patch.block, 64);
    // The patch gives "seconds" and not "frames", so the length is worked out from the rate: 2
    // seconds at 44100 is 88200 frames.
    EXPECT_EQ(patch.frames, 88200);
    // Each size is an ASSERT before its elements are used, since indexing past the end of a vector
    // is undefined and could end the whole test program.
    ASSERT_EQ(patch.instances.size(), 2U);
    EXPECT_EQ(patch.instances[1].library, "Oscillator");
    // A separate flag tells a count that was written from one left out, which the number by itself
    // could not show.
    EXPECT_TRUE(patch.instances[1].pin_count_given);
    EXPECT_EQ(patch.instances[1].pin_count, 3);
    ASSERT_EQ(patch.connections.size(), 1U);
    EXPECT_EQ(patch.connections[0].from.pin, "OSC PITCH");
    // "OSC PITCH" is not a number, so the pin is kept as a name to be looked up when the patch is
    // bound. Compare "conv:0" below, which is kept as an index.
    EXPECT_FALSE(patch.connections[0].from.by_index);
    ASSERT_EQ(patch.inputs.size(), 2U);
    // Numbers keep their own text, so a sample is rounded once, from the decimal, as on the
    // command line.
    EXPECT_EQ(patch.inputs[0].values,
              (std::vector<std::string>{"0.05", "1e-1", "0.50", "7", "2.5E0"}));
    // The text after the colon is all digits, so "conv:0" means pin 0 and not a pin named "0".
    EXPECT_TRUE(patch.inputs[0].pin.by_index);
    EXPECT_EQ(patch.inputs[0].pin.index, 0);
    EXPECT_EQ(patch.inputs[0].status, PIN_STATIC);
    ASSERT_EQ(patch.inputs[0].status_changes.size(), 1U);
    // The sample is a position in the run, and the status is already turned from its word into the
    // constant: "one-change" at sample 4410 becomes PIN_ONE_CHANGE.
    EXPECT_EQ(patch.inputs[0].status_changes[0].sample, 4410U);
    EXPECT_EQ(patch.inputs[0].status_changes[0].status, PIN_ONE_CHANGE);
    // A string gives its content without the quotes, and a boolean gives its word. The hex text is
    // not converted at this stage.
    EXPECT_EQ(patch.inputs[1].values, (std::vector<std::string>{"2", "0x7FFFFFFF", "true"}));
    ASSERT_EQ(patch.record.size(), 2U);
    EXPECT_EQ(patch.record[1].pin.index, 1);
}

// Builds the long path that the nesting case expects; a count of zero or less gives an empty
// string.
std::string Repeated(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

// Each mistake, where it stands, and what is said.
TEST(PatchFile, NamesEachMistakeByItsPath) {
    // A smallest valid instance, shared by the rows so that each has one mistake alone. Its length
    // matters: in the first NUL case, 15 bytes come before it, it has 37, and two brackets follow,
    // which puts the NUL at byte 54. Changing this text means changing that number.
    const std::string conv = R"({"name": "conv", "library": "Module"})";
    // The path must match exactly, while the message is just a part that has to occur in what is
    // reported. An empty path stands for the document as a whole.
    struct Case {
        std::string json;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "", "not valid JSON"},
        {"{\"instances\": [", "", "not valid JSON"},
        {"[1, 2]", "", "is an array, not an object"},
        {"{}", "", "names no \"instances\""},
        {R"({"instances": []})", "/instances", "is empty"},
        {R"({"instances": {}})", "/instances", "not an array"},
        {R"({"instances": [)" + conv + R"(], "blocks": 4})", "/blocks", "is no field here"},
        {R"({"block": 1, "block": 2, "instances": [)" + conv + "]}", "/block",
         "is given twice in one object"},
        {R"({"block": 0, "instances": [)" + conv + "]}", "/block", "outside 1 to 1048576"},
        {R"({"block": 2.5, "instances": [)" + conv + "]}", "/block", "not a whole number"},
        {R"({"block": 18446744073709551615, "instances": [)" + conv + "]}", "/block", "outside"},
        {R"({"rate": "44100", "instances": [)" + conv + "]}", "/rate", "not a number"},
        {R"({"rate": 1e300, "instances": [)" + conv + "]}", "/rate", "outside"},
        {R"({"frames": 10, "seconds": 1, "instances": [)" + conv + "]}", "/seconds", "not both"},
        {R"({"seconds": 1e6, "instances": [)" + conv + "]}", "/seconds", "frames at the"},
        {R"({"instances": [{"name": "conv"}]})", "/instances/0", "has no \"library\""},
        {R"({"instances": [{"name": "a b", "library": "M"}]})", "/instances/0/name",
         "is no instance name"},
        {R"({"instances": [{"name": "a", "library": ""}]})", "/instances/0/library", "is empty"},
        {R"({"instances": [{"name": "a", "library": "M\u0000.so"}]})", "/instances/0/library",
         "control character"},
        {R"({"instances": [)" + conv + "," + conv + "]}", "/instances/1/name",
         "names an instance already (/instances/0)"},
        {R"({"instances": [{"name": "a", "library": "M", "pin_count": 5000}]})",
         "/instances/0/pin_count", "outside"},
        {R"({"instances": [)" + conv + R"(], "connections": [{"from": "conv", "to": "conv:0"}]})",
         "/connections/0/from", "names no pin"},
        {R"({"instances": [)" + conv + R"(], "connections": [{"from": "conv:1"}]})",
         "/connections/0", "has no \"to\""},
        {R"({"instances": [)" + conv + R"(], "connections": [{"from": "conv:1", "to": []}]})",
         "/connections/0/to", "is empty"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": []}]})",
         "/inputs/0/values", "is empty"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": [null]}]})",
         "/inputs/0/values/0", "null, not a value"},
        // The values are kept as their texts while the file is read: a value that is none is
        // named by its place all the same.
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": [1, 2, {}]}]})",
         "/inputs/0/values/2", "is an object, not a value"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": [1, [2]]}]})",
         "/inputs/0/values/1", "is an array, not a value"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": [0.5, ""]}]})",
         "/inputs/0/values/1", "is empty"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": [1, 1e999]}]})",
         "/inputs/0/values/1", "is beyond what a number holds"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "values": 0.5}]})",
         "/inputs/0/values", "is a number, not an array"},
        {R"({"instances": [)" + conv + R"(], "values": [1]})", "/values", "is no field here"},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "column": "x"}]})",
         "/inputs/0/column", "names no \"input_file\""},
        {R"({"instances": [)" + conv + R"(], "inputs": [{"pin": "conv:0", "status": "still"}]})",
         "/inputs/0/status", "not a status"},
        {R"({"instances": [)" + conv +
             R"(], "inputs": [{"pin": "conv:0", "status_changes": [{"sample": -1, "status": 0}]}]})",
         "/inputs/0/status_changes/0/sample", "outside"},
        {R"({"instances": [)" + conv + R"(], "record": ["conv:99999"]})", "/record/0",
         "beyond the"},
        {R"({"comment": 3, "instances": [)" + conv + "]}", "/comment", "a comment is a string"},
        {std::string(40, '[') + std::string(40, ']'), Repeated("/0", 32),
         "nested deeper than 32 levels"},
        // A NUL byte after the document, and inside one: refused where it is, as in a CSV.
        {R"({"instances": [)" + conv + "]}" + std::string(1, '\0'), "",
         "line 1, byte 54: a NUL byte"},
        {"{\n\"instances\"" + std::string(1, '\0') + ": [" + conv + "]}", "",
         "line 2, byte 13: a NUL byte"},
    };
    // Patch and error are made anew for each row, so nothing left by one row can make the next one
    // pass. The checks are EXPECTs, so a failing row does not hide those after it.
    for (const Case& c : cases) {
        PatchFile patch;
        PatchError error;
        EXPECT_FALSE(ReadPatchFile(c.json, &patch, &error)) << c.json;
        EXPECT_EQ(error.path, c.path) << c.json << "\n" << error.message;
        // Searching for a part lets the rest of the wording change without touching the table, at
        // the price that a short text such as "outside" pins down little.
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.json << "\n"
                                                                    << error.message;
    }
}

TEST(PatchFile, BindsPinsAndRunsFeedersFirst) {
    // Listed downstream first: the order puts the converter before the oscillator it feeds.
    const char json[] = R"json({"instances": [{"name": "osc", "library": "Oscillator"},
                                          {"name": "conv", "library": "Module"}],
                            "connections": [{"from": "conv:OSC PITCH", "to": "osc:Pitch"}],
                            "inputs": [{"pin": "conv:Input(s)", "values": [0.05]}]})json";
    PatchFile patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(json, &patch, &error)) << error.Text("p");
    BoundPatch bound;
    // The described pins are matched to the instances by position, so this list must follow the
    // order in the JSON: the oscillator is instance 0 here and the converter is instance 1.
    ASSERT_TRUE(BindPatch(patch, {Oscillator(), Converter()}, &bound, &error)) << error.Text("p");
    // The order holds positions in the patch's instance list, not names. {1, 0} runs "conv" before
    // "osc", so that the pitch is there when the oscillator's block is run.
    EXPECT_EQ(bound.order, (std::vector<size_t>{1, 0}));
    ASSERT_EQ(bound.wires.size(), 1U);
    // A PinRef is the instance's position, then the pin's number. "conv:OSC PITCH" is pin 1 of
    // instance 1, and "osc:Pitch" is pin 0 of instance 0.
    EXPECT_EQ(bound.wires[0].from, (PinRef{1, 1}));
    EXPECT_EQ(bound.wires[0].to, (PinRef{0, 0}));
    ASSERT_EQ(bound.inputs.size(), 1U);
    // The name "Input(s)" is found among the converter's described pins and becomes pin 0, so
    // after binding no name has to be looked up again.
    EXPECT_EQ(bound.inputs[0].pin, (PinRef{1, 0}));
    // Nothing named to record: every output that feeds nothing.
    EXPECT_EQ(bound.record, (std::vector<PinRef>{{0, 2}}));
}

// A record entry names its pin's column, or leaves it "instance:pin"; both forms of a pin stay.
TEST(PatchFile, RecordsEachPinUnderItsColumn) {
    // Five entries, one for each way to write a record: a string pin with a column, an object pin
    // with a column, the bare pin object, the bare string, and a string pin without a column. The
    // quotes and the comma in the second column show that such characters are allowed in a name.
    const char json[] = R"({"instances": [{"name": "conv", "library": "Module"},
                                          {"name": "osc", "library": "Oscillator"}],
        "record": [{"pin": "osc:Waveform", "column": "Waveform", "comment": "as run names it"},
                   {"pin": {"instance": "osc", "pin": 2}, "column": "Out, \"final\""},
                   {"instance": "conv", "pin": "OSC PITCH"}, "conv:0",
                   {"pin": "osc:Pitch"}]})";
    PatchFile patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(json, &patch, &error)) << error.Text("p");
    ASSERT_EQ(patch.record.size(), 5U);
    EXPECT_EQ(patch.record[1].pin.index, 2);
    // The entry's path is kept with it, so that BindPatch can still name the place in the file
    // when a mistake shows up later.
    EXPECT_EQ(patch.record[1].path, "/record/1");
    BoundPatch bound;
    ASSERT_TRUE(BindPatch(patch, {Converter(), Oscillator()}, &bound, &error)) << error.Text("p");
    // The pins stay in the order of the file, not sorted by instance or number. Inputs can be
    // recorded as well as outputs: {1, 1} is "Waveform" and {0, 0} is "Input(s)".
    EXPECT_EQ(bound.record, (std::vector<PinRef>{{1, 1}, {1, 2}, {0, 1}, {0, 0}, {1, 0}}));
    // The columns run in step with the recorded pins. A default column is made from the pin's
    // described name even where the file gave its number, so "conv:0" becomes "conv:Input(s)".
    EXPECT_EQ(bound.columns,
              (std::vector<std::string>{"Waveform", "Out, \"final\"", "conv:OSC PITCH",
                                        "conv:Input(s)", "osc:Pitch"}));
}

// The record entry's mistakes: those of the entry itself when the file is read, and columns
// that clash, given or left to their default, once the pins are bound.
TEST(PatchFile, NamesEachRecordEntrysMistake) {
    // The array is left open here; the loop adds a row's entries and then closes both the array
    // and the object.
    const std::string head = R"({"instances": [{"name": "conv", "library": "Module"},
                                               {"name": "osc", "library": "Oscillator"}],
                                 "record": [)";
    struct Case {
        // The text between the brackets of "record", which may be one entry or two parted by a
        // comma.
        std::string record;
        bool bound;  // found by BindPatch, not by ReadPatchFile
        std::string path;
        std::string message;
    };
    // The clashing rows follow two rules. Blame falls on the later entry, and its path ends in
    // "/column" if it gave the column itself but stops at the entry if the name is the default.
    // Each recorded pin also takes a second column, its name followed by " status". So "Out" takes
    // "Out status" too, and another pin cannot be recorded under that name, whichever of the two
    // comes first. The 257 letters are one more than the 256 bytes a column may have.
    const std::vector<Case> cases = {
        {R"({"pin": "osc:Out", "column": ""})", false, "/record/0/column", "is empty"},
        {R"({"pin": "osc:Out", "column": ")" + std::string(257, 'x') + "\"}", false,
         "/record/0/column", "is longer than 256 bytes"},
        {R"({"pin": "osc:Out", "column": "a\tb"})", false, "/record/0/column",
         "holds a control character"},
        {R"({"pin": "osc:Out", "column": 7})", false, "/record/0/column",
         "is a number, not a string"},
        {R"({"pin": "osc:Out", "column": "sample"})", false, "/record/0/column",
         "\"sample\" is the CSV's own column"},
        {R"("osc:Out", {"pin": "osc:Pitch", "column": "time"})", false, "/record/1/column",
         "\"time\" is the CSV's own column"},
        {R"({"column": "x"})", false, "/record/0", "has no \"pin\""},
        {R"({"pin": "osc:Out", "colum": "x"})", false, "/record/0/colum",
         "\"colum\" is no field here"},
        {R"({"pin": "osc", "column": "x"})", false, "/record/0/pin", "names no pin"},
        {R"({"pin": {"instance": "osc"}, "column": "x"})", false, "/record/0/pin",
         "has no \"pin\""},
        {R"({"instance": "osc", "pin": "Out", "column": "x"})", false, "/record/0/column",
         "not of one with \"instance\""},
        {R"({"pin": "osc:Out", "column": "x", "column": "y"})", false, "/record/0/column",
         "is given twice in one object"},
        {R"({"pin": "osc:Out", "column": "x"}, {"pin": "conv:1", "column": "x"})", true,
         "/record/1/column",
         "output pin 1 \"OSC PITCH\" of \"conv\" is recorded as the column \"x\", which "
         "/record/0 has already; name the columns apart with \"column\""},
        // A given column against a default one, either way round.
        {R"("osc:Out", {"pin": "conv:1", "column": "osc:Out"})", true, "/record/1/column",
         "which /record/0 has already"},
        {R"({"pin": "conv:1", "column": "osc:Out"}, "osc:Out")", true, "/record/1",
         "output pin 2 \"Out\" of \"osc\" is recorded as the column \"osc:Out\", which /record/0"},
        // A column named as another's status column, or whose status column another's is.
        {R"({"pin": "osc:Out", "column": "Out"}, {"pin": "conv:1", "column": "Out status"})", true,
         "/record/1/column", "\"Out status\", the status column of /record/0;"},
        {R"({"pin": "osc:Out", "column": "Out status"}, {"pin": "conv:1", "column": "Out"})", true,
         "/record/1/column", "\"Out\", whose status column is the column of /record/0;"},
        {R"("osc:Out", {"pin": "conv:1", "column": "osc:Out status"})", true, "/record/1/column",
         "the status column of /record/0"},
        {R"({"pin": "osc:Pitch", "column": "osc:Out status"}, "osc:Out")", true, "/record/1",
         "whose status column is the column of /record/0"},
    };
    for (const Case& c : cases) {
        const std::string json = head + c.record + "]}";
        PatchFile patch;
        PatchError error;
        const bool read = ReadPatchFile(json, &patch, &error);
        // This settles which step must find the mistake. A clash of columns has to get through the
        // reading, because a default name is not known until the pins are described.
        EXPECT_EQ(read, c.bound) << c.record << "\n" << error.Text("p");
        BoundPatch bound;
        // Binding is tried just for a patch that was read; otherwise the error from the reading
        // must stay as it is for the checks below.
        if (read) {
            EXPECT_FALSE(BindPatch(patch, {Converter(), Oscillator()}, &bound, &error)) << c.record;
        }
        // By now the error comes from whichever step refused the patch, so one pair of checks
        // serves both kinds of row.
        EXPECT_EQ(error.path, c.path) << c.record << "\n" << error.message;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.record << "\n"
                                                                    << error.message;
    }
    // Two pins of one instance under one name: their default columns clash, named by the
    // instance that records them both when "record" is left out.
    const InstancePins twins{{{0, PIN_OUT, DATA_AUDIO, "Out"}, {1, PIN_OUT, DATA_AUDIO, "Out"}}, 0};
    PatchFile patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(R"({"instances": [{"name": "t", "library": "T"}]})", &patch, &error));
    BoundPatch bound;
    // Neither output feeds anything, so leaving out "record" records both, and both get the
    // default "t:Out". There is no record entry to point at, so the path is that of the instance.
    EXPECT_FALSE(BindPatch(patch, {twins}, &bound, &error));
    EXPECT_EQ(error.path, "/instances/0");
    // The numbers in the message are what tells the two pins apart, as their names are the same:
    // pin 1 is refused because pin 0 came first.
    EXPECT_NE(
        error.message.find("output pin 1 \"Out\" of \"t\" is recorded as the column \"t:Out\", "
                           "which output pin 0 \"Out\" of \"t\" has already"),
        std::string::npos)
        << error.message;
}

// Covers HostPins by itself, without a patch: how a count larger or smaller than the described
// pins is turned into the list that the host keeps.
TEST(PatchFile, ExtraPinsAreKeptLikeTheLastDescribedOne) {
    const InstancePins pins{Converter().described, 4};
    const std::vector<PinInfo> kept = HostPins(pins);
    // Two pins are described and the count is 4, so pins 2 and 3 are added as copies of pin 1, the
    // last described one.
    ASSERT_EQ(kept.size(), 4U);
    // A copy takes its direction and data type from the last described pin but has its own index,
    // so that it can still be addressed by number.
    EXPECT_EQ(kept[3].index, 3);
    EXPECT_EQ(kept[3].direction, PIN_OUT);
    EXPECT_EQ(kept[3].data_type, DATA_AUDIO);
    // A count below the described pins keeps the described ones, and a module that describes
    // none has no pin to copy.
    EXPECT_EQ(HostPins({Converter().described, -1}).size(), 2U);
    // A count of 5 does not help without a described pin to copy: the list stays empty rather than
    // holding pins of unknown kind.
    EXPECT_TRUE(HostPins({{}, 5}).empty());
}

TEST(PatchFile, RefusesPinsThatNoHostCouldWire) {
    // The second converter gives the oscillator's pitch another possible feeder. With it, one row
    // can feed a single input from two different instances.
    const std::string instances = R"("instances": [{"name": "conv", "library": "Module"},
        {"name": "osc", "library": "Oscillator"}, {"name": "conv2", "library": "Module"}])";
    struct Case {
        std::string rest;  // the fields after "instances"
        std::string path;
        std::string message;
    };
    // Pins are compared after they are looked up, not by their spelling. "osc:0" and "osc:Pitch"
    // are the same input and so count as fed twice, and "conv:1" and "conv:OSC PITCH" as recorded
    // twice. An "inputs" entry is a feeder like a wire, so the two together on one pin are refused
    // as well. The path shows how "to" was written: "/connections/0/to" for a single pin,
    // "/connections/1/to/0" for the first pin of a list.
    const std::vector<Case> cases = {
        {R"("connections": [{"from": "nobody:1", "to": "osc:0"}])", "/connections/0/from",
         "\"nobody\" names no instance of the patch"},
        {R"("connections": [{"from": "conv:Pitch", "to": "osc:0"}])", "/connections/0/from",
         "pin \"Pitch\" of \"conv\": no such pin (the instance has \"Input(s)\", \"OSC PITCH\")"},
        {R"("connections": [{"from": "conv:7", "to": "osc:0"}])", "/connections/0/from",
         "the instance has 2 pins"},
        {R"("connections": [{"from": "conv:0", "to": "osc:0"}])", "/connections/0/from",
         "is no output"},
        {R"("connections": [{"from": "conv:1", "to": "osc:Out"}])", "/connections/0/to",
         "is no input"},
        {R"("connections": [{"from": "conv:1", "to": "osc:Waveform"}])", "/connections/0/to",
         "do not match: one carries audio, the other values"},
        {R"("connections": [{"from": "conv:1", "to": ["osc:0"]},
                            {"from": "conv2:1", "to": ["osc:Pitch"]}])",
         "/connections/1/to/0", "is fed twice (also by /connections/0/to/0)"},
        {R"("connections": [{"from": "conv:1", "to": "osc:0"}],
            "inputs": [{"pin": "osc:Pitch", "values": [1]}])",
         "/inputs/0", "is fed twice"},
        {R"("inputs": [{"pin": "conv:1", "values": [1]}])", "/inputs/0/pin", "is no input"},
        {R"("record": ["conv:1", "conv:OSC PITCH"])", "/record/1", "is recorded twice"},
        {R"("connections": [{"from": "conv:1", "to": "conv:0"}])", "/connections/0/to",
         "fed by its own instance"},
    };
    for (const Case& c : cases) {
        const std::string json = "{" + instances + ", " + c.rest + "}";
        PatchFile patch;
        PatchError error;
        // Each of these patches is well formed and must be read without complaint; the mistakes
        // appear when the names meet the described pins. As an ASSERT inside the loop, a failure
        // here ends the test and skips the remaining rows.
        ASSERT_TRUE(ReadPatchFile(json, &patch, &error)) << error.Text("p");
        BoundPatch bound;
        // In the order of the instances above: "conv", "osc", "conv2".
        EXPECT_FALSE(BindPatch(patch, {Converter(), Oscillator(), Converter()}, &bound, &error))
            << c.rest;
        EXPECT_EQ(error.path, c.path) << c.rest << "\n" << error.message;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.rest << "\n"
                                                                    << error.message;
    }
}

// An extra pin bound like an audio input shares that input's buffer: a wire into it would feed
// nothing, so it is refused; one bound like a value input takes the wire's values as events.
TEST(PatchFile, RefusesAWireIntoAnExtraAudioInputOnly) {
    const InstancePins mixer{{{0, PIN_OUT, DATA_AUDIO, "Out"}, {1, PIN_IN, DATA_AUDIO, "In"}}, 3};
    // With a count of 3, pin 2 is a copy of "Level" and so takes values. In the mixer the same pin
    // 2 is a copy of the audio input "In".
    const InstancePins levels{{{0, PIN_OUT, DATA_AUDIO, "Out"}, {1, PIN_IN, DATA_INT16, "Level"}},
                              3};
    // One output goes to two pins of the sink: pin 1 is described, pin 2 exists through the count
    // alone. Both halves of the test bind this same patch and differ in the pins they hand over.
    const char kWires[] = R"({"instances": [{"name": "src", "library": "A"},
        {"name": "sink", "library": "B", "pin_count": 3}],
        "connections": [{"from": "src:0", "to": ["sink:1", "sink:2"]}]})";
    PatchFile patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(kWires, &patch, &error)) << error.Text("p");
    BoundPatch bound;
    const InstancePins audio{{{0, PIN_OUT, DATA_AUDIO, "Out"}}, 0};
    // The source carries audio here to match the mixer, so that the refusal comes from the extra
    // pin and not from a mismatch of data types.
    EXPECT_FALSE(BindPatch(patch, {audio, mixer}, &bound, &error));
    // The path ends in 1, the second pin of the list: the wire into the described input "sink:1"
    // was accepted.
    EXPECT_EQ(error.path, "/connections/0/to/1");
    EXPECT_NE(error.message.find("is an extra pin bound like an audio input"), std::string::npos)
        << error.message;

    // The source has to carry values this time, since a wire between audio and values would be
    // refused for that reason first.
    const InstancePins values{{{0, PIN_OUT, DATA_INT16, "Level out"}}, 0};
    EXPECT_TRUE(BindPatch(patch, {values, levels}, &bound, &error)) << error.Text("p");
    // Both wires are kept. The same BoundPatch was used for the refused attempt above, so a count
    // of 2 also shows that no wire from that attempt is left in it.
    EXPECT_EQ(bound.wires.size(), 2U);
}

TEST(PatchFile, NamesTheInstancesOfACycle) {
    // a feeds b, b feeds c, c feeds a; d stands apart and feeds a.
    const InstancePins pass{{{0, PIN_IN, DATA_AUDIO, "In"},
                             {1, PIN_IN, DATA_AUDIO, "Side"},
                             {2, PIN_OUT, DATA_AUDIO, "Out"}},
                            0};
    // The wire from d goes to "Side" because "In" of a is already fed by c; on the same pin it
    // would be refused as fed twice, and the cycle would not be what is reported.
    const char json[] =
        R"({"instances": [{"name": "a", "library": "P"}, {"name": "b", "library": "P"},
                                          {"name": "c", "library": "P"}, {"name": "d", "library": "P"}],
                            "connections": [{"from": "a:Out", "to": "b:In"},
                                            {"from": "b:Out", "to": "c:In"},
                                            {"from": "c:Out", "to": "a:In"},
                                            {"from": "d:Out", "to": "a:Side"}]})";
    PatchFile patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(json, &patch, &error)) << error.Text("p");
    BoundPatch bound;
    ASSERT_FALSE(BindPatch(patch, {pass, pass, pass, pass}, &bound, &error));
    // No single wire of a cycle is the wrong one, so the path is that of the whole list of
    // connections.
    EXPECT_EQ(error.path, "/connections");
    // Each arrow points from an instance to the one that feeds it: a is fed by c, c by b, and b by
    // a again. The instance d must not appear, as it feeds the cycle without being part of it.
    EXPECT_NE(error.message.find("a cycle (a <- c <- b <- a)"), std::string::npos) << error.message;
}

TEST(PatchFile, FindsLibrariesBesideThePatchThenInFoldersThenBesideTheProgram) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(TempPath("")) / "patch_libraries";
    // An ASSERT that fails below returns before the cleanup at the end, so folders from an earlier
    // run may still be here and would change what is found.
    fs::remove_all(root);
    // The folder "missing", which is searched further down, is left out here on purpose.
    for (const char* folder : {"patch", "extra", "program"}) {
        fs::create_directories(root / folder);
    }
    // The stream is a temporary, so the file is written and closed before the next step looks for
    // it. One byte is enough, because the lookup needs a file of that name and not a library that
    // loads.
    const auto touch = [](const fs::path& path) { std::ofstream(path) << "x"; };
    // Module.so lies in both "program" and "extra" but not beside the patch, so the one that is
    // returned shows which of the two places comes first.
    touch(root / "program" / "Module.so");
    touch(root / "extra" / "Module.so");
    touch(root / "patch" / "Oscillator.so");
    touch(root / "patch" / "Mine.dll");
    const std::string patchFolder = (root / "patch").string();
    // The first folder does not exist. The search has to pass over it and go on to "extra" instead
    // of failing.
    const std::vector<std::string> folders = {(root / "missing").string(),
                                              (root / "extra").string()};
    const std::string program = (root / "program").string();
    std::string path;
    std::string error;
    // A name without an extension gets the one that is passed in, so "Oscillator" is looked for as
    // "Oscillator.so" and found in the first place searched.
    ASSERT_TRUE(ResolveLibrary("Oscillator", patchFolder, folders, program, ".so", &path, &error));
    EXPECT_EQ(fs::path(path), (root / "patch" / "Oscillator.so"));
    // Not beside the patch and not in "missing", so it is found in "extra", ahead of the copy in
    // "program".
    ASSERT_TRUE(ResolveLibrary("Module", patchFolder, folders, program, ".so", &path, &error));
    EXPECT_EQ(fs::path(path), (root / "extra" / "Module.so"));
    // Without any folders the search falls through to the program's own folder, the last place.
    ASSERT_TRUE(ResolveLibrary("Module", patchFolder, {}, program, ".so", &path, &error));
    EXPECT_EQ(fs::path(path), (root / "program" / "Module.so"));
    // A name with an extension is a path as it stands, relative to the patch's folder.
    ASSERT_TRUE(ResolveLibrary("Mine.dll", patchFolder, folders, program, ".so", &path, &error));
    EXPECT_EQ(fs::path(path), (root / "patch" / "Mine.dll"));
    // The extension makes this a path from the patch's folder, where there is no such file. The
    // copies in "extra" and "program" are not considered.
    EXPECT_FALSE(ResolveLibrary("Module.so", patchFolder, folders, program, ".so", &path, &error));
    // Not found: every place looked at is named; a folder of the name is no library.
    fs::create_directories(root / "patch" / "Folder.so");
    // The folder "Folder.so" beside the patch does not end the search: the program's folder is
    // tried as well, and the message lists both places before it mentions the folder.
    EXPECT_FALSE(ResolveLibrary("Folder", patchFolder, {}, program, ".so", &path, &error));
    EXPECT_NE(error.find("library \"Folder\" not found (looked for " + patchFolder +
                         "/Folder.so, " + program + "/Folder.so); " + patchFolder +
                         "/Folder.so is a folder, not a library file"),
              std::string::npos)
        << error;
    // A path with an extension that is a folder is called one.
    EXPECT_FALSE(ResolveLibrary("Folder.so", patchFolder, {}, program, ".so", &path, &error));
    // Compared as a whole, unlike the message above: with a single place to look there is no list
    // of places, just the statement about the folder.
    EXPECT_EQ(error, "library \"Folder.so\": " + patchFolder +
                         "/Folder.so is a folder, not a library file");
    // An absolute name is looked for once, and a folder under the name itself is said to be one.
    const std::string absolute = (root / "patch" / "Folder").string();
    // The patch's folder, the extra folders and the program's folder play no part for an absolute
    // name. At this point "Folder.so" exists as a folder, but "Folder" does not.
    EXPECT_FALSE(ResolveLibrary(absolute, patchFolder, folders, program, ".so", &path, &error));
    EXPECT_NE(error.find("(looked for " + absolute + ".so)"), std::string::npos) << error;
    // Now the name itself is a folder too, and the next message must say so in addition, with the
    // reason why ".so" was added to it.
    fs::create_directories(root / "patch" / "Folder");
    EXPECT_FALSE(ResolveLibrary(absolute, patchFolder, folders, program, ".so", &path, &error));
    EXPECT_NE(error.find("(looked for " + absolute + ".so); " + absolute +
                         ".so is a folder, not a library file; " + absolute +
                         " itself is a folder, and a name without an extension gets .so"),
              std::string::npos)
        << error;
    fs::remove_all(root);
}

}  // namespace
}  // namespace patch
}  // namespace modhost
