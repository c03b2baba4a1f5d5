// The host's reading of an instance's non-audio outputs between its calls. A host reads such an
// output's variable when the pin's status is reported (the report carries no value); this one
// also reads every non-audio output's variable after each return of MOD_OPEN, MOD_RESUME and
// every process call (never at callbacks inside a call), records the values read, and holds a
// pin whose last report was PIN_STATIC or PIN_ONE_CHANGE to the value read at that report.
// Only recording hosts read them (EngineSettings::record); the plain path reads nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost::engine {

class OutputValues {
public:
    // `pins` and `out` must outlive it.
    OutputValues(const std::vector<PinInfo>& pins, Rendering* out);

    // A status report of `pin` during any call, stamped at session sample `time`.
    void OnReport(int32_t pin, int32_t status, int64_t time);

    // The call that has just returned, for reading and for the texts.
    enum class Call { kOpen, kResume, kProcess };
    // `block`, `first` and `frames`: the block the call belongs to (MOD_RESUME: the block it
    // came before), in session samples.
    void AfterCall(Call call, size_t block, int64_t first, int32_t frames);

    // At the session's end: outputs whose variable changed and that were never reported.
    void Finish();

    // Whether the module has a non-audio output to watch: without one, nothing needs to be
    // told of its calls.
    bool Watching() const { return !watched_.empty(); }

private:
    struct Watched {
        size_t pin;  // its place in `pins_`
        int32_t last = 0;
        bool read = false;
        // The last report: its status, the variable's value read at it, the call it came in.
        bool reported = false;
        int32_t status = 0;
        int32_t at_report = 0;
        int64_t report_time = 0;
        uint64_t report_call = 0;
        // A value that differs from the one at the report: due for a report by the end of the
        // process call numbered `deadline`.
        bool pending = false;
        int32_t pending_value = 0;
        uint64_t deadline = 0;
        std::string pending_place;
        // A never reported output's first change, for Finish.
        std::string first_change;
    };
    std::string Place(Call call, size_t block, int64_t first, int32_t frames) const;
    void Add(ValueFinding::Kind kind, int32_t pin, const std::string& text);

    const std::vector<PinInfo>& pins_;
    Rendering* out_;
    std::vector<Watched> watched_;
    std::vector<int32_t> slot_;     // per pin: its place in watched_, or -1
    uint64_t calls_ = 0;            // calls that returned
    uint64_t processes_ = 0;        // process calls that returned
    size_t counts_[3] = {0, 0, 0};  // findings added, per kind
};

}  // namespace modhost::engine
