// Inputs made block by block (io/): held values, their status timelines and events, and input
// files read row by row, against the plan and the reading of the whole session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/input_file.h"
#include "tools/modhost/io/input_stream.h"
#include "tools/modhost/io/stepped_lane.h"
#include "tools/modhost/tests/test_files.h"

namespace modhost {
namespace {

std::string CsvFile(const std::string& name, const std::string& text) {
    std::string path = TempPath(name);
    std::string error;
    EXPECT_TRUE(host::WriteFileAtomically(path, text, &error)) << error;
    return path;
}

std::string Text(const std::string& path) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(host::ReadWholeFile(path, &bytes, &error)) << error;
    return bytes;
}

// Inputs made block by block: the samples, values, status timelines and events of the plan of
// the whole session, for audio inputs that stream or hold still and value lanes with values,
// with status changes alone, or with an initial status alone.
TEST(InputStream, BlocksGiveThePlansSamplesAndEvents) {
    struct Case {
        const char* module;
        RunOptions options;
        std::vector<io::InputSetup> setups;  // what the plan's options make, in plan order
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto list = [](const std::vector<float>& v) {
        return std::make_shared<io::ListColumn>(v);
    };
    const auto ints = [](const std::vector<int32_t>& v) {
        return std::make_shared<io::ListColumn>(v);
    };
    std::vector<Case> cases(2);
    cases[0].module = DIFFERENCE_MODULE;
    cases[0].options.values = {{"A", {"1", "1", "2", "nan", "-0", "0"}}};
    cases[0].options.hold = 3;
    cases[0].options.frames = 25;
    cases[0].options.statuses = {{"A", PIN_STATIC}};
    cases[0].options.status_changes = {{7, "B & <more>", PIN_STATIC}, {10, "", PIN_ONE_CHANGE}};
    cases[0].setups = {
        {0, true, list({1, 1, 2, nan, -0.0F, 0}), 3, PIN_STATIC, false, {{10, PIN_ONE_CHANGE}}},
        {1, true, nullptr, 3, PIN_STREAMING, false, {{10, PIN_ONE_CHANGE}, {7, PIN_STATIC}}}};
    cases[1].module = EVERY_TYPE_MODULE;
    cases[1].options.values = {{"Signal", {"0.5", "0.25"}},
                               {"Divisor", {"3", "3", "-70000"}},
                               {"Mute", {"true", "false", "true"}}};
    cases[1].options.hold = 4;
    cases[1].options.frames = 20;
    cases[1].options.statuses = {{"Signal", PIN_STATIC}, {"Host word", PIN_STATIC}};
    cases[1].options.status_changes = {{5, "Slot", PIN_STATIC}, {9, "Mute", PIN_STREAMING}};
    cases[1].setups = {{0, true, list({0.5F, 0.25F}), 4, PIN_STATIC, false, {}},
                       {1, false, ints({3, 3, -70000}), 4, PIN_ONE_CHANGE, false, {}},
                       {2, false, ints({1, 0, 1}), 4, PIN_ONE_CHANGE, false, {{9, PIN_STREAMING}}},
                       {3, false, nullptr, 4, PIN_ONE_CHANGE, false, {{5, PIN_STATIC}}},
                       {4, false, nullptr, 4, PIN_STATIC, true, {}}};

    for (const Case& c : cases) {
        host::LoadError loadError = host::LoadError::kNone;
        std::string detail;
        const auto library = host::ModuleLibrary::Load(c.module, &loadError, &detail);
        ASSERT_NE(library, nullptr) << detail;
        SessionPlan plan;
        std::string error;
        ::testing::internal::CaptureStderr();  // the plan's notes
        ASSERT_TRUE(PlanSession(library->Entry(), c.options, &plan, &error)) << error;
        ::testing::internal::GetCapturedStderr();
        const auto frames = static_cast<int64_t>(plan.spec.input.size());
        for (const int32_t largest : {1, 3, 64}) {
            io::InputStream inputs;
            for (const io::InputSetup& setup : c.setups) {
                inputs.Add(setup);
            }
            std::vector<std::vector<io::StatusAt>> timelines(inputs.Count());
            std::vector<SeEvent> events;
            std::mt19937 rng(static_cast<uint32_t>(largest));
            for (int64_t begin = 0; begin < frames;) {
                const auto n = static_cast<int32_t>(
                    std::min<int64_t>(frames - begin, 1 + static_cast<int64_t>(rng() % largest)));
                inputs.Block(begin, n);
                size_t audio = 0;
                for (size_t k = 0; k < inputs.Count(); ++k) {
                    const bool isAudio = inputs.Lane(k).Setup().audio;
                    const ValueLane* lane =
                        isAudio ? nullptr : &plan.value_inputs[k - plan.inputs.size()];
                    for (int32_t i = 0; i < n; ++i) {
                        const auto at = static_cast<size_t>(begin + i);
                        if (isAudio) {
                            EXPECT_EQ(host::Bits(inputs.Samples(k)[static_cast<size_t>(i)]),
                                      host::Bits(plan.spec.pin_inputs[audio][at]))
                                << c.module << " input " << k << " frame " << at;
                        } else if (lane->first >= 0 && static_cast<int64_t>(at) >= lane->first) {
                            EXPECT_EQ(inputs.Values(k)[static_cast<size_t>(i)],
                                      LaneValue(*lane, begin + i))
                                << c.module << " lane " << k << " frame " << at;
                        }
                    }
                    audio += isAudio ? 1 : 0;
                    timelines[k].insert(timelines[k].end(), inputs.Status(k).begin(),
                                        inputs.Status(k).end());
                }
                events.insert(events.end(), inputs.Events().begin(), inputs.Events().end());
                begin += n;
            }
            for (size_t k = 0; k < inputs.Count(); ++k) {
                if (k < plan.inputs.size()) {
                    EXPECT_EQ(timelines[k], plan.input_status[k]) << c.module << " input " << k;
                } else {
                    const ValueLane& lane = plan.value_inputs[k - plan.inputs.size()];
                    EXPECT_EQ(timelines[k], lane.status) << c.module << " lane " << k;
                    EXPECT_EQ(inputs.Lane(k).First(), lane.first) << c.module << " lane " << k;
                }
            }
            ASSERT_EQ(events.size(), plan.spec.events.size()) << c.module;
            for (size_t e = 0; e < events.size(); ++e) {
                const SeEvent& a = events[e];
                const SeEvent& b = plan.spec.events[e];
                EXPECT_TRUE(a.time_stamp == b.time_stamp && a.event_type == b.event_type &&
                            a.value1 == b.value1 && a.value2 == b.value2 && a.payload == b.payload)
                    << c.module << " event " << e << " at " << b.time_stamp;
            }
        }
    }
}

// A non-audio column may start with empty fields: no value is sent there yet, the first goes
// out at its row (a status change before it carries 0); a column of empty fields sends nothing.
// Both readings of the file (whole, and row by row for run) make the same events.
TEST(InputFile, EmptyFieldsAreNoValueYet) {
    host::LoadError loadError = host::LoadError::kNone;
    std::string detail;
    const auto library = host::ModuleLibrary::Load(EVERY_TYPE_MODULE, &loadError, &detail);
    ASSERT_NE(library, nullptr) << detail;
    const auto Plan = [&](const RunOptions& options, SessionPlan* plan, std::string* error) {
        ::testing::internal::CaptureStderr();  // the plan's notes
        const bool planned = PlanSession(library->Entry(), options, plan, error);
        ::testing::internal::GetCapturedStderr();
        return planned;
    };
    // The events for `pin`, as (time, status, value).
    const auto EventsOf = [](const SessionPlan& plan, int32_t pin) {
        std::vector<std::vector<int64_t>> events;
        for (const SeEvent& e : plan.spec.events) {
            if (EventPin(e) == pin) {
                events.push_back({e.time_stamp, e.value1, e.value2});
            }
        }
        return events;
    };
    RunOptions options;
    options.input_file = CsvFile(
        "late.csv", "Signal,Divisor,Mute,Slot\n0.5,,,\n0.5,,,\n0.5,3,,\n0.5,3,0,\n0.5,4,0,\n");
    options.status_changes = {{1, "Mute", PIN_STATIC}};
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    using Events = std::vector<std::vector<int64_t>>;
    EXPECT_EQ(EventsOf(plan, 1), (Events{{2, PIN_ONE_CHANGE, 3}, {4, PIN_ONE_CHANGE, 4}}));
    EXPECT_EQ(EventsOf(plan, 2), (Events{{1, PIN_STATIC, 0}, {3, PIN_STATIC, 0}}));
    EXPECT_EQ(EventsOf(plan, 3), Events{});
    EXPECT_EQ(plan.value_inputs[0].first, 2);  // the record's first value
    EXPECT_EQ(plan.value_inputs[1].first, 1);
    EXPECT_EQ(plan.value_inputs[2].first, -1);
    EXPECT_EQ(plan.frames, 5);

    options.compact_inputs = true;
    SessionPlan compact;
    ASSERT_TRUE(Plan(options, &compact, &error)) << error;
    PlanTimeline timeline(compact);
    timeline.Advance(compact.frames);
    const std::vector<SeEvent> events = timeline.TakeEvents();
    ASSERT_EQ(events.size(), plan.spec.events.size());
    for (size_t e = 0; e < events.size(); ++e) {
        EXPECT_EQ(events[e].time_stamp, plan.spec.events[e].time_stamp) << e;
        EXPECT_EQ(EventPin(events[e]), EventPin(plan.spec.events[e])) << e;
        EXPECT_EQ(events[e].value2, plan.spec.events[e].value2) << e;
    }
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(compact.value_inputs[k].first, plan.value_inputs[k].first) << k;
    }

    // --input's empty values likewise, each held as a value is.
    options = RunOptions();
    options.values = {{"Divisor", {"", "", "7"}}, {"Signal", {"1"}}};
    options.hold = 2;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(EventsOf(plan, 1), (Events{{4, PIN_ONE_CHANGE, 7}}));
    EXPECT_EQ(plan.value_inputs[0].first, 4);
    options.values = {{"Divisor", {"1", "", "7"}}};
    EXPECT_FALSE(Plan(options, &plan, &error));
    EXPECT_NE(error.find("\"\" for input pin 1 \"Divisor\": an empty value after a value"),
              std::string::npos)
        << error;

    // An empty field after a value, or in an audio input's column, in either reading.
    const std::pair<std::string, std::string> refused[] = {
        {"Signal,Divisor\n0.5,1\n0.5,\n",
         ".csv:3: column 2, byte 25: \"\": an empty field after a value"},
        {"Signal,Divisor\n0.5,1\n,1\n",
         ".csv:3: column 1, byte 21: \"\": an empty field (no value sent yet), which input "
         "pin 0 \"Signal\" (audio) cannot take"},
    };
    options = RunOptions();
    int files = 0;  // a file of its own each: a plan keeps the one it reads row by row open
    for (const bool rowByRow : {false, true}) {
        options.compact_inputs = rowByRow;
        for (const auto& [text, message] : refused) {
            options.input_file = CsvFile("late" + std::to_string(++files) + ".csv", text);
            EXPECT_FALSE(Plan(options, &plan, &error)) << text;
            EXPECT_NE(error.find(message), std::string::npos) << error;
        }
    }
}

// Input files read row by row: the checks and messages of reading them whole, and the same
// samples, values and notes, with the columns read side by side, one ahead of the others.
TEST(InputFile, RowByRowIsTheWholeTable) {
    const std::string dir = ::testing::TempDir();
    const auto fileOf = [&](const std::string& name, const std::string& bytes) {
        std::FILE* file = std::fopen((dir + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return dir + name;
    };
    std::string many = "A, \"B,\"\"x\"\"\", 3\n";
    for (int i = 0; i < 20000; ++i) {
        many += std::to_string(i) + "," +
                (i % 7 == 0   ? "0x10"
                 : i % 5 == 0 ? "true"
                              : "-0") +
                ", " + (i % 3 == 0 ? "nan" : "1e-3") + (i % 11 == 0 ? "  # note\r\n" : "\n");
        many += i % 13 == 0 ? "\n# a comment\n" : "";
    }
    std::string error;
    std::vector<std::vector<float>> channels = {{1.0F, -0.0F, 2.5F}, {3.0F, 4.0F, 5.0F}};
    ASSERT_TRUE(WriteWav(dir + "in.wav", channels, 22050, &error));
    const std::string wav = Text(dir + "in.wav");
    const std::vector<std::string> paths = {
        fileOf("many.csv", "\xEF\xBB\xBF" + many),
        fileOf("plain.csv", "1,2\n3,4"),
        fileOf("values.csv", "true,0x7FFFFFFF\nfalse,-3\n7,5\n"),
        dir + "in.wav",
        fileOf("nul.csv", "1\n2\n3" + std::string(1, '\0')),
        fileOf("field.csv", "1,2\n3,x\n"),
        fileOf("width.csv", "1,2\n3\n"),
        fileOf("name.csv", "A,,B\n1,2,3\n"),
        fileOf("empty.csv", ""),
        fileOf("comments.csv", "# nothing\n\n"),
        fileOf("header.csv", "A,B\n"),
        fileOf("quote.csv", "\"A,B\n"),
        fileOf("cut.wav", wav.substr(0, wav.size() - 1)),
        dir + "missing.csv",
    };
    for (const std::string& path : paths) {
        SampleTable table;
        std::string wholeError;
        const bool read = ReadSampleTable(path, &table, &wholeError);
        io::InputFile file;
        std::string streamError;
        ASSERT_EQ(file.Open(path, &streamError), read) << path << ": " << wholeError;
        if (!read) {
            EXPECT_EQ(streamError, wholeError);
            continue;
        }
        EXPECT_EQ(file.Names(), table.names) << path;
        EXPECT_EQ(file.SampleRate(), table.sample_rate) << path;
        ASSERT_EQ(file.Width(), table.columns.size()) << path;
        ASSERT_EQ(file.Rows(), static_cast<int64_t>(table.columns[0].size())) << path;
        std::vector<std::shared_ptr<const io::Column>> columns;
        for (size_t c = 0; c < file.Width(); ++c) {
            if (!table.texts.empty()) {
                EXPECT_EQ(file.ValueOnly(c), table.value_only[c]) << path;
                for (const bool boolPin : {false, true}) {
                    std::vector<int32_t> values;
                    std::string text;
                    std::string why;
                    bool parses = true;
                    for (const std::string& field : table.texts[c]) {
                        int32_t value = 0;
                        if (!ParseValue(field, boolPin, &value, &why)) {
                            parses = false;
                            text = field;
                            break;
                        }
                    }
                    std::string streamText;
                    std::string streamWhy;
                    EXPECT_EQ(file.ValuesParse(c, boolPin, &streamText, &streamWhy), parses);
                    EXPECT_EQ(streamText + streamWhy, parses ? "" : text + why) << path;
                }
            }
            columns.push_back(file.ColumnOf(c, c == 1));
        }
        for (int64_t row = 0; row < file.Rows(); ++row) {
            for (size_t c = 0; c < columns.size(); ++c) {
                // The first column runs a few rows ahead: the rows between stay.
                const int64_t at = c == 0 ? std::min(row + 3, file.Rows() - 1) : row;
                const auto r = static_cast<size_t>(at);
                EXPECT_EQ(host::Bits(columns[c]->Sample(at)), host::Bits(table.columns[c][r]))
                    << path << " row " << at << " column " << c;
                int32_t value = 0;
                std::string why;
                if (!table.texts.empty()) {
                    ParseValue(table.texts[c][r], c == 1, &value, &why);
                }
                EXPECT_EQ(columns[c]->Value(at), value) << path << " row " << at;
            }
        }
        EXPECT_FALSE(file.Failed(&error)) << error;
    }
}

// Values seen at some samples, handed on block by block (in any order within a block, several
// at one sample, some past the end): the track of the whole session.
TEST(SteppedLane, BlocksGiveTheWholeTrack) {
    const PinInfo pin{4, PIN_OUT, DATA_WORD32, "Count"};
    for (const uint32_t seed : {1U, 2U, 3U}) {
        std::mt19937 rng(seed);
        const int64_t frames = 5000;
        std::vector<PinValue> seen;
        seen.reserve(300);
        for (int k = 0; k < 300; ++k) {
            seen.push_back(
                {4, 100 + static_cast<int64_t>(rng() % 5000), static_cast<int32_t>(rng() % 9) - 4});
        }
        const PinTrack whole = SteppedTrack(&pin, seen, frames);
        io::SteppedLane lane;
        std::vector<int32_t> values;
        std::vector<float> samples;
        for (int64_t begin = 0; begin < frames;) {
            const auto n = static_cast<int32_t>(
                std::min<int64_t>(frames - begin, 1 + static_cast<int64_t>(rng() % 300)));
            for (const PinValue& value : seen) {  // the block's values, as the module made them
                if (value.time >= begin && value.time < begin + n) {
                    lane.Seen(value.time, value.value);
                }
            }
            lane.Block(begin, n, &values, &samples);
            for (int32_t i = 0; i < n; ++i) {
                const auto at = static_cast<size_t>(begin + i);
                EXPECT_EQ(samples[static_cast<size_t>(i)], (*whole.samples)[at]) << at;
                if (begin + i >= whole.first) {
                    EXPECT_EQ(values[static_cast<size_t>(i)], (*whole.values)[at]) << at;
                }
            }
            begin += n;
        }
        EXPECT_EQ(lane.First(), whole.first) << seed;
    }
}

}  // namespace
}  // namespace modhost
