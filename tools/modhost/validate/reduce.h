// The reducer: shrinks a failing session while the same finding still shows, so that its author
// gets the smallest session that fails, not the seeded one of 16384 samples and dozens of
// events. Passes, repeated until none changes anything or the deadline comes: the session cut
// after the failing sample and before it, events dropped in halving chunks, each audio input's
// signal replaced by silence, a DC or a single step, blocks merged or replaced by fewer fixed
// ones, the host's settings and the non-audio values made plain; the instances rendered beside
// the failing one dropped in halving chunks down to one. Every candidate keeps its
// inputs as honest as the session it came from: an input reported static or one-change changes
// only at its own events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/replay_files.h"

namespace modhost {

// A session being reduced: the spec, and for a finding that compares two block plans the
// second one (the first is spec.blocks); empty otherwise.
struct Reducible {
    RenderSpec spec;
    std::vector<int32_t> other_blocks;
    int64_t failing_sample = -1;  // where the finding shows, or -1 where it names no sample
    // For a finding of an instance rendered beside others of its module: the others, in the
    // order of their numbers, and the number of the instance whose session `spec` is. Each is
    // fitted to `spec` (FitBeside) before it is tried.
    std::vector<BesideInstance> beside = {};
    int64_t number = 0;
};

struct Reduction {
    // Whether `candidate` still shows the finding; sets `*failing_sample` to where it does.
    std::function<bool(const Reducible& candidate, int64_t* failing_sample)> still_fails;
    // Makes a candidate exactly what its user will run (the replay's SpecAsRun), before it is
    // tried; false rejects it. Not set: every candidate runs as it is.
    std::function<bool(Reducible* candidate)> as_run;
    std::vector<PinInfo> pins;  // the module's described pins
    std::chrono::steady_clock::time_point deadline;
};

struct ReductionStats {
    int64_t trials = 0;
    int64_t accepted = 0;
    bool finished = false;  // a fixed point, not the deadline
    double seconds = 0.0;
};

// The session's length: the frames of its block plan.
int64_t SessionFrames(const RenderSpec& spec);

// The smallest session found that still shows the finding, starting from `failing`. False when
// `failing` itself, as its user will run it, does not show it (or the deadline came first).
bool Reduce(const Reducible& failing, const Reduction& how, Reducible* reduced,
            ReductionStats* stats);

// The samples where an audio input of `spec` that its last event (or the start, PIN_STATIC)
// reported static or one-change moves without an event of its own: the lies a host tells.
int64_t Lies(const RenderSpec& spec, const std::vector<PinInfo>& pins);

// "3 of 47 events, 1,201 of 16,384 samples, 2 blocks": what the reduction left.
std::string ReducedText(const Reducible& reduced, const Reducible& original);

}  // namespace modhost
