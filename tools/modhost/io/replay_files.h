// The replay of a failure: a session written as files that `modhost run` reads (an input CSV,
// the command that renders it, the plot of the session with the failing sample marked) in one
// folder per failure. The files' format and the spelling of the command live here, beside the
// readers of `run`'s inputs, so that whoever writes a replay (the validator's reducer) needs
// neither the command line nor the CSV format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost {

// One failing session, as the reducer leaves it.
struct ReplayRequest {
    // How the failure shows when the replay runs.
    enum Kind {
        // One run shows it: a crash (exit code 2), a NaN in the CSV, an output that moves in
        // the CSV while its status says static.
        kSingle,
        // The same session in two block plans (`spec.blocks`, `other_blocks`): the second run
        // compares with the first's CSV (`--expect`) and exits 1.
        kBlockPlans,
        // The session with sleep honoured against `--no-sleep`: the second run compares with
        // the first's CSV and exits 1.
        kSleepHonoured,
    };
    Kind kind = kSingle;
    std::string check;  // the check's name: "output-sanity"
    uint32_t seed = 0;
    std::string finding;  // what the check said, for the folder's README
    // The program and the library as the user gave them, for the printed commands.
    std::string program;
    std::string library;
    std::vector<PinInfo> pins;  // the module's described pins
    // The session: rate, announced block size, blocks, clock, buffer offset, pin count,
    // delivered values, sleep, the audio inputs' samples (pin_inputs, or `input` for all) and
    // every event (audio inputs' status events, non-audio inputs' value events).
    RenderSpec spec;
    std::vector<int32_t> other_blocks;  // kBlockPlans
    int64_t failing_sample = -1;        // marked in the plot; -1: none
    // The rendering of `spec` as the reducer last made it, for the plot (outputs, status
    // reports, pauses); null for a crash, whose plot shows the inputs only.
    const Rendering* rendering = nullptr;
};

// What was written.
struct ReplayFiles {
    std::string folder;
    // The commands that show the failure, in order, each one line ready to paste into a shell
    // (the folder's paths quoted as needed).
    std::vector<std::string> commands;
};

// The default parent of replay folders: "modhost-replays" in the current folder.
std::string DefaultReplayParent();

// Writes the replay of `request` into a new folder under `parent` (created when missing) named
// after the check and seed ("output-sanity-seed-1", then "-2", "-3", ... : an existing file or
// folder is never overwritten). False, with the reason in `error`, when it cannot be written.
bool WriteReplay(const ReplayRequest& request, const std::string& parent, ReplayFiles* out,
                 std::string* error);

// The session that `modhost run` renders from the replay of `request`: what the replay's files
// and options give, which the reducer holds to the finding before it writes them (a session
// that `run` cannot express exactly, such as two events of one pin at one sample, comes back
// as `run` would render it). False, with the reason, for a session `run` cannot render.
bool SpecAsRun(const ReplayRequest& request, RenderSpec* out, std::string* error);

}  // namespace modhost
