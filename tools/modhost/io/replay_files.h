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
#include "tools/modhost/io/shell_word.h"

namespace modhost {

// An instance rendered beside the failing one, all of them instances of one module in one
// host: its number among the instances the check made, and its session.
struct BesideInstance {
    int64_t number = 0;
    RenderSpec spec;
};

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
        // The session rendered by one instance alone (`run`) and beside the instances of
        // `beside` (a patch of unwired instances of the module, in the order of their numbers,
        // `number` the failing one's): the patch compares that instance with the run's CSV
        // (`--expect`) and exits 1. Every instance is driven as a patch drives it: fixed blocks,
        // clock and offset 0, pin status events only, sleep not honoured.
        kInstances,
    };
    Kind kind = kSingle;
    std::string check;  // the check's name: "output-sanity"
    uint32_t seed = 0;
    std::string finding;  // what the check said, for the folder's README
    // The program and the library as the user gave them, for the printed commands: each
    // quoted as one word, "PROGRAM run LIBRARY ...".
    std::string program;
    std::string library;
    // When not empty, the commands' start in place of "PROGRAM run LIBRARY", as a shell takes
    // it (already quoted; e.g. the native program with --windows-host for a DLL).
    std::string command_prefix;
    std::vector<PinInfo> pins;  // the module's described pins
    // The session: rate, announced block size, blocks, clock, buffer offset, pin count,
    // delivered values, sleep, the audio inputs' samples (pin_inputs, or `input` for all) and
    // every event (audio inputs' status events, non-audio inputs' value events).
    RenderSpec spec;
    // kBlockPlans: the second run's blocks, given as `--blocks LIST` (repeated until the
    // session ends and cut there, when they add up to another length).
    std::vector<int32_t> other_blocks;
    // kInstances: the other instances, in the order of their numbers, and the number of the
    // instance whose session `spec` is; each session as SpecAsRun made it.
    std::vector<BesideInstance> beside;
    int64_t number = 0;
    // kInstances: the patch command's start, as a shell takes it (already quoted), in place of
    // "PROGRAM patch" (e.g. the native program with --windows-host and --windows for a DLL).
    std::string patch_prefix;
    // kInstances: the library as the patch file names it (an absolute path, so that the
    // replay folder may be moved); empty: `library` made absolute here.
    std::string patch_library;
    // The shell the commands are printed for: a Windows build printing for the native program
    // that runs it under Wine prints for a POSIX shell.
    Shell shell = kNativeShell;
    int64_t failing_sample = -1;  // marked in the plot; -1: none
    // The rendering of `spec` as the reducer last made it, for the plot (outputs, status
    // reports, pauses; the plot's inputs are SpecAsRun's, so render that); null for a crash,
    // whose plot shows the inputs only.
    const Rendering* rendering = nullptr;
    // kInstances: the failing instance's rendering alone, plotted beside `rendering` (its
    // audio outputs as lanes "NAME (alone)"); null: none.
    const Rendering* alone = nullptr;
};

// What was written. The folder holds README.txt (the finding, the commands, what they show),
// input.csv (the inputs, a column per input pin, when the module has inputs that take
// values), session.svg (the plot of the session: the inputs, the outputs and status reports of
// `rendering`, the pauses and the failing sample marked); the first command writes output.csv
// there.
struct ReplayFiles {
    std::string folder;  // parent/name
    // The commands that show the failure, in order, each one line ready to paste into a shell
    // (the folder's paths quoted as needed).
    std::vector<std::string> commands;
};

// The default parent of replay folders: "modhost-replays" in the current folder.
std::string DefaultReplayParent();

// Writes the replay of `request` into a new folder under `parent` (created when missing) named
// after the check and seed ("output-sanity-seed-1", then "output-sanity-seed-1-2", "-3", ...:
// an existing file or folder is never overwritten; a character of the check's name that is no
// letter, digit, '-', '_' or '.' becomes '-'). False, with the reason in `error`, when it
// cannot be written.
bool WriteReplay(const ReplayRequest& request, const std::string& parent, ReplayFiles* out,
                 std::string* error);

// The session that `modhost run` renders from the replay of `request` (its first command):
// what the replay's files and options give, which the reducer holds to the finding before it
// writes them. A session that `run` cannot express exactly comes back as `run` renders it:
//  - every audio input has a status event at sample 0 (streaming, when the session has none
//    there), and one wherever a static or one-change input's sample changes without an event
//    of its own; an audio input's status events carry the value 0;
//  - a non-audio input gets its first event where the session sent it (its column's fields
//    are empty before it), then one per sample at most (the last of several);
//  - a NaN sample is the quiet NaN; pin status events of outputs or of pins the host does not
//    keep, events past the session's end and deferred calls are not sent; an event's payload
//    (besides a pin status event's pin) is null;
//  - events at one sample come in run's order: the audio inputs' by pin, the non-audio
//    inputs' by pin, then the others as they were;
//  - kSleepHonoured: sleep is honoured (the second command adds --no-sleep); kBlockPlans:
//    `spec.blocks` (the second command renders `ListedBlocks(frames, other_blocks)`);
//  - kInstances: as a patch drives an instance (see Kind); SpecAsRun makes each of `beside`
//    so as well, once fitted to `spec`'s settings and length (FitBeside).
// False, with the reason, for a session `run` cannot render: no frames, more than a session
// holds, a rate, block size, offset or pin count beyond run's options.
bool SpecAsRun(const ReplayRequest& request, RenderSpec* out, std::string* error);

// kInstances: an instance's session beside `session`, given `session`'s host settings and
// block plan and cut to its length (an input shorter than it holds its last sample).
void FitBeside(const RenderSpec& session, RenderSpec* beside);

}  // namespace modhost
