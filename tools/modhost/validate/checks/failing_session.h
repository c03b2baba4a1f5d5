// The failing session of a check, for the reducer: the rendering checks note the seeded session
// in which they found their first failure, with what the finding is and how to tell whether a
// smaller session still shows it. One session is kept per check (the first), so memory stays
// that of one session. The checks note on the thread that runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/replay_files.h"
#include "tools/modhost/validate/checks/check_support.h"
#include "tools/modhost/validate/reduce.h"

namespace modhost {
namespace checks {

using StillFails = std::function<bool(const Reducible& candidate, int64_t* failing_sample)>;

struct FailingSession {
    ReplayRequest::Kind kind = ReplayRequest::kSingle;
    Reducible session;
    StillFails still_fails;
};

// Forgets what an earlier check noted.
void ForgetFailingSession();
// Keeps `failing` unless a session was noted already since ForgetFailingSession.
void NoteFailingSession(FailingSession failing);
// The session noted, or null.
const FailingSession* NotedFailingSession();

// The renderings of the checks that render seeded sessions are counted from 1 after
// ForgetFailingSession, and each is told to the hook (when set) before it starts: after a
// crash, the number of the rendering that crashed tells a second run which session to capture.
using RenderHook = std::function<void(int64_t number, const RenderSpec& spec)>;
void SetRenderHook(RenderHook hook);
// Render, counted and told to the hook first.
bool RenderCounted(ModuleEntry entry, const RenderSpec& spec, const std::string& label,
                   Rendering* out);

// The ways a finding shows, for the checks' StillFails. Each renders the candidate with a new
// instance through `entry` and keeps no rendering past the call.

// A rendering's list of such failures is not empty: `list` is &Rendering::integrity (a write
// outside a block or to an input, an output frame left unwritten), &Rendering::idle or
// &Rendering::stamps.
StillFails ListFails(ModuleEntry entry, std::vector<std::string> Rendering::*list);
// Notes `spec` with ListFails when `rendering`, its rendering, has such failures.
void NoteListFailure(ModuleEntry entry, const RenderSpec& spec, const Rendering& rendering,
                     std::vector<std::string> Rendering::*list);
// The candidate's two block plans render differently: outputs bit for bit or status reports.
StillFails PlansDiffer(ModuleEntry entry);
// Notes the pair of `spec` in its own block plan and in `other` when `a` and `b`, their
// renderings, differ.
void NotePlansDiffer(ModuleEntry entry, const RenderSpec& spec, const std::vector<int32_t>& other,
                     const Rendering& a, const Rendering& b);

// Renders the session of `session` (its instance's) beside the instances of `session.beside`
// in the order of their numbers, as a patch of unwired instances does; `out` is that
// instance's rendering. False when an instance could not be created.
bool RenderBeside(ModuleEntry entry, const Reducible& session, Rendering* out);
// Notes the session of `specs[failing]` beside the other instances of `specs` (numbered by
// their place there). Its trials render in fresh processes (beside_replay.h): what an earlier
// instance left in this one is part of what they compare.
void NoteInstancesDiffer(const std::vector<RenderSpec>& specs, size_t failing);

// The sample where two renderings first differ: in an output, else at the first status report
// that differs; -1 where they agree.
int64_t FirstDifferingSample(const Rendering& a, const Rendering& b);

}  // namespace checks
}  // namespace modhost
