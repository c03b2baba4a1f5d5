// A crashing session captured by a second run of the check, reduced a child at a time.
#include "tools/modhost/validate/crash_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/validate/checks/check_support.h"
#include "tools/modhost/validate/checks/failing_session.h"
#include "tools/modhost/validate/failure_replay.h"
#include "tools/modhost/validate/session_wire.h"

namespace modhost {

namespace {

// Finds the rendering that crashed a check's child and turns its session into a replay.
// AddCrashReplay takes the rendering's number from the child's payload, and CaptureJob repeats the
// check with the same seed and flags to obtain that session as text. ReduceAndWrite then asks
// Crashes about each candidate, and Crashes runs a RenderJob in a child and compares the stage it
// died in. The parent never renders the session itself. RunCrashCommand rebuilds the same two jobs
// from their command words, so the argument order in the jobs and in its parsing must agree.
const char kRenderLine[] = "render\t";

struct CaptureRun {
    std::string check;
    std::string library;
    uint32_t seed;
    int64_t rendering;
    bool strict_nan;
    bool strict;
    bool store_delivered;
};

// Runs the check again up to its counted rendering `run.rendering`, and sends the module's
// pins and that rendering's session instead of rendering it.
ChildJob CaptureJob(const Check& check, const CaptureRun& run, double timeout) {
    ChildJob job;
    job.arguments = {"__capture", run.check, run.library, std::to_string(run.seed),
                     std::to_string(run.rendering)};
    for (const std::string& word : FlagWords({run.strict_nan, run.strict, run.store_delivered})) {
        job.arguments.push_back(word);
    }
    job.timeout_seconds = timeout;
    // `check` is held by reference and must outlive the job; `run` is copied.
    job.body = [&check, run](ChildChannel& channel) {
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(run.library, &code);
        if (loaded == nullptr) {
            return code;
        }
        const std::vector<PinInfo> pins = checks::FindAudioPins(loaded->Entry()).pins;
        checks::SetRenderHook([&](int64_t number, const RenderSpec& spec) {
            if (number == run.rendering) {
                // Sent, the session is all this child had to do: it ends before the crash.
                channel.Send(SessionText(pins, spec));
                // `_Exit` skips destructors and exit handlers, so no module teardown can follow
                // the sent session.
                std::_Exit(0);
            }
        });
        // `strict` implies `strict_nan` here: strict true with strict_nan false still gives the
        // context true for both.
        RunCheck(check,
                 CheckContext{loaded->Entry(), run.library, run.seed, run.strict_nan || run.strict,
                              run.strict, run.store_delivered});
        return static_cast<int>(kExitEnvironment);  // the rendering never came
    };
    return job;
}

// Renders `spec` once with a new instance; on Windows the session comes from `file`.
ChildJob RenderJob(const std::string& library, const RenderSpec& spec, const std::string& file,
                   double timeout) {
    ChildJob job;
    job.arguments = {"__render", library, file};
    job.timeout_seconds = timeout;
    job.body = [library, spec](ChildChannel&) {
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(library, &code);
        if (loaded == nullptr) {
            return code;
        }
        Rendering rendering;
        Render(loaded->Entry(), spec, "instance 0", &rendering);
        // Giving up ownership keeps the library's destructor from running here, so a crash during
        // unloading is not mixed with one in the rendering. The result of Render is ignored
        // because Crashes looks only at how the child ended.
        static_cast<void>(loaded.release());
        return 0;
    };
    return job;
}

// The call a crash came in, without what the call trace noted about it: "process" of "process
// (audio given for sample 0: ...)".
std::string StageName(const std::string& stage) {
    // Without " (" `find` gives npos, and the whole stage is kept.
    return stage.substr(0, stage.find(" ("));
}

// Whether `spec` still crashes a child at `stage`.
bool Crashes(const std::string& library, const std::vector<PinInfo>& pins, const RenderSpec& spec,
             const std::string& stage, double timeout) {
#if defined(_WIN32)
    static int trials = 0;
    const std::string file = host::TemporaryPath("modhost-trial-" + std::to_string(++trials));
    std::string error;
    // A session that could not be written counts as not crashing, so the candidate is not accepted
    // on a trial that never ran.
    if (!host::WriteFileAtomically(file, SessionText(pins, spec), &error)) {
        return false;
    }
#else
    static_cast<void>(pins);
    const std::string file;  // a forked child has the session already
#endif
    const ChildResult child = RunChild(RenderJob(library, spec, file, timeout));
#if defined(_WIN32)
    host::RemoveFile(file);
#endif
    // A timeout, a normal exit or a crash in another stage does not count. `stage` must already be
    // shortened by StageName, since only the child's side is shortened here.
    return child.end == ChildEnd::kCrashed && StageName(child.stage) == stage;
}

}  // namespace

std::string RenderCountLine(int64_t number) {
    return kRenderLine + std::to_string(number) + "\n";
}

std::string WithoutRenderCounts(const std::string& payload, int64_t* last) {
    *last = 0;
    // Only the start is tested: a payload that does not begin with a count line comes back
    // unchanged, with `last` at 0.
    if (payload.rfind(kRenderLine, 0) != 0) {
        return payload;
    }
    std::string rest;
    std::istringstream lines(payload);
    for (std::string line; std::getline(lines, line);) {
        // `sizeof` counts the closing NUL, so the offset is 8 - 1 = 7, the first digit.
        // "render\t1\nnote\nrender\t2\n" leaves "note\n" and sets `last` to 2.
        if (line.rfind(kRenderLine, 0) == 0) {
            *last = std::atoll(line.c_str() + sizeof kRenderLine - 1);
        } else {
            rest += line + "\n";
        }
    }
    return rest;
}

void AddCrashReplay(const Check& check, const ValidateOptions& options, const ChildResult& child,
                    CheckResult* result) {
    int64_t rendering = 0;
    // Only the number is wanted; the stripped text is dropped. `child.payload` must therefore
    // still contain its count lines.
    WithoutRenderCounts(child.payload, &rendering);
    if (child.end != ChildEnd::kCrashed || result->outcome != Outcome::kCrashed || rendering <= 0) {
        return;
    }
    const CaptureRun run{check.name,         options.library, options.seed,           rendering,
                         options.strict_nan, options.strict,  options.store_delivered};
    // The second run gets three times the first one's seconds plus 10, within the user's limit:
    // after 4 s that is 22 s, or 20 s if the limit is 20.
    const ChildResult captured = RunChild(
        CaptureJob(check, run, std::min(options.timeout_seconds, 3.0 * child.seconds + 10.0)));
    std::vector<PinInfo> pins;
    Reducible failing;
    // The payload decides, not the exit code: a capture that failed to load the module or never
    // met the rendering has no session to read.
    if (!ReadSession(captured.payload, &pins, &failing.spec)) {
        result->messages.push_back(
            "no replay files: a second run of the check did not come to "
            "the rendering that crashed");
        return;
    }
    const ReplayOptions replay = ReplayOptionsOf(options);
    // RequestFor takes the first message as the finding, so this comes before replay lines are
    // appended to `result`.
    ReplayRequest request = RequestFor(check, options.seed, *result, replay, pins);
    request.kind = ReplayRequest::kSingle;
    const double timeout = std::min(options.timeout_seconds, 10.0);
    const std::string library = options.library;
    const std::string stage = StageName(child.stage);
    // The sample pointer is ignored: a crashed child reports no failing sample.
    const auto crashes = [library, pins, stage, timeout](const Reducible& candidate, int64_t*) {
        return Crashes(library, pins, candidate.spec, stage, timeout);
    };
    // The null last argument means no plot rendering, which would run the crashing session in this
    // process.
    for (const std::string& line : ReduceAndWrite(request, failing, crashes, replay, nullptr)) {
        result->messages.push_back(line);
    }
}

int RunCrashCommand(const std::vector<std::string>& arguments, double timeout) {
    if (arguments.size() == 3 && arguments[0] == "__render") {
        std::string text;
        std::string error;
        std::vector<PinInfo> pins;
        RenderSpec spec;
        if (!host::ReadWholeFile(arguments[2], &text, &error) || !ReadSession(text, &pins, &spec)) {
            return kExitUsage;
        }
        return RunChild(RenderJob(arguments[1], spec, arguments[2], timeout)).exit_code;
    }
    // Four values must follow the command word; anything else is answered with -1, so the caller
    // can tell a foreign command from a bad one, which gets kExitUsage.
    if (arguments.size() < 5 || arguments[0] != "__capture") {
        return -1;
    }
    const Check* check = FindCheck(arguments[1]);
    CaptureRun run{arguments[1], arguments[2], 0, 0, false, false, false};
    unsigned long seed = 0;
    long long rendering = 0;
    if (check == nullptr || std::sscanf(arguments[3].c_str(), "%lu", &seed) != 1 ||
        std::sscanf(arguments[4].c_str(), "%lld", &rendering) != 1) {
        return kExitUsage;
    }
    run.seed = static_cast<uint32_t>(seed);
    run.rendering = rendering;
    CheckFlags flags;
    // Flag words may come in any order, but one unknown word rejects the command.
    for (size_t k = 5; k < arguments.size(); ++k) {
        if (!ReadFlagWord(arguments[k], &flags)) {
            return kExitUsage;
        }
    }
    run.strict_nan = flags.strict_nan;
    run.strict = flags.strict;
    run.store_delivered = flags.store_delivered;
    return RunChild(CaptureJob(*check, run, timeout)).exit_code;
}

}  // namespace modhost
