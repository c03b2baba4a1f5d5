// `modhost run` honouring the module's sleep requests as a host does: where the converter is
// paused and woken, what the host sends on waking, and that the CSV and the status reports are
// those of a host that calls every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/run_session.h"

namespace modhost {
namespace {

class ConverterAsleep : public ::testing::Test {
protected:
    void SetUp() override {
        host::LoadError error = host::LoadError::kNone;
        std::string detail;
        library_ = host::ModuleLibrary::Load(MODULE_LIBRARY, &error, &detail);
        ASSERT_NE(library_, nullptr) << detail;
        // A static input that changes its value at sample 1000: the converter asks to sleep
        // at the end of every block from one block size (256 frames) after each change.
        options_.values = {{"", {0.1F, 0.05F}}};
        options_.hold = 1000;
        options_.statuses = {{"", PIN_STATIC}};
    }
    // Plans the session of `options_` and renders it.
    void Render(bool noSleep, SessionPlan* plan, Rendering* rendering) {
        options_.no_sleep = noSleep;
        std::string error;
        ASSERT_TRUE(PlanSession(library_->Entry(), options_, plan, &error)) << error;
        ASSERT_TRUE(modhost::Render(library_->Entry(), plan->spec, "instance 0", rendering));
    }
    static std::string Written(const std::string& name, const SessionRecord& record) {
        const std::string path = ::testing::TempDir() + name;
        std::string error;
        std::string text;
        EXPECT_TRUE(WriteSessionCsv(path, record, &error)) << error;
        EXPECT_TRUE(host::ReadWholeFile(path, &text, &error)) << error;
        return text;
    }
    std::unique_ptr<host::ModuleLibrary> library_;
    RunOptions options_;
};

TEST_F(ConverterAsleep, PausedFromTheBlockEndUntilTheBlockOfItsNextEvent) {
    SessionPlan plan;
    Rendering slept;
    Render(false, &plan, &slept);
    // Asked at the end of block 0..255; woken for the block 768..1023, which holds the event
    // at 1000; asleep again from 1280 to the session's end at 2000, never woken.
    ASSERT_EQ(slept.pauses.size(), 2U);
    EXPECT_EQ(slept.pauses[0].asked_from, 0);
    EXPECT_EQ(slept.pauses[0].from, 256);
    EXPECT_EQ(slept.pauses[0].until, 768);
    EXPECT_TRUE(slept.pauses[0].resumed);
    EXPECT_EQ(slept.pauses[1].from, 1280);
    EXPECT_EQ(slept.pauses[1].until, 2000);
    EXPECT_FALSE(slept.pauses[1].resumed);

    SessionPlan awakePlan;
    Rendering awake;
    Render(true, &awakePlan, &awake);
    EXPECT_TRUE(awake.pauses.empty());
    size_t pin = 0;
    EXPECT_EQ(FirstDifference(awake, slept, &pin), -1);
    EXPECT_EQ(awake.status_reports, slept.status_reports);
    EXPECT_EQ(Written("slept.csv", RecordOf(plan, slept)),
              Written("awake.csv", RecordOf(awakePlan, awake)));
}

TEST_F(ConverterAsleep, WokenByResumeAtTheHostsClockBeforeTheEvent) {
    options_.start_clock = 4294967000U;  // the host's clock wraps during the pause
    SessionPlan plan;
    Rendering slept;
    Render(false, &plan, &slept);
    ASSERT_FALSE(slept.pauses.empty());
    const uint32_t wakeClock = options_.start_clock + 768U;

    // MOD_RESUME, then the event at 1000, then the block: in the host's steps and in what the
    // module asked while resuming.
    size_t resume = 0;
    for (size_t a = 0; a < slept.host_actions.size(); ++a) {
        if (slept.host_actions[a].kind == HostAction::kCall &&
            slept.host_actions[a].opcode == MOD_RESUME) {
            resume = a;
        }
    }
    ASSERT_GT(resume, 0U);
    ASSERT_LT(resume + 2, slept.host_actions.size());
    EXPECT_EQ(slept.host_actions[resume].host_clock, wakeClock);
    EXPECT_EQ(slept.host_actions[resume + 1].kind, HostAction::kEvent);
    EXPECT_EQ(slept.host_actions[resume + 1].time, options_.start_clock + 1000U);
    EXPECT_EQ(slept.host_actions[resume + 2].kind, HostAction::kBlock);
    const auto clockAsked =
        std::find_if(slept.requests.begin(), slept.requests.end(), [](const host::HostRequest& r) {
            return r.phase == host::Phase::kResume && r.opcode == HOST_GET_SAMPLE_CLOCK;
        });
    ASSERT_NE(clockAsked, slept.requests.end());
    EXPECT_EQ(clockAsked->host_clock, wakeClock);

    // The log tells the pause (frames held, from where) and the wake-up, in order.
    const std::string path = ::testing::TempDir() + "sleep.log";
    std::string error;
    std::string log;
    ASSERT_TRUE(WriteRequestLog(path, slept, options_.start_clock, &error)) << error;
    ASSERT_TRUE(host::ReadWholeFile(path, &log, &error)) << error;
    const std::string pause =
        ",pause,0,512,0,0,host," + std::to_string(options_.start_clock + 256U) + ",256\n";
    const std::string woken = "8,MOD_RESUME,0,0,0,0,host," + std::to_string(wakeClock) + ",768\n";
    const size_t pauseRow = log.find(pause);
    ASSERT_NE(pauseRow, std::string::npos) << log;
    EXPECT_NE(log.find(woken, pauseRow), std::string::npos) << log;
    EXPECT_NE(log.find(",pause,0,720,0,0,host,"), std::string::npos) << log;  // never woken
}

}  // namespace
}  // namespace modhost
