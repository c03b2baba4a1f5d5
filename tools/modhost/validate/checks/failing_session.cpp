// The one failing session a check noted, and the ways of telling that a candidate still fails
// that the rendering checks share.
#include "tools/modhost/validate/checks/failing_session.h"

#include <algorithm>
#include <optional>

namespace modhost {
namespace checks {

namespace {

// Holds at most one session. The checks write it without a lock, so noting has to stay on the one
// thread that runs them.
std::optional<FailingSession> g_noted;
int64_t g_renders = 0;
RenderHook g_hook;

// Trials of a candidate call Render directly, so they neither raise the count nor reach the hook,
// and the numbers told to the hook stay those of the check's own renderings. Render's answer is
// dropped.
Rendering RenderOnce(ModuleEntry entry, const RenderSpec& spec, const std::string& label) {
    Rendering rendering;
    Render(entry, spec, label, &rendering);
    return rendering;
}

// The sample of a status report, (pin, status, sample).
int64_t ReportSample(const std::vector<int64_t>& report) {
    // A report of another length carries no sample; FirstDifferingSample takes the -1 as nothing
    // known from that side.
    return report.size() == 3 ? report[2] : -1;
}

}  // namespace

void ForgetFailingSession() {
    // The hook stays set: only the session and the count start over.
    g_noted.reset();
    g_renders = 0;
}

void SetRenderHook(RenderHook hook) {
    g_hook = std::move(hook);
}

bool RenderCounted(ModuleEntry entry, const RenderSpec& spec, const std::string& label,
                   Rendering* out) {
    ++g_renders;
    if (g_hook) {
        g_hook(g_renders, spec);
    }
    return Render(entry, spec, label, out);
}

void NoteFailingSession(FailingSession failing) {
    if (!g_noted) {
        // The session is kept after the check's call ends, so it must not hold a callback that may
        // refer to the check's locals.
        failing.session.spec.on_block = nullptr;  // what the check watched it with
        g_noted = std::move(failing);
    }
}

const FailingSession* NotedFailingSession() {
    // Points into g_noted, so the pointer holds only until ForgetFailingSession.
    return g_noted ? &*g_noted : nullptr;
}

int64_t FirstDifferingSample(const Rendering& a, const Rendering& b) {
    size_t pin = 0;
    // An output difference decides the answer even when the status reports differ at an earlier
    // sample.
    const int64_t at = FirstDifference(a, b, &pin);
    if (at >= 0) {
        return at;
    }
    const auto& x = a.status_reports;
    const auto& y = b.status_reports;
    if (x == y) {
        return -1;
    }
    // Skips the reports both share. With samples 5, 40 against 5 alone, `first` stops at 1, the
    // sides give 40 and -1, and the answer is 40; with 40 against 64 there it is 40 too.
    size_t first = 0;
    while (first < x.size() && first < y.size() && x[first] == y[first]) {
        ++first;
    }
    const int64_t one = first < x.size() ? ReportSample(x[first]) : -1;
    const int64_t other = first < y.size() ? ReportSample(y[first]) : -1;
    // Where one of them reported something the other did not report there.
    const int64_t sample = one < 0 ? other : other < 0 ? one : std::min(one, other);
    // The lists differ here, so a missing sample becomes 0: -1 would tell the callers that the
    // renderings agree.
    return std::max<int64_t>(sample, 0);
}

StillFails ListFails(ModuleEntry entry, std::vector<std::string> Rendering::*list) {
    // Captures by value, as the function outlives this call. The failing sample is left unwritten:
    // a list of failures gives none.
    return [entry, list](const Reducible& candidate, int64_t*) {
        return !(RenderOnce(entry, candidate.spec, "instance 0").*list).empty();
    };
}

void NoteListFailure(ModuleEntry entry, const RenderSpec& spec, const Rendering& rendering,
                     std::vector<std::string> Rendering::*list) {
    if (!(rendering.*list).empty()) {
        NoteFailingSession({ReplayRequest::kSingle, {spec, {}, -1}, ListFails(entry, list)});
    }
}

void NotePlansDiffer(ModuleEntry entry, const RenderSpec& spec, const std::vector<int32_t>& other,
                     const Rendering& a, const Rendering& b) {
    // Measures with the function PlansDiffer uses, so a noted pair and its trials are judged
    // alike.
    const int64_t at = FirstDifferingSample(a, b);
    if (at >= 0) {
        NoteFailingSession({ReplayRequest::kBlockPlans, {spec, other, at}, PlansDiffer(entry)});
    }
}

StillFails PlansDiffer(ModuleEntry entry) {
    return [entry](const Reducible& candidate, int64_t* failing) {
        // Only the block plan is exchanged; events and input stay the same, so a difference comes
        // from the plan.
        RenderSpec other = candidate.spec;
        other.blocks = candidate.other_blocks;
        const int64_t at = FirstDifferingSample(RenderOnce(entry, candidate.spec, "first plan"),
                                                RenderOnce(entry, other, "second plan"));
        *failing = at;
        return at >= 0;
    };
}

bool RenderBeside(ModuleEntry entry, const Reducible& session, Rendering* out) {
    std::vector<const RenderSpec*> specs;
    std::vector<std::string> labels;
    // Until the session is placed, `place` equals the size of `beside`, which no insertion inside
    // the loop can give. This relies on `beside` being in ascending order of number: session 2
    // beside 0, 1 and 3 goes in before 3, at place 2.
    size_t place = session.beside.size();
    for (const BesideInstance& beside : session.beside) {
        if (place == session.beside.size() && beside.number > session.number) {
            place = specs.size();
            specs.push_back(&session.spec);
            labels.push_back("instance " + std::to_string(session.number));
        }
        specs.push_back(&beside.spec);
        labels.push_back("instance " + std::to_string(beside.number));
    }
    // Nothing was inserted, so the session has the highest number, or is alone, and goes last.
    if (specs.size() == session.beside.size()) {
        place = specs.size();
        specs.push_back(&session.spec);
        labels.push_back("instance " + std::to_string(session.number));
    }
    std::vector<Rendering> renderings;
    if (!RenderSideBySide(entry, specs, labels, &renderings)) {
        return false;
    }
    *out = std::move(renderings[place]);
    return true;
}

void NoteInstancesDiffer(const std::vector<RenderSpec>& specs, size_t failing) {
    Reducible session;
    session.spec = specs[failing];
    session.number = static_cast<int64_t>(failing);
    // Ascending order, as RenderBeside needs it.
    for (size_t i = 0; i < specs.size(); ++i) {
        if (i != failing) {
            session.beside.push_back({static_cast<int64_t>(i), specs[i]});
        }
    }
    // The test is empty, and calling an empty std::function throws: users of this kind must not
    // call it.
    NoteFailingSession({ReplayRequest::kInstances, std::move(session), nullptr});
}

}  // namespace checks
}  // namespace modhost
