// The framework object, pins and dispatch, through a recording module and a recording host.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/common/test_support.h"

using host::HostedModule;
using host::HostRequest;
using testing_support::CreateModule;
using testing_support::InstanceOf;
using testing_support::RecordingModule;

namespace {

// Holds the variables that pins can be bound to. A test sets up its pins before Open, since Open
// is when the framework asks the module to describe them.
class FrameworkTest : public testing_support::RecordingModuleTest {
protected:
    // Two audio pins, like the converter's.
    float* in_buffer = nullptr;
    float* out_buffer = nullptr;
    // Each pin gets the address of a buffer pointer, not of samples, so a test can tell the two
    // bindings apart while both pointers are still null.
    void DescribeTwoAudioPins() {
        module.pins = {{DATA_AUDIO, &in_buffer}, {DATA_AUDIO, &out_buffer}};
    }
};

TEST_F(FrameworkTest, DescriptorHoldsExactlyTheDocumentedBytes) {
    const ModuleDescriptor* d = hosted.Descriptor();
    static_assert(sizeof(ModuleDescriptor) == testing_support::kDescriptorBytes, "108 bytes");
    uint8_t bytes[sizeof(ModuleDescriptor)];
    std::memcpy(bytes, d, sizeof bytes);
    uint32_t word = 0;
    // The first word is checked whole and by its end bytes: 0x7B, the lowest byte, must come first
    // in memory and 0x53 last, which fixes little-endian order.
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(word, 0x5345507BU);
    EXPECT_EQ(bytes[0], 0x7B);
    EXPECT_EQ(bytes[3], 0x53);
    EXPECT_EQ(d->dispatch_entry, &SEModule_base::DispatchEntry);
    EXPECT_EQ(d->process_entry, &SEModule_base::ProcessEntry);
    EXPECT_EQ(d->instance, static_cast<SEModule_base*>(&module));
    EXPECT_EQ(d->reserved_40, 1);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Each byte that belongs to no field must be zero, so a new field that
        // IsDescriptorFieldByte does not know fails here once it holds something.
        if (!testing_support::IsDescriptorFieldByte(i)) {
            EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
        }
    }
}

TEST_F(FrameworkTest, NewInstanceHasTheDefaults) {
    EXPECT_EQ(module.GetSampleRate(), 44100.0F);
    EXPECT_EQ(module.GetBlockSize(), 1024);
    EXPECT_EQ(module.SampleClock(), 0U);
    EXPECT_EQ(module.PinCount(), 0);
    EXPECT_TRUE(hosted.IsIdle());
    EXPECT_TRUE(hosted.requests.empty()) << "the constructor calls nothing in the host";
}

TEST_F(FrameworkTest, ProcessBeforeOpenOnlyAdvancesTheClock) {
    // RecordingModule sets its block routine only in Open, so nothing can be recorded yet, but the
    // clock still moves from 0 to 64.
    hosted.Process(0, 64);
    EXPECT_TRUE(module.block_calls.empty());
    EXPECT_EQ(module.SampleClock(), 64U);
    EXPECT_TRUE(hosted.requests.empty());
}

TEST_F(FrameworkTest, SampleRateAndBlockSizeAreStoredUnchanged) {
    const float rates[] = {48000.0F, 0.0F, -1.0F, std::numeric_limits<float>::infinity()};
    for (float rate : rates) {
        // The value argument 12345 is a decoy: the rate must come from the option alone, and zero,
        // negative and infinite rates are stored without a range check.
        EXPECT_EQ(hosted.Dispatch(MOD_SET_SAMPLE_RATE, 0, 12345, nullptr, rate), 0);
        EXPECT_EQ(module.GetSampleRate(), rate);
    }
    // NaN compares unequal to itself, so it cannot go through the loop's EXPECT_EQ and needs
    // isnan.
    hosted.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, std::nanf(""));
    EXPECT_TRUE(std::isnan(module.GetSampleRate()));
    for (int32_t size : {0, -5, 1, 8192}) {
        // The option 99 would replace the NaN left by the previous step if this opcode touched the
        // sample rate.
        EXPECT_EQ(hosted.Dispatch(MOD_SET_BLOCK_SIZE, 0, size, nullptr, 99.0F), 0);
        EXPECT_EQ(module.GetBlockSize(), size);
    }
    EXPECT_TRUE(std::isnan(module.GetSampleRate())) << "SET_BLOCK_SIZE ignores option";
}

TEST_F(FrameworkTest, DispatchAnswersForEveryOpcode) {
    DescribeTwoAudioPins();
    PinDescription pin{};
    ModuleDescription description{};
    SeEvent event{0, 99, 0, 0, nullptr, nullptr};
    EXPECT_EQ(hosted.Dispatch(MOD_QUERY_4, 0, 0, &pin), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_QUERY_5, 0, 0, &pin), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 0, 0, &pin), 1);
    // With two pins the valid indexes are 0 and 1. RecordingModule refuses index 2, and the
    // refusal comes back as 0.
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 2, 0, &pin), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_PIN, 0, 0, nullptr), 0) << "null record";
    EXPECT_EQ(hosted.Dispatch(MOD_DESCRIBE_MODULE, 0, 0, &description), 0) << "default: none";
    EXPECT_EQ(hosted.Dispatch(MOD_OPEN), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_ADD_EVENT, 0, 0, &event), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_IS_IDLE), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_RESUME), 0);
    EXPECT_EQ(hosted.Dispatch(MOD_ADD_EVENT, 0, 0, nullptr), 0) << "null event";
    const size_t requestsBefore = hosted.requests.size();
    // The arguments are deliberately not neutral: an opcode mistaken for a setter would leave
    // block size 2 or sample rate 3, and one that called the host would lengthen the request list.
    for (int32_t opcode : {11, 12, -1, 0x7fffffff, static_cast<int32_t>(0x80000000U)}) {
        EXPECT_EQ(hosted.Dispatch(opcode, 1, 2, &pin, 3.0F), 0) << opcode;
    }
    EXPECT_EQ(hosted.requests.size(), requestsBefore);
    EXPECT_EQ(module.GetSampleRate(), 44100.0F);
    EXPECT_EQ(module.GetBlockSize(), 1024);
}

TEST_F(FrameworkTest, CloseAnswersOneAndDestroysTheInstance) {
    DescribeTwoAudioPins();
    hosted.Open();
    // The counter is static and keeps counting across tests, so only the difference means
    // anything. After Close the module object is gone and must not be touched, which is why the
    // checks use the counter.
    const int destroyedBefore = RecordingModule::destroyed;
    EXPECT_EQ(hosted.Close(), 1);
    EXPECT_EQ(RecordingModule::destroyed, destroyedBefore + 1);
}

TEST_F(FrameworkTest, OpenReadsTheClockFirstThenThePinCount) {
    DescribeTwoAudioPins();
    hosted.host_clock = 0xFFFFFF00U;
    // The handler runs while the request is being made, so it sees how far the descriptions had
    // got at that moment, which the finished lists alone could not show.
    hosted.on_request = [this](HostedModule&, const HostRequest& r) {
        if (r.opcode == HOST_GET_SAMPLE_CLOCK) {
            EXPECT_TRUE(module.describe_calls.empty()) << "clock before any description";
        }
        if (r.opcode == HOST_GET_PIN_COUNT) {
            // Pins are counted by asking until the module refuses: 0 and 1 are accepted, 2 is not,
            // so two pins are known before the host is asked for its count.
            EXPECT_EQ(module.describe_calls, (std::vector<int32_t>{0, 1, 2}));
        }
    };
    hosted.Open();
    ASSERT_EQ(hosted.requests.size(), 2U);
    EXPECT_EQ(hosted.requests[0].opcode, HOST_GET_SAMPLE_CLOCK);
    EXPECT_EQ(hosted.requests[1].opcode, HOST_GET_PIN_COUNT);
    for (const HostRequest& r : hosted.requests) {
        EXPECT_EQ(r.index, 0);
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(r.pointer, 0U);
        EXPECT_EQ(r.option, 0.0F);
        EXPECT_EQ(r.phase, host::Phase::kOpen);
    }
    // The clock is taken over as an unsigned 32-bit value, here only 256 samples below the wrap to
    // zero.
    EXPECT_EQ(module.SampleClock(), 0xFFFFFF00U);
    // The first 0, 1, 2 is the counting pass. The other four calls follow the pin count request
    // and end on index 1, the last described pin.
    EXPECT_EQ(module.describe_calls, (std::vector<int32_t>{0, 1, 2, 0, 1, 2, 1}));
}

// With two described pins the expected count is the larger of 2 and host_count: -1, 0 and 1 all
// give 2, while 5 gives 5.
struct PinCountCase {
    int32_t host_count;
    int32_t expected_pins;
};

class PinCountTest : public FrameworkTest, public ::testing::WithParamInterface<PinCountCase> {};

TEST_P(PinCountTest, BuildsTheLargerOfDescribedAndHostPins) {
    DescribeTwoAudioPins();
    hosted.host_pin_count = GetParam().host_count;
    hosted.Open();
    ASSERT_EQ(module.PinCount(), GetParam().expected_pins);
    for (int32_t i = 0; i < module.PinCount(); ++i) {
        const SEPin* pin = module.GetPin(i);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin, module.GetPin(i)) << "stable address";
        EXPECT_EQ(pin->status, PIN_STATIC);
        EXPECT_EQ(pin->data_type, DATA_AUDIO);
        EXPECT_EQ(pin->module, &module);
        // Extra pins are bound like the last described pin, under its index.
        const int32_t bound = i < 2 ? i : 1;
        // With five pins, positions 2, 3 and 4 all carry index 1, so a pin's index is not always
        // its position in the array.
        EXPECT_EQ(pin->index, bound) << "pin " << i;
        EXPECT_EQ(pin->variable,
                  bound == 0 ? static_cast<void*>(&in_buffer) : static_cast<void*>(&out_buffer));
    }
    // Once the array exists, a position outside it yields null quietly. The empty report list
    // below separates this from GetPin before Open, which does report.
    EXPECT_EQ(module.GetPin(module.PinCount()), nullptr);
    EXPECT_EQ(module.GetPin(-1), nullptr);
    EXPECT_TRUE(reports.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(HostPinCounts, PinCountTest,
                         ::testing::Values(PinCountCase{0, 2}, PinCountCase{-1, 2},
                                           PinCountCase{1, 2}, PinCountCase{2, 2},
                                           PinCountCase{5, 5}));

TEST_F(FrameworkTest, ExtraPinsCarryTheLastDescribedTypeAndVariable) {
    int32_t word = 0;
    int16_t small = 0;
    module.pins = {{DATA_WORD32, &word}, {DATA_INT16, &small}};
    hosted.host_pin_count = 4;
    hosted.Open();
    // Position 3 lies beyond the two described pins and so writes as the second one does: 0x10007
    // is cut to its low 16 bits, 7, and lands in small while word stays 0.
    module.GetPin(3)->ApplyStatus(PIN_STATIC, 0x10007);
    EXPECT_EQ(small, 7);
    EXPECT_EQ(word, 0);
    module.GetPin(3)->SendStatus(1234, PIN_STREAMING);
    const auto reportsToHost = hosted.RequestsOf(HOST_SET_PIN_STATUS);
    ASSERT_EQ(reportsToHost.size(), 1U);
    EXPECT_EQ(reportsToHost[0].index, 1) << "the last described pin's index";
}

TEST_F(FrameworkTest, ModuleWithoutPinsGetsNoneWhateverTheHostReports) {
    hosted.host_pin_count = 3;
    hosted.Open();
    EXPECT_EQ(module.PinCount(), 0);
    // One refused question at index 0 ends the matter: without a last described pin there is
    // nothing to bind the host's three pins to.
    EXPECT_EQ(module.describe_calls, (std::vector<int32_t>{0}));
}

TEST_F(FrameworkTest, HugePinCountFallsBackToTheDescribedPins) {
    DescribeTwoAudioPins();
    // The largest int32_t is the exception to taking the larger count: the module must still open,
    // with its own two pins.
    hosted.host_pin_count = 0x7FFFFFFF;
    hosted.Open();
    EXPECT_EQ(module.PinCount(), 2);
    EXPECT_NE(module.GetPin(1), nullptr);
}

TEST_F(FrameworkTest, SecondOpenReplacesThePinArray) {
    DescribeTwoAudioPins();
    hosted.host_pin_count = 5;
    hosted.Open();
    EXPECT_EQ(module.PinCount(), 5);
    // The second Open follows without a Close. The count must shrink from 5 to 2 and the clock
    // must be read again, so nothing carries over from the first.
    hosted.host_pin_count = 0;
    hosted.host_clock = 777;
    hosted.Open();
    EXPECT_EQ(module.PinCount(), 2);
    EXPECT_EQ(module.SampleClock(), 777U);
    EXPECT_EQ(module.GetPin(2), nullptr);
}

TEST_F(FrameworkTest, GetPinBeforeOpenIsReportedAndYieldsNoPin) {
    EXPECT_EQ(module.GetPin(0), nullptr);
    // Exactly one report is expected. Conditions strips the prefix, file and line, so the line
    // number is checked separately, and only for being positive.
    EXPECT_EQ(reports.Conditions(), (std::vector<std::string>{"m_pins != 0"}));
    EXPECT_GT(reports.Reports().at(0).line, 0);
}

TEST(AssertionReport, ReadsAsHostsExpectAndIsCutShortSafely) {
    char text[128];
    se::FormatAssertion("m_pins != 0", 412, text, sizeof text);
    EXPECT_STREQ(text, "Assertion failed: m_pins != 0, file se_sdk\\SEModule_base, line 412");
    char small[12];
    // Filling with x leaves no zero byte by chance, so the terminator must come from
    // FormatAssertion: 12 bytes hold 11 characters and the zero.
    std::memset(small, 'x', sizeof small);
    se::FormatAssertion("m_pins != 0", 412, small, sizeof small);
    EXPECT_STREQ(small, "Assertion f");
}

TEST_F(FrameworkTest, NullCallbackOpensWithClockZeroAndDescribedPins) {
    HostedModule silent(&CreateModule<RecordingModule>, false);
    auto& m = InstanceOf<RecordingModule>(silent);
    float* buffer = nullptr;
    m.pins = {{DATA_AUDIO, &buffer}, {DATA_HOST_DELIVERED, nullptr}};
    // These values would show up as clock 5000 or nine pins if the module got any answer from the
    // host. Without a callback it must fall back to clock 0 and its two described pins.
    silent.host_clock = 5000;
    silent.host_pin_count = 9;
    silent.Open();
    EXPECT_EQ(m.SampleClock(), 0U);
    EXPECT_EQ(m.PinCount(), 2);
    m.GetPin(1)->ApplyStatus(PIN_ONE_CHANGE, 3);  // delivery goes nowhere, and does not fail
    m.GetPin(0)->SendStatus(10, PIN_STREAMING);
    EXPECT_EQ(m.GetPin(1)->status, PIN_STATIC);
    EXPECT_TRUE(silent.requests.empty());
}

// ApplyStatus by data type: what the variable holds afterwards and which status the module saw.
struct ApplyCase {
    const char* name;
    int32_t data_type;
    int32_t status;
    int32_t value;
    uint32_t variable_after;  // the variable starts as 0xAAAAAAAA
    // PIN_ONE_CHANGE ends as PIN_STATIC; other statuses, even an unknown one such as 7, stay as
    // they were applied.
    int32_t status_after;
};

class ApplyStatusTest : public FrameworkTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyStatusTest, WritesTheValueByDataTypeAndTellsTheModule) {
    const ApplyCase& c = GetParam();
    uint32_t variable = 0xAAAAAAAAU;
    module.pins = {{c.data_type, &variable}};
    hosted.Open();
    SEPin* pin = module.GetPin(0);
    // Starts at 0, a value no case expects, so a notification that never came cannot pass for one
    // that saw the right variable.
    uint32_t seenVariable = 0;
    module.on_notification = [&](SEPin&) { seenVariable = variable; };
    pin->ApplyStatus(c.status, c.value);

    EXPECT_EQ(variable, c.variable_after);
    EXPECT_EQ(seenVariable, c.variable_after) << "the module sees the value already written";
    ASSERT_EQ(module.notifications.size(), 1U);
    // The module sees the status as applied. The fallback from PIN_ONE_CHANGE comes only after the
    // notification, so status_after is checked on the pin itself.
    EXPECT_EQ(module.notifications[0].status, c.status) << "status during the notification";
    EXPECT_EQ(pin->status, c.status_after);
    const auto deliveries = hosted.RequestsOf(HOST_DELIVER_VALUE);
    if (c.data_type == DATA_HOST_DELIVERED) {
        ASSERT_EQ(deliveries.size(), 1U);
        EXPECT_EQ(deliveries[0].index, 0);
        EXPECT_EQ(deliveries[0].value, c.value);
        EXPECT_EQ(deliveries[0].pointer, 0U);
    } else {
        EXPECT_TRUE(deliveries.empty());
    }
}

// The 0xAA filling shows how many bytes are written. For a 16-bit pin 65541 leaves 0xAAAA0005, its
// low half only. A bool writes one byte, 1 for any nonzero value: 256 gives 1 although its low
// byte is 0, and -1 gives 1 rather than 0xFF. Audio, host-delivered and unlisted types leave the
// variable alone.
INSTANTIATE_TEST_SUITE_P(
    DataTypes, ApplyStatusTest,
    ::testing::Values(
        ApplyCase{"Int16LowBits", DATA_INT16, PIN_ONE_CHANGE, 65536 + 5, 0xAAAA0005U, PIN_STATIC},
        ApplyCase{"Int16Negative", DATA_INT16, PIN_STATIC, -2, 0xAAAAFFFEU, PIN_STATIC},
        ApplyCase{"Bool256", DATA_BOOL, PIN_STREAMING, 256, 0xAAAAAA01U, PIN_STREAMING},
        ApplyCase{"BoolMinusOne", DATA_BOOL, PIN_STATIC, -1, 0xAAAAAA01U, PIN_STATIC},
        ApplyCase{"BoolZero", DATA_BOOL, PIN_STATIC, 0, 0xAAAAAA00U, PIN_STATIC},
        ApplyCase{"Word32AllBits", DATA_WORD32, PIN_STATIC, -1, 0xFFFFFFFFU, PIN_STATIC},
        ApplyCase{"AudioWritesNothing", DATA_AUDIO, PIN_STREAMING, 42, 0xAAAAAAAAU, PIN_STREAMING},
        ApplyCase{"HostDelivered", DATA_HOST_DELIVERED, PIN_ONE_CHANGE, 77, 0xAAAAAAAAU,
                  PIN_STATIC},
        ApplyCase{"Type2", 2, PIN_STATIC, 1, 0xAAAAAAAAU, PIN_STATIC},
        ApplyCase{"Type3", 3, PIN_STATIC, 1, 0xAAAAAAAAU, PIN_STATIC},
        ApplyCase{"Type7", 7, PIN_STATIC, 1, 0xAAAAAAAAU, PIN_STATIC},
        ApplyCase{"TypeMinusOne", -1, PIN_STATIC, 1, 0xAAAAAAAAU, PIN_STATIC},
        ApplyCase{"UnknownStatusStays", DATA_WORD32, 7, 3, 3U, 7}),
    testing_support::CaseName());

TEST_F(FrameworkTest, OneChangeFallsBackEvenIfTheModuleChangedTheStatus) {
    uint32_t variable = 0;
    module.pins = {{DATA_WORD32, &variable}};
    hosted.Open();
    // The module overwrites the status from inside the notification. After PIN_ONE_CHANGE the
    // framework still sets PIN_STATIC, so the fallback depends on the status applied, not on what
    // the pin holds afterwards; after PIN_STATIC the module's change stands.
    module.on_notification = [](SEPin& pin) { pin.status = PIN_STREAMING; };
    module.GetPin(0)->ApplyStatus(PIN_ONE_CHANGE, 1);
    EXPECT_EQ(module.GetPin(0)->status, PIN_STATIC);
    module.GetPin(0)->ApplyStatus(PIN_STATIC, 1);
    EXPECT_EQ(module.GetPin(0)->status, PIN_STREAMING) << "only ONE_CHANGE falls back";
}

TEST_F(FrameworkTest, SendStatusReportsIndexStatusAndTimeAndKeepsTheOwnStatus) {
    DescribeTwoAudioPins();
    hosted.Open();
    // Drops the requests made by Open, so that the single one left is the status report.
    hosted.requests.clear();
    module.GetPin(1)->SendStatus(0xFFFFFFFFU, PIN_STREAMING);
    ASSERT_EQ(hosted.requests.size(), 1U);
    const HostRequest& r = hosted.requests[0];
    EXPECT_EQ(r.opcode, HOST_SET_PIN_STATUS);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.value, PIN_STREAMING);
    // The time travels in the pointer field and must arrive unsigned and whole, even at the
    // largest 32-bit value.
    EXPECT_EQ(r.pointer, 0xFFFFFFFFU);
    EXPECT_EQ(r.option, 0.0F);
    EXPECT_EQ(module.GetPin(1)->status, PIN_STATIC);
}

TEST(FrameworkInstances, TwoInstancesAreIndependent) {
    HostedModule a(&CreateModule<RecordingModule>);
    HostedModule b(&CreateModule<RecordingModule>);
    EXPECT_NE(a.Descriptor(), b.Descriptor());
    EXPECT_NE(a.Descriptor()->instance, b.Descriptor()->instance);
    a.Dispatch(MOD_SET_BLOCK_SIZE, 0, 64);
    // Closing the first instance before using the second shows that they share no state: the
    // second keeps block size 1024, not 64, and its clock still runs.
    a.Close();
    EXPECT_EQ(InstanceOf<RecordingModule>(b).GetBlockSize(), 1024);
    b.Process(0, 16);
    EXPECT_EQ(InstanceOf<RecordingModule>(b).SampleClock(), 16U);
}

}  // namespace
