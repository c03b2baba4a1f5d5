// Hostile host input, one row each: what the host does wrong, and the safe outcome the
// converter shows through the binary interface (answers, reports of violated requirements,
// status reports, sleep requests, the queue) and in its buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "module/Module.h"
#include "se_sdk/se_assert.h"
#include "tests/common/test_support.h"
#include "tools/hostlib/hosted_module.h"

namespace {

// The library's entry, in process, so that the test can collect the framework's reports.
constexpr ModuleEntry kCreateConverter = &testing_support::CreateModule<Module>;

// What the host can see after a hostile step and the probe that follows it.
struct Outcome {
    int32_t answer = 0;                  // of the hostile call
    std::vector<std::string> reports;    // conditions of violated requirements, in order
    std::vector<uint32_t> status_times;  // sample times of the status reports
    size_t sleep_requests = 0;
    bool idle = true;
    bool output_finite = true;  // every output sample written so far is a number

    bool operator==(const Outcome& o) const {
        return answer == o.answer && reports == o.reports && status_times == o.status_times &&
               sleep_requests == o.sleep_requests && idle == o.idle &&
               output_finite == o.output_finite;
    }
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{answer " << o.answer << ", reports [";
    for (const std::string& r : o.reports) {
        *os << '"' << r << "\" ";
    }
    *os << "], status times [";
    for (const uint32_t t : o.status_times) {
        *os << t << ' ';
    }
    *os << "], sleeps " << o.sleep_requests << ", idle " << o.idle << ", finite " << o.output_finite
        << '}';
}

constexpr int32_t kFrames = 64;

// One instance of the converter with bound buffers and a report sink.
class Host {
public:
    explicit Host(bool withCallback = true) : hosted_(kCreateConverter, withCallback) {
        input_.assign(kFrames, 0.1F);
        output_.assign(kFrames, 0.0F);
        hosted_.BindBuffer(0, input_.data());
        hosted_.BindBuffer(1, output_.data());
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    host::HostedModule& operator*() { return hosted_; }
    host::HostedModule* operator->() { return &hosted_; }
    std::vector<float>& Output() { return output_; }

    Outcome Observe(int32_t answer) {
        Outcome o;
        o.answer = answer;
        o.reports = reports_.Conditions();
        for (const host::HostRequest& r : hosted_.RequestsOf(HOST_SET_PIN_STATUS)) {
            o.status_times.push_back(r.pointer);
        }
        o.sleep_requests = hosted_.RequestsOf(HOST_REQUEST_SLEEP).size();
        o.idle = hosted_.IsIdle();
        for (const float sample : output_) {
            o.output_finite = o.output_finite && std::isfinite(sample);
        }
        return o;
    }

private:
    host::HostedModule hosted_;
    testing_support::ReportCollector reports_;
    std::vector<float> input_;
    std::vector<float> output_;
};

// MOD_OPEN with the host's clock at `clock` and `hostPins` pins kept by the host. Status events
// afterwards show which pins exist (only those report) and when events are handled.
void OpenAt(Host& host, uint32_t clock, int32_t hostPins = 0) {
    host->host_clock = clock;
    host->host_pin_count = hostPins;
    host->Open();
}

int32_t g_deferred_calls = 0;
void SE_CDECL CountDeferredCall(void* /*context*/) {
    ++g_deferred_calls;
}

int32_t AddDeferred(Host& host, uint32_t stamp, DeferredCall* call) {
    SeEvent event{stamp, EVENT_DEFERRED_CALL, 0, 0, call, nullptr};
    return host->Dispatch(MOD_ADD_EVENT, 0, 0, &event);
}

struct HostileCase {
    const char* name;
    Outcome (*run)(Host& host);
    Outcome expected;
};

const char* const kLateEvent = "p_event->time_stamp >= SampleClock()";
const char* const kNoFrames = "sampleFrames > 0";
const char* const kNoPins = "m_pins != 0";

// Each row's expected outcome: the answer, the reports, the status times, the sleep requests,
// the queue's idleness and the output's finiteness.
const HostileCase kCases[] = {
    {"NullPinRecord",
     [](Host& h) { return h.Observe(h->Dispatch(MOD_DESCRIBE_PIN, 0, 0, nullptr)); },
     {0, {}, {}, 0, true, true}},
    {"NullModuleRecord",
     [](Host& h) { return h.Observe(h->Dispatch(MOD_DESCRIBE_MODULE, 0, 0, nullptr)); },
     {0, {}, {}, 0, true, true}},
    {"NullEventRecord",
     [](Host& h) {
         OpenAt(h, 0);
         return h.Observe(h->Dispatch(MOD_ADD_EVENT, 0, 0, nullptr));
     },
     {0, {}, {}, 0, true, true}},
    {"HugePinCountFallsBackToDescribedPins",
     [](Host& h) {
         OpenAt(h, 0, INT_MAX);
         h->AddPinStatus(0, 2, PIN_STATIC);  // no third pin
         h->AddPinStatus(1, 1, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {1}, 0, true, true}},
    {"LargePinCountIsServed",
     [](Host& h) {
         OpenAt(h, 0, 100000);
         h->AddPinStatus(3, 99999, PIN_STATIC);
         h->AddPinStatus(4, 100000, PIN_STATIC);  // one past the last pin
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {3}, 0, true, true}},
    {"NegativePinCountGivesDescribedPins",
     [](Host& h) {
         OpenAt(h, 0, INT_MIN);
         h->AddPinStatus(0, 1, PIN_STATIC);
         h->AddPinStatus(0, 2, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {0}, 0, true, true}},
    {"ZeroFramesAreIgnored",
     [](Host& h) {
         OpenAt(h, 500);
         h->AddPinStatus(500, 0, PIN_STATIC);
         h->Process(0, 0);
         h->Process(0, kFrames);  // the clock did not move: handled at 500, not late
         return h.Observe(0);
     },
     {0, {kNoFrames}, {500}, 0, true, true}},
    {"NegativeFramesAreIgnored",
     [](Host& h) {
         OpenAt(h, 500);
         h->Process(0, -64);
         h->Process(0, INT_MIN);
         h->AddPinStatus(500, 0, PIN_STATIC);  // not in the past
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {kNoFrames, kNoFrames}, {500}, 0, true, true}},
    {"StatusEventBeforeOpenWaitsForThePins",
     [](Host& h) {
         h->AddPinStatus(0, 0, PIN_STATIC);
         OpenAt(h, 0);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {0}, 0, true, true}},
    {"StatusEventBeforeOpenWaitsOnALateHostClock",
     [](Host& h) {
         h->AddPinStatus(0xC0000005U, 0, PIN_STATIC);
         h->AddPinStatus(0xBFFFFFFFU, 0, PIN_STATIC);  // before the clock MOD_OPEN reads
         OpenAt(h, 0xC0000000U);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {0xC0000000U, 0xC0000005U}, 0, true, true}},
    {"StatusEventHandledBeforeOpenIsRemoved",
     [](Host& h) {
         h->AddPinStatus(0, 0, PIN_STREAMING);
         h->Process(0, kFrames);  // no pins yet
         return h.Observe(0);
     },
     {0, {kNoPins}, {}, 0, true, true}},
    {"EventForMissingPinIsRemoved",
     [](Host& h) {
         OpenAt(h, 0);
         h->AddPinStatus(0, 2, PIN_STREAMING);
         h->AddPinStatus(0, -1, PIN_STREAMING);
         h->AddPinStatus(0, INT_MAX, PIN_STREAMING);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {}, 0, true, true}},
    {"StampInThePastIsHandledAtTheClock",
     [](Host& h) {
         OpenAt(h, 1000);
         h->AddPinStatus(999, 0, PIN_STATIC);
         h->AddPinStatus(0, 0, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {kLateEvent, kLateEvent}, {1000, 1000}, 0, true, true}},
    {"StampAfterTheWrapIsAhead",
     [](Host& h) {
         OpenAt(h, 0xFFFFFFF0U);
         h->AddPinStatus(5, 0, PIN_STATIC);  // 21 frames ahead, across the wrap
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {5}, 0, true, true}},
    {"StampBeforeTheWrapIsPastAfterIt",
     [](Host& h) {
         OpenAt(h, 5);
         h->AddPinStatus(0xFFFFFFF0U, 0, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {kLateEvent}, {5}, 0, true, true}},
    {"UnknownEventTypeIsRemovedAtItsTime",
     [](Host& h) {
         OpenAt(h, 0);
         SeEvent unknown{10, 77, 1, 2, reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}), nullptr};
         h->AddEvent(unknown);
         h->AddPinStatus(10, 0, PIN_STATIC);  // behind it, at the same sample
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {10}, 0, true, true}},
    {"DeferredCallWithoutFunctionCallsNothing",
     [](Host& h) {
         OpenAt(h, 0);
         g_deferred_calls = 0;
         AddDeferred(h, 3, new DeferredCall{nullptr, nullptr});  // released by the framework
         AddDeferred(h, 4, nullptr);
         AddDeferred(h, 5, new DeferredCall{nullptr, &CountDeferredCall});
         h->Process(0, kFrames);
         return h.Observe(g_deferred_calls);
     },
     {1, {}, {}, 0, true, true}},
    {"DeferredCallsQueuedAtCloseAreReleased",
     [](Host& h) {
         OpenAt(h, 0);
         g_deferred_calls = 0;
         AddDeferred(h, 100, new DeferredCall{nullptr, &CountDeferredCall});
         const Outcome o = h.Observe(h->Close());  // the leak checker sees the record go
         return Outcome{o.answer + g_deferred_calls, o.reports, {}, 0, true, true};
     },
     {1, {}, {}, 0, true, true}},
    {"UnknownOpcodesAnswerZero",
     [](Host& h) {
         OpenAt(h, 0);
         int32_t answers = 0;
         void* garbage = reinterpret_cast<void*>(uintptr_t{0xDEADBEEF});
         for (const int32_t opcode : {MOD_LAST_OPCODE + 1, 12, 100, -1, INT_MAX, INT_MIN}) {
             answers |= h->Dispatch(opcode, -1, -1, garbage, std::nanf(""));
         }
         return h.Observe(answers);
     },
     {0, {}, {}, 0, true, true}},
    {"ProcessBeforeOpenTouchesNoBuffer",
     [](Host& h) {
         h.Output().assign(kFrames, std::numeric_limits<float>::quiet_NaN());
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {}, 0, true, false}},
    {"SecondOpenReplacesThePins",
     [](Host& h) {
         OpenAt(h, 0, 5);
         OpenAt(h, 0, 2);
         h->AddPinStatus(0, 4, PIN_STATIC);  // gone with the first array
         h->AddPinStatus(1, 1, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {1}, 0, true, true}},
    {"NullCallbackReportsNowhere",
     [](Host& h) {
         OpenAt(h, 777);  // not asked: the clock starts at 0
         h->AddPinStatus(0, 0, PIN_STATIC);
         h->Process(0, kFrames);
         return h.Observe(0);
     },
     {0, {}, {}, 0, true, true}},
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, TakesTheSafePath) {
    const HostileCase& c = GetParam();
    Host host(std::string(c.name) != "NullCallbackReportsNowhere");
    EXPECT_EQ(c.run(host), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, ::testing::ValuesIn(kCases),
                         testing_support::CaseName());

// Sample rates and block sizes the host may set: each is stored, and the instance converts.
// The block size taken at open is the sleep delay: zero or negative asks to sleep after the first
// block, the largest never within the run.
struct SettingCase {
    const char* name;
    float sample_rate;
    int32_t block_size;
    size_t sleep_requests;  // after four blocks of kFrames with a static input
};

const SettingCase kSettings[] = {
    {"Zero", 0.0F, 0, 4},
    {"Negative", -44100.0F, -5, 4},
    {"Lowest", -std::numeric_limits<float>::infinity(), INT_MIN, 4},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 1, 4},
    {"Infinite", std::numeric_limits<float>::infinity(), INT_MAX, 0},
    {"TwoBlocks", 44100.0F, 2 * kFrames, 3},
};

class HostileSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(HostileSetting, IsStoredAndTheInstanceConverts) {
    const SettingCase& c = GetParam();
    Host host;
    const int32_t answers = host->Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, c.sample_rate) |
                            host->Dispatch(MOD_SET_BLOCK_SIZE, 0, c.block_size);
    OpenAt(host, 0);
    host->AddPinStatus(0, 0, PIN_STATIC);
    for (int block = 0; block < 4; ++block) {
        host->Process(0, kFrames);
    }
    const Outcome expected{0, {}, {0}, c.sleep_requests, true, true};
    EXPECT_EQ(host.Observe(answers), expected);
    auto& module = *static_cast<Module*>(host->Descriptor()->instance);
    EXPECT_EQ(module.GetBlockSize(), c.block_size);
    const float rate = module.GetSampleRate();
    EXPECT_TRUE(rate == c.sample_rate || (std::isnan(rate) && std::isnan(c.sample_rate)));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileSetting, ::testing::ValuesIn(kSettings),
                         testing_support::CaseName());

}  // namespace
