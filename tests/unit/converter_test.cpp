// The time-to-pitch converter, hosted in-process through its descriptor.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "module/Module.h"
#include "module/conversion.h"
#include "module/worked_values.h"
#include "se_sdk/se_version.h"
#include "tests/common/test_support.h"
#include "tools/hostlib/float_bits.h"

using host::HostedModule;
using host::HostRequest;
using testing_support::CreateModule;
using testing_support::InstanceOf;

namespace {

using host::Bits;
using host::FromBits;
using worked::kPitchOf0_05;
using worked::kPitchOf0_1;
using worked::kPitchOf100;
using worked::kPitchOfFloor;
using worked::WorkedValue;

// Hosts one converter instance through its binary interface and compares what it writes, bit for
// bit, with worked values or with the conversion function. The fixture binds both buffers first; a
// test then opens the instance, queues a status for the input pin and runs blocks, because that
// status decides how the input is read. Results come from three places: the output buffer, the
// host's log of requests, and the instance itself, reached through a direct reference. The output
// buffer starts as NaN, so a frame that was not written stands out.
class ConverterTest : public ::testing::Test {
protected:
    static constexpr int kFrames = 4096;

    ConverterTest() {
        // These are EXPECT checks because the ASSERT forms return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(hosted.BindBuffer(Module::PIN_INPUT, in.data()));
        EXPECT_TRUE(hosted.BindBuffer(Module::PIN_OUTPUT, out.data()));
        std::fill(out.begin(), out.end(), FromBits(0x7FC0DEADU));  // NaN: nothing written yet
    }
    // The size has to be dispatched before Open. The sleep test below relies on a size sent after
    // it having no effect on the delay.
    void OpenWithBlockSize(int32_t blockSize) {
        hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, blockSize);
        hosted.Open();
    }
    // Queues a status change of the input pin at the host's current clock.
    void SetInputStatus(int32_t status) { hosted.AddPinStatus(hosted.host_clock, 0, status); }
    // Runs `values` through one block, streaming, and answers the outputs.
    std::vector<uint32_t> Stream(const std::vector<float>& values) {
        // Queues no status here, so callers set PIN_STREAMING first; with a static status only the
        // first value of a run would be read.
        return testing_support::RunBlock(hosted, in, out, values);
    }
    // Counts over everything logged so far, not just the last run, so tests compare running
    // totals.
    size_t SleepRequests() const { return hosted.RequestsOf(HOST_REQUEST_SLEEP).size(); }

    HostedModule hosted{&CreateModule<Module>};
    // Must be declared after hosted, since members are initialised in declaration order and this
    // reference is taken from the hosted instance.
    Module& module = InstanceOf<Module>(hosted);
    // The instance holds raw pointers into these two vectors once they are bound, so they must not
    // be resized during a test.
    std::vector<float> in = std::vector<float>(kFrames, 0.0F);
    std::vector<float> out = std::vector<float>(kFrames, 0.0F);
    testing_support::ReportCollector reports;
};

class WorkedValueTest : public ConverterTest, public ::testing::WithParamInterface<WorkedValue> {};

TEST_P(WorkedValueTest, ConvertsToTheExactFloat) {
    const WorkedValue& c = GetParam();
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    // A different value first, so that the input under test differs from the last one.
    const auto outputs = Stream({0.3F, FromBits(c.input_bits)});
    EXPECT_EQ(outputs[1], c.output_bits) << std::hex << "got 0x" << outputs[1];
    // The same input goes straight through the function as well: if only the check above fails,
    // the block routine is at fault and not the formula.
    EXPECT_EQ(Bits(pulvane::ConvertTimeToPitch(FromBits(c.input_bits))), c.output_bits);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedValueTest, ::testing::ValuesIn(worked::kWorkedValues),
                         testing_support::CaseName());

TEST_F(ConverterTest, OpenValueAsTheFirstInputYieldsItsOwnPitch) {
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    // After open the remembered input is 100, so the first two samples are no change and must get
    // the preset output. The last 100 follows 0.1 and so has to be converted afresh to the same
    // bits.
    EXPECT_EQ(Stream({100.0F, 100.0F, 0.1F, 100.0F}),
              (std::vector<uint32_t>{kPitchOf100, kPitchOf100, kPitchOf0_1, kPitchOf100}));
}

TEST_F(ConverterTest, NanInputsArePassedOver) {
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frames 2 and 5 are NaN, the second one with the sign and every payload bit set. Both repeat
    // the output before them, and the equal sample after each still gets that same pitch.
    EXPECT_EQ(
        Stream({0.2F, 0.1F, nan, 0.1F, 0.05F, FromBits(0xFFFFFFFFU), 0.05F}),
        (std::vector<uint32_t>{Bits(pulvane::ConvertTimeToPitch(0.2F)), kPitchOf0_1, kPitchOf0_1,
                               kPitchOf0_1, kPitchOf0_05, kPitchOf0_05, kPitchOf0_05}));
    // The remembered input is the last real number. Had a NaN been stored, later samples would be
    // compared with it, and nothing equals NaN.
    EXPECT_EQ(module.LastInput(), 0.05F);
    EXPECT_EQ(Bits(module.LastOutput()), kPitchOf0_05);
}

TEST_F(ConverterTest, LeadingNanKeepsThePresetOutput) {
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    // No earlier sample exists to repeat, so the frame shows the output that open had preset, the
    // pitch of 100.
    EXPECT_EQ(Stream({std::nanf("")}), (std::vector<uint32_t>{kPitchOf100}));
    EXPECT_EQ(module.LastInput(), 100.0F);
}

TEST_F(ConverterTest, ZerosOfEitherSignAreEqual) {
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    Stream({0.0F, -0.0F});
    // Compares bits because 0.0F == -0.0F holds. Zero bits mean that the +0 from the first frame
    // was kept and the -0 after it was not taken as a change.
    EXPECT_EQ(Bits(module.LastInput()), 0U) << "-0 does not differ from +0";
    EXPECT_EQ(Bits(module.LastOutput()), kPitchOfFloor);
}

TEST_F(ConverterTest, NonStreamingRunReadsOnlyItsFirstSample) {
    hosted.Open();
    SetInputStatus(PIN_STATIC);
    in[0] = 0.1F;
    for (int i = 1; i < 64; ++i) {
        // Whole numbers from 1 up have other pitches than 0.1, so reading one of them would show
        // in the outputs.
        in[i] = static_cast<float>(i);  // never read
    }
    hosted.Process(0, 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(Bits(out[i]), kPitchOf0_1) << "frame " << i;
    }
    // Frame 64 is the first beyond the run and must still hold the NaN from the constructor.
    EXPECT_TRUE(std::isnan(out[64])) << "nothing written past the run";
    EXPECT_EQ(module.LastInput(), 0.1F);
}

TEST_F(ConverterTest, StatusChangeSplitsTheBlockAtItsSample) {
    hosted.Open();
    SetInputStatus(PIN_STATIC);
    hosted.AddPinStatus(hosted.host_clock + 8, 0, PIN_STREAMING);
    for (int i = 0; i < 16; ++i) {
        // Frames 0 to 7 hold 0.1 and form the static piece; frames 8 to 15 rise from 0.058 to
        // 0.065. A cut one frame late would leave the pitch of 0.1 in frame 8, and a missed one
        // would repeat it to the end.
        in[i] = i < 8 ? 0.1F : 0.05F + static_cast<float>(i) * 0.001F;
    }
    hosted.Process(0, 16);
    for (int i = 0; i < 16; ++i) {
        const float expected = pulvane::ConvertTimeToPitch(in[i]);
        ASSERT_EQ(Bits(out[i]), Bits(expected)) << "frame " << i;
    }
}

TEST_F(ConverterTest, OutputPinTakesOverTheInputStatusAtTheEventsSample) {
    hosted.host_clock = 4000;
    hosted.Open();
    hosted.AddPinStatus(4010, 0, PIN_STREAMING);
    hosted.AddPinStatus(4020, 0, PIN_ONE_CHANGE);
    hosted.Process(0, 64);
    // This local list hides the fixture's report collector of the same name.
    const auto reports = hosted.RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].index, 1);
    EXPECT_EQ(reports[0].value, PIN_STREAMING);
    // In this request the pointer field carries the time stamp: the event's own sample, 4010, not
    // the start of the block at 4000.
    EXPECT_EQ(reports[0].pointer, 4010U);
    EXPECT_EQ(reports[1].value, PIN_ONE_CHANGE);
    EXPECT_EQ(reports[1].pointer, 4020U);
    for (const HostRequest& r : reports) {
        // The reports are sent while the block is processed, not at the moment the events are
        // queued.
        EXPECT_EQ(r.phase, host::Phase::kProcess);
        EXPECT_EQ(r.option, 0.0F);
    }
}

TEST_F(ConverterTest, OneChangeConvertsOncePerRunAndMaySleep) {
    hosted.Open();
    SetInputStatus(PIN_ONE_CHANGE);
    in[0] = 0.1F;
    in[1] = 0.05F;
    hosted.Process(0, 2);
    // The 0.05 in frame 1 is ignored: one conversion at the start serves the whole run.
    EXPECT_EQ(Bits(out[1]), kPitchOf0_1);
    EXPECT_EQ(module.InputStatus(), PIN_ONE_CHANGE);
    // The pin itself has settled to static after the run, while the status the converter remembers
    // is still the one-change it was told.
    EXPECT_EQ(module.GetPin(0)->status, PIN_STATIC);
    EXPECT_TRUE(module.MaySleep());
    // The input changes without a new status event, which shows that the first sample is looked at
    // again on every run.
    in[0] = 0.05F;
    hosted.Process(0, 2);  // the next run converts its first sample again
    EXPECT_EQ(Bits(out[0]), kPitchOf0_05);
}

TEST_F(ConverterTest, SleepsFromTheRunThatUsesUpTheBlockSize) {
    OpenWithBlockSize(1024);
    hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, 64);  // after open: no effect on the delay
    SetInputStatus(PIN_STATIC);
    std::vector<size_t> requestsAfterRun;
    for (int run = 0; run < 6; ++run) {
        hosted.Process(0, 256);
        requestsAfterRun.push_back(SleepRequests());
    }
    // The delay is 1024 frames, so runs of 256 leave 768, 512, 256 and 0: the fourth run asks, and
    // so does each later one. Had the 64 been adopted, the first run would have asked already.
    EXPECT_EQ(requestsAfterRun, (std::vector<size_t>{0, 0, 0, 1, 2, 3}));
    for (const HostRequest& r : hosted.RequestsOf(HOST_REQUEST_SLEEP)) {
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.pointer, 0U);
        EXPECT_EQ(r.option, 0.0F);
        EXPECT_EQ(r.phase, host::Phase::kProcess);
    }

    // A notification restarts the countdown.
    SetInputStatus(PIN_STATIC);
    // Three runs use up 768 of the restarted 1024 frames, so the total stays at 3 until the
    // fourth.
    for (int run = 0; run < 3; ++run) {
        hosted.Process(0, 256);
    }
    EXPECT_EQ(SleepRequests(), 3U);
    hosted.Process(0, 256);
    EXPECT_EQ(SleepRequests(), 4U);
}

TEST_F(ConverterTest, NeverAsksToSleepWhileStreamingOrBeforeAnyStatus) {
    hosted.Open();
    for (int run = 0; run < 8; ++run) {
        hosted.Process(0, 512);
    }
    SetInputStatus(PIN_STREAMING);
    for (int run = 0; run < 8; ++run) {
        hosted.Process(0, 512);
    }
    // Each loop runs 4096 frames, four times the countdown, so a countdown that moved would have
    // led to a request.
    EXPECT_EQ(SleepRequests(), 0U);
    EXPECT_EQ(module.SleepCountdown(), 1024) << "the countdown stands still";
}

TEST_F(ConverterTest, DoesNotAskToSleepWhileAnEventIsQueued) {
    hosted.Open();
    SetInputStatus(PIN_STATIC);
    // The eight blocks cover 4096 frames and never reach this stamp, so the queue is not empty at
    // any point of the loop.
    hosted.AddPinStatus(hosted.host_clock + 100000, 0, PIN_STATIC);
    for (int run = 0; run < 8; ++run) {
        hosted.Process(0, 512);
    }
    EXPECT_EQ(SleepRequests(), 0U);
    EXPECT_LE(module.SleepCountdown(), 0) << "but it counts down";
}

TEST_F(ConverterTest, WithoutBuffersNoSampleIsTouchedAndTheCountdownRuns) {
    // Only the input is taken away. The output stays bound, so the NaN checks show that one
    // missing buffer is enough to leave the other untouched.
    hosted.BindBuffer(Module::PIN_INPUT, nullptr);
    hosted.Open();
    SetInputStatus(PIN_STREAMING);
    in[0] = 0.1F;
    hosted.Process(0, 32);
    EXPECT_TRUE(std::isnan(out[0]));
    SetInputStatus(PIN_STATIC);
    // The static status restarts the countdown at 1024, and this single block uses it up exactly.
    hosted.Process(0, 1024);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(SleepRequests(), 1U);
}

TEST_F(ConverterTest, SleepCountdownSaturates) {
    // Both buffers must go, because blocks of this length would run far beyond the 4096 frames
    // they hold.
    hosted.BindBuffer(Module::PIN_INPUT, nullptr);
    hosted.BindBuffer(Module::PIN_OUTPUT, nullptr);
    hosted.Open();
    SetInputStatus(PIN_STATIC);
    hosted.Process(0, 0x7FFFFFFF);
    hosted.Process(0, 0x7FFFFFFF);
    // The first run leaves 1024 - 2147483647 = -2147482623. Subtracting as much again would pass
    // the lowest 32-bit value, so the countdown has to stop there and not turn positive, which
    // would silence the second request.
    EXPECT_EQ(module.SleepCountdown(), INT32_MIN);
    EXPECT_EQ(SleepRequests(), 2U);
}

TEST_F(ConverterTest, DescribesItselfBeforeOpen) {
    // The second record is a guard: both are filled with 0xCC, and only the first is handed over.
    ModuleDescription record[2];
    std::memset(record, 0xCC, sizeof record);
    ASSERT_TRUE(hosted.DescribeModule(&record[0]));
    EXPECT_STREQ(record[0].name, "Dremo_Pulvane");
    EXPECT_STREQ(record[0].id, "Pulvane_Dremo2003b");
    const std::string about = record[0].about;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = about.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(about.substr(start, end - start));
    }
    // The last line has no newline after it, so the loop does not collect it.
    lines.push_back(about.substr(start));
    ASSERT_EQ(lines.size(), 12U);
    EXPECT_EQ(lines[0], "Pulvane");
    EXPECT_EQ(lines[1], "Suitable for BPM->LFO's or Audible Range Oscillators");
    EXPECT_EQ(lines[2], "Ver:" SE_SDK_VERSION_SHORT);
    for (int empty : {3, 6, 8, 10}) {
        EXPECT_EQ(lines[empty], "") << "line " << empty + 1;
    }
    for (int maker : {4, 5, 7, 9}) {
        EXPECT_FALSE(lines[maker].empty()) << "line " << maker + 1;
    }
    EXPECT_EQ(lines[11], "The use of this module is entirely at your own risk");
    EXPECT_EQ(about.find('\r'), std::string::npos);
    const auto* tail = reinterpret_cast<const uint8_t*>(&record[1]);
    for (size_t i = 0; i < sizeof(ModuleDescription); ++i) {
        EXPECT_EQ(tail[i], 0xCC) << "the host's record beyond the three words";
    }
}

TEST_F(ConverterTest, DescribesTwoAudioPinsAndTouchesNothingElse) {
    struct {
        const char* name;
        int32_t direction;
    } const expected[] = {{"Input(s)", PIN_IN}, {"OSC PITCH", PIN_OUT}};
    for (int32_t index = -1; index <= 2; ++index) {
        // Raw bytes, larger than what is to be filled in, so that a write past the first 16 shows
        // up.
        uint8_t record[48];
        std::memset(record, 0xCC, sizeof record);
        auto* pin = reinterpret_cast<PinDescription*>(record);
        const bool described = hosted.DescribePin(index, pin);
        if (index < 0 || index > 1) {
            EXPECT_FALSE(described);
            // A refused index must leave the record as it was.
            for (uint8_t byte : record) {
                ASSERT_EQ(byte, 0xCC) << "index " << index;
            }
            // Also keeps the lookups in expected below within its two entries.
            continue;
        }
        ASSERT_TRUE(described);
        EXPECT_STREQ(pin->name, expected[index].name);
        EXPECT_EQ(pin->direction, expected[index].direction);
        EXPECT_EQ(pin->data_type, DATA_AUDIO);
        EXPECT_NE(pin->variable, nullptr);
        for (size_t i = 16; i < sizeof record; ++i) {
            ASSERT_EQ(record[i], 0xCC) << "byte " << i;
        }
    }
}

}  // namespace
