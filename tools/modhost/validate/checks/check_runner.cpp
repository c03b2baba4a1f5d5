// Runs one check and holds its result to what really happened: the module's own reports on
// stdout and stderr are collected (each distinct line once, with its count) instead of flooding
// the validator's output, a framework assertion among them fails the check with its likely
// cause, and a check whose instances could not be created did not pass.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/monitor/heap_fill.h"
#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/checks/comparison_log.h"
#include "tools/modhost/validate/checks/failing_session.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace modhost {

namespace {

#if defined(_WIN32)
int MakePipe(int ends[2]) {
    return _pipe(ends, 1 << 16, _O_BINARY);
}
int Duplicate(int fd) {
    return _dup(fd);
}
int Redirect(int from, int to) {
    return _dup2(from, to);
}
int CloseFd(int fd) {
    return _close(fd);
}
int ReadFd(int fd, char* buffer, unsigned size) {
    return _read(fd, buffer, size);
}
#else
int MakePipe(int ends[2]) {
    return pipe(ends);
}
int Duplicate(int fd) {
    return dup(fd);
}
int Redirect(int from, int to) {
    return dup2(from, to);
}
int CloseFd(int fd) {
    return close(fd);
}
int ReadFd(int fd, char* buffer, unsigned size) {
    return static_cast<int>(read(fd, buffer, size));
}
#endif

// Everything written to stdout and stderr while it lives, read by a thread of its own so that
// a module printing without end never blocks; memory stays bounded.
class OutputCollector {
public:
    static constexpr size_t kDistinct = 16;    // distinct lines kept
    static constexpr size_t kLineBytes = 240;  // bytes kept of each

    OutputCollector() {
        std::fflush(stdout);
        std::fflush(stderr);
        int ends[2];
        if (MakePipe(ends) != 0) {
            return;
        }
        saved_out_ = Duplicate(1);
        saved_err_ = Duplicate(2);
        Redirect(ends[1], 1);
        Redirect(ends[1], 2);
        CloseFd(ends[1]);
        // A module may print a line per block: buffered, its lines reach the pipe in large
        // writes (stderr is shared with the module, which uses the same C runtime). Under Wine
        // each write to a pipe is a round trip to the server.
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
        CollectModuleOutput(true);  // a crash keeps the last lines for its report
        reader_ = std::thread([this, in = ends[0]] { Read(in); });
    }
    ~OutputCollector() { Stop(); }
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    void Stop() {
        if (!reader_.joinable()) {
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        // Restoring both descriptors closes the last write end: the reader sees the end.
        Redirect(saved_out_, 1);
        Redirect(saved_err_, 2);
        CloseFd(saved_out_);
        CloseFd(saved_err_);
        reader_.join();
        CollectModuleOutput(false);
    }

    struct Line {
        std::string text;
        uint64_t count;
    };
    const std::vector<Line>& Lines() const { return lines_; }
    uint64_t Total() const { return total_; }
    uint64_t Dropped() const { return dropped_; }

private:
    void Read(int in) {
        char buffer[4096];
        for (int n; (n = ReadFd(in, buffer, sizeof buffer)) > 0;) {
            for (int i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    Finish();
                } else if (c != '\r' && partial_.size() < kLineBytes) {
                    partial_.push_back(c);
                }
            }
        }
        if (!partial_.empty()) {
            Finish();
        }
        CloseFd(in);
    }
    void Finish() {
        NoteModuleLine(partial_);
        ++total_;
        const auto found = index_.find(partial_);
        if (found != index_.end()) {
            ++lines_[found->second].count;
        } else if (lines_.size() < kDistinct) {
            index_.emplace(partial_, lines_.size());
            lines_.push_back({partial_, 1});
        } else {
            ++dropped_;
        }
        partial_.clear();
    }

    int saved_out_ = -1;
    int saved_err_ = -1;
    std::thread reader_;
    std::string partial_;
    std::vector<Line> lines_;
    std::map<std::string, size_t> index_;
    uint64_t total_ = 0;
    uint64_t dropped_ = 0;
};

// The framework's assertion texts, and what usually causes each when the host is modhost.
struct Cause {
    const char* condition;
    const char* cause;
};
const Cause kCauses[] = {
    {"m_pins != 0",
     "the pin array was never built: the module's MOD_OPEN does not run the framework's Open "
     "(a derived Open must call SEModule_base::Open first)"},
    {"p_event->time_stamp >= SampleClock()",
     "an event reached the queue stamped before the instance's clock: the module's clock is "
     "not the host's (its MOD_OPEN or MOD_RESUME bypasses the framework) or it queued an event "
     "of its own in the past"},
    {"next_event->time_stamp >= current_sample_clock",
     "the queue holds an event before the clock: the module changed its clock or queue "
     "outside the framework"},
    {"e->time_stamp == SampleClock()",
     "an event was handled away from its time: the module changed its clock or queue outside "
     "the framework"},
    {"sampleFrames > 0", "the module called its own Process with no frames"},
};

const char* LikelyCause(const std::string& line) {
    for (const Cause& cause : kCauses) {
        if (line.find(cause.condition) != std::string::npos) {
            return cause.cause;
        }
    }
    return nullptr;
}

// The calls a host may make before MOD_OPEN, when the framework has built no pins yet.
bool ComesBeforeOpen(const std::string& stage) {
    for (const char* call : {"main", "MOD_DESCRIBE_MODULE", "MOD_DESCRIBE_PIN",
                             "MOD_SET_SAMPLE_RATE", "MOD_SET_BLOCK_SIZE"}) {
        if (stage.compare(0, std::strlen(call), call) == 0) {
            return true;
        }
    }
    return false;
}

void Fail(CheckResult* result, const std::string& text) {
    if (result->outcome == Outcome::kPassed || result->outcome == Outcome::kSkipped) {
        result->outcome = Outcome::kFailed;
    }
    result->messages.insert(result->messages.begin(), text);
}

}  // namespace

std::string LikelyCrashCause(const std::string& assertion, const std::string& stage) {
    // Without a pin array GetPin answers null, and a module that uses the answer crashes: where
    // it happened tells why there was no pin array.
    if (assertion.find("m_pins != 0") != std::string::npos) {
        if (stage.compare(0, 8, "MOD_OPEN") == 0) {
            return "the module's Open used a pin (GetPin) before the framework's Open built the "
                   "pin array (a derived Open must call SEModule_base::Open first)";
        }
        if (ComesBeforeOpen(stage)) {
            return "the module used a pin (GetPin) in " + stage +
                   ", before MOD_OPEN built the pin array: a host may make this call before "
                   "MOD_OPEN, and pins exist only from MOD_OPEN on";
        }
    }
    const char* cause = LikelyCause(assertion);
    return cause != nullptr ? cause : "";
}

CheckResult RunCheck(const Check& check, const CheckContext& context) {
    const host::HostingCounts before = host::HostedModule::Counts();
    OutputCollector output;
    SetDeliveredValuesStored(context.store_delivered);
    checks::StartComparisonLog(context.keep_comparison);
    checks::ForgetFailingSession();
    heapfill::SetSidePattern(-1);  // until the check fills a side of its comparisons
    CheckResult result = check.run(context);
    heapfill::SetSidePattern(-1);
    result.failed_comparison = checks::FirstFailedComparison();
    output.Stop();
    const host::HostingCounts after = host::HostedModule::Counts();

    // The module's own lines: assertions fail the check, anything else is noted.
    std::vector<std::string> causes;
    std::vector<std::string> reports;
    bool asserted = false;
    for (const OutputCollector::Line& line : output.Lines()) {
        const bool assertion = line.text.find("Assertion failed") != std::string::npos;
        asserted = asserted || assertion;
        reports.push_back(
            "the module printed \"" + line.text + "\"" +
            (line.count > 1 ? " (" + Grouped(static_cast<int64_t>(line.count)) + " times)" : ""));
        const char* cause = assertion ? LikelyCause(line.text) : nullptr;
        if (cause != nullptr &&
            std::find(causes.begin(), causes.end(), std::string(cause)) == causes.end()) {
            causes.emplace_back(cause);
        }
    }
    if (output.Dropped() > 0) {
        reports.push_back("... and " + Grouped(static_cast<int64_t>(output.Dropped())) +
                          " more lines unlike these");
    }
    if (asserted) {
        result.messages.insert(result.messages.begin(), reports.begin(), reports.end());
        Fail(&result, "the framework inside the module reported " +
                          Grouped(static_cast<int64_t>(output.Total())) +
                          " violated requirements; likely cause: " +
                          (causes.empty() ? std::string("see the reports below") : causes.front()));
        for (size_t i = 1; i < causes.size(); ++i) {
            result.messages.insert(result.messages.begin() + 1, "also likely: " + causes[i]);
        }
    } else {
        result.messages.insert(result.messages.end(), reports.begin(), reports.end());
    }

    // A check that could not create its instances checked nothing.
    const int64_t asked = after.instances - before.instances;
    const int64_t nulls = after.null_instances - before.null_instances;
    if (nulls > 0) {
        Fail(&result, "main returned null for " + Grouped(nulls) + " of the " + Grouped(asked) +
                          " instances this check asked for, so it could not host its subject");
    } else if (asked == 0 && result.outcome == Outcome::kPassed) {
        Fail(&result, "the check hosted no instance of the module");
    }
    return result;
}

}  // namespace modhost
