// Holds values seen at some samples from each to the next, a block at a time.
#include "tools/modhost/io/stepped_lane.h"

#include <algorithm>

namespace modhost::io {

void SteppedLane::Block(int64_t begin, int32_t frames, std::vector<int32_t>* values,
                        std::vector<float>* samples) {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    values->resize(static_cast<size_t>(frames));
    samples->resize(static_cast<size_t>(frames));
    const int64_t end = begin + frames;
    size_t next = 0;
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t frame = begin + i;
        while (next < pending_.size() && pending_[next].first <= frame) {
            value_ = pending_[next++].second;
            first_ = std::min(first_, std::max(pending_[next - 1].first, begin));
        }
        (*values)[static_cast<size_t>(i)] = value_;
        (*samples)[static_cast<size_t>(i)] = frame >= first_ ? static_cast<float>(value_) : 0.0F;
    }
    // Values for later blocks wait; past the session's end they are never shown.
    pending_.erase(pending_.begin(),
                   std::find_if(pending_.begin(), pending_.end(),
                                [end](const auto& seen) { return seen.first >= end; }));
}

}  // namespace modhost::io
