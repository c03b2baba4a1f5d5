// The session's outputs written block by block (io/): the same bytes as the writers that take
// the whole session at its end, fed in random block sizes, and a write that fails told at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/golden_stream.h"
#include "tools/modhost/io/plot.h"
#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/record_blocks.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/request_log_stream.h"
#include "tools/modhost/io/session_csv.h"
#include "tools/modhost/io/session_sink.h"
#include "tools/modhost/io/stream_writers.h"
#include "tools/modhost/tests/test_files.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {
namespace {

// A session's record, as RecordOf makes it, with everything a writer formats: audio with NaN,
// infinities and -0, a value input with no value at first, a delivered column without status,
// an extra pin, value and audio outputs, status changes at 0, mid-way and past the end.
class Recorded : public ::testing::Test {
protected:
    // Builds the fixture's session anew for a length. The tracks in `record_` point at elements of
    // `pins_` and at the sample vectors, so these are filled first and must not be resized or
    // reassigned afterwards without calling Make again.
    void Make(int64_t frames) {
        pins_ = {{0, PIN_IN, DATA_AUDIO, "In, \"quoted\""},
                 {1, PIN_IN, DATA_INT16, "Mode"},
                 {2, PIN_IN, DATA_HOST_DELIVERED, "Text"},
                 {3, PIN_OUT, DATA_AUDIO, "Out"},
                 {4, PIN_OUT, DATA_WORD32, "Count"},
                 {5, PIN_OUT, DATA_AUDIO, " Side "},
                 {6, PIN_OUT, DATA_AUDIO, "Last"},
                 {7, PIN_IN, DATA_BOOL, "Gate (extra pin 7)"}};
        // The fixed seed gives the same samples for the same length on every run. The golden
        // comparison expects Out to be inf at sample 5, so changing the seed, the order of
        // `specials` or the order in which the vectors are filled changes that expected text.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> any(-2.0F, 2.0F);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.0F,
                                  0.0F,
                                  1e-45F,
                                  3.4028235e38F,
                                  0.1F};
        const auto n = static_cast<size_t>(frames);
        for (auto* samples : {&in_, &out_, &side_, &last_}) {
            samples->resize(n);
            // Samples 0, 5, 10 and so on take one of the eight special values, the rest a random
            // value from -2 to 2, so even a one-frame session holds a special one.
            for (size_t i = 0; i < n; ++i) {
                (*samples)[i] = i % 5 == 0 ? specials[rng() % 8] : any(rng);
            }
        }
        record_ = SessionRecord();
        record_.sample_rate = 48000.0;
        record_.frames = frames;
        // Two changes share the frame frames / 3, which checks that their order survives. With 1
        // or 2 frames the division gives 0, and all three changes fall on the first frame.
        record_.inputs.push_back({&pins_[0], &in_, {{0, 2}, {frames / 3, 0}, {frames / 3, 1}}});
        // 70000 does not fit in 16 bits though the pin is declared DATA_INT16, so the writers have
        // to agree on such a value too.
        std::vector<PinValue> seen = {{1, frames / 4, -7}, {1, frames / 2, 70000}};
        PinTrack mode = SteppedTrack(&pins_[1], seen, frames);
        mode.status = {{frames / 4, 1}, {frames / 2, 1}};
        record_.inputs.push_back(mode);
        PinTrack delivered = SteppedTrack(&pins_[2], {{2, 0, 12}}, frames);
        delivered.column = "Text delivered";
        delivered.has_status = false;
        record_.inputs.push_back(delivered);
        // The gate's value and status begin at frame 1, which lies past the end of a one-frame
        // session.
        PinTrack gate = SteppedTrack(&pins_[7], {{7, 1, 1}}, frames);
        gate.status = {{1, 0}};
        record_.inputs.push_back(gate);
        // The last change sits at `frames`, one past the final sample. With one frame the list is
        // {0, 3}, {0, 2}, {1, 0}: two changes on the only sample and one after it.
        record_.outputs.push_back({&pins_[3], &out_, {{0, 3}, {frames - 1, 2}, {frames, 0}}});
        // INT32_MIN at frame 2 gives the longest negative number a 32-bit value can print. In
        // sessions of 1 or 2 frames the column never reaches it.
        PinTrack count = SteppedTrack(&pins_[4], {{4, 2, INT32_MIN}}, frames);
        count.status = {{2, 1}};
        record_.outputs.push_back(count);
        record_.outputs.push_back({&pins_[5], &side_, {}});
        record_.outputs.push_back({&pins_[6], &last_, {{frames / 2, 2}}});
    }

    // The record's tracks as a layout: the WAV file's channels are the audio outputs.
    io::SessionLayout Layout() const { return io::LayoutOf(record_); }
    // Inputs first, then outputs. Feed numbers its blocks by this order, so it has to be the track
    // order of the layout given to Begin. The pointers lead into `record_` and hold until its
    // lists change.
    std::vector<const PinTrack*> Tracks() const {
        std::vector<const PinTrack*> tracks;
        for (const auto* list : {&record_.inputs, &record_.outputs}) {
            for (const PinTrack& track : *list) {
                tracks.push_back(&track);
            }
        }
        return tracks;
    }

    // Feeds the record to `sink` in blocks of 1 to `largest` frames; the first failure's text.
    std::string Feed(io::SessionSink* sink, int32_t largest, uint32_t seed) const {
        std::string error;
        if (!sink->Begin(Layout(), &error)) {
            return error;
        }
        const std::vector<const PinTrack*> tracks = Tracks();
        // For each track, the index of its first status change not yet handed over. It only moves
        // forward, so a change reaches the sink once, however the session is cut.
        std::vector<size_t> next(tracks.size(), 0);
        std::vector<io::TrackBlock> blocks(tracks.size());
        std::mt19937 rng(seed);
        for (int64_t begin = 0; begin < record_.frames;) {
            // A block is 1 to `largest` frames, cut to what is left. With 7 frames and `largest`
            // 3, draws of 3, 2 and 3 give blocks of 3, 2 and 2. It is at least 1, so the loop
            // ends.
            const auto frames = static_cast<int32_t>(std::min<int64_t>(
                record_.frames - begin, 1 + static_cast<int64_t>(rng() % largest)));
            for (size_t t = 0; t < tracks.size(); ++t) {
                const PinTrack& track = *tracks[t];
                io::TrackBlock& block = blocks[t];
                // Samples and values are passed as pointers to the block's first frame, without
                // copying. `first` and the frames in the status list are not shifted: they still
                // count from the start of the session.
                block.samples = track.samples->data() + begin;
                block.values = track.values != nullptr ? track.values->data() + begin : nullptr;
                block.first = track.first;
                block.status = track.status.data() + next[t];
                block.status_count = 0;
                // Changes at or past the session's end belong to no block by their frame, so the
                // last block takes all that remain. Without this, the one at `frames` in Out would
                // never reach the sink.
                const bool last = begin + frames == record_.frames;
                // Takes the run of changes before the block's end. For a block of frames 0 to 99,
                // a change at 99 goes with it and one at 100 waits for the next. A block without
                // changes gets a count of 0.
                while (next[t] < track.status.size() &&
                       (last || track.status[next[t]].first < begin + frames)) {
                    ++next[t];
                    ++block.status_count;
                }
            }
            io::SessionBlock block;
            block.begin = begin;
            block.frames = frames;
            block.tracks = blocks.data();
            // The first failure ends the feed, and Finish is not called after it. The full-device
            // test depends on this to count how far the writer got.
            if (!sink->Add(block, &error)) {
                return error;
            }
            begin += frames;
        }
        // An empty string means success, so a sink that fails has to set its error text, or the
        // failure would pass for a success.
        return sink->Finish(&error) ? std::string() : error;
    }

public:
    // Public and static because the request log test, which does not use this fixture, reads its
    // files with it too. It uses EXPECT_TRUE since gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    static std::string Text(const std::string& path) {
        std::string bytes;
        std::string error;
        EXPECT_TRUE(host::ReadWholeFile(path, &bytes, &error)) << error;
        return bytes;
    }

protected:
    // Declared here rather than in Make because the tracks of `record_` keep pointers to these
    // pins and sample vectors for the length of a test.
    std::vector<PinInfo> pins_;
    std::vector<float> in_, out_, side_, last_;
    SessionRecord record_;
};

// Lengths run from one frame, where most changes fall on the same sample or past the end, to 5000,
// which needs more than one block even at the largest size.
TEST_F(Recorded, StreamedCsvAndWavAreTheWholeWritersBytes) {
    for (const int64_t frames : {1, 2, 7, 300, 5000}) {
        Make(frames);
        const std::string whole = TempPath("whole");
        const std::string streamed = TempPath("streamed");
        std::string error;
        ASSERT_TRUE(WriteSessionCsv(whole + ".csv", record_, &error)) << error;
        // The three audio outputs in track order. Count is an output too, but a value and not
        // audio, so it gets no channel.
        std::vector<std::vector<float>> channels = {out_, side_, last_};
        ASSERT_TRUE(WriteWav(whole + ".wav", channels, 48000, &error)) << error;
        for (const int32_t largest : {1, 3, 64, 4096}) {
            io::CsvStreamWriter csv(streamed + ".csv");
            // Feed has called Finish by the time it returns "", and the file is read while the
            // writer still exists, so Finish itself has to bring every byte to the file.
            ASSERT_EQ(Feed(&csv, largest, static_cast<uint32_t>(largest)), "");
            EXPECT_EQ(Text(streamed + ".csv"), Text(whole + ".csv"))
                << frames << " frames, blocks up to " << largest;
            io::WavStreamWriter wav(streamed + ".wav");
            // A seed other than the CSV writer's, so the two writers get the session cut in
            // different places.
            ASSERT_EQ(Feed(&wav, largest, 1U + static_cast<uint32_t>(largest)), "");
            EXPECT_EQ(Text(streamed + ".wav"), Text(whole + ".wav"))
                << frames << " frames, blocks up to " << largest;
        }
        // One and two channels take the plain float format, more the extensible one.
        for (const uint32_t count : {1U, 2U, 3U}) {
            const std::vector<std::vector<float>> some(count, out_);
            const std::string header = io::WavHeader(count, static_cast<uint32_t>(frames), 48000);
            // Only the start of the bytes is compared: WavHeader knows the channel count, length
            // and rate, but not the samples that follow.
            EXPECT_EQ(WavBytes(some, 48000).substr(0, header.size()), header) << count;
        }
    }
}

// The plot of a short session draws every sample; past two samples per pixel column, the least
// and most of each column. Either way the picture is the whole-session plot's.
TEST_F(Recorded, StreamedPlotIsTheWholePlot) {
    const int64_t columns = io::PlotEnvelope::Columns();
    // 2 * columns is the last length drawn sample by sample and one more the first drawn by
    // columns, so both sides of the switch are covered.
    for (const int64_t frames : {int64_t{1}, int64_t{2}, int64_t{7}, 2 * columns, 2 * columns + 1,
                                 int64_t{5000}, int64_t{100003}}) {
        Make(frames);
        // Keeps the three changes from Make and adds 497 copies of one at mid-session. They stand
        // after the change at `frames`, so Feed hands them all over with the last block.
        record_.outputs[0].status.resize(500, {frames / 2, 1});  // more than are marked
        const std::string whole = PlotSvg(record_);
        for (const int32_t largest : {1, 100, 4096}) {
            const std::string path = TempPath("streamed.svg");
            io::PlotEnvelope plot(path);  // written panel by panel
            ASSERT_EQ(Feed(&plot, largest, static_cast<uint32_t>(largest)), "");
            EXPECT_EQ(plot.Svg(), whole) << frames << " frames, blocks up to " << largest;
            EXPECT_EQ(Text(path), whole) << frames << " frames, blocks up to " << largest;
        }
    }
}

TEST(StreamWriters, AWavFileBeyondItsSizesIsRefusedBeforeAnyByte) {
    std::string why;
    // 300 channels of 1,048,576 frames at 4 bytes a sample are 1,258,291,200 bytes, about 1.2 GiB,
    // which fits.
    EXPECT_TRUE(io::WavHolds(300, 1 << 20, &why));
    // 0x3FFFFFC0 samples are 0xFFFFFF00 bytes, 256 short of 4 GiB, which leaves room for the
    // header.
    EXPECT_TRUE(io::WavHolds(1, 0x3FFFFFC0, &why));
    // 300 * 16,777,216 * 4 is 20,132,659,200 bytes, or 18.75 GiB, told as 18.8.
    EXPECT_FALSE(io::WavHolds(300, 1 << 24, &why));
    EXPECT_EQ(why,
              "300 channels of 16777216 frames come to 18.8 GiB of samples, more than a WAV "
              "file holds (4 GiB)");
    // These sizes come to 2^38 and 2^32 bytes. Both would be 0 in a 32-bit count, so the check has
    // to multiply in a wider type.
    EXPECT_FALSE(io::WavHolds(4096, 1 << 24, &why));
    EXPECT_FALSE(io::WavHolds(1, 0x40000000, &why));

    const std::string path = TempPath("too_long.wav");
    // A file left by an earlier run would make the last check fail, as it expects nothing at this
    // path.
    host::RemoveFile(path);
    io::SessionLayout layout;
    layout.frames = 1 << 24;
    layout.tracks.assign(300, io::TrackLayout());
    for (io::TrackLayout& track : layout.tracks) {
        track.in_wav = true;
    }
    io::WavStreamWriter wav(path);
    std::string error;
    EXPECT_FALSE(wav.Begin(layout, &error));
    // Asked again to get the reason for 300 channels back into `why`, which the calls in between
    // also receive.
    ASSERT_FALSE(io::WavHolds(300, 1 << 24, &why));
    EXPECT_EQ(error, "cannot write " + path + ": " + why);
    // The path is still missing, so Begin refused the layout before it created the file.
    EXPECT_EQ(host::KindOfPath(path), host::PathKind::kMissing);
}

#if !defined(_WIN32)
// A full device fails the block that reaches it, naming the output, and the session stops
// there: the writer does not go on formatting a table nobody can hold.
TEST_F(Recorded, AFullDeviceFailsTheBlockThatReachesIt) {
    // Long enough that a writer which reported the failure only in Finish would take in ten times
    // the frames allowed below.
    Make(200000);
    for (const bool wav : {false, true}) {
        std::unique_ptr<io::SessionSink> sink;
        if (wav) {
            // Linux's /dev/full opens like a file and fails writes with "No space left on device".
            sink = std::make_unique<io::WavStreamWriter>("/dev/full");
        } else {
            sink = std::make_unique<io::CsvStreamWriter>("/dev/full");
        }
        // Counts the blocks that reach the writer.
        struct Counter : io::SessionSink {
            io::SessionSink* inner;
            int64_t frames = 0;
            bool Begin(const io::SessionLayout& l, std::string* e) override {
                return inner->Begin(l, e);
            }
            bool Add(const io::SessionBlock& b, std::string* e) override {
                // Counted before the call, so the block that fails is included.
                frames += b.frames;
                return inner->Add(b, e);
            }
            bool Finish(std::string* e) override { return inner->Finish(e); }
        } counter;
        counter.inner = sink.get();
        const std::string error = Feed(&counter, 256, 3);
        EXPECT_EQ(error, "cannot write /dev/full: No space left on device") << wav;
        // The WAV file has three channels, 12 bytes a frame, so 64 KiB fill after about 5,460
        // frames. The limit of 20,000 leaves room for a few such writes.
        EXPECT_LT(counter.frames, 20000) << wav;  // within the first writes of 64 KiB
    }
}
#endif

// What a comparison prints: the report and the line on stderr.
std::string Printed(const std::function<void(FILE*)>& print) {
    // A temporary file that disappears when closed. The text returned has stderr's part first and
    // the report after it, whichever was written first.
    FILE* report = std::tmpfile();
    ::testing::internal::CaptureStderr();
    print(report);
    std::string text = ::testing::internal::GetCapturedStderr();
    // Moves back to the start; C also requires a repositioning between writing to a stream and
    // reading from it.
    std::rewind(report);
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, report)) > 0;) {
        text.append(chunk, got);
    }
    std::fclose(report);
    return text;
}

// Golden files that match, differ, hold another session or are none at all: the comparison's
// verdict and text, or the reason the file is none, in any block sizes.
TEST_F(Recorded, StreamedGoldenComparisonGivesEachFilesVerdict) {
    Make(3000);
    // A golden table gives every track a status column (the delivered values have none) and
    // every frame a value (reading a golden table refuses an empty field, which a value track
    // has before its first value).
    record_.inputs.erase(record_.inputs.begin() + 2);
    for (auto* list : {&record_.inputs, &record_.outputs}) {
        for (PinTrack& track : *list) {
            if (track.values != nullptr) {
                // Copied first, because the next assignment replaces the whole track, its status
                // list included.
                const auto status = track.status;
                // A value from frame 0 leaves no empty field, and the step to 9 at frame 2000
                // keeps the column from being constant.
                track = SteppedTrack(
                    track.pin, {{track.pin->index, 0, -3}, {track.pin->index, 2000, 9}}, 3000);
                track.status = status;
            }
        }
    }
    // The bare temporary path serves as a prefix for the file names and, as the last entry, as a
    // directory given in place of a file.
    const std::string dir = TempPath("");
    std::string error;
    const auto csvOf = [&](const std::string& name, const SessionRecord& record) {
        EXPECT_TRUE(WriteSessionCsv(dir + name, record, &error)) << error;
        return dir + name;
    };
    // One channel for each of the four outputs, Count included: 4 * 3,000 * 4 bytes gives the
    // 48,000 bytes of data that the cut file's message names.
    const auto wavOf = [&](const std::string& name, uint32_t rate) {
        std::vector<std::vector<float>> channels;
        for (const PinTrack& track : record_.outputs) {
            channels.push_back(*track.samples);
        }
        EXPECT_TRUE(WriteWav(dir + name, channels, rate, &error)) << error;
        return dir + name;
    };
    // Binary mode and an explicit length keep line ends and NUL bytes exactly as given.
    const auto fileOf = [&](const std::string& name, const std::string& bytes) {
        std::FILE* file = std::fopen((dir + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return dir + name;
    };
    // The order of this list matters: `expected` below is matched to it by position, so an entry
    // added to one needs its partner at the same place in the other.
    std::vector<std::string> goldens = {csvOf("same.csv", record_), wavOf("same.wav", 48000),
                                        wavOf("rate.wav", 44100)};
    {
        // The copy still points at the fixture's samples, so Out gets its own changed vector,
        // which has to live until the last file of this block is written.
        SessionRecord other = record_;  // other samples and statuses
        std::vector<float> changed = *other.outputs[0].samples;
        // Bit for bit, samples 5, 1000 and 2999 differ. Within 0.6 the shift of 0.5 at 2999
        // passes, while inf against -inf and the NaN still count, which leaves two.
        changed[5] = -changed[5];
        changed[2999] += 0.5F;
        changed[1000] = std::numeric_limits<float>::quiet_NaN();
        other.outputs[0].samples = &changed;
        // The first change holds from frame 0 until the next at 3000 / 3, so this one edit makes
        // 1,000 samples of the status column differ.
        other.inputs[0].status[0].second = 3;
        goldens.push_back(csvOf("differs.csv", other));
        // From here the changes add up: short.csv also has the other rate, and columns.csv the
        // other rate and length. The text expected for each shows which reason is told first:
        // columns, then length, then rate.
        other.sample_rate = 44100.0;
        goldens.push_back(csvOf("rate.csv", other));
        other.frames = 2999;
        goldens.push_back(csvOf("short.csv", other));
        other.inputs.pop_back();
        goldens.push_back(csvOf("columns.csv", other));
    }
    const std::string table = Text(goldens[0]);
    goldens.push_back(fileOf("empty.csv", ""));
    goldens.push_back(fileOf("bom.csv", "\xEF\xBB\xBF"));
    goldens.push_back(fileOf("header.csv", table.substr(0, table.find('\n') + 1)));
    // The NUL is the very last byte, after an empty field and rows of another width, yet it is the
    // reason expected: it has to be found before the rows are judged.
    goldens.push_back(fileOf("nul-byte.csv", "x,y\n1,\n" + table + std::string(1, '\0')));
    goldens.push_back(fileOf("field.csv", table.substr(0, 2000) + "x" + table.substr(2000)));
    goldens.push_back(fileOf("blank.csv", table + "\n"));
    // A last row without its line end still counts, so this file matches.
    goldens.push_back(fileOf("unended.csv", table.substr(0, table.size() - 1)));
    goldens.push_back(fileOf("crlf.csv", "sample,time,a,a status\r\n0,0,1,\r\n"));
    const std::string wav = Text(goldens[1]);
    goldens.push_back(fileOf("cut.wav", wav.substr(0, wav.size() - 3)));
    goldens.push_back(fileOf("riff.wav", "RIFX" + wav.substr(4)));
    // Replaces the low byte of the format tag. Four channels use the extensible tag 0xFFFE, stored
    // as FE FF, which becomes 0xFF01, the 65281 in the message.
    goldens.push_back(fileOf("pcm.wav", wav.substr(0, 20) + "\x01" + wav.substr(21)));
    goldens.push_back(dir + "missing.csv");
    goldens.push_back(dir);

    // What each file gives: the reason it is no golden file, or the verdict and a part of the
    // report, compared bit for bit and within 0.6 (where they differ).
    using Verdict = io::GoldenStream::Verdict;
    // A file with `error` set must fail to open, and its other fields are then not looked at. With
    // `error` null, `exact` and `within` are parts to be found in the report.
    struct Expected {
        const char* error;
        Verdict verdict;
        const char* exact;
        const char* within;  // null: the same
    };
    const std::string other = ": not a rendering of this session";
    const Expected expected[] = {
        {nullptr, Verdict::kMatches, "same.csv bit for bit: 14 columns of 3,000 samples",
         "same.csv within 0.6: 14 columns of 3,000 samples"},
        {nullptr, Verdict::kMatches, "same.wav bit for bit: 4 columns of 3,000 samples",
         "same.wav within 0.6: 4 columns of 3,000 samples"},
        {nullptr, Verdict::kOtherSession,
         "rate.wav was rendered at 44100 Hz, this rendering at 48000 Hz", nullptr},
        {nullptr, Verdict::kDiffers,
         "differs.csv (compared bit for bit) in 2 of 14 columns:\n  Out: 3 of 3,000 samples "
         "differ, the first at sample 5: inf (0x7F800000) against -inf (0xFF800000) in the file; "
         "the largest difference inf\n  In, \"quoted\" status: 1,000 of 3,000 samples differ, the "
         "first at sample 0: 2 against 3 in the file\n",
         "differs.csv (compared within 0.6) in 2 of 14 columns:\n  Out: 2 of 3,000 samples "
         "differ"},
        {nullptr, Verdict::kOtherSession,
         "rate.csv: sample 1 is at 2.2675737e-05 s, but in this rendering at 2.08333333e-05 s "
         "(another sample rate)",
         nullptr},
        {nullptr, Verdict::kOtherSession,
         "short.csv holds 2,999 samples, but this rendering has 3,000 samples", nullptr},
        {nullptr, Verdict::kOtherSession, "columns.csv has the columns sample,time,", nullptr},
        {"empty.csv: an empty file", Verdict::kOtherSession, nullptr, nullptr},
        {"bom.csv: a header and no rows", Verdict::kOtherSession, nullptr, nullptr},
        {"header.csv: a header and no rows", Verdict::kOtherSession, nullptr, nullptr},
        {"a NUL byte (not a CSV table; a WAV file's name ends in .wav)", Verdict::kOtherSession,
         nullptr, nullptr},
        {"field.csv:24: column 8 ( Side ), byte 1999: ", Verdict::kOtherSession, nullptr, nullptr},
        {"blank.csv:3002: an empty line (a rendering writes none)", Verdict::kOtherSession, nullptr,
         nullptr},
        {nullptr, Verdict::kMatches, "unended.csv bit for bit: 14 columns of 3,000 samples",
         "unended.csv within 0.6: 14 columns"},
        {nullptr, Verdict::kOtherSession, "crlf.csv has the columns sample,time,a,a status, but",
         nullptr},
        {"cut.wav: byte 72: the \"data\" chunk declares 48000 bytes, but the file ends 47997 "
         "bytes after its header (truncated)",
         Verdict::kOtherSession, nullptr, nullptr},
        {"riff.wav: not a RIFF/WAVE file (no RIFF and WAVE tags in its first 12 bytes)",
         Verdict::kOtherSession, nullptr, nullptr},
        {"pcm.wav: byte 12: format 65281, with 32-bit samples: only 32-bit float WAV is read",
         Verdict::kOtherSession, nullptr, nullptr},
        {"missing.csv: no such file", Verdict::kOtherSession, nullptr, nullptr},
        {"is a directory, not a file", Verdict::kOtherSession, nullptr, nullptr},
    };
    // Checked before the loop, which uses one index for both lists.
    ASSERT_EQ(std::size(expected), goldens.size());
    for (size_t g = 0; g < goldens.size(); ++g) {
        const std::string& path = goldens[g];
        const Expected& e = expected[g];
        // A tolerance of 0 compares bit for bit.
        for (const double tolerance : {0.0, 0.6}) {
            io::GoldenStream stream(tolerance);
            io::GoldenStream singles(tolerance);
            std::string error;
            const bool opened = stream.Open(path, &error);
            EXPECT_EQ(opened, e.error == nullptr) << path << ": " << error;
            if (!opened) {
                // The "?" stands in when a file that should open did not, since searching for a
                // null pointer is undefined.
                EXPECT_NE(error.find(e.error != nullptr ? e.error : "?"), std::string::npos)
                    << path << ": " << error;
                continue;
            }
            ASSERT_TRUE(singles.Open(path, &error)) << error;
            // A file that differs or holds another session is no error of the feed: the sink takes
            // every block and gives its verdict in Report.
            ASSERT_EQ(Feed(&stream, 700, 5), "") << path;
            ASSERT_EQ(Feed(&singles, 1, 9), "") << path;
            Verdict verdict = Verdict::kMatches;
            const std::string report =
                Printed([&](FILE* report) { verdict = stream.Report(report); });
            EXPECT_EQ(verdict, e.verdict) << path << " within " << tolerance;
            const std::string part = tolerance > 0.0 && e.within != nullptr ? e.within : e.exact;
            EXPECT_NE(report.find(part), std::string::npos) << path << ": " << report;
            // Checked both ways: the phrase has to be there for another session and absent for a
            // match or a plain difference.
            EXPECT_EQ(report.find(other) != std::string::npos, e.verdict == Verdict::kOtherSession)
                << report;
            // In blocks of any size, the same verdict and text.
            EXPECT_EQ(Printed([&](FILE* to) { singles.Report(to); }), report) << path;
        }
    }
}

// The log of a rendering that slept and woke, written while it grows (cut after each host step,
// the rows written dropped from it, a pause not yet ended held back) and as a patch of two
// named instances: the text of the log written whole.
TEST(RequestLogStream, RowsAsTheRenderingGrowsAreTheWholeLog) {
    host::LoadError loadError = host::LoadError::kNone;
    std::string detail;
    const auto library = host::ModuleLibrary::Load(MODULE_LIBRARY, &loadError, &detail);
    ASSERT_NE(library, nullptr) << detail;
    RunOptions options;
    options.values = {{"", {"0.1", "0.05"}}};
    options.hold = 1000;
    options.statuses = {{"", PIN_STATIC}};
    // 296 below 2^32, so a 32-bit clock passes zero after 296 counts.
    options.start_clock = 4294967000U;  // the host's clock wraps during the session
    SessionPlan plan;
    std::string error;
    ASSERT_TRUE(PlanSession(library->Entry(), options, &plan, &error)) << error;
    Rendering rendering;
    ASSERT_TRUE(Render(library->Entry(), plan.spec, "instance 0", &rendering));
    // Without a pause, the handling of one still under way would go untested.
    ASSERT_FALSE(rendering.pauses.empty());
    const std::string whole = TempPath("whole.log");
    const std::string streamed = TempPath("streamed.log");

    // One unnamed instance, then two named ones, the second with a comma and quotes in its name.
    // Both named instances log the same rendering.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{""}, std::vector<std::string>{"a", "b, \"c\""}}) {
        std::vector<std::pair<std::string, const Rendering*>> instances;
        instances.reserve(names.size());
        for (const std::string& name : names) {
            instances.emplace_back(name, &rendering);
        }
        ASSERT_TRUE(WriteRequestLog(whole, instances, options.start_clock, &error)) << error;
        io::RequestLogStream log;
        ASSERT_TRUE(log.Open(streamed, names, options.start_clock, &error)) << error;
        for (size_t k = 0; k < names.size(); ++k) {
            // The cuts fall at 0, 1, 3, 7, 8, 10, 14 and so on, so one to four host steps are
            // added at a time. They may miss the last step, which the write after the loop makes
            // up for.
            for (size_t cut = 0; cut <= rendering.host_actions.size(); cut += 1 + cut % 7) {
                // The rendering as it stood before host step `cut`, less what was written.
                const io::RequestLogStream::Position at = log.Written(k);
                // The requests made before host step `cut`, or all of them once no step is left.
                const size_t requests = cut < rendering.host_actions.size()
                                            ? rendering.host_actions[cut].before_request
                                            : rendering.requests.size();
                const auto from = [](const auto& list, size_t k) {
                    return list.begin() + static_cast<std::ptrdiff_t>(k);
                };
                // Holds only the requests from the first unwritten one up to the cut. The record
                // passes the number dropped along with it, so that the log can still place the
                // rows.
                std::vector<host::HostRequest> r(from(rendering.requests, at.request),
                                                 from(rendering.requests, requests));
                std::vector<HostAction> a(from(rendering.host_actions, at.action),
                                          from(rendering.host_actions, cut));
                std::vector<SleepPause> p;
                for (size_t i = at.pause; i < rendering.pauses.size(); ++i) {
                    if (rendering.pauses[i].host_action <= cut) {
                        p.push_back(rendering.pauses[i]);
                        // The host step that this pause refers to has not been taken at this cut,
                        // so its end is not known yet. Only the copy is changed; the pause comes
                        // again, with its end, at a later cut.
                        if (rendering.pauses[i].host_action == cut) {
                            p.back().until = -1;  // under way
                        }
                    }
                }
                io::LogRecord record{&r, &a, &p, at.request, at.action, at.pause};
                ASSERT_TRUE(log.Write(k, record, &error)) << error;
            }
            // Gets the rendering untrimmed, although much of it is already written. The files can
            // only be equal if the log skips those rows and adds the rest, held-back pauses
            // included.
            ASSERT_TRUE(log.Write(k, io::LogRecordOf(rendering), &error)) << error;
        }
        ASSERT_TRUE(log.Finish(&error)) << error;
        EXPECT_EQ(Recorded::Text(streamed), Recorded::Text(whole)) << names.size();
    }
}

}  // namespace
}  // namespace modhost
