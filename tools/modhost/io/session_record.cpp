// Tracks of a rendering: the status a module reported and the values it sent, over the session.
#include "tools/modhost/io/session_record.h"

#include <algorithm>

namespace modhost {

// Turns what a rendering recorded into per-pin tracks: status changes picked out of the module's
// requests, and values held from each report to the next. SteppedTrack builds one integer per
// frame and passes the vector to SetTrackValues, which adds the float copy and leaves both with
// the track. ReportedStatus works apart from these two.
std::vector<std::pair<int64_t, int32_t>> ReportedStatus(const Rendering& rendering, int32_t index,
                                                        uint32_t startClock, int64_t frames) {
    std::vector<std::pair<int64_t, int32_t>> status;
    for (const host::HostRequest& request : rendering.requests) {
        if (request.opcode == HOST_SET_PIN_STATUS && request.index == index) {
            const auto sample = static_cast<int64_t>(request.pointer - startClock);
            // A report past the end is kept but pinned to `frames`: with 1000 frames, sample 1200
            // becomes 1000.
            status.emplace_back(std::min(sample, frames), request.value);
        }
    }
    std::stable_sort(status.begin(), status.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return status;
}

void SetTrackValues(std::vector<int32_t> values, int64_t first, PinTrack* track) {
    auto samples = std::make_shared<std::vector<float>>(values.size(), 0.0F);
    for (size_t i = static_cast<size_t>(std::max<int64_t>(first, 0)); i < values.size(); ++i) {
        (*samples)[i] = static_cast<float>(values[i]);
    }
    track->owned = samples;
    // A bare pointer into the vector that `owned` keeps alive, so the two are set together.
    track->samples = samples.get();
    track->values = std::make_shared<const std::vector<int32_t>>(std::move(values));
    track->first = first;
}

PinTrack SteppedTrack(const PinInfo* pin, const std::vector<PinValue>& seen, int64_t frames) {
    std::vector<int32_t> values(static_cast<size_t>(frames), 0);
    int64_t first = -1;
    std::vector<PinValue> own;
    for (const PinValue& value : seen) {
        if (value.pin == pin->index && value.time >= 0 && value.time < frames) {
            own.push_back(value);
        }
    }
    std::stable_sort(own.begin(), own.end(),
                     [](const PinValue& a, const PinValue& b) { return a.time < b.time; });
    for (size_t k = 0; k < own.size(); ++k) {
        // Of two values at one sample the earlier gets an empty range, so the later holds. With 10
        // frames, values at 3 and 7 fill 3 to 6 and 7 to 9.
        const int64_t end = k + 1 < own.size() ? own[k + 1].time : frames;
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(own[k].time),
                  values.begin() + static_cast<std::ptrdiff_t>(end), own[k].value);
        first = first < 0 ? own[k].time : first;
    }
    PinTrack track{pin, nullptr, {}};
    SetTrackValues(std::move(values), first < 0 ? frames : first, &track);
    return track;
}

}  // namespace modhost
