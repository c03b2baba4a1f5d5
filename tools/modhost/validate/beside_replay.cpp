// Instances side by side: the failing session handed over in a file, reduced in fresh processes.
#include "tools/modhost/validate/beside_replay.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/validate/checks/check_support.h"
#include "tools/modhost/validate/checks/failing_session.h"
#include "tools/modhost/validate/failure_replay.h"
#include "tools/modhost/validate/heap_probe.h"
#include "tools/modhost/validate/session_wire.h"

namespace modhost {

namespace {

const char kBesideLine[] = "beside-session\t";

// Renders, in a process of its own that loads the library afresh, the instance of `session`
// alone or beside the others, and sends that instance's rendering. On Windows the session
// comes from `file`.
ChildJob BesideJob(const std::string& library, const Reducible& session, const std::string& file,
                   bool together, double timeout) {
    ChildJob job;
    job.arguments = {"__beside", library, file, together ? "together" : "alone"};
    job.timeout_seconds = timeout;
    job.body = [library, session, together](ChildChannel& channel) {
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(library, &code);
        if (loaded == nullptr) {
            return code;
        }
        Rendering rendering;
        const bool rendered = together ? checks::RenderBeside(loaded->Entry(), session, &rendering)
                                       : Render(loaded->Entry(), session.spec, "alone", &rendering);
        std::ostringstream text;
        WriteRendering(text, rendering);
        static_cast<void>(loaded.release());  // unloaded as the process ends, as in a check
        return rendered && channel.Send(text.str()) ? 0 : static_cast<int>(kExitEnvironment);
    };
    return job;
}

// The instance's rendering alone or beside the others, made in a fresh process; false when
// that process did not send one (it crashed, hung, or an instance could not be created).
bool RenderFresh(const std::string& library, const std::vector<PinInfo>& pins,
                 const Reducible& session, bool together, double timeout, Rendering* out) {
#if defined(_WIN32)
    static int trials = 0;
    const std::string file = host::TemporaryPath("modhost-beside-" + std::to_string(++trials));
    std::string error;
    if (!host::WriteFileAtomically(file, InstancesText(pins, session), &error)) {
        return false;
    }
#else
    static_cast<void>(pins);
    const std::string file;  // a forked child has the session already
#endif
    const ChildResult child = RunChild(BesideJob(library, session, file, together, timeout));
#if defined(_WIN32)
    host::RemoveFile(file);
#endif
    if (child.end != ChildEnd::kFinished || child.exit_code != 0) {
        return false;
    }
    std::istringstream in(child.payload);
    *out = Rendering();
    return ReadRendering(in, out);
}

// How many other instances are tried in place of the noted one.
constexpr size_t kOtherTries = 7;

// `session` with the instance beside it at `k` in its place, and its own instance beside.
Reducible InPlaceOf(const Reducible& session, size_t k) {
    Reducible swapped = session;
    swapped.spec = session.beside[k].spec;
    swapped.number = session.beside[k].number;
    swapped.beside.erase(swapped.beside.begin() + static_cast<std::ptrdiff_t>(k));
    const auto at = std::find_if(
        swapped.beside.begin(), swapped.beside.end(),
        [&session](const BesideInstance& other) { return other.number > session.number; });
    swapped.beside.insert(at, {session.number, session.spec});
    return swapped;
}

}  // namespace

std::string BesideSessionLine(const CheckContext& context) {
    const checks::FailingSession* noted = checks::NotedFailingSession();
    if (noted == nullptr) {
        return std::string();
    }
    const std::string file = host::TemporaryPath("modhost-beside-session");
    std::string error;
    const std::vector<PinInfo> pins = checks::FindAudioPins(context.entry).pins;
    if (!host::WriteFileAtomically(file, InstancesText(pins, noted->session), &error)) {
        return "no replay files: " + error;
    }
    return kBesideLine + file;
}

void AddBesideReplay(const Check& check, const ValidateOptions& options, CheckResult* result) {
    auto& messages = result->messages;
    const auto line = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind(kBesideLine, 0) == 0;
    });
    if (line == messages.end()) {
        return;
    }
    const std::string file = line->substr(sizeof kBesideLine - 1);
    const auto at = messages.erase(line) - messages.begin();
    std::string text;
    std::string error;
    const bool read = host::ReadWholeFile(file, &text, &error);
    host::RemoveFile(file);
    std::vector<std::string> lines;
    std::vector<PinInfo> pins;
    Reducible failing;
    if (HeapExplained(*result)) {
        lines.push_back(HeapReplayNote());
    } else if (!read || !ReadInstances(text, &pins, &failing)) {
        lines.push_back("no replay files: the check's session did not come back from its process");
    } else {
        const ReplayOptions replay = ReplayOptionsOf(options);
        ReplayRequest request = RequestFor(check, options.seed, *result, replay, pins);
        request.kind = ReplayRequest::kInstances;
        const double timeout = std::min(options.timeout_seconds, 10.0);
        const std::string library = options.library;
        const auto differs = [library, pins, timeout](const Reducible& candidate,
                                                      int64_t* failingSample) {
            Rendering alone;
            Rendering together;
            if (!RenderFresh(library, pins, candidate, false, timeout, &alone) ||
                !RenderFresh(library, pins, candidate, true, timeout, &together)) {
                return false;
            }
            *failingSample = checks::FirstDifferingSample(alone, together);
            return *failingSample >= 0;
        };
        const auto plot = [library, pins, timeout](const Reducible& session, Rendering* out,
                                                   Rendering* alone) {
            return RenderFresh(library, pins, session, true, timeout, out) &&
                   RenderFresh(library, pins, session, false, timeout, alone);
        };
        // What differed in the check's process may not in fresh ones, where nothing an earlier
        // instance left is there: then the first few other instances are tried in its place.
        Reducible start = failing;
        std::string ignored;
        for (size_t k = 0;; ++k) {
            Reducible tried = start;
            int64_t sample = -1;
            if (AsRun(request, &tried, &ignored) && differs(tried, &sample)) {
                break;
            }
            if (k == std::min(kOtherTries, failing.beside.size())) {
                start = failing;  // none does: told as for the noted one
                break;
            }
            start = InPlaceOf(failing, k);
        }
        lines = ReduceAndWrite(request, start, differs, replay, plot);
    }
    messages.insert(messages.begin() + at, lines.begin(), lines.end());
}

int RunBesideCommand(const std::vector<std::string>& arguments, double timeout) {
    if (arguments.size() != 4 || arguments[0] != "__beside") {
        return -1;
    }
    std::string text;
    std::string error;
    std::vector<PinInfo> pins;
    Reducible session;
    if ((arguments[3] != "alone" && arguments[3] != "together") ||
        !host::ReadWholeFile(arguments[2], &text, &error) ||
        !ReadInstances(text, &pins, &session)) {
        return kExitUsage;
    }
    return RunChild(
               BesideJob(arguments[1], session, arguments[2], arguments[3] == "together", timeout))
        .exit_code;
}

}  // namespace modhost
