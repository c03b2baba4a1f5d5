// The reducer's passes over a failing session, and the loop that repeats them to a fixed point.
#include "tools/modhost/validate/reduce.h"

#include <algorithm>
#include <cstring>

#include "tools/hostlib/float_bits.h"

namespace modhost {

namespace {

using Clock = std::chrono::steady_clock;

using host::Bits;

// The audio input pins, in pin order: pin_inputs[k] feeds the k-th of them.
std::vector<int32_t> AudioInputs(const std::vector<PinInfo>& pins) {
    std::vector<int32_t> inputs;
    for (const PinInfo& pin : pins) {
        if (pin.direction == PIN_IN && pin.data_type == DATA_AUDIO) {
            inputs.push_back(pin.index);
        }
    }
    return inputs;
}

// Cuts a block plan to its first `frames`.
void CutPlan(std::vector<int32_t>* plan, int64_t frames) {
    std::vector<int32_t> cut;
    int64_t done = 0;
    for (int32_t block : *plan) {
        if (done >= frames) {
            break;
        }
        cut.push_back(static_cast<int32_t>(std::min<int64_t>(block, frames - done)));
        done += cut.back();
    }
    *plan = std::move(cut);
}

// Drops a block plan's first `frames`.
void DropPlanHead(std::vector<int32_t>* plan, int64_t frames) {
    std::vector<int32_t> rest;
    int64_t done = 0;
    for (int32_t block : *plan) {
        const int64_t end = done + block;
        if (end > frames) {
            rest.push_back(static_cast<int32_t>(end - std::max(done, frames)));
        }
        done = end;
    }
    *plan = std::move(rest);
}

int64_t PlanFrames(const std::vector<int32_t>& plan) {
    int64_t frames = 0;
    for (int32_t block : plan) {
        frames += block;
    }
    return frames;
}

int32_t Largest(const std::vector<int32_t>& plan) {
    return plan.empty() ? 0 : *std::max_element(plan.begin(), plan.end());
}

// No block larger than the size the host announced.
void FitAnnounced(Reducible* r) {
    r->spec.block_size =
        std::max({r->spec.block_size, Largest(r->spec.blocks), Largest(r->other_blocks)});
}

// The session's first `frames` only.
Reducible Cut(const Reducible& r, int64_t frames) {
    Reducible cut = r;
    CutPlan(&cut.spec.blocks, frames);
    if (!cut.other_blocks.empty()) {
        CutPlan(&cut.other_blocks, frames);
    }
    for (std::vector<float>& input : cut.spec.pin_inputs) {
        input.resize(std::min(input.size(), static_cast<size_t>(frames)));
    }
    if (cut.spec.input.size() > static_cast<size_t>(frames)) {
        cut.spec.input.resize(static_cast<size_t>(frames));
    }
    auto& events = cut.spec.events;
    events.erase(std::remove_if(events.begin(), events.end(),
                                [frames](const SeEvent& e) { return e.time_stamp >= frames; }),
                 events.end());
    return cut;
}

// The session from sample `head` on: each pin's last status event before it comes at sample 0,
// so that every input starts with the status and value it had there; other events before it
// are dropped.
Reducible DropHead(const Reducible& r, int64_t head) {
    Reducible rest = r;
    const auto h = static_cast<size_t>(head);
    DropPlanHead(&rest.spec.blocks, head);
    if (!rest.other_blocks.empty()) {
        DropPlanHead(&rest.other_blocks, head);
    }
    for (std::vector<float>& input : rest.spec.pin_inputs) {
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(h));
    }
    if (rest.spec.input.size() >= h) {
        rest.spec.input.erase(rest.spec.input.begin(),
                              rest.spec.input.begin() + static_cast<std::ptrdiff_t>(h));
    }
    std::vector<SeEvent> events;
    for (const SeEvent& e : r.spec.events) {
        if (e.time_stamp >= head) {
            continue;
        }
        if (e.event_type != EVENT_PIN_STATUS) {
            continue;
        }
        const auto same = std::find_if(events.begin(), events.end(), [&e](const SeEvent& kept) {
            return EventPin(kept) == EventPin(e);
        });
        SeEvent moved = e;
        moved.time_stamp = 0;
        if (same != events.end()) {
            *same = moved;
        } else {
            events.push_back(moved);
        }
    }
    for (const SeEvent& e : r.spec.events) {
        if (e.time_stamp >= head) {
            events.push_back(e);
            events.back().time_stamp -= static_cast<uint32_t>(head);
        }
    }
    rest.spec.events = std::move(events);
    rest.failing_sample = r.failing_sample - head;
    return rest;
}

bool SameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool SameEvents(const std::vector<SeEvent>& a, const std::vector<SeEvent>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const SeEvent& x, const SeEvent& y) {
            return x.time_stamp == y.time_stamp && x.event_type == y.event_type &&
                   x.value1 == y.value1 && x.value2 == y.value2 && x.payload == y.payload;
        });
}

// Whether two sessions render alike: everything the rig renders from.
bool Same(const Reducible& a, const Reducible& b) {
    const RenderSpec& x = a.spec;
    const RenderSpec& y = b.spec;
    return Bits(x.sample_rate) == Bits(y.sample_rate) && x.block_size == y.block_size &&
           x.start_clock == y.start_clock && x.host_pin_count == y.host_pin_count &&
           x.buffer_offset == y.buffer_offset && x.store_delivered == y.store_delivered &&
           x.honour_sleep == y.honour_sleep && x.blocks == y.blocks &&
           a.other_blocks == b.other_blocks && SameSamples(x.input, y.input) &&
           x.pin_inputs.size() == y.pin_inputs.size() &&
           std::equal(x.pin_inputs.begin(), x.pin_inputs.end(), y.pin_inputs.begin(),
                      SameSamples) &&
           SameEvents(x.events, y.events) && a.beside.size() == b.beside.size();
}

class Reducer {
public:
    Reducer(const Reducible& failing, const Reduction& how)
        : how_(how), inputs_(AudioInputs(how.pins)), current_(failing) {
        // The source that made the signals no longer describes them once they change.
        current_.spec.stimulus = nullptr;
        const size_t frames = static_cast<size_t>(SessionFrames(current_.spec));
        if (current_.spec.pin_inputs.empty() && !inputs_.empty() &&
            current_.spec.input.size() >= frames) {
            current_.spec.pin_inputs.assign(
                inputs_.size(), std::vector<float>(current_.spec.input.begin(),
                                                   current_.spec.input.begin() +
                                                       static_cast<std::ptrdiff_t>(frames)));
        }
        lies_ = Lies(current_.spec, how_.pins);
    }

    bool Run(Reducible* reduced, ReductionStats* stats) {
        const Clock::time_point start = Clock::now();
        const bool fails = Try(current_);
        for (bool changed = fails; changed && !Late();) {
            changed = false;
            changed = CutTail() || changed;
            changed = CutHead() || changed;
            changed = DropBeside() || changed;
            changed = DropEvents() || changed;
            changed = SimplifySignals() || changed;
            changed = SimplifyPlan(false) || changed;
            changed = SimplifyPlan(true) || changed;
            changed = PlainSettings() || changed;
            changed = PlainValues() || changed;
        }
        stats->trials = trials_;
        stats->accepted = accepted_;
        stats->finished = !Late();
        stats->seconds = std::chrono::duration<double>(Clock::now() - start).count();
        *reduced = current_;
        return fails;
    }

private:
    bool Late() const { return late_ || Clock::now() >= how_.deadline; }

    // Tries `candidate`: taken, in the form its user will run, when it still fails.
    bool Try(Reducible candidate) {
        if (Late()) {
            late_ = true;
            return false;
        }
        const int64_t frames = SessionFrames(candidate.spec);
        if (frames <= 0 ||
            (!candidate.other_blocks.empty() && PlanFrames(candidate.other_blocks) != frames)) {
            return false;
        }
        FitAnnounced(&candidate);
        if (how_.as_run && !how_.as_run(&candidate)) {
            return false;
        }
        // What run makes of a candidate may be the session already held, or one with more
        // events (run announces each unannounced change of a held input).
        if (tried_ && (Same(candidate, current_) ||
                       candidate.spec.events.size() > current_.spec.events.size())) {
            return false;
        }
        tried_ = true;
        // A candidate never makes the host lie more than the session it came from.
        const int64_t lies = Lies(candidate.spec, how_.pins);
        if (lies > lies_) {
            return false;
        }
        ++trials_;
        int64_t sample = candidate.failing_sample;
        if (!how_.still_fails(candidate, &sample)) {
            return false;
        }
        candidate.failing_sample = sample;
        current_ = std::move(candidate);
        lies_ = lies;
        ++accepted_;
        return true;
    }

    // Ends the session right after the failing sample, or as soon after it as still fails:
    // a binary search between the two (a later end keeps more, so it fails sooner).
    bool CutTail() {
        int64_t works = SessionFrames(current_.spec);
        int64_t fails = std::max<int64_t>(current_.failing_sample, 0);  // too short, or nothing
        if (current_.failing_sample >= 0 && fails + 1 < works && Try(Cut(current_, fails + 1))) {
            return true;
        }
        bool any = false;
        if (current_.failing_sample >= 0) {
            fails += 1;
        }
        while (works - fails > 1 && !Late()) {
            const int64_t middle = fails + (works - fails) / 2;
            if (Try(Cut(current_, middle))) {
                works = middle;
                any = true;
            } else {
                fails = middle;
            }
        }
        return any;
    }

    // Starts the session closer to the failing sample, or at the first event after 0 (a
    // finding at sample 0 may be one that an event later on shows: a report stamped early).
    bool CutHead() {
        const int64_t failing = current_.failing_sample;
        std::vector<int64_t> heads;
        for (int64_t before : {int64_t{0}, int64_t{16}, int64_t{256}, int64_t{2048}, failing / 2}) {
            if (failing - before > 0) {
                heads.push_back(failing - before);
            }
        }
        for (const SeEvent& e : current_.spec.events) {
            if (e.time_stamp > 0) {
                heads.push_back(e.time_stamp);
                break;
            }
        }
        const int64_t frames = SessionFrames(current_.spec);
        for (int64_t head : heads) {
            if (head < frames && Try(DropHead(current_, head))) {
                return true;
            }
        }
        return false;
    }

    // Drops the items of a list of the session in chunks, halving the chunk down to single
    // items (ddmin's complements), while more than `kept` are left.
    template <typename List>
    bool DropChunks(List& (*of)(Reducible&), size_t kept) {
        bool any = false;
        for (size_t chunk = std::max<size_t>(1, of(current_).size() / 2);
             of(current_).size() > kept && !Late(); chunk /= 2) {
            for (size_t start = 0; start < of(current_).size() && of(current_).size() > kept;) {
                Reducible candidate = current_;
                List& items = of(candidate);
                const size_t end =
                    std::min({items.size(), start + chunk, start + items.size() - kept});
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(start),
                            items.begin() + static_cast<std::ptrdiff_t>(end));
                if (end > start && Try(std::move(candidate))) {
                    any = true;
                } else {
                    start += chunk;
                }
            }
            if (chunk <= 1) {
                break;
            }
        }
        return any;
    }

    bool DropEvents() {
        return DropChunks(
            +[](Reducible& r) -> std::vector<SeEvent>& { return r.spec.events; }, 0);
    }

    // The instances beside the failing one, but one: with none, what differs is no longer a
    // matter of the instances beside it (rather of what an earlier one left in the process).
    bool DropBeside() {
        return DropChunks(
            +[](Reducible& r) -> std::vector<BesideInstance>& { return r.beside; }, 1);
    }

    // Each audio input's signal: silence, else the DC of its value at the failing sample, else
    // one step to that value where the input's last event before it comes.
    bool SimplifySignals() {
        bool any = false;
        for (size_t k = 0; k < current_.spec.pin_inputs.size() && k < inputs_.size(); ++k) {
            const std::vector<float>& now = current_.spec.pin_inputs[k];
            if (now.empty()) {
                continue;
            }
            const auto at = static_cast<size_t>(std::clamp<int64_t>(
                current_.failing_sample, 0, static_cast<int64_t>(now.size()) - 1));
            const float value = now[at];
            size_t step = at;
            for (const SeEvent& e : current_.spec.events) {
                if (EventPin(e) == inputs_[k] && e.event_type == EVENT_PIN_STATUS &&
                    e.time_stamp <= at) {
                    step = e.time_stamp;
                }
            }
            std::vector<std::vector<float>> signals = {std::vector<float>(now.size(), 0.0F),
                                                       std::vector<float>(now.size(), value)};
            if (step > 0) {
                signals.emplace_back(now.size(), value);
                std::fill(signals.back().begin(),
                          signals.back().begin() + static_cast<std::ptrdiff_t>(step), 0.0F);
            }
            for (std::vector<float>& signal : signals) {
                const bool same = std::equal(signal.begin(), signal.end(), now.begin(), now.end(),
                                             [](float a, float b) { return Bits(a) == Bits(b); });
                if (same) {
                    break;  // already as simple as this, or simpler
                }
                Reducible candidate = current_;
                candidate.spec.pin_inputs[k] = std::move(signal);
                if (Try(std::move(candidate))) {
                    any = true;
                    break;
                }
            }
        }
        return any;
    }

    // One block, else fewer fixed blocks, else neighbouring blocks merged in halving chunks.
    bool SimplifyPlan(bool other) {
        const auto plan = [other](Reducible& r) -> std::vector<int32_t>& {
            return other ? r.other_blocks : r.spec.blocks;
        };
        if (plan(current_).size() <= 1) {
            return false;
        }
        const auto total = static_cast<int32_t>(SessionFrames(current_.spec));
        const auto with = [&](std::vector<int32_t> blocks) {
            Reducible candidate = current_;
            plan(candidate) = std::move(blocks);
            return Try(std::move(candidate));
        };
        if (with({total})) {
            return true;
        }
        for (int32_t size : {4096, 1024, 256, 64, 16, 4, 1}) {
            std::vector<int32_t> fixed = FixedBlocks(total, size);
            if (fixed.size() < plan(current_).size() && with(std::move(fixed))) {
                return true;
            }
        }
        // Neighbours merged, a chunk at a time; a chunk that must stay apart is passed over.
        bool any = false;
        for (size_t chunk = std::max<size_t>(2, plan(current_).size() / 2); chunk >= 2 && !Late();
             chunk /= 2) {
            for (size_t start = 0; start + 1 < plan(current_).size();) {
                std::vector<int32_t> blocks = plan(current_);
                const size_t end = std::min(blocks.size(), start + chunk);
                int32_t merged = 0;
                for (size_t b = start; b < end; ++b) {
                    merged += blocks[b];
                }
                blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(start) + 1,
                             blocks.begin() + static_cast<std::ptrdiff_t>(end));
                blocks[start] = merged;
                if (with(std::move(blocks))) {
                    any = true;
                    ++start;
                } else {
                    start += chunk;
                }
            }
        }
        return any;
    }

    // The host's plain settings: clock 0, offset 0, the pin count described, 44.1 kHz, the
    // announced block size no larger than the largest block.
    bool PlainSettings() {
        bool any = false;
        const auto set = [&](auto field, auto value) {
            if (current_.spec.*field == value) {
                return;
            }
            Reducible candidate = current_;
            candidate.spec.*field = value;
            any = Try(std::move(candidate)) || any;
        };
        set(&RenderSpec::start_clock, 0U);
        set(&RenderSpec::buffer_offset, 0);
        set(&RenderSpec::host_pin_count, 0);
        set(&RenderSpec::sample_rate, 44100.0F);
        set(&RenderSpec::block_size,
            std::max(Largest(current_.spec.blocks), Largest(current_.other_blocks)));
        return any;
    }

    // Every value an event carries: 0, else for a non-audio input the value it had before.
    bool PlainValues() {
        bool any = false;
        for (size_t i = 0; i < current_.spec.events.size(); ++i) {
            const SeEvent& e = current_.spec.events[i];
            if (e.event_type != EVENT_PIN_STATUS || e.value2 == 0) {
                continue;
            }
            std::vector<int32_t> values = {0};
            if (ValueInputOf(how_.pins, e) != nullptr) {
                for (size_t j = i; j-- > 0;) {
                    const SeEvent& before = current_.spec.events[j];
                    if (before.event_type == EVENT_PIN_STATUS && EventPin(before) == EventPin(e)) {
                        if (before.value2 != 0 && before.value2 != e.value2) {
                            values.push_back(before.value2);
                        }
                        break;
                    }
                }
            }
            for (int32_t value : values) {
                Reducible candidate = current_;
                candidate.spec.events[i].value2 = value;
                if (Try(std::move(candidate))) {
                    any = true;
                    break;
                }
            }
        }
        return any;
    }

    const Reduction& how_;
    const std::vector<int32_t> inputs_;
    Reducible current_;
    int64_t lies_ = 0;
    int64_t trials_ = 0;
    int64_t accepted_ = 0;
    bool late_ = false;
    bool tried_ = false;  // the session given, as run renders it, was tried first
};

}  // namespace

int64_t SessionFrames(const RenderSpec& spec) {
    return PlanFrames(spec.blocks);
}

int64_t Lies(const RenderSpec& spec, const std::vector<PinInfo>& pins) {
    const std::vector<int32_t> inputs = AudioInputs(pins);
    int64_t lies = 0;
    for (size_t k = 0; k < inputs.size() && k < spec.pin_inputs.size(); ++k) {
        const std::vector<float>& x = spec.pin_inputs[k];
        int32_t status = PIN_STATIC;  // every pin starts static
        size_t next = 0;
        uint32_t held = x.empty() ? 0 : Bits(x[0]);
        for (size_t i = 0; i < x.size(); ++i) {
            bool announced = false;
            for (; next < spec.events.size() && spec.events[next].time_stamp <= i; ++next) {
                const SeEvent& e = spec.events[next];
                if (e.event_type == EVENT_PIN_STATUS && EventPin(e) == inputs[k] &&
                    e.time_stamp == i) {
                    status = e.value1;
                    announced = true;
                }
            }
            if (announced) {
                held = Bits(x[i]);
            } else if ((status == PIN_STATIC || status == PIN_ONE_CHANGE) && Bits(x[i]) != held) {
                ++lies;
            }
        }
    }
    return lies;
}

bool Reduce(const Reducible& failing, const Reduction& how, Reducible* reduced,
            ReductionStats* stats) {
    Reducer reducer(failing, how);
    return reducer.Run(reduced, stats);
}

std::string ReducedText(const Reducible& reduced, const Reducible& original) {
    std::string text = std::to_string(reduced.spec.events.size()) + " of " +
                       std::to_string(original.spec.events.size()) + " events, " +
                       Grouped(SessionFrames(reduced.spec)) + " of " +
                       Grouped(SessionFrames(original.spec)) + " samples, " +
                       Grouped(static_cast<int64_t>(reduced.spec.blocks.size())) +
                       (reduced.spec.blocks.size() == 1 ? " block" : " blocks");
    if (!reduced.other_blocks.empty()) {
        text += " against " + Grouped(static_cast<int64_t>(reduced.other_blocks.size()));
    }
    if (!original.beside.empty()) {
        text += ", " + Grouped(static_cast<int64_t>(reduced.beside.size()) + 1) + " of " +
                Grouped(static_cast<int64_t>(original.beside.size()) + 1) + " instances";
    }
    return text;
}

}  // namespace modhost
