// modhost validate: runs the checks in child processes, prints their lines and summary, and
// keeps the reports up to date.
#include "tools/modhost/validate/validator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "tools/modhost/io/progress.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/validate/beside_replay.h"
#include "tools/modhost/validate/checks/failing_session.h"
#include "tools/modhost/validate/crash_replay.h"
#include "tools/modhost/validate/failure_replay.h"
#include "tools/modhost/validate/heap_probe.h"
#include "tools/modhost/validate/reports.h"

namespace modhost {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the selected checks, each in a child process or all in this one, and turns the results into
// printed lines, report files and an exit code. Validate first finds out whether the library
// loads, then starts checks, polls the children and prints finished entries in the order of
// selection. RunChildCommand rebuilds a job from the argument words that CheckJob or ProbeJob
// wrote, so the two sides must change together. A check's child sends rendering counts, then the
// result, then the replay's lines, and ResultOfChild makes one result of what arrived and how the
// child ended.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The steady clock keeps the duration right when the system time is changed. CheckJob also works
// out from these seconds how long the reduction may take.
CheckResult RunHere(const Check& check, const CheckContext& context) {
    const Clock::time_point start = Clock::now();
    CheckResult result = RunCheck(check, context);
    result.seconds = SecondsSince(start);
    return result;
}

CheckResult Skipped(const std::string& why) {
    CheckResult result;
    result.outcome = Outcome::kSkipped;
    result.messages.push_back(why);
    return result;
}

// Stands in for the result a child did not deliver. The time is the child's own, since no check
// result carries one.
CheckResult Broken(Outcome outcome, const std::string& why, double seconds) {
    CheckResult result;
    result.outcome = outcome;
    result.messages.push_back(why);
    result.seconds = seconds;
    return result;
}

// What a check needs besides the library: its options, and where its replay goes.
struct CheckSetup {
    std::string library;
    uint32_t seed;
    CheckFlags flags;
    ReplayOptions replay;
    double timeout = 60.0;  // the child's
};

// The values go in by position, so their order must follow the fields of CheckSetup and
// CheckFlags; two flags exchanged here would still compile. The replay's seconds are set later,
// once the check's duration is known.
CheckSetup SetupOf(const ValidateOptions& options) {
    return {options.library,
            options.seed,
            {options.strict_nan, options.strict, options.store_delivered},
            ReplayOptionsOf(options),
            options.timeout_seconds};
}

// A check in a child process: the child loads the library itself, so that its initialisers
// run there too, and sends the result back. A failure's replay is made after the result is
// sent: should a trial crash the child, the check's result is still there.
ChildJob CheckJob(const Check& check, const CheckSetup& setup) {
    ChildJob job;
    // RunChildCommand takes these four words by position and the later ones by their text. An
    // option added below needs its counterpart there, where an unknown word is a usage error.
    job.arguments = {"__check", check.name, setup.library, std::to_string(setup.seed)};
    for (const std::string& word : FlagWords(setup.flags)) {
        job.arguments.push_back(word);
    }
    // Sent when the reduction is off; without the word the child keeps the default of
    // ReplayOptions.
    if (!setup.replay.reduce) {
        job.arguments.emplace_back("--no-reduce");
    }
    job.arguments.push_back("--replay-dir=" + setup.replay.parent);
    job.arguments.push_back("--replay-program=" + setup.replay.program);
    job.arguments.push_back("--replay-library=" + setup.replay.library);
    if (!setup.replay.command_prefix.empty()) {
        job.arguments.push_back("--replay-command-prefix=" + setup.replay.command_prefix);
    }
    if (!setup.replay.patch_prefix.empty()) {
        job.arguments.push_back("--replay-patch-prefix=" + setup.replay.patch_prefix);
    }
    if (!setup.replay.patch_library.empty()) {
        job.arguments.push_back("--replay-patch-library=" + setup.replay.patch_library);
    }
    // A shell other than the native one is sent as posix, the one shell word that RunChildCommand
    // knows.
    if (setup.replay.shell != kNativeShell) {
        job.arguments.emplace_back("--replay-shell=posix");
    }
    // A child on Windows is told its time-out, which bounds the reduction too.
    job.arguments.push_back("--timeout=" + std::to_string(setup.timeout));
    job.timeout_seconds = setup.timeout;
    // The setup is copied into the body, because Validate passes a temporary. The check is held by
    // reference and must outlive the job.
    job.body = [&check, setup](ChildChannel& channel) {
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(setup.library, &code);
        if (loaded == nullptr) {
            return code;
        }
        // Strict takes in the NaN rule: with strict set and strict_nan clear, the context still
        // gets true for both.
        const CheckFlags& flags = setup.flags;
        const CheckContext context{loaded->Entry(), setup.library,
                                   setup.seed,      flags.strict_nan || flags.strict,
                                   flags.strict,    flags.store_delivered};
        // Each counted rendering is told first: after a crash, the parent knows which one.
        checks::SetRenderHook([&channel](int64_t number, const RenderSpec&) {
            channel.Send(RenderCountLine(number));
        });
        const CheckResult result = RunHere(check, context);
        // The hook holds the channel by reference and is taken off before the result goes out, so
        // that no rendering of the reduction adds a count line behind the result.
        checks::SetRenderHook(nullptr);
        // The returns of this lambda must all deduce the same type, int, hence the cast.
        if (!channel.Send(SerializeResult(result))) {
            return static_cast<int>(kExitEnvironment);
        }
        // The reduction takes what is left of the child's time, a few seconds spared.
        ReplayOptions replay = setup.replay;
        // Half of the time left, less two seconds, and at most kReduceSeconds. With a time-out of
        // 60 s, a check that took 10 s leaves 0.5 * 50 - 2 = 23 s; one that took 57 s gives -0.5,
        // so the value can fall below zero.
        replay.seconds = std::min(kReduceSeconds, 0.5 * (setup.timeout - result.seconds) - 2.0);
        std::string lines;
        for (const std::string& line : ReplayNotedFailure(check, context, result, replay)) {
            lines += line + "\n";
        }
        // The library stays loaded until the process ends: unloading is tried once, by the
        // probe, rather than in every check.
        static_cast<void>(loaded.release());
        return channel.Send(lines) ? 0 : kExitEnvironment;
    };
    return job;
}

// Loads the library once in a child before any check: an environment error ends the run as
// before, a missing entry goes into the report, and a crash or hang while loading is reported
// with its stage instead of taking the validator down.
ChildJob ProbeJob(const std::string& library, double timeout) {
    ChildJob job;
    job.arguments = {"__probe", library};
    job.timeout_seconds = timeout;
    job.body = [library](ChildChannel& channel) {
        int code = 0;
        std::string missingEntry;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(library, &code, &missingEntry);
        if (loaded == nullptr) {
            // The missing entry travels as the payload. Validate tells the two failures apart by
            // it: a non-zero exit code with an empty payload ends the run, one with a payload goes
            // into the report.
            if (!missingEntry.empty()) {
                channel.Send(missingEntry);
            }
            return code;
        }
        // Unloading is part of the probe, so a library that breaks at this stage is noticed once,
        // before the checks, and they can still run.
        UnloadModule(std::move(loaded));
        return static_cast<int>(kExitSuccess);
    };
    return job;
}

// A crash or a hang keeps what the module reported last, and the likely cause of the crash.
CheckResult WithLastReports(CheckResult result, const ChildResult& child) {
    if (!child.last_assertion.empty()) {
        result.messages.push_back("the framework inside the module reported last \"" +
                                  child.last_assertion + "\"");
        // The cause is added for a crash alone; a child that timed out keeps the assertion without
        // a guess at a crash.
        const std::string cause = LikelyCrashCause(child.last_assertion, child.stage);
        if (!cause.empty() && child.end == ChildEnd::kCrashed) {
            result.messages.push_back("likely cause: " + cause);
        }
    }
    // When the assertion was also the last line printed, it is not repeated.
    if (!child.last_line.empty() && child.last_line != child.last_assertion) {
        result.messages.push_back("the module printed last \"" + child.last_line + "\"");
    }
    return result;
}

// Takes the child by value because the payload is rewritten before it is parsed.
CheckResult ResultOfChild(ChildResult child) {
    int64_t renderings = 0;
    // The count lines stand before the result and have to go before ParseResult sees the payload.
    // The number itself is not used here.
    child.payload = WithoutRenderCounts(child.payload, &renderings);
    CheckResult result;
    // A child that sent its result and then ended while it made the failure's replay.
    if (child.end != ChildEnd::kFinished && ParseResult(child.payload, &result)) {
        // The check's own outcome stands: a check that failed stays failed, and the trouble with
        // its replay is added as a message.
        result.messages.push_back("no replay files: the child process " + DescribeEnd(child) +
                                  " while it reduced the failing session");
        return result;
    }
    switch (child.end) {
        case ChildEnd::kFinished:
            // Exit code 0 alone is not enough: a payload that does not parse counts as a crash, so
            // that a lost result cannot pass for a success.
            if (child.exit_code == 0 && ParseResult(child.payload, &result)) {
                return result;
            }
            return Broken(Outcome::kCrashed,
                          "the child process ended with exit code " +
                              std::to_string(child.exit_code) + " and no result",
                          child.seconds);
        case ChildEnd::kCrashed:
            return WithLastReports(
                Broken(Outcome::kCrashed, "the child process " + DescribeEnd(child), child.seconds),
                child);
        case ChildEnd::kTimedOut:
            return WithLastReports(Broken(Outcome::kTimedOut,
                                          "the child process " + DescribeEnd(child), child.seconds),
                                   child);
        // A child that did not start counts as crashed, so the run cannot succeed without that
        // check. It has no last output to add.
        case ChildEnd::kNotStarted:
            break;
    }
    return Broken(Outcome::kCrashed, "the check " + DescribeEnd(child), child.seconds);
}

}  // namespace

// Made to be put behind a list: 0 gives nothing, 1 gives ", 1 warning" and 3 gives ", 3 warnings".
std::string WarningClause(size_t warnings) {
    return warnings == 0
               ? ""
               : ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

// Returns -1 when the words are none of the child commands, which tells the caller to go on with
// them itself; otherwise the result is an exit code.
int RunChildCommand(const std::vector<std::string>& arguments, double timeout) {
    if (arguments.size() >= 4 && arguments[0] == "__check") {
        const Check* check = FindCheck(arguments[1]);
        unsigned long seed = 0;
        // The setup starts with its own 60 s, which a "--timeout=" word replaces. The timeout
        // parameter serves the other commands and is not used for "__check".
        CheckSetup setup{arguments[2], 0, CheckFlags(), ReplayOptions()};
        for (size_t k = 4; k < arguments.size(); ++k) {
            const std::string& word = arguments[k];
            if (ReadFlagWord(word, &setup.flags)) {
                continue;
            }
            if (word == "--no-reduce") {
                setup.replay.reduce = false;
                continue;
            }
            if (word == "--replay-shell=posix") {
                setup.replay.shell = Shell::kPosix;
                continue;
            }
            // Each prefix ends in "=" and is paired with the field that takes the rest of the
            // word. "--replay-dir=out/a=b" sets the directory to "out/a=b", since the match looks
            // at the start of the word alone.
            const std::pair<const char*, std::string*> values[] = {
                {"--replay-dir=", &setup.replay.parent},
                {"--replay-program=", &setup.replay.program},
                {"--replay-library=", &setup.replay.library},
                {"--replay-command-prefix=", &setup.replay.command_prefix},
                {"--replay-patch-prefix=", &setup.replay.patch_prefix},
                {"--replay-patch-library=", &setup.replay.patch_library}};
            const auto value = std::find_if(
                std::begin(values), std::end(values),
                [&word](const auto& named) { return word.rfind(named.first, 0) == 0; });
            if (value != std::end(values)) {
                *value->second = word.substr(std::strlen(value->first));
                continue;
            }
            if (word.rfind("--timeout=", 0) != 0) {
                return kExitUsage;
            }
            // The prefix "--timeout=" has 10 characters, so "--timeout=2.5" is read from the "2".
            setup.timeout = std::atof(word.c_str() + 10);
        }
        if (check == nullptr || std::sscanf(arguments[3].c_str(), "%lu", &seed) != 1) {
            return kExitUsage;
        }
        // CheckJob wrote the seed from 32 bits, so narrowing it again loses nothing.
        setup.seed = static_cast<uint32_t>(seed);
        return RunChild(CheckJob(*check, setup)).exit_code;
    }
    if (arguments.size() == 2 && arguments[0] == "__probe") {
        return RunChild(ProbeJob(arguments[1], timeout)).exit_code;
    }
    // A negative code means that the command did not know the words, and the next one is tried.
    for (const auto command : {RunHeapFillCommand, RunCrashCommand, RunBesideCommand}) {
        const int code = command(arguments, timeout);
        if (code >= 0) {
            return code;
        }
    }
    return -1;
}

namespace {

// The text report of one finished entry, and its JSON line when JSON goes to stdout.
void PrintEntry(const ValidateOptions& options, FILE* text, const ReportEntry& entry) {
    std::string dots(entry.name);
    dots += ' ';
    // Brings the name to a column of 24 characters: "exports" and its space are followed by 16
    // dots. A name longer than 24 is cut.
    dots.resize(24, '.');
    std::fprintf(text, "%s %-9s (%.2f s)\n", dots.c_str(), OutcomeName(entry.result.outcome),
                 entry.result.seconds);
    for (const std::string& message : entry.result.messages) {
        std::fprintf(text, "    %s\n", message.c_str());
    }
    for (const std::string& warning : entry.result.warnings) {
        std::fprintf(text, "    warning: %s\n", warning.c_str());
    }
    // Flushed at once, so that an entry is visible as soon as it is printed and stands before its
    // JSON line where both streams share a terminal.
    std::fflush(text);
    if (options.json_stdout) {
        std::printf("%s\n", JsonLine(entry).c_str());
        std::fflush(stdout);
    }
}

// The checks that ran in no child: with no entry to host, or in this process.
CheckResult RunWithoutChild(const ValidateOptions& options, const Check& check, ModuleEntry entry,
                            const std::string& missingEntry) {
    CheckResult result;
    if (entry == nullptr) {
        // A missing entry gives one failure, in the check named "exports"; the others are skipped
        // because they have nothing to run.
        const bool exports = std::string(check.name) == "exports";
        result.outcome = exports ? Outcome::kFailed : Outcome::kSkipped;
        result.messages.push_back(exports ? missingEntry : "the library has no entry to host");
        if (exports) {
            result.messages.push_back(MissingEntryAdvice(options.library));
        }
        return result;
    }
    const CheckContext context{entry,          options.library,
                               options.seed,   options.strict_nan || options.strict,
                               options.strict, options.store_delivered};
    result = RunHere(check, context);
    ReplayOptions replay = SetupOf(options).replay;
    // No child's time-out applies here, so the reduction may take the full kReduceSeconds.
    replay.seconds = kReduceSeconds;
    for (const std::string& line : ReplayNotedFailure(check, context, result, replay)) {
        result.messages.push_back(line);
    }
    return result;
}

}  // namespace

// Works in stages: choose the checks, try the library, write a first report, run the checks, then
// sum up. A usage error, an environment failure while loading, or a report that cannot be written
// at the start returns before any check has run.
int Validate(const ValidateOptions& options) {
    std::vector<const Check*> selected;
    if (options.checks.empty()) {
        for (const Check& check : Catalogue()) {
            selected.push_back(&check);
        }
    }
    // Named checks keep the order in which they were given, and one named twice runs twice. An
    // unknown name ends the run before the library is touched.
    for (const std::string& name : options.checks) {
        const Check* check = FindCheck(name);
        if (check == nullptr) {
            std::fprintf(stderr, "modhost: no check named \"%s\" (see modhost list)\n",
                         name.c_str());
            return kExitUsage;
        }
        selected.push_back(check);
    }

    // The library is loaded here only for a run in this process; otherwise a child tries it
    // first, and each check's child loads it again.
    std::unique_ptr<host::ModuleLibrary> loaded;
    std::string missingEntry;
    ReportEntry loadFailure;
    if (options.in_process) {
        int code = 0;
        loaded = LoadModule(options.library, &code, &missingEntry);
        // A library that loads but lacks its entry does not end the run: missingEntry is then
        // filled, and the checks go on so that the report can say so.
        if (loaded == nullptr && missingEntry.empty()) {
            return code;
        }
    } else {
        const ChildResult probe = RunChild(ProbeJob(options.library, options.timeout_seconds));
        // A probe that finished with an error either names the missing entry in its payload or met
        // an environment failure. A probe that did not finish becomes an entry of its own in the
        // report.
        if (probe.end == ChildEnd::kFinished && probe.exit_code != kExitSuccess) {
            if (probe.payload.empty()) {
                return probe.exit_code;  // the environment's failure, reported by the child
            }
            missingEntry = probe.payload;
        } else if (probe.end != ChildEnd::kFinished) {
            // A library that loads but fails as it unloads can still be checked.
            loadFailure.name = probe.stage.rfind("unload", 0) == 0 ? "unload" : "load";
            loadFailure.result = ResultOfChild(probe);
        }
    }
    // After a failed unload this stays true and the checks run; after a failed load they are all
    // skipped.
    const bool loads = loadFailure.name != "load";
    const bool hostable = missingEntry.empty() && loads;
    // Null as well when children do the work, since the library is then not loaded in this
    // process.
    const ModuleEntry moduleEntry = loaded != nullptr ? loaded->Entry() : nullptr;

    // With JSON on stdout the text goes to stderr, so that stdout stays machine-readable.
    FILE* text = options.json_stdout ? stderr : stdout;
    const int jobs = std::max(1, options.jobs);
    char mode[64];
    std::snprintf(
        mode, sizeof mode,
        jobs > 1 ? "checks in up to %d child processes at once" : "each check in a child process",
        jobs);
    std::fprintf(text, "modhost validate %s\n  seed %u, timeout %g s per check, %s%s\n",
                 options.library.c_str(), static_cast<unsigned>(options.seed),
                 options.timeout_seconds, options.in_process ? "in this process" : mode,
                 options.strict       ? ", warnings fail and no NaN at any output (--strict)"
                 : options.strict_nan ? ", no NaN at any output (--strict-nan)"
                                      : "");
    std::fflush(text);

    Progress progress(options.progress);
    Report report;
    report.library = options.library;
    report.seed = options.seed;
    // A report that cannot be written stops the run before any check: its result would be lost.
    ReportWriter reports(options.json_path, options.junit_path, options.extra_json_path);
    if (!reports.Write(report)) {
        return kExitEnvironment;
    }
    // The load failure goes in before the checks, in the report as in the text.
    if (!loadFailure.name.empty()) {
        report.entries.push_back(loadFailure);
        PrintEntry(options, text, loadFailure);
    }
    // This is 1 after a load failure and 0 otherwise, and selected[k] belongs to entries[first +
    // k]. That holds because entries are appended in the order in which checks start.
    const size_t first = report.entries.size();  // the checks' entries follow
    // Indexed by the value of Outcome. The summary prints slots 0 to 4 as passed, failed, crashed,
    // timed out and skipped, so the enum must keep that order.
    int counts[5] = {};
    size_t warnings = 0;
    size_t started = 0;
    size_t printed = 0;
    std::vector<bool> done(selected.size(), false);
    struct Running {
        size_t index;
        std::unique_ptr<ChildProcess> child;
    };
    std::vector<Running> running;
    // Checks start in catalogue order and are reported in it, whichever finishes first.
    while (printed < selected.size()) {
        const bool inChildren = hostable && !options.in_process;
        // With children, the loop fills the free places up to the number of jobs. Without them it
        // runs one check and leaves by the break, so that its entry is printed before the next one
        // starts.
        while (started < selected.size() && (!inChildren || running.size() < size_t(jobs))) {
            const Check& check = *selected[started];
            report.entries.push_back({check.name, true, CheckResult()});
            // Written while the entry is still marked as running: should a check take this process
            // down, the report on disk names it.
            reports.Write(report);
            if (inChildren) {
                running.push_back(
                    {started, std::make_unique<ChildProcess>(CheckJob(check, SetupOf(options)))});
                ++started;
                continue;
            }
            char status[96];
            std::snprintf(status, sizeof status, "[%zu/%zu] %s", started + 1, selected.size(),
                          check.name);
            progress.Show(status, 0.0);
            ReportEntry& entry = report.entries.back();
            entry.result =
                loads ? ExplainByHeap(check, options,
                                      RunWithoutChild(options, check, moduleEntry, missingEntry))
                      : Skipped("the library did not load");
            AddBesideReplay(check, options, &entry.result);
            entry.running = false;
            done[started++] = true;
            break;
        }
        std::vector<ChildProcess*> children;
        children.reserve(running.size());
        for (const Running& r : running) {
            children.push_back(r.child.get());
        }
        // With no child running there is nothing to wait for, and a check that ran here is printed
        // at once.
        if (!children.empty()) {
            WaitForChildren(children, 250);
        }
        // k moves on when a child is still running. After an erase the next element has slid into
        // place k, so moving on would pass it over.
        for (size_t k = 0; k < running.size();) {
            if (!running[k].child->Update()) {
                ++k;
                continue;
            }
            ReportEntry& entry = report.entries[first + running[k].index];
            const Check& check = *selected[running[k].index];
            // The result may live inside the ChildProcess, so it is used up before the erase below
            // destroys that object.
            const ChildResult& child = running[k].child->Result();
            entry.result = ExplainByHeap(check, options, ResultOfChild(child));
            AddCrashReplay(check, options, child, &entry.result);
            AddBesideReplay(check, options, &entry.result);
            entry.running = false;
            done[running[k].index] = true;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (!running.empty()) {
            char status[96];
            // The child at the front has run longest, and its name and time are shown. With 4 of
            // 20 printed and 3 running, the line is "[5/20] name +2 more". The temporary string
            // lives until snprintf returns.
            std::snprintf(status, sizeof status, "[%zu/%zu] %s%s", printed + 1, selected.size(),
                          selected[running.front().index]->name,
                          running.size() > 1
                              ? (" +" + std::to_string(running.size() - 1) + " more").c_str()
                              : "");
            progress.Show(status, running.front().child->Seconds());
        }
        bool any = false;
        // Prints the finished entries up to the first one that is still open. If the second check
        // ends before the first, it waits here, and both are printed once the first is done.
        while (printed < selected.size() && done[printed]) {
            if (!any) {
                progress.Clear();
                // One write covers all the entries printed in this pass.
                reports.Write(report);
                any = true;
            }
            const ReportEntry& entry = report.entries[first + printed];
            ++counts[static_cast<int>(entry.result.outcome)];
            warnings += entry.result.warnings.size();
            PrintEntry(options, text, entry);
            ++printed;
        }
    }
    progress.Clear();
    report.finished = true;
    reports.Write(report);
    const int failed = counts[static_cast<int>(Outcome::kFailed)];
    const bool loadBroken = !loadFailure.name.empty();
    // A failed load or unload counts as one more broken item, though it is not among the number of
    // checks in the summary.
    const int broken = counts[static_cast<int>(Outcome::kCrashed)] +
                       counts[static_cast<int>(Outcome::kTimedOut)] + (loadBroken ? 1 : 0);
    // A report that failed to be written during the run spoils the success, even when every check
    // passed.
    const bool written = reports.FailedPaths().empty();
    const bool success = failed == 0 && broken == 0 && written;
    if (options.json_stdout) {
        std::printf("%s\n", JsonSummaryLine(report).c_str());
    }
    const std::string loadClause = loadBroken ? std::string(loads ? "unloading" : "loading") +
                                                    " the library " +
                                                    OutcomeName(loadFailure.result.outcome) + "; "
                                              : "";
    std::fprintf(text,
                 "%s: %s%zu checks, %d passed, %d failed, %d crashed, %d timed out, %d skipped%s\n",
                 success ? "SUCCESS" : "FAILURE", loadClause.c_str(), selected.size(), counts[0],
                 counts[1], counts[2], counts[3], counts[4], WarningClause(warnings).c_str());
    for (const std::string& path : reports.FailedPaths()) {
        std::fprintf(text, "the report %s could not be written (see above)\n", path.c_str());
    }
    if (failed + broken > 0) {
        const std::string prefix = options.replay_prefix.empty()
                                       ? "modhost validate " + ShellWord(options.library)
                                       : options.replay_prefix;
        // Every option that changes what a check does, so that the replay repeats it.
        const std::string rest = " --seed " + std::to_string(options.seed) +
                                 (options.strict       ? " --strict"
                                  : options.strict_nan ? " --strict-nan"
                                                       : "") +
                                 (options.store_delivered ? " --host-delivered word32" : "") +
                                 " --in-process";
        std::fprintf(text, "replay %s in this process with:\n", loadBroken ? "the run" : "a check");
        // A load or unload failure belongs to no single check, so its command repeats the whole
        // run with the same selection. After a failed load the loop below adds nothing, since
        // every check was skipped; after a failed unload it still lists the checks that did not
        // pass.
        if (loadBroken) {
            // Loading or unloading failed, which an in-process run repeats as it loads the
            // library, and as it ends.
            std::string checks;
            for (const std::string& name : options.checks) {
                checks += " --check " + ShellWord(name);
            }
            std::fprintf(text, "  %s%s%s\n", prefix.c_str(), checks.c_str(), rest.c_str());
        }
        for (size_t k = 0; k < selected.size(); ++k) {
            const Outcome outcome = report.entries[first + k].result.outcome;
            if (outcome != Outcome::kPassed && outcome != Outcome::kSkipped) {
                std::fprintf(text, "  %s --check %s%s\n", prefix.c_str(),
                             ShellWord(selected[k]->name).c_str(), rest.c_str());
            }
        }
    }
    // The gravest result decides: a report that was not written comes before a crash or time-out,
    // and these before a failed check. Two failed checks and one timed out, with the reports
    // written, give kExitCrash.
    return !written     ? kExitEnvironment
           : broken > 0 ? kExitCrash
           : failed > 0 ? kExitFailure
                        : kExitSuccess;
}

}  // namespace modhost
