// Makes each input pin's samples, values, status timeline and events block by block.
#include "tools/modhost/io/input_stream.h"

#include <algorithm>
#include <cstring>

#include "tools/modhost/engine/rig.h"

namespace modhost::io {

namespace {

// Compares samples by their bits: a NaN held over many frames is no change, which `!=` on floats
// would report at each frame, while 0.0 and -0.0 do differ.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Looks at the time alone, so the stable sorts keep entries of the same time in the order they
// were added.
const auto kByTime = [](const auto& a, const auto& b) { return a.first < b.first; };

}  // namespace

// `status_` must be set from the member, as the parameter has been moved from by then.
InputLane::InputLane(InputSetup setup) : setup_(std::move(setup)), status_(setup_.initial) {
    if (setup_.audio) {
        // The status at sample 0 is announced first, before any change asked for there.
        setup_.changes.insert(setup_.changes.begin(), {0, setup_.initial});
    }
    std::stable_sort(setup_.changes.begin(), setup_.changes.end(), kByTime);
    const bool valued = setup_.rows != nullptr && setup_.rows->Rows() > 0;
    if (!setup_.audio) {
        // 0 with rows or a given initial status, else the time of the first change, else -1 for a
        // pin that never gets one.
        first_ = valued                    ? 0
                 : setup_.initial_given    ? 0
                 : !setup_.changes.empty() ? setup_.changes.front().first
                                           : -1;
    }
}

float InputLane::SampleAt(int64_t frame) const {
    const int64_t rows = setup_.rows == nullptr ? 0 : setup_.rows->Rows();
    // With a hold of 4 and 3 rows, frames 0 to 3 read row 0, 4 to 7 row 1, and all from 8 on row
    // 2: the last row lasts. The hold must not be 0.
    return rows == 0 ? 0.0F : setup_.rows->Sample(std::min(frame / setup_.hold, rows - 1));
}

int32_t InputLane::ValueAt(int64_t frame) const {
    const int64_t rows = setup_.rows == nullptr ? 0 : setup_.rows->Rows();
    return rows == 0 ? 0 : setup_.rows->Value(std::min(frame / setup_.hold, rows - 1));
}

// Blocks must follow one another without gaps, since rows are read in order and changes are
// matched frame by frame. `status` and `events` are appended to, not cleared.
void InputLane::Block(int64_t begin, int32_t frames, std::vector<float>* samples,
                      std::vector<int32_t>* values, std::vector<StatusAt>* status,
                      std::vector<std::pair<int64_t, SeEvent>>* events) {
    samples->resize(static_cast<size_t>(frames));
    values->resize(setup_.audio ? 0 : static_cast<size_t>(frames));
    const bool valued = setup_.rows != nullptr && setup_.rows->Rows() > 0;
    const std::vector<StatusAt>& changes = setup_.changes;
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t frame = begin + i;
        bool announced = false;
        bool changed = false;
        uint32_t now = 0;
        if (setup_.audio) {
            const float sample = SampleAt(frame);
            (*samples)[static_cast<size_t>(i)] = sample;
            // Tested against the status in force before this frame's own changes, which are taken
            // below.
            now = Bits(sample);
            // A value that does not stream tells its change with an event.
            changed = started_ && status_ != PIN_STREAMING && now != last_;
        } else {
            const int32_t value = valued ? ValueAt(frame) : 0;
            (*values)[static_cast<size_t>(i)] = value;
            (*samples)[static_cast<size_t>(i)] =
                first_ >= 0 && frame >= first_ ? static_cast<float>(value) : 0.0F;
            now = static_cast<uint32_t>(value);
            announced = frame == 0 && (valued || setup_.initial_given);
            changed = valued && started_ && now != last_;
        }
        // Matches on equality, so a frame left out would leave `next_` stuck at its change and
        // block all later ones.
        while (next_ < changes.size() && changes[next_].first == frame) {
            status_ = changes[next_++].second;
            if (setup_.audio) {
                status->emplace_back(frame, status_);  // each change asked for is sent
            }
            announced = true;
        }
        // Two changes at one frame give an audio pin two entries, and a value change there adds
        // none; a non-audio pin gets a single entry with the last status.
        if (setup_.audio ? !announced && changed : announced || changed) {
            status->emplace_back(frame, status_);
        }
        // Kept while streaming too, so that after streaming ends the comparison is with the frame
        // just before.
        last_ = now;
        started_ = true;
    }
    // The events of the changes just appended.
    for (const StatusAt& change : *status) {
        // Entries from earlier blocks, if the caller kept them, would index before the start of
        // `values`.
        if (change.first < begin) {
            continue;
        }
        const int32_t value =
            setup_.audio || !valued ? 0 : (*values)[static_cast<size_t>(change.first - begin)];
        events->emplace_back(change.first, PinStatusEvent(static_cast<uint32_t>(change.first),
                                                          setup_.pin, change.second, value));
    }
}

void InputStream::Block(int64_t begin, int32_t frames) {
    samples_.resize(lanes_.size());
    values_.resize(lanes_.size());
    status_.resize(lanes_.size());
    timed_.clear();
    for (size_t k = 0; k < lanes_.size(); ++k) {
        // Cleared here because the lane appends; `timed_` is cleared once, since all lanes add to
        // it.
        status_[k].clear();
        lanes_[k].Block(begin, frames, &samples_[k], &values_[k], &status_[k], &timed_);
    }
    // Lanes add their events one after another, so times run back at each new lane. Events at the
    // same time end up in lane order.
    std::stable_sort(timed_.begin(), timed_.end(), kByTime);
    events_.clear();
    for (const auto& event : timed_) {
        events_.push_back(event.second);
    }
}

}  // namespace modhost::io
