// `modhost run` for any module: the session plan from per-pin inputs, files and status options
// (against a module with two inputs), and what a rendering is written as.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/plot.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/session_csv.h"
#include "tools/modhost/tests/test_files.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {
namespace {

// Loads the module anew for each test. Its pins are the inputs 0 "A" and 1 "B & <more>" and the
// output 2 "A-B". Most tests stop at the SessionPlan and compare its samples, timelines and events
// without rendering anything.
class TwoInputs : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test's body, so the tests can use library_ without
    // checking it for null.
    void SetUp() override {
        host::LoadError error = host::LoadError::kNone;
        std::string detail;
        library_ = host::ModuleLibrary::Load(DIFFERENCE_MODULE, &error, &detail);
        ASSERT_NE(library_, nullptr) << detail;
    }
    // EveryType inherits this helper, which plans for whichever module that class's own SetUp put
    // into library_.
    bool Plan(const RunOptions& options, SessionPlan* plan, std::string* error) {
        return PlanSession(library_->Entry(), options, plan, error);
    }
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is returned. Binary mode keeps the newlines and the WAV bytes as given on Windows too.
    // A second call with the same name overwrites the file.
    static std::string File(const std::string& name, const std::string& bytes) {
        std::string path = TempPath(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::unique_ptr<host::ModuleLibrary> library_;
};

TEST_F(TwoInputs, EachPinGetsItsOwnInput) {
    RunOptions options;
    // The pins are given in reverse order, yet the results are filed by pin index. With a hold of
    // 2, pin 0 gets 1, 1, 2, 2 and sets the length of 4 frames; the single 5 covers two frames and
    // is then held for the other two.
    options.values = {{"B & <more>", {"5"}}, {"0", {"1", "2"}}};  // by name and by index
    options.hold = 2;
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    ASSERT_EQ(plan.inputs.size(), 2U);
    EXPECT_EQ(plan.spec.pin_inputs[0], (std::vector<float>{1, 1, 2, 2}));
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>{5, 5, 5, 5}));  // holds its last
    EXPECT_EQ(plan.spec.input.size(), 4U);

    // Values for every input, and one pin's own.
    options.values = {{"", {"3"}}, {"A", {"1"}}};
    // A hold of 1 makes each single value one frame, so the plan, reused from above, must shrink
    // from four frames to one.
    options.hold = 1;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    // The empty name gives 3 to every input, and the value that names A replaces it there instead
    // of counting as a second set for the same pin.
    EXPECT_EQ(plan.spec.pin_inputs[0], (std::vector<float>{1}));
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>{3}));
}

// A generator feeds its pin for the length the other inputs give, streams unless it is static,
// and goes on (rather than holding its last sample) when a patch makes the session longer.
TEST_F(TwoInputs, GeneratedInputsFollowTheirSignalForTheSessionsLength) {
    RunOptions options;
    options.sample_rate = 8.0F;
    // At 8 samples a second a 2 Hz square has a period of 4 frames, two at 1 and two at -1. The
    // generator has no length, so the one value of the other pin, held for 6 frames, sets it.
    options.values = {{"A", {}, "", "square:2"}, {"B & <more>", {"0"}}};
    options.hold = 6;
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.spec.pin_inputs[0], (std::vector<float>{1, 1, -1, -1, 1, 1}));
    EXPECT_EQ(plan.input_status[0].front().second, PIN_STREAMING);
    // The two added frames continue the square at -1, -1, while the pin with a plain value goes on
    // holding 0.
    ExtendInputs(&plan, 8);
    EXPECT_EQ(plan.spec.pin_inputs[0], (std::vector<float>{1, 1, -1, -1, 1, 1, -1, -1}));
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>(8, 0.0F)));

    // Every audio input from one static generator, for --frames; an explicit status wins.
    options.values = {{"", {}, "", "dc:-0.5"}};
    // No input brings a length now, so the three frames come from this option alone.
    options.frames = 3;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>(3, -0.5F)));
    EXPECT_EQ(plan.input_status[0], (std::vector<std::pair<int64_t, int32_t>>{{0, PIN_STATIC}}));
    // The status is set for A only, so the other pin keeps the static status that its constant
    // generator implies.
    options.statuses = {{"A", PIN_STREAMING}};
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.input_status[0].front().second, PIN_STREAMING);
    EXPECT_EQ(plan.input_status[1].front().second, PIN_STATIC);

    // Without another input or --frames there is no length; a bad form lists the forms.
    options = RunOptions();
    // The options were reset just above, so the earlier frame count no longer lends the noise a
    // length.
    options.values = {{"A", {}, "", "noise"}};
    EXPECT_FALSE(Plan(options, &plan, &error));
    EXPECT_NE(error.find("no length of its own: give --frames"), std::string::npos) << error;
    EXPECT_EQ(plan.exit_code, 4);
    // With a length given, the next refusal can only come from the malformed generator.
    options.frames = 4;
    options.values = {{"A", {}, "", "sine:1,2,3,4,5"}};
    EXPECT_FALSE(Plan(options, &plan, &error));
    EXPECT_NE(error.find("accepted generators: sine:FREQ_HZ"), std::string::npos) << error;
}

// A compact plan (run's and patch's) keeps the values as given and makes the same samples,
// timelines and events as a plan that holds every frame, in blocks of any size.
TEST_F(TwoInputs, CompactInputsMakeTheHeldPlansSamplesAndEvents) {
    RunOptions options;
    options.sample_rate = 100.0F;
    // The values of A cover 15 frames and the 2 holds up to frame 19. The step from -0 to 0 at
    // frame 9 compares as equal but changes the bits, which is why the samples are compared as
    // bits below.
    options.values = {{"A", {"1", "1", "-0", "0", "2"}}, {"B & <more>", {}, "", "sine:7,0.5"}};
    options.hold = 3;
    options.frames = 20;  // past the values: the last one holds
    options.statuses = {{"", PIN_STATIC}};
    // The change at 4 falls inside a held value of A, and the one at 11 cuts into the run of the
    // other pin's generator.
    options.status_changes = {{4, "A", PIN_ONE_CHANGE}, {11, "B & <more>", PIN_STATIC}};
    SessionPlan whole;
    std::string error;
    ASSERT_TRUE(Plan(options, &whole, &error)) << error;
    options.compact_inputs = true;
    SessionPlan compact;
    ASSERT_TRUE(Plan(options, &compact, &error)) << error;
    EXPECT_EQ(compact.spec.pin_inputs[0].size(), 5U);  // the values, not the frames
    EXPECT_EQ(compact.frames, 20);
    EXPECT_TRUE(compact.spec.events.empty());  // made as the blocks come
    // Blocks of 1 put a boundary at every frame, 4 divides the 20 frames evenly, and 7 leaves a
    // shorter last block of 6.
    for (int32_t block : {1, 4, 7}) {
        // The timelines and events made block by block as run makes them, each block's events
        // up to its end handed before it, the changes let go once the block is recorded.
        PlanTimeline timeline(compact);
        std::vector<std::vector<io::StatusAt>> timelines(2);
        std::vector<SeEvent> events;
        for (int64_t begin = 0; begin < 20; begin += block) {
            const int64_t end = std::min<int64_t>(begin + block, 20);
            // Going one frame past the block also makes what falls on the frame at its end. An
            // event handed out now may therefore be stamped with that frame, but not with a later
            // one.
            timeline.Advance(end + 1);
            for (const SeEvent& event : timeline.TakeEvents()) {
                EXPECT_LE(event.time_stamp, end) << "blocks of " << block;
                events.push_back(event);
            }
            for (size_t k = 0; k < 2; ++k) {
                for (const io::StatusAt& change : timeline.Changes(k)) {
                    // The timeline may already hold the change that belongs to the next block's
                    // first frame. Taking only those inside this block keeps such a change from
                    // being collected twice.
                    if (change.first >= begin && change.first < end) {
                        timelines[k].push_back(change);
                    }
                }
            }
            EXPECT_FALSE(timeline.Finished()) << "blocks of " << block;  // B streams to the end
            // Dropping comes after the changes were copied, since they are gone afterwards. It
            // also finishes the session: in the last round Finished is still false after the
            // advance to 21 and turns true only after this drop at 20.
            timeline.Drop(end);
            EXPECT_LE(timeline.Changes(1).size(), 1U) << "blocks of " << block;  // one ahead
        }
        EXPECT_TRUE(timeline.Finished()) << "blocks of " << block;
        EXPECT_EQ(timelines, whole.input_status) << "blocks of " << block;
        // Stops here on different counts, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(events.size(), whole.spec.events.size()) << "blocks of " << block;
        for (size_t e = 0; e < events.size(); ++e) {
            EXPECT_EQ(events[e].time_stamp, whole.spec.events[e].time_stamp) << e;
            EXPECT_EQ(events[e].value1, whole.spec.events[e].value1) << e;
            EXPECT_EQ(EventPin(events[e]), EventPin(whole.spec.events[e])) << e;
        }
        for (size_t k = 0; k < 2; ++k) {
            // Each pin and block size starts with a new reader and asks for its blocks in order
            // from frame 0.
            InputBlocks blocks(compact, block);
            std::vector<float> made;
            for (int64_t begin = 0; begin < 20; begin += block) {
                // The last block is cut at the session's end: with blocks of 7 the third one
                // starts at 14 and has 6 frames.
                const int32_t frames = static_cast<int32_t>(std::min<int64_t>(block, 20 - begin));
                // The samples are copied out before the next block is asked for, so the test does
                // not depend on how long the pointer stays good.
                const float* samples = blocks.Block(k, begin, frames);
                made.insert(made.end(), samples, samples + frames);
            }
            ASSERT_EQ(made.size(), 20U);
            for (size_t i = 0; i < made.size(); ++i) {
                uint32_t a = 0;
                uint32_t b = 0;
                // Comparing floats would let -0 pass for 0, so the bit patterns are compared
                // instead.
                std::memcpy(&a, &made[i], 4);
                std::memcpy(&b, &whole.spec.pin_inputs[k][i], 4);
                EXPECT_EQ(a, b) << "input " << k << ", frame " << i << ", blocks of " << block;
            }
        }
    }
}

TEST(GeneratorLists, AListStartingWithAWordThatIsNoValue) {
    for (const char* text : {"square:100", "noise", "silence", "dc:-1", "sine:1,2", "tri"}) {
        EXPECT_TRUE(IsGeneratorList(text)) << text;
    }
    // "nan", "inf", "true" and "false" are words too, but they are values, so a list that starts
    // with one of them is not a generator. Neither is the empty text.
    for (const char* text : {"0.5", "-1,2", "nan", "inf,1", "true", "false,true", "0x10", ""}) {
        EXPECT_FALSE(IsGeneratorList(text)) << text;
    }
}

TEST_F(TwoInputs, FilesFeedThePinsTheirColumnsOrChannelsName) {
    RunOptions options;
    // The columns are in the opposite order to the pins, so A gets 10 and 20 only if the header's
    // names decide.
    options.input_file = File("named.csv", "\"B & <more>\",A\n1,10\n2,20\n");
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.spec.pin_inputs[0], (std::vector<float>{10, 20}));
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>{1, 2}));

    // WavBytes takes one list per channel, and with no names to go by the channel's number picks
    // the input: the second channel feeds pin 1.
    options.input_file = File("two.wav", WavBytes({{1.0F, 2.0F}, {-1.0F, -2.0F}}, 8000));
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.spec.pin_inputs[1], (std::vector<float>{-1, -2}));
    EXPECT_EQ(plan.spec.sample_rate, 8000.0F);  // the file's rate unless --rate is given
    // sample_rate is still at its default of 44100. Only the flag says that it was asked for, and
    // then it wins over the file's 8000.
    options.rate_given = true;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(plan.spec.sample_rate, 44100.0F);
}

TEST_F(TwoInputs, StatusTimelinesPerPin) {
    RunOptions options;
    // The repeated 1 at sample 1 is no change and makes no entry; only the step to 2 at sample 2
    // does.
    options.values = {{"A", {"1", "1", "2"}}, {"B & <more>", {"0"}}};
    options.hold = 1;
    // The empty name sets every input, and the entry for pin 1 replaces that for this pin.
    options.statuses = {{"", PIN_STATIC}, {"1", PIN_STREAMING}};
    options.status_changes = {{1, "B & <more>", PIN_ONE_CHANGE}};
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    using Timeline = std::vector<std::pair<int64_t, int32_t>>;
    // A: static, and a status event where its value changes (sample 2), as a host sends.
    EXPECT_EQ(plan.input_status[0], (Timeline{{0, PIN_STATIC}, {2, PIN_STATIC}}));
    EXPECT_EQ(plan.input_status[1], (Timeline{{0, PIN_STREAMING}, {1, PIN_ONE_CHANGE}}));
    // Each pin has two events, A at 0 and 2 and the other at 0 and 1. Sorted by time they read 0,
    // 0, 1, 2, so index 2 holds the one at sample 1.
    ASSERT_EQ(plan.spec.events.size(), 4U);
    EXPECT_EQ(plan.spec.events[2].time_stamp, 1U);  // in time order over both pins
}

TEST_F(TwoInputs, WhatCannotBeHonouredIsAUsageError) {
    struct Case {
        const char* what;
        RunOptions options;
        std::string message;
    };
    // Builds default options and applies one case's change, so each case differs from a plain run
    // only in what it names.
    const auto with = [](auto change) {
        RunOptions options;
        change(options);
        return options;
    };
    const std::vector<Case> cases = {
        {"unknown pin", with([](RunOptions& o) {
             // The refusal lists the module's inputs with index and name, so the user can see what
             // would have been accepted.
             o.values = {{"C", {"1"}}};
         }),
         "--input C=...: the module has no pin named \"C\"; the inputs are 0 \"A\", 1 \"B & "
         "<more>\""},
        {"an output", with([](RunOptions& o) {
             // The index 2 does exist but belongs to the output, so it gets another message than
             // an unknown name.
             o.values = {{"2", {"1"}}};
         }),
         "pin 2 \"A-B\" is no input"},
        {"pin twice", with([](RunOptions& o) {
             // One value names the pin and the other gives its index. The clash only shows once
             // both are resolved to pin 0.
             o.values = {{"A", {"1"}}, {"0", {"2"}}};
         }),
         "pin 0 is given values twice"},
        {"ignored column", with([](RunOptions& o) { o.input_file = File("three.csv", "1,2,3\n"); }),
         "3 columns, but the module has 2 inputs"},
        {"column and --input", with([](RunOptions& o) {
             // A pin takes its values from one source, so a file's column and a value for the same
             // pin are refused, not merged.
             o.input_file = File("a.csv", "A\n1\n");
             o.values = {{"A", {"1"}}};
         }),
         "pin 0 is given values by --input-file already"},
        {"unknown column", with([](RunOptions& o) { o.input_file = File("c.csv", "A,C\n1,2\n"); }),
         "the column \"C\": the module has no pin named \"C\""},
        {"late status change", with([](RunOptions& o) {
             // Nothing here gives a length, so the default session of 1024 frames applies. Its
             // last sample is 1023, and a change at 1024 is one too late.
             o.status_changes = {{1024, "", PIN_STATIC}};
         }),
         "--status-change 1024:...: the session ends at sample 1023"},
        {"huge session", with([](RunOptions& o) {
             // One value held for 16777216 frames would just fill a session; three make 50331648
             // frames.
             o.values = {{"", {"1", "2", "3"}}};
             o.hold = kMaxSessionFrames;
         }),
         "3 values of 16777216 frames are more than a session holds"},
        {"WAV at a fraction of a Hz", with([](RunOptions& o) {
             // The output's format is checked while planning, so the refusal comes before anything
             // is rendered.
             o.output = "x.wav";
             o.sample_rate = 44100.5F;
         }),
         "a WAV file holds a whole number of Hz, not 44100.5"},
        {"directory as input file", with([](RunOptions& o) { o.input_file = TempPath(""); }),
         "is a directory"},
    };
    for (const Case& c : cases) {
        // A new plan for each case, so the exit code seen below was set by this refusal and not by
        // an earlier one.
        SessionPlan plan;
        std::string error;
        EXPECT_FALSE(Plan(c.options, &plan, &error)) << c.what;
        EXPECT_EQ(plan.exit_code, kExitUsage) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(TwoInputs, CsvOutputHasAHeaderAndEveryPinsStatus) {
    RunOptions options;
    // The single 0.5 is held for the second row, so the output there is 0.25 - 0.5 = -0.25. That
    // row's time is 1/44100 of a second.
    options.values = {{"A", {"1", "0.25"}}, {"B & <more>", {"0.5"}}};
    options.hold = 1;
    options.statuses = {{"", PIN_STATIC}};
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    Rendering rendering;
    ASSERT_TRUE(Render(library_->Entry(), plan.spec, "test", &rendering));
    const std::string path = TempPath("session.csv");
    ASSERT_TRUE(WriteSessionCsv(path, RecordOf(plan, rendering), &error)) << error;
    std::string text;
    ASSERT_TRUE(host::ReadWholeFile(path, &text, &error));
    // The module reports no status: its column stays empty.
    EXPECT_EQ(text,
              "sample,time,A,B & <more>,A-B,A status,B & <more> status,A-B status\n"
              "0,0,1,0.5,0.5,0,0,\n"
              "1,2.2675737e-05,0.25,0.5,-0.25,0,0,\n");
}

// ----- non-audio pins ----------------------------------------------------------------------

TEST(PinValues, AnyThirtyTwoBitIntegerAndNothingElse) {
    struct Case {
        const char* text;
        bool boolPin;
        int32_t value;    // when accepted
        const char* why;  // a part of the reason when refused
    };
    const Case cases[] = {
        {"0", false, 0, nullptr},
        {"-32768", false, -32768, nullptr},
        {"70000", false, 70000, nullptr},  // kept as sent; the pin's type cuts it
        {"-2147483648", false, INT32_MIN, nullptr},
        {"4294967295", false, -1, nullptr},  // an unsigned word
        {"0x7FFFFFFF", false, INT32_MAX, nullptr},
        {"0x80000000", false, INT32_MIN, nullptr},
        {"0xffffffff", false, -1, nullptr},
        {"true", true, 1, nullptr},
        {"false", true, 0, nullptr},
        {"true", false, 0, "not a decimal integer"},
        {"4294967296", false, 0, "does not fit 32 bits"},
        {"-2147483649", false, 0, "does not fit 32 bits"},
        {"0x100000000", false, 0, "does not fit 32 bits"},
        {"0x", false, 0, "not a decimal integer"},
        {"0xG1", false, 0, "not hexadecimal"},
        {"1.5", false, 0, "not a decimal integer"},
        {"1e3", false, 0, "not a decimal integer"},
        {"", false, 0, "not a decimal integer"},
        {"maybe", true, 0, "true or false"},
    };
    for (const Case& c : cases) {
        int32_t value = 12345;
        std::string why;
        // A null reason in the table means that the text is accepted. Decimals may lie between
        // -2147483648 and 4294967295, and those above 2147483647 wrap to the negative number with
        // the same bits, so 4294967295 gives -1.
        EXPECT_EQ(ParseValue(c.text, c.boolPin, &value, &why), c.why == nullptr) << c.text;
        if (c.why == nullptr) {
            // value began as 12345, which no case expects, so accepting a text without storing its
            // number would show here.
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        }
    }
}

TEST(PinValues, VariablesAreReadAndDeliveredValuesStoredByType) {
    int16_t int16 = -2;
    uint8_t byte = 1;
    int32_t word = INT32_MIN;
    int32_t delivered = 7;
    // The variables differ in width, so a read has to go by the pin's data type. The audio pin
    // shares the valid variable of pin 2, so its refusal below comes from its type and not from a
    // null pointer.
    const std::vector<PinInfo> pins = {
        {0, PIN_OUT, DATA_INT16, "a", &int16},
        {1, PIN_OUT, DATA_BOOL, "b", &byte},
        {2, PIN_OUT, DATA_WORD32, "c", &word},
        {3, PIN_OUT, DATA_AUDIO, "d", &word},
        {4, PIN_IN, DATA_HOST_DELIVERED, "e", &delivered},
        {5, PIN_IN, DATA_HOST_DELIVERED, "f"},
    };
    const int32_t expected[] = {-2, 1, INT32_MIN};  // 16 bits sign-extended
    for (size_t k = 0; k < 3; ++k) {
        int32_t value = 0;
        EXPECT_TRUE(ReadPinVariable(pins[k], &value)) << k;
        EXPECT_EQ(value, expected[k]) << k;
    }
    int32_t value = 0;
    EXPECT_FALSE(ReadPinVariable(pins[3], &value));  // an audio pin has no value
    EXPECT_FALSE(ReadPinVariable(pins[5], &value));  // nor a null variable

    const auto deliver = [](int32_t pin, int32_t value) {
        return host::HostRequest{HOST_DELIVER_VALUE,    pin, value, 0, 0.0F,
                                 host::Phase::kProcess, 0,   0};
    };
    EXPECT_TRUE(StoreDelivered(pins, deliver(4, -5)));
    EXPECT_EQ(delivered, -5);
    EXPECT_FALSE(StoreDelivered(pins, deliver(5, 9)));  // a null variable: nothing stored
    // True does not mean that something was stored. It is also the answer for a pin of another
    // type and for an index with no pin; false is kept for a host-delivered pin that has no
    // variable.
    EXPECT_TRUE(StoreDelivered(pins, deliver(2, 9)));   // not a host-delivered pin: left alone
    EXPECT_EQ(word, INT32_MIN);
    EXPECT_TRUE(StoreDelivered(pins, deliver(99, 9)));  // no such pin
}

// A module with an input of every data type (0 Signal audio, 1 Divisor int16, 2 Mute bool,
// 3 Slot word32, 4 Host word host-delivered) and non-audio outputs.
class EveryType : public TwoInputs {
protected:
    // Replaces the base class's SetUp, so only this module is loaded, and into the same library_
    // that Plan uses.
    void SetUp() override {
        host::LoadError error = host::LoadError::kNone;
        std::string detail;
        library_ = host::ModuleLibrary::Load(EVERY_TYPE_MODULE, &error, &detail);
        ASSERT_NE(library_, nullptr) << detail;
    }
    // The events for `pin`, as (time, status, value).
    static std::vector<std::vector<int64_t>> EventsOf(const SessionPlan& plan, int32_t pin) {
        std::vector<std::vector<int64_t>> events;
        for (const SeEvent& e : plan.spec.events) {
            // The payload carries the pin's index itself, not an address, so it is cast to an
            // integer and never dereferenced.
            if (reinterpret_cast<intptr_t>(e.payload) == pin) {
                events.push_back({e.time_stamp, e.value1, e.value2});
            }
        }
        return events;
    }
};

TEST_F(EveryType, EachValueIsAnEventWithThePinsStatus) {
    RunOptions options;
    // With a hold of 1 the three Divisor values set a session of 3 frames. The 256 for a bool pin
    // must reach the event uncut, and the hexadecimal word becomes -1.
    options.values = {{"Divisor", {"2", "2", "5"}}, {"2", {"256"}}, {"Host word", {"0xFFFFFFFF"}}};
    options.hold = 1;
    options.statuses = {{"Mute", PIN_STATIC}};
    // The change meets the repeated 2 at sample 1. The repeat alone would send nothing, so the
    // event there comes from the status, and the 5 that follows goes out with the new status.
    options.status_changes = {{1, "Divisor", PIN_STREAMING}};
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    using Events = std::vector<std::vector<int64_t>>;
    // One-change where no status was set; a status change sends the value it finds.
    EXPECT_EQ(EventsOf(plan, 1),
              (Events{{0, PIN_ONE_CHANGE, 2}, {1, PIN_STREAMING, 2}, {2, PIN_STREAMING, 5}}));
    EXPECT_EQ(EventsOf(plan, 2), (Events{{0, PIN_STATIC, 256}}));
    EXPECT_EQ(EventsOf(plan, 3), Events{});  // given nothing: no event at all
    EXPECT_EQ(EventsOf(plan, 4), (Events{{0, PIN_ONE_CHANGE, -1}}));
}

// `run` writes each block as it is rendered: the table and the plot are those of the whole
// session's record, with value outputs, delivered values, status changes and random blocks.
TEST_F(EveryType, StreamedOutputsAreTheWholeRecordsBytes) {
    RunOptions options;
    // Held for 37 frames each, the three values make 111 frames, and the pins with fewer values
    // hold their last. The status change at 40 falls inside the second value and not on a step.
    options.values = {{"Signal", {"0.5", "-1", "0"}},
                      {"Divisor", {"2", "0", "-3"}},
                      {"Mute", {"false", "true"}},
                      {"Host word", {"1000000", "-1"}}};
    options.hold = 37;
    options.plan = BlockPlan::kRandom;
    options.block = 50;
    options.store_delivered = true;
    options.statuses = {{"Mute", PIN_STATIC}};
    options.status_changes = {{40, "Signal", PIN_ONE_CHANGE}};
    const std::string csv = TempPath("run-streamed.csv");
    const std::string svg = TempPath("run-streamed.svg");
    options.output = csv;
    options.plot = svg;
    ASSERT_EQ(RunSession(library_->Entry(), options), 0);

    SessionPlan plan;
    std::string error;
    // The same options are planned and rendered in one piece here, as the reference for the files
    // that RunSession wrote.
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    Rendering rendering;
    ASSERT_TRUE(Render(library_->Entry(), plan.spec, "instance 0", &rendering));
    const SessionRecord record = RecordOf(plan, rendering);
    const std::string whole = TempPath("run-whole.csv");
    ASSERT_TRUE(WriteSessionCsv(whole, record, &error)) << error;
    std::string streamed;
    std::string expected;
    ASSERT_TRUE(host::ReadWholeFile(csv, &streamed, &error));
    ASSERT_TRUE(host::ReadWholeFile(whole, &expected, &error));
    EXPECT_EQ(streamed, expected);
    ASSERT_TRUE(host::ReadWholeFile(svg, &streamed, &error));
    // The plot is compared with the text made from the same record. The string held the table
    // until now, so ReadWholeFile must replace what it finds there.
    EXPECT_EQ(streamed, PlotSvg(record));
}

// The request log written as the blocks come is the whole log, also across the pauses of a
// module that sleeps (the converter with a static input) and with a module of every pin type.
TEST(StreamedLog, IsTheWholeSessionsLog) {
    for (const char* path : {MODULE_LIBRARY, EVERY_TYPE_MODULE}) {
        host::LoadError failure = host::LoadError::kNone;
        std::string detail;
        const auto library = host::ModuleLibrary::Load(path, &failure, &detail);
        ASSERT_NE(library, nullptr) << detail;
        RunOptions options;
        // The empty name reaches audio inputs only, or the second module's integer pins would
        // refuse 0.05. At 3000 frames a value the input stands still for 6000 frames and then
        // steps to 0.2, which leaves the converter time to sleep and a reason to wake.
        options.values = {{"", {"0.05", "0.05", "0.2"}}};
        options.hold = 3000;
        options.statuses = {{"", PIN_STATIC}};
        options.block = 64;
        // The same nonzero start goes to WriteRequestLog below, so a log whose times ignored it
        // would differ.
        options.start_clock = 77;
        options.output = "";
        options.log = TempPath("run-streamed-log.csv");
        ASSERT_EQ(RunSession(library->Entry(), options), 0) << path;
        SessionPlan plan;
        std::string error;
        ASSERT_TRUE(PlanSession(library->Entry(), options, &plan, &error)) << error;
        Rendering rendering;
        ASSERT_TRUE(Render(library->Entry(), plan.spec, "instance 0", &rendering));
        // Makes sure that the converter really paused, as the comparison would otherwise say
        // nothing about pauses. The other module may run without one. The std::string makes this a
        // comparison of the text, not of two pointers.
        EXPECT_FALSE(rendering.pauses.empty() && path == std::string(MODULE_LIBRARY));
        const std::string whole = TempPath("run-whole-log.csv");
        ASSERT_TRUE(WriteRequestLog(whole, rendering, options.start_clock, &error)) << error;
        std::string streamed;
        std::string expected;
        ASSERT_TRUE(host::ReadWholeFile(options.log, &streamed, &error));
        ASSERT_TRUE(host::ReadWholeFile(whole, &expected, &error));
        EXPECT_EQ(streamed, expected) << path;
    }
}

TEST_F(EveryType, FilesFeedNonAudioPinsTheirValuesAsWritten) {
    RunOptions options;
    // The columns follow neither the order nor the number of the pins. A bool pin takes both a
    // word and a number, and 0x10 is read as 16.
    options.input_file = File("values.csv", "Divisor,Mute,Signal\n0x10,true,0.5\n-1,0,0.25\n");
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    // There is one entry for each non-audio input, also for the two that the file does not feed.
    // The audio pin 0 has none, so entry 0 belongs to pin 1, Divisor.
    ASSERT_EQ(plan.value_inputs.size(), 4U);
    EXPECT_EQ(plan.value_inputs[0].values, (std::vector<int32_t>{16, -1}));
    EXPECT_EQ(plan.value_inputs[1].values, (std::vector<int32_t>{1, 0}));

    const std::pair<std::string, std::string> refused[] = {
        {"Signal\n0x10\n",
         "values.csv:2: column 1, byte 7: \"0x10\": a non-audio pin's value, "
         "not a sample, which input pin 0 \"Signal\" (audio) cannot take"},
        {"Divisor\n1.5\n", "column 1: \"1.5\" for input pin 1 \"Divisor\": not a decimal integer"},
    };
    for (const auto& [text, message] : refused) {
        options.input_file = File("values.csv", text);
        EXPECT_FALSE(Plan(options, &plan, &error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // Five channels of one frame each match the five inputs, so the refusal is about Divisor's
    // type and not about the number of channels.
    options.input_file = File("two.wav", WavBytes({{1.0F}, {2.0F}, {3.0F}, {4.0F}, {5.0F}}, 8000));
    EXPECT_FALSE(Plan(options, &plan, &error));
    EXPECT_NE(error.find("a WAV file holds samples, not the integer values of input pin 1"),
              std::string::npos)
        << error;
}

// An output that cannot be written fails with the reason, and never leaves a partial file
// where the previous one was.
TEST(Outputs, FailuresAreReportedAndThePreviousFileKept) {
    std::string error;
    const std::string path = TempPath("kept.txt");
    ASSERT_TRUE(host::WriteFileAtomically(path, "previous", &error)) << error;
    {
        // The inner scope ends the OutputFile before the path is read again, so its destructor has
        // already dealt with the uncommitted text.
        host::OutputFile file;
        ASSERT_TRUE(file.Open(path, &error)) << error;
        file.Write("partial");
    }  // abandoned without Commit
    std::string text;
    ASSERT_TRUE(host::ReadWholeFile(path, &text, &error));
    EXPECT_EQ(text, "previous");

    // Missing directories are not created; the system's reason reaches the user instead.
    EXPECT_FALSE(host::WriteFileAtomically(TempPath("no/such/dir/x"), "x", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(host::WriteFileAtomically(TempPath(""), "x", &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
#if !defined(_WIN32)
    // On Linux this device opens like a file but fails every write for lack of space. The error
    // must name the path that was asked for, and it must come back although opening succeeded.
    EXPECT_FALSE(host::WriteFileAtomically("/dev/full", std::string(100000, 'x'), &error));
    EXPECT_NE(error.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << error;
#endif
}

}  // namespace
}  // namespace modhost
