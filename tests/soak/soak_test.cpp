// Soak: many instances of the real module library side by side, driven through the binary
// interface by the model host for a long run of random blocks and events; afterwards every
// queued node and pin array is gone and the heap holds what it held before. Also: the module
// stays safe when memory runs out.
//
//   soak_tests [gtest flags] [--instances=N] [--rounds=M]   (N instances, M blocks each)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "module/Module.h"
#include "tests/common/test_support.h"
#include "tests/soak/counting_allocator.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"
#include "tools/modelhost/model_host.h"

namespace {

int g_instances = 1000;
int g_rounds = 1000;

std::vector<std::string>& Violations() {
    static std::vector<std::string> violations;
    return violations;
}

void RecordViolation(const std::string& what) {
    if (Violations().size() < 10) {
        Violations().push_back(what);
    }
}

class ModuleLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host::LoadError error;
        std::string detail;
        library_ = host::ModuleLibrary::Load(PULVANE_MODULE_PATH, &error, &detail).release();
        ASSERT_NE(library_, nullptr) << detail;
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }
    static ModuleEntry Entry() { return library_->Entry(); }

private:
    static host::ModuleLibrary* library_;
};
host::ModuleLibrary* ModuleLibraryTest::library_ = nullptr;

// One instance's share of a round: a few events, sometimes a pause, one block.
struct SoakDriver {
    explicit SoakDriver(modelhost::ModelHost& host) : host(host) {}

    int CreateInstance() {
        const int id = host.Create(true);
        host.SetHostClock(id, static_cast<uint32_t>(random()));  // anywhere, also near the wrap
        host.SetHostPinCount(id, static_cast<int32_t>(random() % 4));
        host.BindBuffers(id, kBuffer, kBuffer);
        host.Open(id);
        return id;
    }

    void Round(int& id) {
        const uint32_t clock = host.ModelClock(id);
        const uint32_t roll = random() % 1000;
        if (roll < 2) {  // the host removes the instance and puts a new one in its place
            host.Close(id);
            id = CreateInstance();
        }
        if (roll < 5) {  // a pause: the host stops processing, events fall due meanwhile
            host.SetHostClock(id, clock + random() % 100000);
            host.Resume(id);
        }
        if (roll < 40) {
            std::vector<uint32_t> pattern(1 + random() % 4);
            for (uint32_t& bits : pattern) {
                bits = host::Bits(static_cast<float>(random() % 1000) / 100.0F);
            }
            host.FillInput(id, pattern);
        }
        if (plan_reentries && roll < 300) {
            // The host answers the module's next call with an event; stamped a block ahead,
            // it is never inside a piece that the block routine is running.
            host.PlanReentry(
                id, {{kMaxBlock + static_cast<int32_t>(random() % 200), EVENT_PIN_STATUS,
                      static_cast<int32_t>(random() % 3), static_cast<int32_t>(random() % 3), 0}});
        }
        const uint32_t events = random() % 3;
        for (uint32_t i = 0; i < events; ++i) {
            const uint32_t stamp = host.ModelClock(id) + random() % 600;
            const uint32_t kind = random() % 16;
            if (kind == 0) {
                host.AddDeferredCall(id, stamp, modelhost::ModelHost::Deferred::kWithFunction);
            } else if (kind == 1) {
                host.AddEvent(id, stamp, EVENT_DATA, 1, 2, 0);
            } else {
                host.AddEvent(id, stamp, EVENT_PIN_STATUS, static_cast<int32_t>(random() % 3), 0,
                              static_cast<int32_t>(random() % 3));
            }
        }
        const auto frames = static_cast<int32_t>(1 + random() % kMaxBlock);
        const auto offset = static_cast<int32_t>(random() % (kBuffer - frames + 1));
        host.Process(id, offset, frames);
        host.SetHostClock(id, host.HostClock(id) + static_cast<uint32_t>(frames));
        ++blocks;
    }

    static constexpr int32_t kBuffer = 1024;
    static constexpr int32_t kMaxBlock = 512;
    modelhost::ModelHost& host;
    // Events also come from inside the host's callback, while the instance processes.
    bool plan_reentries = false;
    static constexpr uint32_t kSeed = 20261223;  // fixed, and printed by each run
    std::mt19937 random{kSeed};
    uint64_t blocks = 0;
};

// What one run saw.
struct SoakRun {
    uint64_t blocks = 0;
    uint64_t reports = 0;
    uint64_t deferred_calls = 0;
    uint64_t sleeps = 0;
};

// `instances` side by side, `rounds` blocks each; closes them all at the end, with whatever
// events they still hold.
SoakRun RunSoak(ModuleEntry entry, int instances, int rounds, bool reentries = false) {
    modelhost::ModelHost host(entry, &RecordViolation);
    SoakDriver driver(host);
    driver.plan_reentries = reentries;
    std::printf("soak: %d instances, %d rounds, seed %u\n", instances, rounds,
                static_cast<unsigned>(SoakDriver::kSeed));
    std::vector<int> ids(static_cast<size_t>(instances));
    for (int& id : ids) {
        id = driver.CreateInstance();
    }
    for (int round = 0; round < rounds && Violations().empty(); ++round) {
        for (int& id : ids) {
            driver.Round(id);
        }
    }
    return {driver.blocks, host.ReportsSeen(), host.DeferredCallsSeen(), host.SleepRequestsSeen()};
}

using Soak = ModuleLibraryTest;

TEST_F(Soak, ManyInstancesReleaseEverything) {
    Violations().clear();
    Violations().reserve(10);
    RunSoak(Entry(), 20, 100);  // whatever the runtime allocates once is then in the baseline
    const soak::AllocationCounts before = soak::Counts();
    const size_t heapBefore = soak::HeapBytesInUse();
    soak::ResetPeaks();

    const SoakRun run = RunSoak(Entry(), g_instances, g_rounds);

    const soak::AllocationCounts after = soak::Counts();
    EXPECT_TRUE(Violations().empty()) << Violations().front();
    EXPECT_EQ(run.blocks, static_cast<uint64_t>(g_instances) * static_cast<uint64_t>(g_rounds));
    EXPECT_GT(run.reports, run.blocks / 10) << "status events must have reached the instances";
    EXPECT_GT(run.deferred_calls, 0U);
    EXPECT_GT(run.sleeps, 0U);
    EXPECT_GE(after.peak_module_arrays, g_instances) << "one pin array per open instance";
    EXPECT_GT(after.peak_module_nodes, 0) << "event nodes were queued";
    EXPECT_EQ(after.module_arrays, 0) << "pin arrays still allocated";
    EXPECT_EQ(after.module_nodes, 0) << "event nodes still allocated";
    EXPECT_EQ(after.live, before.live) << "allocations still live";
    if (soak::HeapCountIsExact()) {
        EXPECT_EQ(soak::HeapBytesInUse(), heapBefore);
    } else {
        std::printf("note: heap bytes not compared, set %s\n", soak::kExactHeapSetting);
    }
}

// The converter with a reserve of queue nodes, made in its constructor, under the same session
// with events also queued from inside the host's callback: the model sees every event handled
// as without a reserve, an ample reserve allocates no node at all, one that runs short falls
// back to allocated nodes, and closing the instances releases everything, reserves included.
template <int32_t kReserve>
class ReservingConverter : public Module {
public:
    explicit ReservingConverter(HostCallback callback) : Module(callback) {
        ReserveEvents(kReserve);
    }
};

struct ReserveSoakCase {
    const char* name;
    ModuleEntry entry;
    bool nodes_allocated;
};

void PrintTo(const ReserveSoakCase& c, std::ostream* os) {
    *os << c.name;
}

class ReservingSoak : public ::testing::TestWithParam<ReserveSoakCase> {};

TEST_P(ReservingSoak, HandlesEveryEventAndReleasesTheReserve) {
    const ReserveSoakCase& c = GetParam();
    const int instances = std::max(1, g_instances / 10);
    Violations().clear();
    Violations().reserve(10);
    RunSoak(c.entry, 20, 100, true);
    const soak::AllocationCounts before = soak::Counts();
    const size_t heapBefore = soak::HeapBytesInUse();
    soak::ResetPeaks();

    const SoakRun run = RunSoak(c.entry, instances, g_rounds, true);

    const soak::AllocationCounts after = soak::Counts();
    EXPECT_TRUE(Violations().empty()) << Violations().front();
    EXPECT_GT(run.reports, run.blocks / 10) << "status events must have reached the instances";
    EXPECT_GT(run.deferred_calls, 0U);
    EXPECT_GE(after.peak_module_arrays, 2 * instances) << "a pin array and a reserve each";
    EXPECT_EQ(after.peak_module_nodes > 0, c.nodes_allocated);
    EXPECT_EQ(after.module_arrays, 0) << "pin arrays or reserves still allocated";
    EXPECT_EQ(after.module_nodes, 0) << "event nodes still allocated";
    EXPECT_EQ(after.live, before.live) << "allocations still live";
    if (soak::HeapCountIsExact()) {
        EXPECT_EQ(soak::HeapBytesInUse(), heapBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reserves, ReservingSoak,
    ::testing::Values(
        ReserveSoakCase{"Ample", &testing_support::CreateModule<ReservingConverter<64>>, false},
        ReserveSoakCase{"RunningShort", &testing_support::CreateModule<ReservingConverter<1>>,
                        true}),
    [](const ::testing::TestParamInfo<ReserveSoakCase>& info) { return info.param.name; });

// When memory runs out the module degrades as documented and never crashes.
using MemoryExhaustion = ModuleLibraryTest;

TEST_F(MemoryExhaustion, MainAnswersNullWithoutLeaving) {
    const int64_t live = soak::Counts().live;
    soak::FailNothrowAllocations(1, false);
    ModuleEntry entry = Entry();
    host::HostedModule hosted(entry);
    EXPECT_FALSE(hosted.Valid());
    EXPECT_EQ(soak::Counts().live, live);
}

// The host keeps 5 pins. Which pins exist shows in which status events get reported.
struct PinArrayCase {
    const char* name;
    int failures;           // pin array allocations that fail
    bool extra_pin_exists;  // pin 4, bound like pin 1
    bool pin0_exists;
};

void PrintTo(const PinArrayCase& c, std::ostream* os) {
    *os << c.name;
}

class PinArrayExhaustion : public ModuleLibraryTest,
                           public ::testing::WithParamInterface<PinArrayCase> {};

TEST_P(PinArrayExhaustion, FallsBackToDescribedPinsThenNone) {
    const PinArrayCase& c = GetParam();
    host::HostedModule hosted(Entry());
    ASSERT_TRUE(hosted.Valid());
    hosted.host_pin_count = 5;
    std::vector<float> input(64, 0.1F);
    std::vector<float> output(64, 0.0F);
    hosted.BindBuffer(0, input.data());
    hosted.BindBuffer(1, output.data());
    soak::FailNothrowAllocations(c.failures, true);
    hosted.Open();
    soak::FailNothrowAllocations(0, true);
    hosted.AddPinStatus(0, 4, PIN_STATIC);
    hosted.AddPinStatus(10, 0, PIN_STATIC);
    hosted.Process(0, 64);
    const std::vector<host::HostRequest> reports = hosted.RequestsOf(HOST_SET_PIN_STATUS);
    std::vector<uint32_t> times(reports.size());
    std::transform(reports.begin(), reports.end(), times.begin(),
                   [](const host::HostRequest& r) { return r.pointer; });
    std::vector<uint32_t> expected;
    if (c.extra_pin_exists) {
        expected.push_back(0);
    }
    if (c.pin0_exists) {
        expected.push_back(10);
    }
    EXPECT_EQ(times, expected);
    EXPECT_NE(output[63], 0.0F) << "the block is converted with or without pins";
    EXPECT_TRUE(hosted.IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Cases, PinArrayExhaustion,
                         ::testing::Values(PinArrayCase{"AllPins", 0, true, true},
                                           PinArrayCase{"DescribedPinsOnly", 1, false, true},
                                           PinArrayCase{"NoPins", 2, false, false}),
                         [](const ::testing::TestParamInfo<PinArrayCase>& info) {
                             return info.param.name;
                         });

TEST_F(MemoryExhaustion, EventThatCannotBeQueuedIsDropped) {
    host::HostedModule hosted(Entry());
    hosted.Open();
    soak::FailNothrowAllocations(1, false);
    hosted.AddPinStatus(0, 0, PIN_STREAMING);
    soak::FailNothrowAllocations(0, false);
    EXPECT_TRUE(hosted.IsIdle());
    hosted.AddPinStatus(0, 0, PIN_STREAMING);
    EXPECT_FALSE(hosted.IsIdle());
    hosted.Process(0, 16);
    EXPECT_EQ(hosted.RequestsOf(HOST_SET_PIN_STATUS).size(), 1U);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--instances=", 0) == 0) {
            g_instances = std::atoi(arg.c_str() + 12);
        } else if (arg.rfind("--rounds=", 0) == 0) {
            g_rounds = std::atoi(arg.c_str() + 9);
        }
    }
    return RUN_ALL_TESTS();
}
