// A failed check's noted session, reduced in the form `run` renders it and written as a replay.
#include "tools/modhost/validate/failure_replay.h"

#include <chrono>
#include <cstdio>

#include "tools/modhost/io/replay_files.h"
#include "tools/modhost/validate/beside_replay.h"
#include "tools/modhost/validate/checks/check_support.h"
#include "tools/modhost/validate/checks/failing_session.h"
#include "tools/modhost/validate/reduce.h"

namespace modhost {

// `candidate` as `run` renders the replay of `request` with it: both plans of a pair.
bool AsRun(const ReplayRequest& request, Reducible* candidate, std::string* error) {
    // Works on a copy, so the caller's request stays as it was for the next candidate. When this
    // returns false, `candidate` may already be partly rewritten and should not be used.
    ReplayRequest asked = request;
    asked.spec = candidate->spec;
    asked.other_blocks = candidate->other_blocks;
    RenderSpec first;
    if (!SpecAsRun(asked, &first, error)) {
        return false;
    }
    // SpecAsRun answers with one spec, so the second plan is put through as a single session of
    // its own, and only its blocks are kept.
    if (!candidate->other_blocks.empty()) {
        ReplayRequest second = asked;
        second.kind = ReplayRequest::kSingle;
        second.spec.blocks = candidate->other_blocks;
        second.other_blocks.clear();
        RenderSpec other;
        if (!SpecAsRun(second, &other, error)) {
            return false;
        }
        candidate->other_blocks = other.blocks;
    }
    // Each neighbour is first fitted to the main session in its converted form, then converted
    // itself; reversing the two would fit it after its conversion.
    for (BesideInstance& beside : candidate->beside) {
        FitBeside(first, &beside.spec);
        ReplayRequest one = asked;
        one.spec = beside.spec;
        if (!SpecAsRun(one, &beside.spec, error)) {
            return false;
        }
    }
    // Moved last, because the loop above still reads `first`.
    candidate->spec = std::move(first);
    return true;
}

namespace {

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

// Takes `request` by value because it fills in the reduced session before writing. Answers the
// message lines for the check's result, whether or not files were written; a failure is one line
// beginning "no replay files: ".
std::vector<std::string> ReduceAndWrite(ReplayRequest request, const Reducible& failing,
                                        const checks::StillFails& stillFails,
                                        const ReplayOptions& options, const PlotRender& render) {
    Reduction how;
    how.still_fails = stillFails;
    std::string error;  // why run cannot render the last candidate it could not
    // Holds `request` and `error` by reference, so `request` must keep its original session until
    // the reduction has ended.
    how.as_run = [&request, &error](Reducible* candidate) {
        return AsRun(request, candidate, &error);
    };
    how.pins = request.pins;
    // The explicit cast is needed because a duration in fractional seconds does not convert
    // implicitly to the clock's integer ticks. The steady clock keeps the bound unaffected by
    // changes of the system time.
    how.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(options.seconds));
    Reducible reduced;
    ReductionStats stats;
    bool fails = false;
    if (options.reduce) {
        fails = Reduce(failing, how, &reduced, &stats);
    } else {  // held to the finding as run renders it, in one trial
        reduced = failing;
        // The order matters: the finding is tested on the converted session, and not at all when
        // the conversion fails. The trial writes the failing sample straight into `reduced`.
        fails = AsRun(request, &reduced, &error) && stillFails(reduced, &reduced.failing_sample);
    }
    if (!fails) {
        // `error` can be left from one candidate among many, so it is given as the reason only
        // when no trial ran at all.
        return {"no replay files: " +
                (!error.empty() && stats.trials == 0
                     ? "`modhost run` cannot render the failing session: " + error
                 : request.kind == ReplayRequest::kInstances
                     ? std::string("neither the failing instance nor the first few others, "
                                   "rendered alone and beside the others in fresh "
                                   "processes as the replay renders them, shows the finding")
                     : std::string("the failing session, as `modhost run` renders it, does "
                                   "not show the finding")) +
                " (replay it with the validate command below)"};
    }
    request.spec = reduced.spec;
    request.other_blocks = reduced.other_blocks;
    request.failing_sample = reduced.failing_sample;
    request.beside = reduced.beside;
    request.number = reduced.number;
    Rendering rendering;  // for the plot: the reduced session's first run
    Rendering alone;
    // `render` may be empty, as for crashes; the replay is then written without a rendering. The
    // request points at the two locals above, which must live until WriteReplay returns.
    if (render && render(reduced, &rendering, &alone)) {
        request.rendering = &rendering;
        // A callback that renders nothing alone leaves `outputs` empty, and the request then gets
        // null instead of an empty rendering.
        request.alone = alone.outputs.empty() ? nullptr : &alone;
    }
    ReplayFiles files;
    const std::string parent = options.parent.empty() ? DefaultReplayParent() : options.parent;
    if (!WriteReplay(request, parent, &files, &error)) {
        return {"no replay files: " + error};
    }
    const std::string left = ReducedText(reduced, failing);
    std::vector<std::string> lines;
    // With 42 trials in 2.34 s and a failure at sample 480 this reads "reduced to ... in 42 trials
    // (2.3 s), failing at sample 480; replay files in ...". Sample 0 is a real position, so only a
    // negative value drops that part.
    lines.push_back((options.reduce ? "reduced to " + left + " in " + Grouped(stats.trials) +
                                          " trials (" + Seconds(stats.seconds) +
                                          (stats.finished ? ")"
                                                          : ", stopped at its bound of " +
                                                                Seconds(options.seconds) + ")")
                                    : "not reduced (--no-reduce): " + left) +
                    (reduced.failing_sample >= 0
                         ? ", failing at sample " + std::to_string(reduced.failing_sample)
                         : std::string()) +
                    "; replay files in " + files.folder + ", shown by:");
    for (const std::string& command : files.commands) {
        lines.push_back("  " + command);
    }
    return lines;
}

ReplayOptions ReplayOptionsOf(const ValidateOptions& options) {
    ReplayOptions replay;
    replay.reduce = options.reduce;
    replay.parent = options.replay_dir;
    // The program and library named in the replay commands can differ from those in use here; an
    // empty option falls back to "modhost" and to the validated library.
    replay.program = options.replay_program.empty() ? "modhost" : options.replay_program;
    replay.library = options.replay_library.empty() ? options.library : options.replay_library;
    replay.command_prefix = options.replay_command_prefix;
    replay.patch_prefix = options.replay_patch_prefix;
    replay.patch_library = options.replay_patch_library;
    // Only the exact word "posix" selects that shell; an empty or other value gives the native
    // one.
    replay.shell = options.replay_shell == "posix" ? Shell::kPosix : kNativeShell;
    replay.seconds = kReduceSeconds;
    return replay;
}

// Fills what is the same for every kind of replay. The caller still sets `kind`, and
// ReduceAndWrite adds the session.
ReplayRequest RequestFor(const Check& check, uint32_t seed, const CheckResult& result,
                         const ReplayOptions& options, std::vector<PinInfo> pins) {
    ReplayRequest request;
    request.check = check.name;
    request.seed = seed;
    // The first message stands for the finding, so `result` should not yet carry replay lines
    // ahead of it; without messages the finding is empty.
    request.finding = result.messages.empty() ? std::string() : result.messages.front();
    request.program = options.program;
    request.library = options.library;
    request.command_prefix = options.command_prefix;
    request.patch_prefix = options.patch_prefix;
    request.patch_library = options.patch_library;
    request.shell = options.shell;
    request.pins = std::move(pins);
    return request;
}

std::vector<std::string> ReplayNotedFailure(const Check& check, const CheckContext& context,
                                            const CheckResult& result,
                                            const ReplayOptions& options) {
    const checks::FailingSession* noted = checks::NotedFailingSession();
    // A check that noted a session but did not end as failed gets no replay lines.
    if (noted == nullptr || result.outcome != Outcome::kFailed) {
        return {};
    }
    if (noted->kind == ReplayRequest::kInstances) {  // reduced by the validator
        return {BesideSessionLine(context)};
    }
    ReplayRequest request =
        RequestFor(check, context.seed, result, options, checks::FindAudioPins(context.entry).pins);
    request.kind = noted->kind;
    const ModuleEntry entry = context.entry;
    // The session failed without crashing its process, so the plot is rendered right here. The
    // callback leaves its third argument untouched, so no separate rendering alone is passed on.
    return ReduceAndWrite(request, noted->session, noted->still_fails, options,
                          [entry](const Reducible& session, Rendering* out, Rendering*) {
                              return Render(entry, session.spec, "instance 0", out);
                          });
}

}  // namespace modhost
