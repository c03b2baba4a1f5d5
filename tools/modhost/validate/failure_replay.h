// After a check failed on a seeded session: the session it noted (checks/failing_session.h)
// reduced while the same finding still shows, in the form `modhost run` renders it, and written
// as a replay (io/replay_files.h) whose commands the check's report prints. It runs where the
// check ran, in the check's child process, and renders a candidate at a time: memory stays that
// of the session and the renderings compared.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/modhost/io/replay_files.h"
#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/checks/failing_session.h"
#include "tools/modhost/validate/reduce.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {

struct ReplayOptions {
    bool reduce = true;  // --no-reduce writes the session as the check made it
    std::string parent;  // the parent folder of the replay folders; empty: the default
    // The program and the library as the user gave them, for the printed commands.
    std::string program;
    std::string library;
    std::string command_prefix;  // when not empty, in place of "PROGRAM run LIBRARY"
    std::string patch_prefix;    // when not empty, in place of "PROGRAM patch"
    std::string patch_library;   // when not empty, the library as a patch file names it
    Shell shell = kNativeShell;  // the shell the commands are quoted for
    double seconds = 0.0;        // the reduction's time bound
};

// The replay options that `options` of validate give (the time bound kReduceSeconds).
ReplayOptions ReplayOptionsOf(const ValidateOptions& options);

// The reduction's time bound where nothing else bounds it: a child of the Windows build under
// Wine renders far slower than a native one.
#if defined(_WIN32)
constexpr double kReduceSeconds = 30.0;
#else
constexpr double kReduceSeconds = 10.0;
#endif

// `candidate` as `run` renders the replay of `request` with it (SpecAsRun): both plans of a
// pair. False for a candidate run cannot render, with the reason in `error`.
bool AsRun(const ReplayRequest& request, Reducible* candidate, std::string* error);

// Renders a session for the replay's plot (the failing instance's, beside the others where
// there are, and then alone into `alone`, else left empty); false when it cannot (the session
// crashes).
using PlotRender = std::function<bool(const Reducible& session, Rendering* out, Rendering* alone)>;

// `request` (check, seed, finding, program, library, pins and kind) for `failing`, reduced as
// `options` say while `stillFails` holds, written as a replay: the lines that tell it.
std::vector<std::string> ReduceAndWrite(ReplayRequest request, const Reducible& failing,
                                        const checks::StillFails& stillFails,
                                        const ReplayOptions& options, const PlotRender& render);

// The request of a replay of `check`'s failure, all but its kind and session.
ReplayRequest RequestFor(const Check& check, uint32_t seed, const CheckResult& result,
                         const ReplayOptions& options, std::vector<PinInfo> pins);

// For a failed `result` of `check`, whose run noted a failing session: reduces it, writes its
// replay and answers the lines that tell it (what was left, the folder, the commands); none
// when nothing was noted. A replay that cannot be made is told with the reason.
std::vector<std::string> ReplayNotedFailure(const Check& check, const CheckContext& context,
                                            const CheckResult& result,
                                            const ReplayOptions& options);

}  // namespace modhost
