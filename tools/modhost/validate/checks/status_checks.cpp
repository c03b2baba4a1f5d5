// The checks that hold a module to what it tells the host about its outputs: a sleep request
// (every output holds until the next event) and a status report (PIN_STATIC and PIN_ONE_CHANGE:
// the output holds until the pin's next report). Their sessions feed honest inputs, as a host
// does: an input reported static or one-change holds its value until that pin's next event, so
// that a module is never blamed for a change the host made without telling it.
#include <algorithm>
#include <map>
#include <memory>

#include "tools/hostlib/float_bits.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/validate/checks/check_support.h"
#include "tools/modhost/validate/checks/comparison_log.h"
#include "tools/modhost/validate/checks/failing_session.h"

namespace modhost {
namespace checks {

using host::Bits;

namespace {

constexpr int32_t kSessionFrames = 16384;
constexpr uint32_t kRounds = 8;

// A seeded session: every audio input its own signal and status timeline from the stimulus
// source (about six pieces, half of them held, so that held stretches are long enough for a
// module to settle and ask to sleep while another input may stream); three EVENT_DATA events,
// which wake a sleeping instance without changing any status; fixed or random blocks; and
// every non-audio input's edge and ordinary values at random samples, so that an output that
// moves only while a bool, 16-bit or word input says so is held to its promises too. A
// non-audio value arrives only with its event, so these inputs are honest by their nature.
RenderSpec HonestSession(const AudioPins& audio, uint32_t seed) {
    std::mt19937 rng(seed);
    RenderSpec spec;
    const int32_t sizes[] = {64, 256, 1024};
    spec.block_size = sizes[rng() % 3];
    for (int i = 0; i < 3; ++i) {
        const auto time = static_cast<uint32_t>(RandomInt(rng, 1, kSessionFrames - 1));
        spec.events.push_back(SeEvent{time, EVENT_DATA, 0, 0, nullptr, nullptr});
    }
    std::sort(spec.events.begin(), spec.events.end(),
              [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
    FeedSource(audio,
               std::make_shared<engine::StimulusSource>(seed, SourceOptions(audio, kSessionFrames)),
               &spec);
    spec.blocks = seed % 2 == 0 ? FixedBlocks(kSessionFrames, spec.block_size)
                                : RandomBlocks(kSessionFrames, spec.block_size, rng);
    spec.start_clock = rng() % 100000;
    // Last, so that a module without non-audio inputs gets the sessions it always got.
    AddValueEvents(audio, kSessionFrames, rng, &spec.events);
    return spec;
}

std::string OutputLabel(const Rendering& rendering, size_t output) {
    return output < rendering.output_labels.size() ? rendering.output_labels[output]
                                                   : "output " + std::to_string(output);
}

std::string Samples(int64_t first, int64_t end) {
    return std::to_string(first) + ".." + std::to_string(end - 1);
}

// ----- sleep honoured ----------------------------------------------------------------------

const SleepPause* PauseHolding(const std::vector<SleepPause>& pauses, int64_t sample) {
    for (const SleepPause& pause : pauses) {
        if (pause.from <= sample && sample < pause.until) {
            return &pause;
        }
    }
    return nullptr;
}

const SleepPause* LastPauseBefore(const std::vector<SleepPause>& pauses, int64_t sample) {
    const SleepPause* last = nullptr;
    for (const SleepPause& pause : pauses) {
        if (pause.until <= sample && pause.from < pause.until) {
            last = &pause;
        }
    }
    return last;
}

// The reports that change a pin's status, as (pin, status, time): a repeated report tells the
// host nothing new, and a sleeping instance makes none.
std::vector<std::vector<int64_t>> StatusChanges(const std::vector<std::vector<int64_t>>& reports) {
    std::map<int64_t, int64_t> last;  // by pin
    std::vector<std::vector<int64_t>> changes;
    for (const std::vector<int64_t>& report : reports) {
        const auto known = last.find(report[0]);
        if (known == last.end() || known->second != report[1]) {
            last[report[0]] = report[1];
            changes.push_back(report);
        }
    }
    return changes;
}

// `slept` is `awake`'s session with sleep honoured: every difference is the module's.
void TellSleptDifference(const Rendering& awake, const Rendering& slept, const std::string& what,
                         const AudioPins& audio, const RenderSpec& spec, Findings* findings);

// The comparison, logged for the heap probe as the other comparisons of renderings are.
void CompareSlept(const Rendering& awake, const Rendering& slept, const std::string& what,
                  const AudioPins& audio, const RenderSpec& spec, Findings* findings) {
    const size_t before = findings->Count();
    TellSleptDifference(awake, slept, what, audio, spec, findings);
    LogComparison(awake, slept, what + ": called in every block and with sleep honoured",
                  findings->Count() > before);
}

void TellSleptDifference(const Rendering& awake, const Rendering& slept, const std::string& what,
                         const AudioPins& audio, const RenderSpec& spec, Findings* findings) {
    size_t output = 0;
    const int64_t at = FirstDifference(awake, slept, &output);
    if (at >= 0) {
        const auto i = static_cast<size_t>(at);
        const std::vector<float>& called = awake.outputs[output];
        const std::vector<float>& held = slept.outputs[output];
        const std::string label = OutputLabel(awake, output);
        if (const SleepPause* pause = PauseHolding(slept.pauses, at)) {
            findings->Fail(
                what + ": asked to sleep in the block of samples " +
                Samples(pause->asked_from, pause->from) + " (MOD_IS_IDLE then answered 1), but " +
                label + " changed at sample " + std::to_string(at) + " from " +
                FloatText(called[i - 1]) + " to " + FloatText(called[i]) +
                " without a new event; a host that lets it sleep holds " + FloatText(held[i]) +
                " until " +
                (pause->resumed ? "sample " + std::to_string(pause->until)
                                : "the session's end at sample " + std::to_string(pause->until)) +
                InputsThere(audio, spec, at));
            return;  // what it reported while held says no more
        }
        if (const SleepPause* pause = LastPauseBefore(slept.pauses, at)) {
            findings->Fail(what + ": after a pause from sample " + std::to_string(pause->from) +
                           " to MOD_RESUME at sample " + std::to_string(pause->until) + ", " +
                           label + " differs at sample " + std::to_string(at) + ": " +
                           FloatText(held[i]) + " against " + FloatText(called[i]) +
                           " when called in every block; after MOD_RESUME a module renders what "
                           "it would have rendered without the pause" +
                           InputsThere(audio, spec, at));
        } else {
            findings->Differ(what + ": " + label + " differs at sample " + std::to_string(at) +
                             " before any pause: " + FloatText(held[i]) + " against " +
                             FloatText(called[i]) + InputsThere(audio, spec, at));
        }
    }
    const auto calledChanges = StatusChanges(awake.status_reports);
    const auto sleptChanges = StatusChanges(slept.status_reports);
    if (calledChanges == sleptChanges) {
        return;
    }
    size_t first = 0;
    while (first < calledChanges.size() && first < sleptChanges.size() &&
           calledChanges[first] == sleptChanges[first]) {
        ++first;
    }
    if (first < calledChanges.size()) {
        const std::vector<int64_t>& report = calledChanges[first];
        if (const SleepPause* pause = PauseHolding(slept.pauses, report[2])) {
            findings->Fail(what + ": asked to sleep in the block of samples " +
                           Samples(pause->asked_from, pause->from) +
                           " (MOD_IS_IDLE then answered 1), but reports pin " +
                           std::to_string(report[0]) + " " + PinStatusName(report[1]) +
                           " at sample " + std::to_string(report[2]) +
                           " without a new event; a host that lets it sleep never hears of it");
            return;
        }
    }
    findings->Differ(what + ": the status changes reported differ (" +
                     std::to_string(calledChanges.size()) + " when called in every block, " +
                     std::to_string(sleptChanges.size()) + " with sleep honoured; the first " +
                     "differs at change " + std::to_string(first) + ")");
}

// A candidate still fails when the host that honours sleep renders it differently, as
// CompareSlept tells the difference (status changes, not repeated reports).
StillFails SleepChangesIt(ModuleEntry entry, const AudioPins& audio) {
    return [entry, audio](const Reducible& candidate, int64_t* failing) {
        RenderSpec spec = candidate.spec;
        spec.honour_sleep = false;
        Rendering awake;
        Rendering slept;
        Render(entry, spec, "instance 0", &awake);
        spec.honour_sleep = true;
        Render(entry, spec, "instance 0, sleep honoured", &slept);
        Findings findings;
        CompareSlept(awake, slept, "", audio, spec, &findings);
        size_t output = 0;
        const int64_t at = FirstDifference(awake, slept, &output);
        const auto changes = StatusChanges(awake.status_reports);
        const auto held = StatusChanges(slept.status_reports);
        size_t first = 0;
        while (first < changes.size() && first < held.size() && changes[first] == held[first]) {
            ++first;
        }
        *failing = at >= 0                  ? at
                   : first < changes.size() ? changes[first][2]
                   : first < held.size()    ? held[first][2]
                                            : -1;
        return findings.Failed();
    };
}

}  // namespace

// ----- status reports held to the output ---------------------------------------------------

std::vector<StatusReport> ReportsFor(const std::vector<host::HostRequest>& requests, int32_t pin,
                                     uint32_t start, int64_t frames) {
    std::vector<StatusReport> reports;
    for (const host::HostRequest& r : requests) {
        if (r.opcode != HOST_SET_PIN_STATUS || r.index != pin) {
            continue;
        }
        const int64_t time = std::max<int64_t>(0, static_cast<int32_t>(r.pointer - start));
        if (time < frames) {
            reports.push_back({time, r.value});
        }
    }
    std::stable_sort(reports.begin(), reports.end(),
                     [](const StatusReport& a, const StatusReport& b) { return a.time < b.time; });
    return reports;
}

bool FindBrokenPromise(const std::vector<float>& output, const std::vector<StatusReport>& reports,
                       BrokenPromise* broken) {
    for (size_t r = 0; r < reports.size(); ++r) {
        const int32_t status = reports[r].status;
        const int64_t from = reports[r].time;
        const int64_t until =
            r + 1 == reports.size() ? static_cast<int64_t>(output.size()) : reports[r + 1].time;
        if ((status != PIN_STATIC && status != PIN_ONE_CHANGE) || from >= until) {
            continue;  // no promise, or one superseded at the same sample
        }
        const uint32_t kept = Bits(output[static_cast<size_t>(from)]);
        int64_t moved = from + 1;
        while (moved < until && Bits(output[static_cast<size_t>(moved)]) == kept) {
            ++moved;
        }
        if (moved < until) {
            *broken = {r, moved, until};
            return true;
        }
    }
    return false;
}

namespace {

// A candidate still fails when audio output `pin` breaks a promise of its status reports.
StillFails BreaksAPromise(ModuleEntry entry, const AudioPins& audio, size_t output) {
    return
        [entry, pin = audio.outputs[output], output](const Reducible& candidate, int64_t* failing) {
            Rendering rendering;
            Render(entry, candidate.spec, "instance 0", &rendering);
            if (output >= rendering.outputs.size()) {
                return false;
            }
            const std::vector<float>& samples = rendering.outputs[output];
            BrokenPromise broken{};
            const bool fails =
                FindBrokenPromise(samples,
                                  ReportsFor(rendering.requests, pin, candidate.spec.start_clock,
                                             static_cast<int64_t>(samples.size())),
                                  &broken);
            *failing = fails ? broken.moved : -1;
            return fails;
        };
}

// Tells the first broken promise of one output's reports, and what a module downstream misses.
void HoldToReports(const std::vector<float>& output, const std::vector<StatusReport>& reports,
                   const std::string& label, const std::string& what, const AudioPins& audio,
                   const RenderSpec& spec, Findings* findings) {
    BrokenPromise broken{};
    if (!FindBrokenPromise(output, reports, &broken)) {
        return;
    }
    int64_t changes = 0;
    for (int64_t i = broken.moved; i < broken.until; ++i) {
        changes += Bits(output[static_cast<size_t>(i)]) != Bits(output[static_cast<size_t>(i - 1)])
                       ? 1
                       : 0;
    }
    const StatusReport& report = reports[broken.report];
    const bool last = broken.report + 1 == reports.size();
    const auto at = static_cast<size_t>(broken.moved);
    findings->Fail(what + ": " + label + " reported " + PinStatusName(report.status) +
                   " at sample " + std::to_string(report.time) + ", but it moved at sample " +
                   std::to_string(broken.moved) + " from " + FloatText(output[at - 1]) + " to " +
                   FloatText(output[at]) + " with no report in between (" +
                   (last ? "none up to the session's end at sample " : "the next at sample ") +
                   std::to_string(broken.until) + "): a module downstream, told it holds " +
                   FloatText(output[at - 1]) + ", misses " + Grouped(changes) +
                   (changes == 1 ? " change" : " changes") + " of it up to sample " +
                   std::to_string(broken.until - 1) + InputsThere(audio, spec, broken.moved));
}

int64_t FirstChange(const std::vector<float>& output) {
    for (size_t i = 1; i < output.size(); ++i) {
        if (Bits(output[i]) != Bits(output[i - 1])) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

}  // namespace

// Each session rendered twice, called in every block and with sleep honoured as a host does:
// a module that asked to sleep must render the same.
CheckResult CheckSleepHonoured(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    int64_t pauses = 0;
    int64_t held = 0;
    int64_t queued = 0;  // requests made while an event was queued
    std::string firstQueued;
    for (uint32_t round = 0; round < kRounds; ++round) {
        const uint32_t seed = context.seed + round;
        RenderSpec spec = HonestSession(audio, seed);
        const std::string label = "instance 0 (" + SeedText(seed) + ")";
        Rendering awake;
        Rendering slept;
        FillHeapFor(Side::kReference);
        RenderCounted(context.entry, spec, label, &awake);
        spec.honour_sleep = true;
        FillHeapFor(Side::kCandidate);
        RenderCounted(context.entry, spec, label + ", sleep honoured", &slept);
        findings.FailAll(slept.integrity);
        for (const SleepPause& pause : slept.pauses) {
            pauses += pause.until > pause.from ? 1 : 0;
            held += pause.until - pause.from;
        }
        const size_t before = findings.Count();
        CompareSlept(awake, slept, SeedText(seed), audio, spec, &findings);
        if (findings.Count() > before) {
            spec.honour_sleep = false;
            NoteFailingSession({ReplayRequest::kSleepHonoured,
                                {spec, {}, FirstDifferingSample(awake, slept)},
                                SleepChangesIt(context.entry, audio)});
        }
        queued += static_cast<int64_t>(slept.queued_sleeps.size());
        if (firstQueued.empty() && !slept.queued_sleeps.empty()) {
            const QueuedSleep& request = slept.queued_sleeps.front();
            firstQueued =
                SeedText(seed) + ", block from sample " + std::to_string(request.block_from) +
                ": asked to sleep while the event at sample " + std::to_string(request.event) +
                " was still queued: a host that looks at the queue only at the block's "
                "end would pause it there";
        }
    }
    const std::string sessions = std::to_string(kRounds) + " sessions";
    findings.Note(pauses == 0 ? "the module never asked to sleep with no event queued in " +
                                    sessions + ": nothing was held"
                              : Grouped(pauses) + " pauses honoured in " + sessions + ", " +
                                    Grouped(held) + " frames held");
    if (queued > 0) {
        findings.Note(firstQueued + " (" + Grouped(queued) +
                      (queued == 1 ? " such request" : " such requests") + " in " + sessions +
                      ", not acted on)");
    }
    return findings.Result();
}

namespace {

// What the host found reading the non-audio outputs' variables after the module's calls: a
// broken promise fails, a report made before the variable was set warns (fails with --strict),
// and so does an output that changes but is never reported. Each kind is told once per pin, the
// rest counted.
class ValueOutputFindings {
public:
    void Add(const Rendering& rendering, uint32_t seed) {
        for (const ValueFinding& finding : rendering.value_findings) {
            Told& told = told_[{finding.kind, finding.pin}];
            if (told.count++ == 0) {
                told.text = finding.kind == ValueFinding::kNeverReported
                                ? finding.text + " (" + SeedText(seed) + ")"
                                : SeedText(seed) + ": " + finding.text;
            }
        }
    }
    void Report(bool strict, Findings* findings) const {
        for (const auto& [key, told] : told_) {
            // A never reported output is told once per session; the others as often as seen.
            const bool sessions = key.first == ValueFinding::kNeverReported;
            const std::string more =
                told.count < 2 ? ""
                : sessions
                    ? " (also in " + Grouped(static_cast<int64_t>(told.count - 1)) +
                          " more sessions)"
                    : " (and " + Grouped(static_cast<int64_t>(told.count - 1)) + " more like it)";
            if (key.first == ValueFinding::kBrokenPromise) {
                findings->Fail(told.text + more);
            } else {
                findings->Warn(told.text + more, strict);
            }
        }
    }

private:
    struct Told {
        std::string text;
        size_t count = 0;
    };
    std::map<std::pair<int, int32_t>, Told> told_;
};

bool HasValueOutput(const AudioPins& audio) {
    return std::any_of(audio.pins.begin(), audio.pins.end(), [](const PinInfo& pin) {
        return pin.direction == PIN_OUT && pin.data_type != DATA_AUDIO;
    });
}

}  // namespace

// Seeded sessions with honest inputs: every output held to its status reports, an audio output
// by its samples, a non-audio one by its variable read after each of the module's calls.
CheckResult CheckStatusTruth(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    if (audio.outputs.empty() && !HasValueOutput(audio)) {
        return Skipped("the module has no output to hold to its status reports");
    }
    ValueOutputFindings values;
    std::vector<std::string> unreported(audio.outputs.size());  // the note, per output
    for (uint32_t round = 0; round < kRounds; ++round) {
        const uint32_t seed = context.seed + round;
        const RenderSpec spec = HonestSession(audio, seed);
        Rendering rendering;
        RenderCounted(context.entry, spec, "instance 0 (" + SeedText(seed) + ")", &rendering);
        values.Add(rendering, seed);
        for (size_t k = 0; k < audio.outputs.size() && k < rendering.outputs.size(); ++k) {
            const std::vector<float>& output = rendering.outputs[k];
            const std::vector<StatusReport> reports =
                ReportsFor(rendering.requests, audio.outputs[k], spec.start_clock,
                           static_cast<int64_t>(output.size()));
            const std::string label = OutputLabel(rendering, k);
            if (!reports.empty()) {
                const size_t before = findings.Count();
                HoldToReports(output, reports, label, SeedText(seed), audio, spec, &findings);
                BrokenPromise broken{};
                if (findings.Count() > before && FindBrokenPromise(output, reports, &broken)) {
                    NoteFailingSession({ReplayRequest::kSingle,
                                        {spec, {}, broken.moved},
                                        BreaksAPromise(context.entry, audio, k)});
                }
                continue;
            }
            const int64_t changed = FirstChange(output);
            if (changed >= 0 && unreported[k].empty()) {
                unreported[k] = label + " changes (first at sample " + std::to_string(changed) +
                                ", " + SeedText(seed) +
                                ") but its status is never reported: modules downstream see "
                                "only the host's default status for it";
            }
        }
    }
    values.Report(context.strict, &findings);
    for (const std::string& note : unreported) {
        if (!note.empty()) {
            findings.Note(note);
        }
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
