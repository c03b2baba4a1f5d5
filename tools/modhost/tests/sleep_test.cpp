// `modhost run` honouring the module's sleep requests as a host does: where the converter is
// paused and woken, what the host sends on waking, and that the CSV and the status reports are
// those of a host that calls every block. And what status-truth takes a status report to
// promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/session_csv.h"
#include "tools/modhost/tests/test_files.h"
#include "tools/modhost/validate/checks/check_support.h"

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
        options_.values = {{"", {"0.1", "0.05"}}};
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
        const std::string path = TempPath(name);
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
    const std::string path = TempPath("sleep.log");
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

// An output's samples and its reports; `broken` is the report whose promise breaks first and
// `moved` the sample where the output left its value, or -1 for none.
struct PromiseCase {
    const char* what;
    std::vector<float> output;
    std::vector<checks::StatusReport> reports;
    int broken;
    int64_t moved;
};

TEST(StatusPromise, HeldUntilTheNextReportAndNoLonger) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float otherNan = -nan;
    const std::vector<PromiseCase> cases = {
        {"static and held", {1, 1, 1, 1}, {{0, PIN_STATIC}}, -1, -1},
        {"static, then moves", {1, 1, 1, 2}, {{0, PIN_STATIC}}, 0, 3},
        {"one change, then moves", {5, 1, 1, 2}, {{1, PIN_ONE_CHANGE}}, 0, 3},
        {"changed at its own report", {1, 1, 2, 2}, {{0, PIN_STATIC}, {2, PIN_ONE_CHANGE}}, -1, -1},
        {"a repeat at the change", {1, 2, 2, 2}, {{0, PIN_STATIC}, {1, PIN_STATIC}}, -1, -1},
        {"streaming promises nothing", {1, 2, 3, 4}, {{0, PIN_STREAMING}}, -1, -1},
        {"nothing before the first report", {1, 2, 3, 3}, {{2, PIN_STATIC}}, -1, -1},
        {"an unknown status promises nothing", {1, 2, 3, 4}, {{0, 7}}, -1, -1},
        {"superseded at its sample", {1, 2, 3, 4}, {{0, PIN_STATIC}, {0, PIN_STREAMING}}, -1, -1},
        {"the later report at a sample holds",
         {1, 2, 2, 3},
         {{0, PIN_STREAMING}, {1, PIN_STREAMING}, {1, PIN_STATIC}},
         2,
         3},
        {"broken before streaming", {1, 2, 3, 4}, {{0, PIN_ONE_CHANGE}, {2, PIN_STREAMING}}, 0, 1},
        {"bit for bit: -0 is not +0", {0.0F, -0.0F}, {{0, PIN_STATIC}}, 0, 1},
        {"bit for bit: another NaN", {nan, otherNan}, {{0, PIN_STATIC}}, 0, 1},
    };
    for (const PromiseCase& c : cases) {
        checks::BrokenPromise broken{};
        const bool found = checks::FindBrokenPromise(c.output, c.reports, &broken);
        ASSERT_EQ(found, c.broken >= 0) << c.what;
        if (found) {
            EXPECT_EQ(broken.report, static_cast<size_t>(c.broken)) << c.what;
            EXPECT_EQ(broken.moved, c.moved) << c.what;
        }
    }
}

TEST(StatusPromise, ReportsInTimeOrderWithinTheSession) {
    const uint32_t start = 4294967290U;  // the session crosses the clock's wrap
    const auto report = [](int32_t pin, int32_t status, uint32_t time, host::Phase phase) {
        return host::HostRequest{HOST_SET_PIN_STATUS, pin, status, time, 0.0F, phase, 0, 0};
    };
    const std::vector<host::HostRequest> requests = {
        report(1, PIN_STATIC, start, host::Phase::kOpen),
        report(1, PIN_STREAMING, start + 20, host::Phase::kProcess),
        report(2, PIN_STATIC, start + 5, host::Phase::kProcess),       // another pin
        report(1, PIN_ONE_CHANGE, start + 10, host::Phase::kProcess),  // came late
        report(1, PIN_STATIC, start + 10, host::Phase::kProcess),
        report(1, PIN_STATIC, start - 3, host::Phase::kProcess),    // before the session
        report(1, PIN_STATIC, start + 100, host::Phase::kProcess),  // after its end
        {HOST_REQUEST_SLEEP, 1, 0, start + 1, 0.0F, host::Phase::kProcess, 0, 0},
    };
    const std::vector<checks::StatusReport> reports = checks::ReportsFor(requests, 1, start, 100);
    const std::vector<std::pair<int64_t, int32_t>> expected = {{0, PIN_STATIC},
                                                               {0, PIN_STATIC},
                                                               {10, PIN_ONE_CHANGE},
                                                               {10, PIN_STATIC},
                                                               {20, PIN_STREAMING}};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t r = 0; r < reports.size(); ++r) {
        EXPECT_EQ(reports[r].time, expected[r].first) << r;
        EXPECT_EQ(reports[r].status, expected[r].second) << r;
    }
}

}  // namespace
}  // namespace modhost
