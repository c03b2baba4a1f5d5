// Non-audio outputs read after the instance's calls and held to their status reports.
#include "tools/modhost/engine/output_values.h"
#include "tools/modhost/engine/pin_values.h"

#include <cstdio>

namespace modhost::engine {

namespace {

// Compares what a module's output variables hold with what the module says about them. OnReport
// runs inside a call and keeps the variable's value at that moment; AfterCall runs once that call
// has returned, reads the variables again and turns a mismatch into a finding in the shared
// Rendering. The two are tied together by `calls_`, which moves on only at the end of AfterCall,
// so a report and the return of its call see the same number. Finish comes last, for outputs that
// changed without a report.
bool Promises(int32_t status) {
    return status == PIN_STATIC || status == PIN_ONE_CHANGE;
}

}  // namespace

OutputValues::OutputValues(const std::vector<PinInfo>& pins, Rendering* out)
    : pins_(pins), out_(out), slot_(pins.size(), -1) {
    for (size_t p = 0; p < pins.size(); ++p) {
        const int32_t type = pins[p].data_type;
        // The types whose variable holds a value (ReadPinVariable); nothing is read yet.
        if (pins[p].direction == PIN_OUT && pins[p].variable != nullptr &&
            (type == DATA_INT16 || type == DATA_BOOL || type == DATA_WORD32)) {
            // With an audio pin 0, a 16-bit output 1 and a bool output 2, `slot_` becomes {-1, 0,
            // 1}.
            slot_[p] = static_cast<int32_t>(watched_.size());
            Watched watched;
            watched.pin = p;
            watched_.push_back(watched);
        }
    }
}

void OutputValues::OnReport(int32_t pin, int32_t status, int64_t time) {
    if (pin < 0 || static_cast<size_t>(pin) >= slot_.size() || slot_[pin] < 0) {
        return;
    }
    Watched& w = watched_[static_cast<size_t>(slot_[pin])];
    ReadPinVariable(pins_[w.pin], &w.at_report);
    w.reported = true;
    w.status = status;
    w.report_time = time;
    w.report_call = calls_;
    // A new report settles a difference still waiting, because the value just read is now the one
    // to compare with.
    w.pending = false;
}

std::string OutputValues::Place(Call call, size_t block, int64_t first, int32_t frames) const {
    char text[128];
    switch (call) {
        case Call::kOpen:
            return "MOD_OPEN";
        case Call::kResume:
            std::snprintf(text, sizeof text, "MOD_RESUME before block %zu (at sample %lld)", block,
                          static_cast<long long>(first));
            return text;
        case Call::kProcess:
            break;
    }
    // The range includes its last sample: first 64 with 64 frames reads "samples 64..127".
    std::snprintf(text, sizeof text, "block %zu (samples %lld..%lld)", block,
                  static_cast<long long>(first), static_cast<long long>(first + frames - 1));
    return text;
}

void OutputValues::Add(ValueFinding::Kind kind, int32_t pin, const std::string& text) {
    size_t& count = counts_[static_cast<int>(kind)];
    if (count < kMaxFailuresPerKind) {
        out_->value_findings.push_back({kind, pin, text});
    }
    // Counted past the cap too, so the count is that of findings made, not of those kept.
    ++count;
}

void OutputValues::AfterCall(Call call, size_t block, int64_t first, int32_t frames) {
    const uint64_t done = processes_ + (call == Call::kProcess ? 1 : 0);
    const int64_t sample = call == Call::kProcess ? first + frames : first;
    // The text of a finding is made only for a finding: this runs after every call.
    const auto reported = [this](const Watched& w) {
        return PinLabel(pins_[w.pin]) + " reported " + PinStatusName(w.status) + " at sample " +
               std::to_string(w.report_time) + " with its variable at " +
               std::to_string(w.at_report);
    };
    for (Watched& w : watched_) {
        const PinInfo& pin = pins_[w.pin];
        int32_t value = 0;
        ReadPinVariable(pin, &value);
        // The first read only sets the baseline; it can't count as a change.
        const bool changed = w.read && value != w.last;
        if (!w.read || changed) {
            out_->value_reads.push_back({pin.index, sample, value});
        }
        if (changed && !w.reported && w.first_change.empty()) {
            w.first_change = "first from " + std::to_string(w.last) + " to " +
                             std::to_string(value) + " when " + Place(call, block, first, frames) +
                             " returned";
        }
        w.read = true;
        w.last = value;
        if (!w.reported || !Promises(w.status)) {
            continue;  // no promise yet, or none under PIN_STREAMING
        }
        // A difference first seen after process call 3 has deadline 4, as has one seen after a
        // MOD_RESUME that follows call 3. A report during call 4 clears `pending` before this
        // test. A variable that merely returns to its old value doesn't clear it.
        if (w.pending && done >= w.deadline) {
            Add(ValueFinding::kBrokenPromise, pin.index,
                reported(w) + ", but it held " + std::to_string(w.pending_value) + " when " +
                    w.pending_place +
                    " returned, and the pin was not reported again by the end of the next "
                    "process call: a host that reads the variable at reports passes on " +
                    std::to_string(w.at_report) + ", not " + std::to_string(w.pending_value));
            w.pending = false;
            w.at_report = value;  // held to what it holds now, not failed again for the same
        } else if (!w.pending && value != w.at_report) {
            // The report came in the call that has just returned, so the difference is a finding
            // at once, without the wait given to later changes.
            if (w.report_call == calls_) {
                Add(ValueFinding::kReportedEarly, pin.index,
                    reported(w) + ", but it held " + std::to_string(value) + " when " +
                        Place(call, block, first, frames) +
                        " returned: the report probably came before the variable was set, and "
                        "a host that reads the variable at the report passes on the old value");
                // Set only after the text is built, since `reported` prints the old value; from
                // here the new one is the reference.
                w.at_report = value;
            } else {
                w.pending = true;
                w.pending_value = value;
                w.deadline = done + 1;
                w.pending_place = Place(call, block, first, frames);
            }
        }
    }
    ++calls_;
    processes_ = done;
}

void OutputValues::Finish() {
    for (const Watched& w : watched_) {
        // `first_change` may be filled for an output reported later on, so both conditions are
        // needed.
        if (!w.reported && !w.first_change.empty()) {
            Add(ValueFinding::kNeverReported, pins_[w.pin].index,
                PinLabel(pins_[w.pin]) + ": its variable changes (" + w.first_change +
                    ") but its status is never reported: no host that reads the variable at "
                    "reports passes its value on");
        }
    }
}

}  // namespace modhost::engine
