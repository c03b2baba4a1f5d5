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
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/input_file.h"
#include "tools/modhost/io/stepped_lane.h"
#include "tools/modhost/tests/test_files.h"

namespace modhost {
namespace {

// Checks the block-by-block readers against a reference built in one go from the same input. The
// session tests plan one set of options twice, once whole and once compact, then walk the compact
// plan in blocks and compare samples, lane values, status timelines and events with the whole
// plan. The file tests set a row-by-row file beside the table read at once, and drive two readers
// of one column to find when a row stops being held. The last test feeds a lane its seen values
// block by block and compares the result with one full track. Random block sizes and values come
// from fixed seeds, so a failing run repeats.
std::string CsvFile(const std::string& name, const std::string& text) {
    std::string path = TempPath(name);
    std::string error;
    // EXPECT and not ASSERT, as gtest's fatal assertions return without a value and so don't
    // compile in a function that returns one. After a failure the path is still returned and the
    // test goes on.
    EXPECT_TRUE(host::WriteFileAtomically(path, text, &error)) << error;
    return path;
}

// The bytes come back as they are on disk, so the result can hold a WAV file as well as text.
std::string Text(const std::string& path) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(host::ReadWholeFile(path, &bytes, &error)) << error;
    return bytes;
}

// Inputs made block by block from a compact plan (run's and patch's): the samples, values,
// status timelines and events of the plan of the whole session, for audio inputs that stream or
// hold still and value lanes with values, with status changes alone, or with an initial status
// alone, in blocks of random sizes.
TEST(PlanTimeline, BlocksGiveTheWholePlansSamplesAndEvents) {
    struct Case {
        const char* module;
        RunOptions options;
    };
    std::vector<Case> cases(2);
    cases[0].module = DIFFERENCE_MODULE;
    // nan, -0 and 0 are here for the bitwise comparison below: nan is unequal to itself, and -0
    // equals 0, when compared as floats.
    cases[0].options.values = {{"A", {"1", "1", "2", "nan", "-0", "0"}}};
    // Each value lasts three frames, so the change at frame 7 falls inside the third value (frames
    // 6 to 8), not at its edge.
    cases[0].options.hold = 3;
    cases[0].options.frames = 25;
    cases[0].options.statuses = {{"A", PIN_STATIC}};
    cases[0].options.status_changes = {{7, "B & <more>", PIN_STATIC}, {10, "", PIN_ONE_CHANGE}};
    cases[1].module = EVERY_TYPE_MODULE;
    cases[1].options.values = {{"Signal", {"0.5", "0.25"}},
                               {"Divisor", {"3", "3", "-70000"}},
                               {"Mute", {"true", "false", "true"}}};
    cases[1].options.hold = 4;
    cases[1].options.frames = 20;
    cases[1].options.statuses = {{"Signal", PIN_STATIC}, {"Host word", PIN_STATIC}};
    cases[1].options.status_changes = {{5, "Slot", PIN_STATIC}, {9, "Mute", PIN_STREAMING}};

    // A reference that isn't const, because the loop switches the case's own options to compact
    // after the first plan.
    for (Case& c : cases) {
        host::LoadError loadError = host::LoadError::kNone;
        std::string detail;
        const auto library = host::ModuleLibrary::Load(c.module, &loadError, &detail);
        ASSERT_NE(library, nullptr) << detail;
        SessionPlan whole;
        SessionPlan compact;
        std::string error;
        ::testing::internal::CaptureStderr();  // the plan's notes
        // The whole plan has to be made before compact_inputs is set on the same options; after
        // that, both plans would be compact and there would be no reference left.
        ASSERT_TRUE(PlanSession(library->Entry(), c.options, &whole, &error)) << error;
        c.options.compact_inputs = true;
        ASSERT_TRUE(PlanSession(library->Entry(), c.options, &compact, &error)) << error;
        ::testing::internal::GetCapturedStderr();
        const int64_t frames = whole.frames;
        const size_t audio = whole.inputs.size();
        // The largest block size. With 1 every frame is a block of its own; with 64 a single block
        // can cover the whole session, which is 25 or 20 frames.
        for (const int32_t largest : {1, 3, 64}) {
            // The timeline and the input blocks carry state from block to block, so each block
            // size starts with new ones. The compact plan itself is shared by all three sizes.
            PlanTimeline timeline(compact);
            InputBlocks inputs(compact, largest);
            std::vector<std::vector<io::StatusAt>> timelines(timeline.Count());
            std::vector<SeEvent> events;
            std::mt19937 rng(static_cast<uint32_t>(largest));
            for (int64_t begin = 0; begin < frames;) {
                // Draws 1 to `largest` frames, cut to what is left. A size is at least 1, so the
                // loop always moves on, and the last block ends exactly at `frames`.
                const auto n = static_cast<int32_t>(
                    std::min<int64_t>(frames - begin, 1 + static_cast<int64_t>(rng() % largest)));
                // The argument is the end of the block, exclusive: for begin 6 and n 3 it is 9,
                // and the block's frames are 6, 7 and 8.
                timeline.Advance(begin + n);
                // `made` is only a reference, so its events are copied out before the timeline is
                // advanced again.
                const std::vector<SeEvent>& made = timeline.TakeEvents();
                events.insert(events.end(), made.begin(), made.end());
                for (size_t k = 0; k < timeline.Count(); ++k) {
                    // The changes of each block are appended without any merging. A change
                    // reported in two blocks, or in none, therefore shows up as a difference from
                    // the whole timeline at the end.
                    timelines[k].insert(timelines[k].end(), timeline.Changes(k).begin(),
                                        timeline.Changes(k).end());
                }
                for (size_t k = 0; k < audio; ++k) {
                    const float* samples = inputs.Block(k, begin, n);
                    for (int32_t i = 0; i < n; ++i) {
                        const auto at = static_cast<size_t>(begin + i);
                        // Compared as bits, so that a nan matches the same nan and -0 does not
                        // pass for 0.
                        EXPECT_EQ(host::Bits(samples[i]), host::Bits(whole.spec.pin_inputs[k][at]))
                            << c.module << " input " << k << " frame " << at;
                    }
                }
                for (size_t k = 0; k < whole.value_inputs.size(); ++k) {
                    const ValueLane& lane = whole.value_inputs[k];
                    // Frames before the lane's first value are not compared. A negative `first`
                    // means that the lane never gets a value, and the condition then skips the
                    // loop altogether.
                    for (int64_t frame = std::max(begin, lane.first);
                         lane.first >= 0 && frame < begin + n; ++frame) {
                        EXPECT_EQ(LaneValue(compact.value_inputs[k], frame), LaneValue(lane, frame))
                            << c.module << " lane " << k << " frame " << frame;
                    }
                }
                // Comes last in the block, once the samples, changes and lane values of these
                // frames have been read. The end is exclusive, as for Advance.
                timeline.Drop(begin + n);
                begin += n;
            }
            for (size_t k = 0; k < timeline.Count(); ++k) {
                // The timeline numbers the audio inputs first and the value lanes after them. With
                // one audio input, index 0 is that input and index 1 is value lane 0, hence `k -
                // audio` below.
                if (k < audio) {
                    EXPECT_EQ(timelines[k], whole.input_status[k]) << c.module << " input " << k;
                } else {
                    const ValueLane& lane = whole.value_inputs[k - audio];
                    EXPECT_EQ(timelines[k], lane.status) << c.module << " lane " << k;
                    // Compared only after the last block, when the timeline has been advanced over
                    // the whole session.
                    EXPECT_EQ(compact.value_inputs[k - audio].first, lane.first)
                        << c.module << " lane " << k;
                }
            }
            // Fatal, since the loop below uses one index for both lists and would run past the end
            // of the shorter one.
            ASSERT_EQ(events.size(), whole.spec.events.size()) << c.module;
            for (size_t e = 0; e < events.size(); ++e) {
                const SeEvent& a = events[e];
                const SeEvent& b = whole.spec.events[e];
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
    // The capture is ended before returning whether planning worked or not. gtest allows one
    // stderr capture at a time, so an early return between the two calls would break the next
    // call.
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
    // Rows count from 0 after the header. Divisor is empty in rows 0 and 1, then 3, 3, 4; Mute is
    // empty up to row 2, then 0, 0; Slot stays empty throughout.
    options.input_file = CsvFile(
        "late.csv", "Signal,Divisor,Mute,Slot\n0.5,,,\n0.5,,,\n0.5,3,,\n0.5,3,0,\n0.5,4,0,\n");
    options.status_changes = {{1, "Mute", PIN_STATIC}};
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    using Events = std::vector<std::vector<int64_t>>;
    // The 3 in row 3 repeats the one in row 2 and makes no event, so only rows 2 and 4 do.
    EXPECT_EQ(EventsOf(plan, 1), (Events{{2, PIN_ONE_CHANGE, 3}, {4, PIN_ONE_CHANGE, 4}}));
    // The status change at frame 1 comes before any value and carries 0. The field in row 3 is
    // also 0 but is still sent, because it is the first real value; the equal one in row 4 is not.
    EXPECT_EQ(EventsOf(plan, 2), (Events{{1, PIN_STATIC, 0}, {3, PIN_STATIC, 0}}));
    EXPECT_EQ(EventsOf(plan, 3), Events{});
    // Lanes are counted without the audio input, pin 0, so lane 0 is pin 1 (Divisor), lane 1 is
    // Mute and lane 2 is Slot. Mute's first is 1, the frame of its status change, and not row 3,
    // where its first field stands. Slot's -1 means no value at all.
    EXPECT_EQ(plan.value_inputs[0].first, 2);  // the record's first value
    EXPECT_EQ(plan.value_inputs[1].first, 1);
    EXPECT_EQ(plan.value_inputs[2].first, -1);
    EXPECT_EQ(plan.frames, 5);

    options.compact_inputs = true;
    SessionPlan compact;
    ASSERT_TRUE(Plan(options, &compact, &error)) << error;
    PlanTimeline timeline(compact);
    // One step over the whole session; the test above covers the division into blocks.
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
    // With a hold of 2, value number k starts at frame 2k. The two empty values take frames 0 to
    // 3, and the 7 goes out at frame 4.
    options.values = {{"Divisor", {"", "", "7"}}, {"Signal", {"1"}}};
    options.hold = 2;
    ASSERT_TRUE(Plan(options, &plan, &error)) << error;
    EXPECT_EQ(EventsOf(plan, 1), (Events{{4, PIN_ONE_CHANGE, 7}}));
    EXPECT_EQ(plan.value_inputs[0].first, 4);
    // Empty values are accepted only at the start of a list. Here one follows the 1, so the plan
    // is refused; the hold of 2 stays set.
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
            // Gives late1.csv to late4.csv, none of which is the late.csv used above.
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
    // Opened in binary mode so that the bytes land unchanged: some of the inputs hold a carriage
    // return, a NUL or a byte order mark. The length comes from the string, so a NUL does not end
    // the data.
    const auto fileOf = [&](const std::string& name, const std::string& bytes) {
        std::FILE* file = std::fopen((dir + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return dir + name;
    };
    // The second name is quoted and holds a comma and doubled quotes, some names follow a space,
    // and the last is a number although it stands in the header.
    std::string many = "A, \"B,\"\"x\"\"\", 3\n";
    for (int i = 0; i < 20000; ++i) {
        // Row 10 becomes "10,true, 1e-3". A row divisible by both 7 and 5, such as 35, gets 0x10,
        // because that test comes first. Every 11th row ends in a comment and a carriage return,
        // and every 13th is followed by a blank line and a comment line, so file lines and rows
        // drift apart.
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
    // Read back so that cut.wav can be the same file with its last byte missing.
    const std::string wav = Text(dir + "in.wav");
    // The list does not say which files should open. ReadSampleTable decides that for each, and
    // the row-by-row reader has to agree, so a new input needs only a new entry. The NUL is added
    // as a one-character std::string, as a string literal would be cut off at it.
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
        // Both readers must accept or refuse the same files. This is fatal because everything
        // below needs both of them open.
        ASSERT_EQ(file.Open(path, &streamError), read) << path << ": " << wholeError;
        if (!read) {
            // A refused file must give the same message either way, and there are no rows left to
            // compare.
            EXPECT_EQ(streamError, wholeError);
            continue;
        }
        EXPECT_EQ(file.Names(), table.names) << path;
        EXPECT_EQ(file.SampleRate(), table.sample_rate) << path;
        ASSERT_EQ(file.Width(), table.columns.size()) << path;
        ASSERT_EQ(file.Rows(), static_cast<int64_t>(table.columns[0].size())) << path;
        std::vector<std::shared_ptr<const io::Column>> columns;
        for (size_t c = 0; c < file.Width(); ++c) {
            // A WAV file has no field texts, so the parsing checks apply to text files only.
            if (!table.texts.empty()) {
                EXPECT_EQ(file.ValueOnly(c), table.value_only[c]) << path;
                // Every column is tried both as a bool pin and as another one, since ParseValue
                // takes that as an argument and a field may pass one way and not the other.
                for (const bool boolPin : {false, true}) {
                    std::vector<int32_t> values;
                    std::string text;
                    std::string why;
                    bool parses = true;
                    // Builds the expected answer from the whole table: parsing stops at the first
                    // field that fails and keeps its text and reason, which ValuesParse must
                    // report in the same way.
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
                    // Field and reason are joined into one string; for a column that parses, both
                    // must have stayed empty.
                    EXPECT_EQ(streamText + streamWhy, parses ? "" : text + why) << path;
                }
            }
            // Column 1 is read as a bool pin and the others are not. The ParseValue call in the
            // row loop passes the same `c == 1`, and the two must stay in step for the values to
            // match.
            columns.push_back(file.ColumnOf(c, c == 1));
        }
        for (int64_t row = 0; row < file.Rows(); ++row) {
            for (size_t c = 0; c < columns.size(); ++c) {
                // The first column runs a few rows ahead: the rows between stay.
                const int64_t at = c == 0 ? std::min(row + 3, file.Rows() - 1) : row;
                // Near the end the lead is cut to the last row: in a file of two rows, the first
                // column asks for row 1 both times.
                const auto r = static_cast<size_t>(at);
                EXPECT_EQ(host::Bits(columns[c]->Sample(at)), host::Bits(table.columns[c][r]))
                    << path << " row " << at << " column " << c;
                // A WAV sample's value is that of its shortest text (a patch's channel).
                int32_t value = 0;
                std::string why;
                // The result is not checked, as a column may hold fields that are no values, such
                // as nan. `value` starts at 0 for each field, so where nothing is stored, 0 is
                // expected from the column too.
                ParseValue(
                    table.texts.empty() ? SampleText(table.columns[c][r]) : table.texts[c][r],
                    c == 1, &value, &why);
                EXPECT_EQ(columns[c]->Value(at), value) << path << " row " << at;
            }
        }
        // Asked after all rows, because Sample and Value return plain numbers and a failure while
        // reading shows only here.
        EXPECT_FALSE(file.Failed(&error)) << error;
    }
}

// A row is let go once every reader of the file has asked for one two rows further (or passed
// it); asking for it again reads 0 and makes the file's reading fail, rather than a silent 0.
TEST(InputFile, ARowLetGoIsAskedForLoudly) {
    const std::string path = ::testing::TempDir() + "rows.csv";
    std::string rows;
    for (int i = 1; i <= 40; ++i) {
        // Row r, counted from 0, holds r + 1. No row holds 0, so a 0 read below can only stand for
        // a row that was let go.
        rows += std::to_string(i) + "\n";
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(rows.data(), 1, rows.size(), file);
    std::fclose(file);
    struct Step {
        int reader;   // 0 or 1
        // Pass(20) is stored as -21, and -1 - (-21) gives 20 again. The extra 1 keeps Pass(0),
        // stored as -1, apart from a request for row 0.
        int64_t row;  // -1 - N: Pass(N)
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool fails;  // the last step asks for a row let go
    };
    // `last` is included: upTo(0, 9) makes ten steps.
    const auto upTo = [](int reader, int64_t last) {
        std::vector<Step> steps;
        for (int64_t row = 0; row <= last; ++row) {
            steps.push_back({reader, row});
        }
        return steps;
    };
    const auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With both readers at row 9, row 8 is still held, as it goes only when both have reached row
    // 10, while row 5 went at row 7. In the second case reader 1 has asked for nothing, so even
    // row 0 stays while reader 0 goes on to row 30. In the last, Pass(20) counts for reader 1
    // although it read no row, so row 4 is gone once reader 0 has moved on as well.
    const std::vector<Case> cases = {
        {"the row before the last", then(then(upTo(0, 9), upTo(1, 9)), {{1, 8}, {0, 8}}), false},
        {"a reader behind holds the rows", then(upTo(0, 30), {{1, 0}, {0, 0}}), false},
        {"passed by both", then(then(upTo(0, 9), upTo(1, 9)), {{0, 5}}), true},
        {"passed by a reader that looks at none", then({{1, -1 - 20}}, then(upTo(0, 20), {{1, 4}})),
         true},
    };
    for (const Case& c : cases) {
        io::InputFile input;
        std::string error;
        ASSERT_TRUE(input.Open(path, &error)) << error;
        // Two readers of the same column, both made before any row is asked for, so that each
        // counts from the start when rows are let go.
        const std::shared_ptr<const io::Column> readers[] = {input.ColumnOf(0, false),
                                                             input.ColumnOf(0, false)};
        float last = 0.0F;
        for (const Step& step : c.steps) {
            if (step.row < 0) {
                readers[step.reader]->Pass(-1 - step.row);
            } else {
                last = readers[step.reader]->Sample(step.row);
                // Checks every read of a case that should succeed. In a failing case nothing is
                // checked here; the last read and the error are checked after the loop.
                ASSERT_TRUE(c.fails || last == static_cast<float>(step.row + 1))
                    << c.what << ": row " << step.row << " read " << last;
            }
        }
        EXPECT_EQ(last, c.fails ? 0.0F : static_cast<float>(c.steps.back().row + 1)) << c.what;
        EXPECT_EQ(input.Failed(&error), c.fails) << c.what;
        if (c.fails) {
            // The message counts rows from 1, so asking for row 5 is reported as row 6.
            EXPECT_EQ(error, path + ": row " + std::to_string(c.steps.back().row + 1) +
                                 " was asked for after every reader had passed it");
        }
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
            // Times run from 100 to 5099: no value comes in the first 100 samples, and times from
            // 5000 on lie past the end. The cast comes before the subtraction, which keeps the
            // values at -4 to 4 instead of wrapping as unsigned.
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
            // Goes through `seen` in its own order, not by time, so values at the same sample
            // reach the lane in the order SteppedTrack got them. Each block takes only the times
            // from begin up to, but not including, begin + n; those past the end are never handed
            // over.
            for (const PinValue& value : seen) {  // the block's values, as the module made them
                if (value.time >= begin && value.time < begin + n) {
                    lane.Seen(value.time, value.value);
                }
            }
            // Called after the block's values have been handed over, since the samples it fills in
            // depend on them.
            lane.Block(begin, n, &values, &samples);
            for (int32_t i = 0; i < n; ++i) {
                const auto at = static_cast<size_t>(begin + i);
                EXPECT_EQ(samples[static_cast<size_t>(i)], (*whole.samples)[at]) << at;
                // Samples are compared from frame 0, but values only from the first one seen, as
                // before it there is no value to compare.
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
