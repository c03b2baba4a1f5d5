// The heap probe: three heap-filled runs of a check whose comparison of renderings failed, on
// the wire as text, and the finding they support, if any.
#include "tools/modhost/validate/heap_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "tools/hostlib/files.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/monitor/heap_fill.h"
#include "tools/modhost/validate/checks/comparison_log.h"
#include "tools/modhost/validate/session_wire.h"

namespace modhost {

using checks::ComparedPair;

namespace {

const char kHeapFinding[] = "depends on heap memory it never wrote: in ";

struct FillRun {
    std::string check;
    std::string library;
    uint32_t seed;
    uint8_t pattern;
    int64_t comparison;
    bool strict_nan;
    bool strict;
    bool store_delivered;
};

std::string Serialize(const ComparedPair& pair) {
    std::ostringstream out;
    out << pair.what << '\n';
    WriteRendering(out, pair.reference);
    WriteRendering(out, pair.candidate);
    return out.str();
}

bool Parse(const std::string& text, ComparedPair* pair) {
    std::istringstream in(text);
    return std::getline(in, pair->what) && ReadRendering(in, &pair->reference) &&
           ReadRendering(in, &pair->candidate);
}

ChildJob FillJob(const Check& check, const FillRun& run, double timeout) {
    ChildJob job;
    job.arguments = {"__heapfill",
                     run.check,
                     run.library,
                     std::to_string(run.seed),
                     std::to_string(run.pattern),
                     std::to_string(run.comparison)};
    for (const std::string& word : FlagWords({run.strict_nan, run.strict, run.store_delivered})) {
        job.arguments.push_back(word);
    }
    job.timeout_seconds = timeout;
    job.body = [&check, run](ChildChannel& channel) {
        // From the first allocation of the module's own on: natively its static initialisers
        // too; on Windows from the redirection of its imports on.
        heapfill::Start(run.pattern);
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(run.library, &code);
        if (loaded == nullptr) {
            return code;
        }
        if (!heapfill::Available()) {
            return static_cast<int>(kExitEnvironment);  // nothing to tell: no block is filled
        }
        CheckContext context{
            loaded->Entry(), run.library,         run.seed,      run.strict_nan || run.strict,
            run.strict,      run.store_delivered, run.comparison};
        RunCheck(check, context);
        const ComparedPair* pair = checks::KeptComparison();
        static_cast<void>(loaded.release());  // unloaded as the process ends, as in a check
        return pair != nullptr && channel.Send(Serialize(*pair)) ? 0 : kExitEnvironment;
    };
    return job;
}

// Whether two renderings agree in everything a comparison looks at.
bool Same(const Rendering& a, const Rendering& b) {
    size_t pin = 0;
    return a.outputs.size() == b.outputs.size() && FirstDifference(a, b, &pin) < 0 &&
           a.status_reports == b.status_reports && a.output_values == b.output_values;
}

std::string PatternText(uint8_t pattern) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(pattern));
    return text;
}

// Where the rendering with pattern A first differs from the one with pattern B.
std::string Difference(const Rendering& a, const Rendering& b) {
    const std::string withA = " with every new heap block filled with " +
                              PatternText(kHeapPatternA) + " (in two runs alike)";
    const std::string withB = " with " + PatternText(kHeapPatternB);
    size_t pin = 0;
    const int64_t at = FirstDifference(a, b, &pin);
    if (at >= 0) {
        const auto i = static_cast<size_t>(at);
        const auto value = [i](const std::vector<float>& output) {
            return i < output.size() ? FloatText(output[i]) : std::string("nothing");
        };
        const std::string label =
            pin < a.output_labels.size() ? a.output_labels[pin] : "output " + std::to_string(pin);
        return label + " at sample " + std::to_string(at) + " is " + value(a.outputs[pin]) + withA +
               " and " + value(b.outputs[pin]) + withB;
    }
    const auto& x = a.status_reports;
    const auto& y = b.status_reports;
    if (x != y) {
        size_t first = 0;
        while (first < x.size() && first < y.size() && x[first] == y[first]) {
            ++first;
        }
        // A report is (pin, status, sample): the first that differs, from the run with pattern A
        // where it has one.
        const auto& report = first < x.size() ? x[first] : y[first];
        const std::string where = report.size() == 3
                                      ? " (pin " + std::to_string(report[0]) + ", sample " +
                                            std::to_string(report[2]) + ")"
                                      : "";
        return "its status reports differ from report " + std::to_string(first) + where +
               " on, between every new heap block filled with " + PatternText(kHeapPatternA) +
               " (in two runs alike) and" + withB;
    }
    return "its non-audio outputs' values at their reports differ" + withA + " and" + withB;
}

}  // namespace

bool HeapProbed(const Check& check) {
    for (const char* name :
         {"many-instances", "threads", "second-open", "block-splitting", "sleep-honoured"}) {
        if (std::strcmp(check.name, name) == 0) {
            return true;
        }
    }
    return false;
}

CheckResult ExplainByHeap(const Check& check, const ValidateOptions& options, CheckResult result) {
    if (result.outcome != Outcome::kFailed || result.failed_comparison < 0 || !HeapProbed(check)) {
        return result;
    }
    // The check ran once already: three more runs at once, each bounded by a few times that.
    const double timeout = std::min(options.timeout_seconds, 3.0 * result.seconds + 10.0);
    const uint8_t patterns[] = {kHeapPatternA, kHeapPatternA, kHeapPatternB};
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (uint8_t pattern : patterns) {
        const FillRun run{check.name,     options.library,          options.seed,
                          pattern,        result.failed_comparison, options.strict_nan,
                          options.strict, options.store_delivered};
        children.push_back(std::make_unique<ChildProcess>(FillJob(check, run, timeout)));
    }
    std::vector<ChildProcess*> waiting;
    waiting.reserve(children.size());
    for (const auto& child : children) {
        waiting.push_back(child.get());
    }
    while (!waiting.empty()) {
        WaitForChildren(waiting, 250);
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [](ChildProcess* child) { return child->Update(); }),
                      waiting.end());
    }
    ComparedPair pairs[3];
    for (size_t k = 0; k < 3; ++k) {
        const ChildResult& child = children[k]->Result();
        if (child.end != ChildEnd::kFinished || child.exit_code != 0 ||
            !Parse(child.payload, &pairs[k])) {
            return result;  // a filled run that crashed or hung tells nothing
        }
    }
    // The heap explains the difference only where filling every new block alike makes it go
    // away: with pattern A the two renderings agree, in both runs. A module whose renderings
    // vary from run to run (instances that race for shared state) or differ for a cause of
    // their own (an Open that keeps the last session's state) keeps its finding.
    if (!Same(pairs[0].reference, pairs[0].candidate) ||
        !Same(pairs[0].reference, pairs[1].reference) ||
        !Same(pairs[0].candidate, pairs[1].candidate)) {
        return result;
    }
    std::string finding;
    for (const auto side : {&ComparedPair::reference, &ComparedPair::candidate}) {
        const Rendering& a = pairs[0].*side;
        if (finding.empty() && !Same(a, pairs[2].*side)) {
            finding = kHeapFinding + pairs[0].what + ", " + Difference(a, pairs[2].*side) +
                      ": the module reads a member or a heap object before it writes it, and "
                      "that is why the renderings differed";
        }
    }
    if (finding.empty()) {
        return result;
    }
    // The finding takes the place of the differences it explains.
    auto at = result.messages.end();
    for (const std::string& difference : result.differences) {
        const auto found = std::find(result.messages.begin(), result.messages.end(), difference);
        if (found != result.messages.end()) {
            at = result.messages.erase(found);
        }
    }
    result.messages.insert(at, finding);
    result.differences.clear();
    const auto replay =
        std::find_if(result.messages.begin(), result.messages.end(), [](const std::string& line) {
            return line.rfind("reduced to ", 0) == 0 ||
                   line.rfind("not reduced (--no-reduce)", 0) == 0;
        });
    if (replay != result.messages.end()) {
        auto end = replay + 1;
        while (end != result.messages.end() && end->rfind("  ", 0) == 0) {
            ++end;
        }
        const std::string marker = "; replay files in ";
        const size_t from = replay->find(marker);
        const size_t to = replay->rfind(", shown by:");
        if (from != std::string::npos && to != std::string::npos && to > from) {
            host::RemoveFolder(replay->substr(from + marker.size(), to - from - marker.size()));
        }
        *replay = HeapReplayNote();
        result.messages.erase(replay + 1, end);
    }
    return result;
}

bool HeapExplained(const CheckResult& result) {
    return std::any_of(result.messages.begin(), result.messages.end(),
                       [](const std::string& m) { return m.rfind(kHeapFinding, 0) == 0; });
}

std::string HeapReplayNote() {
    return "no replay files: the finding depends on heap memory the module never wrote, which "
           "differs from process to process (replay it with the validate command below)";
}

int RunHeapFillCommand(const std::vector<std::string>& arguments, double timeout) {
    if (arguments.size() < 6 || arguments[0] != "__heapfill") {
        return -1;
    }
    const Check* check = FindCheck(arguments[1]);
    unsigned long seed = 0;
    unsigned pattern = 0;
    long long comparison = 0;
    if (check == nullptr || std::sscanf(arguments[3].c_str(), "%lu", &seed) != 1 ||
        std::sscanf(arguments[4].c_str(), "%u", &pattern) != 1 || pattern > 255 ||
        std::sscanf(arguments[5].c_str(), "%lld", &comparison) != 1) {
        return kExitUsage;
    }
    FillRun run{arguments[1],
                arguments[2],
                static_cast<uint32_t>(seed),
                static_cast<uint8_t>(pattern),
                comparison,
                false,
                false,
                false};
    CheckFlags flags;
    for (size_t k = 6; k < arguments.size(); ++k) {
        if (!ReadFlagWord(arguments[k], &flags)) {
            return kExitUsage;
        }
    }
    run.strict_nan = flags.strict_nan;
    run.strict = flags.strict;
    run.store_delivered = flags.store_delivered;
    return RunChild(FillJob(*check, run, timeout)).exit_code;
}

}  // namespace modhost
