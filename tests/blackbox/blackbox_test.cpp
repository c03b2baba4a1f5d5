// Black-box tests of the real module library (Module.dll under Wine, Module.so natively),
// through the binary interface only: the exported "main", the descriptor and its two entries,
// the host callback. Usage: blackbox_tests <library> [gtest flags].
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "module/worked_values.h"
#include "tests/blackbox/blackbox_library.h"
#include "tests/common/event_queue_examples.h"
#include "tests/common/test_support.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"

using host::HostedModule;
using host::HostRequest;

namespace {
// Filled through the address that main hands over. Entry() dereferences it, so the library has to
// be loaded before the first test body or fixture constructor runs.
std::unique_ptr<host::ModuleLibrary> g_library;
}  // namespace

// Defined outside the unnamed namespace so that the stack alignment tests, a separate source file,
// link to the same loaded library.
ModuleEntry blackbox::Entry() {
    return g_library->Entry();
}

namespace {

using blackbox::Entry;

using host::Bits;
using host::FromBits;
using worked::kPitchOf0_05;
using worked::kPitchOf0_1;
using worked::kPitchOf100;

// ---------------------------------------------------------------------------------------------
// The descriptor and dispatch
// ---------------------------------------------------------------------------------------------

TEST(Entry, DescriptorBytesAreExactlyTheDocumentedOnes) {
    HostedModule hosted(Entry());
    ASSERT_TRUE(hosted.Valid());
    uint8_t bytes[testing_support::kDescriptorBytes];
    // Working on a raw copy checks the layout at fixed byte offsets, so a field that moved would
    // fail here even if the struct's member names still matched.
    std::memcpy(bytes, hosted.Descriptor(), sizeof bytes);
    const uint8_t magic[4] = {0x7B, 0x50, 0x45, 0x53};
    EXPECT_EQ(std::memcmp(bytes, magic, 4), 0);
    uint32_t word40 = 0;
    std::memcpy(&word40, bytes + 40, 4);
    EXPECT_EQ(word40, 1U);
    // These words hold addresses that differ from load to load, so the test can only demand that
    // they are not null. Each is read as 32 bits, the pointer size of this interface.
    for (int offset : {4, 32, 44}) {
        uint32_t pointer = 0;
        std::memcpy(&pointer, bytes + offset, 4);
        EXPECT_NE(pointer, 0U) << "offset " << offset;
    }
    // The bytes outside the known fields must be zero, so stray data left in reserved space is
    // caught along with wrong fields.
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (!testing_support::IsDescriptorFieldByte(i)) {
            EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
        }
    }
}

TEST(Entry, InstancesAreIndependent) {
    auto a = std::make_unique<HostedModule>(Entry());
    HostedModule b(Entry());
    EXPECT_NE(a->Descriptor(), b.Descriptor());
    EXPECT_NE(a->Descriptor()->instance, b.Descriptor()->instance);
    // The first instance is closed and destroyed before the second one opens. State shared between
    // them would be gone or altered by the time b converts its block.
    EXPECT_EQ(a->Close(), 1);
    a.reset();
    float in[4] = {0.1F, 0.1F, 0.1F, 0.1F};
    float out[4] = {};
    b.BindBuffer(0, in);
    b.BindBuffer(1, out);
    b.Open();
    b.AddPinStatus(0, 0, PIN_STATIC);
    b.Process(0, 4);
    EXPECT_EQ(Bits(out[3]), kPitchOf0_1);
    EXPECT_EQ(b.Close(), 1);
}

TEST(Dispatch, AnswersEveryOpcodeAsDocumented) {
    HostedModule hosted(Entry());
    uint8_t scratch[64] = {};
    ModuleDescription description{};
    PinDescription pin{};
    // The zeroed scratch buffer goes to both query opcodes here and to the unknown opcodes below;
    // the loop near the end then proves that none of them wrote through the pointer.
    EXPECT_EQ(hosted.Dispatch(MOD_QUERY_4, 0, 0, scratch), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_QUERY_5, 0, 0, scratch), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_MODULE, 0, 0, &description), 1);
    EXPECT_STREQ(description.name, "Dremo_Pulvane");
    EXPECT_STREQ(description.id, "Pulvane_Dremo2003b");
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.name, "Input(s)");
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.name, "OSC PITCH");
    EXPECT_EQ(pin.direction, PIN_OUT);
    // The first index past the last pin and a negative index both answer 0, which is how a caller
    // counting upwards learns that there are two pins.
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 2, 0, &pin), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, -1, 0, &pin), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 0, 0, nullptr), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_MODULE, 0, 0, nullptr), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, 256), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 1);
    EXPECT_EQ(hosted.Dispatch(MOD_OPEN), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_RESUME), 0);
    // Opcodes without a meaning must answer 0. The arguments are non-zero so that a handler which
    // echoed or used one of them would show.
    for (int32_t opcode : {11, -1, 0x7fffffff, 100}) {
        EXPECT_EQ(hosted.Dispatch(opcode, 3, 4, scratch, 5.0F), 0) << opcode;
    }
    for (uint8_t byte : scratch) {
        ASSERT_EQ(byte, 0);
    }
    EXPECT_EQ(hosted.Close(), 1);
}

TEST(Dispatch, OpenWithoutCallbackBuildsTheDescribedPins) {
    HostedModule hosted(Entry(), /*withCallback=*/false);
    // Only in[0] is 0.1; the other seven samples are zero. Finding the pitch of 0.1 in out[7]
    // therefore shows that a static input is converted from its first sample for the whole block.
    float in[8] = {0.1F};
    float out[8] = {};
    hosted.BindBuffer(0, in);
    hosted.BindBuffer(1, out);
    hosted.Open();
    hosted.AddPinStatus(0, 0, PIN_STATIC);  // the clock starts at 0
    hosted.AddPinStatus(0, 1, PIN_STATIC);  // pin 1 exists too
    // Two events are waiting, so the module is not idle; after the block has handled both, it is.
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 0);
    hosted.Process(0, 8);
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 1);
    EXPECT_EQ(Bits(out[7]), kPitchOf0_1);
    EXPECT_TRUE(hosted.requests.empty());
    EXPECT_EQ(hosted.Close(), 1);
}

// ---------------------------------------------------------------------------------------------
// The conversion
// ---------------------------------------------------------------------------------------------

class Converter : public ::testing::Test {
protected:
    // Binds the buffers before any test opens the module. The body runs after all members are
    // built, so the vectors declared below already have their storage.
    Converter() {
        hosted.BindBuffer(0, in.data());
        hosted.BindBuffer(1, out.data());
    }
    // Stamps the event with the host's current clock, so it is due at the first frame of the next
    // block and the whole block is converted sample by sample.
    void OpenStreaming() {
        hosted.Open();
        hosted.AddPinStatus(hosted.host_clock, 0, PIN_STREAMING);
    }
    std::vector<uint32_t> Run(const std::vector<float>& values) {
        return testing_support::RunBlock(hosted, in, out, values);
    }
    // The count is cumulative over the test, so an unchanged number means that no new request was
    // made.
    size_t SleepRequests() const { return hosted.RequestsOf(HOST_REQUEST_SLEEP).size(); }

    HostedModule hosted{Entry()};
    // The module works directly on this storage, so neither vector may be resized after the
    // constructor has bound it; 2048 frames is the upper limit for a block's offset plus its
    // length.
    std::vector<float> in = std::vector<float>(2048, 0.0F);
    std::vector<float> out = std::vector<float>(2048, 0.0F);
};

TEST_F(Converter, WorkedValuesAreBitExact) {
    OpenStreaming();
    for (const worked::WorkedValue& row : worked::kWorkedValues) {
        // Precede each value by one that surely differs from it.
        const auto outputs = Run({0.3F, FromBits(row.input_bits)});
        EXPECT_EQ(outputs[1], row.output_bits) << row.name;
    }
}

TEST_F(Converter, OpenValueFirstAndNanAreHandledByChangeDetection) {
    OpenStreaming();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN in third place repeats the pitch of the 0.1 before it, and the 0.1 after it still
    // gives those bits. 100 comes both first and last: as the first sample after opening it must
    // already give its true pitch, the same one it gives after other values.
    EXPECT_EQ(Run({100.0F, 0.1F, nan, 0.1F, 0.05F, 100.0F}),
              (std::vector<uint32_t>{kPitchOf100, kPitchOf0_1, kPitchOf0_1, kPitchOf0_1,
                                     kPitchOf0_05, kPitchOf100}));
}

TEST_F(Converter, NonStreamingRunUsesItsFirstSample) {
    hosted.Open();
    hosted.AddPinStatus(0, 0, PIN_ONE_CHANGE);
    std::vector<float> values(64, 7.0F);
    // The remaining 63 samples stay at 7.0, so any frame converted from its own sample would
    // differ from the pitch of 0.1.
    values[0] = 0.1F;
    const auto outputs = Run(values);
    for (uint32_t bits : outputs) {
        ASSERT_EQ(bits, kPitchOf0_1);
    }
    const auto reports = hosted.RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(reports.size(), 1U);
    // The input's status is passed on unchanged as one report for pin 1, the output.
    EXPECT_EQ(reports[0].index, 1);
    EXPECT_EQ(reports[0].value, PIN_ONE_CHANGE);
}

TEST_F(Converter, SleepCountdownAsksFromTheFourthRunOfAQuarterBlock) {
    hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, 1024);
    hosted.Open();
    // A size set after opening must not shorten the delay: with 32 the first run of 256 frames
    // would already ask, while the expected counts fit the earlier 1024.
    hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, 32);
    hosted.AddPinStatus(0, 0, PIN_STATIC);
    std::vector<size_t> counts;
    for (int run = 0; run < 5; ++run) {
        hosted.Process(0, 256);
        counts.push_back(SleepRequests());
    }
    // Three runs make 768 static frames, short of 1024; the fourth reaches 1024 and asks, and the
    // fifth asks again.
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 2}));
    hosted.AddPinStatus(hosted.host_clock, 0, PIN_STREAMING);
    for (int run = 0; run < 8; ++run) {
        hosted.Process(0, 256);
    }
    EXPECT_EQ(SleepRequests(), 2U) << "streaming never asks";
    hosted.AddPinStatus(hosted.host_clock, 0, PIN_STATIC);
    // The eight runs below cover 2048 frames, past the 1024-frame delay but short of this event at
    // 5000. It stays queued throughout, so it alone accounts for the silence.
    hosted.AddPinStatus(hosted.host_clock + 5000, 0, PIN_STATIC);
    for (int run = 0; run < 8; ++run) {
        hosted.Process(0, 256);
    }
    EXPECT_EQ(SleepRequests(), 2U) << "no request while an event is queued";
}

// ---------------------------------------------------------------------------------------------
// Events, observed through the converter: while the input is not streaming, each piece of a
// block converts its own first sample, so the output shows where the block was cut; the output
// pin's status reports show when each event was handled.
// ---------------------------------------------------------------------------------------------

class Events : public Converter {
protected:
    // The clock is set before opening because the module adopts the host's clock in MOD_OPEN, and
    // the tests stamp their events relative to it.
    void OpenAt(uint32_t clock) {
        hosted.host_clock = clock;
        hosted.Open();
        for (size_t i = 0; i < in.size(); ++i) {
            in[i] = 0.001F * static_cast<float>(i + 1);  // every frame differs
        }
    }
    // Frames (from `offset`) at which the output changes value within [offset, offset + frames).
    std::vector<int32_t> Cuts(int32_t offset, int32_t frames) const {
        // Positions are relative to `offset`, and the scan starts at 1 because a change needs a
        // predecessor. An event on a block's first frame therefore gives a report but no cut.
        std::vector<int32_t> cuts;
        for (int32_t i = 1; i < frames; ++i) {
            if (Bits(out[offset + i]) != Bits(out[offset + i - 1])) {
                cuts.push_back(i);
            }
        }
        return cuts;
    }
    std::vector<int32_t> Cuts(int32_t frames) const { return Cuts(0, frames); }
    std::vector<uint32_t> ReportTimes() const {
        std::vector<uint32_t> times;
        for (const HostRequest& r : hosted.RequestsOf(HOST_SET_PIN_STATUS)) {
            // For a status report the request's pointer field carries the sample time of the
            // event.
            times.push_back(r.pointer);
        }
        return times;
    }
};

// The event queue's worked examples, every event a static status: each piece of a block
// converts its own first sample, so the output changes exactly at the cuts, and the output pin's
// status reports carry the handled events' times in order.
class WorkedExample : public Events,
                      public ::testing::WithParamInterface<testing_support::QueueExample> {};

TEST_P(WorkedExample, CutsTheBlocksAndReportsTheEventsInOrder) {
    const testing_support::QueueExample& example = GetParam();
    OpenAt(example.open_clock);
    for (const uint32_t stamp : example.stamps) {
        hosted.AddPinStatus(stamp, 0, PIN_STATIC);
    }
    for (size_t b = 0; b < example.blocks.size(); ++b) {
        const testing_support::QueueBlock& block = example.blocks[b];
        std::vector<uint32_t> times;
        // `handled` lists positions in the order of queueing, not in time order, so they are
        // translated to stamps before the comparison.
        for (const size_t index : block.handled) {
            times.push_back(example.stamps[index]);
        }
        // Dropping earlier requests leaves only this block's reports to compare.
        hosted.requests.clear();
        hosted.Process(block.offset, block.frames);
        EXPECT_EQ(ReportTimes(), times) << "block " << b;
        EXPECT_EQ(Cuts(block.offset, block.frames), block.cuts) << "block " << b;
        EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), block.idle_after ? 1 : 0) << "block " << b;
        // The output buffer starts as zeros, so a frame next to the block that still has all bits
        // clear was not written.
        if (block.offset > 0) {
            EXPECT_EQ(Bits(out[block.offset - 1]), 0U) << "nothing before the offset";
            EXPECT_EQ(Bits(out[block.offset + block.frames]), 0U) << "nothing after the block";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedExample,
                         ::testing::ValuesIn(testing_support::QueueExamples()),
                         testing_support::CaseName());

TEST_F(Events, OutOfOrderArrivalsAreHandledInTimeOrder) {
    OpenAt(1000);
    // Queued latest first: the block starts at 1000, so the events fall on frames 200 and 500. The
    // two stamped 1200 must keep their arrival order, static before one change.
    hosted.AddPinStatus(1500, 0, PIN_STREAMING);
    hosted.AddPinStatus(1200, 0, PIN_STATIC);
    hosted.AddPinStatus(1200, 0, PIN_ONE_CHANGE);
    hosted.Process(0, 1024);
    const auto reports = hosted.RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[0].pointer, 1200U);
    EXPECT_EQ(reports[0].value, PIN_STATIC);
    EXPECT_EQ(reports[1].pointer, 1200U);
    EXPECT_EQ(reports[1].value, PIN_ONE_CHANGE);
    EXPECT_EQ(reports[2].pointer, 1500U);
    EXPECT_EQ(reports[2].value, PIN_STREAMING);
    // Static from 200, streaming from 500.
    EXPECT_EQ(Bits(out[499]), Bits(out[200]));
    // Neighbouring input samples differ, so differing outputs show that conversion sample by
    // sample has begun.
    EXPECT_NE(Bits(out[501]), Bits(out[500]));
}

TEST_F(Events, ResumeMovesDueEventsToTheHostsClock) {
    OpenAt(1064);
    hosted.Process(0, 64);
    hosted.AddPinStatus(1130, 0, PIN_STATIC);
    hosted.AddPinStatus(1300, 0, PIN_STATIC);
    hosted.AddPinStatus(2000, 0, PIN_STATIC);
    // The first block ended at 1128, and the host's clock now jumps to 1450, past the events at
    // 1130 and 1300 but not the one at 2000.
    hosted.host_clock = 1450;
    hosted.Resume();
    hosted.Process(0, 64);
    // Both overdue events are reported at 1450 rather than at their own stamps. They fall on frame
    // 0, so the block is not cut, and the third event keeps the module from being idle.
    EXPECT_EQ(ReportTimes(), (std::vector<uint32_t>{1450, 1450}));
    EXPECT_EQ(Cuts(64), std::vector<int32_t>{});
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 0);
}

// Status events queued before MOD_OPEN, with the host's clock anywhere on the time line: the
// one ahead waits for its sample, the one stamped before the clock is handled at once.
class EventsBeforeOpen : public Events, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EventsBeforeOpen, WaitForTheirSampleOnTheClockThatOpenAdopts) {
    const uint32_t c = GetParam();
    // The later stamp is queued first, and before the module has read the host's clock, so neither
    // arrival order nor the clock at queueing may decide which is handled first. The arithmetic
    // wraps: for c = 0 the second stamp is 0xFFFFFFFD, which still counts as 3 samples in the
    // past.
    hosted.AddPinStatus(c + 5, 0, PIN_STATIC);
    hosted.AddPinStatus(c - 3, 0, PIN_STATIC);
    OpenAt(c);
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 0);
    hosted.Process(0, 64);
    EXPECT_EQ(ReportTimes(), (std::vector<uint32_t>{c, c + 5}));
    EXPECT_EQ(Cuts(64), (std::vector<int32_t>{5}));
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 1);
}

// The clocks place the pair of stamps on both sides of the critical points: 0x7FFFFFFF to
// 0x80000001 straddle the sign bit, while 0, 0xFFFFFFFB and 0xFFFFFFFF straddle the wrap to zero.
// With 0xFFFFFFFB, for example, c + 5 is exactly 0.
INSTANTIATE_TEST_SUITE_P(HostClocks, EventsBeforeOpen,
                         ::testing::Values(0U, 0x7FFFFFFFU, 0x80000000U, 0x80000001U, 0xC0000000U,
                                           0xFFFFFFFBU, 0xFFFFFFFFU));

}  // namespace

int main(int argc, char** argv) {
    return testing_support::RunTestsOnLibrary(argc, argv, "module library", &g_library);
}
