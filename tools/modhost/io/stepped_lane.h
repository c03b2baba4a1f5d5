// A value track made from values seen at some samples (a non-audio output's variable at its
// status reports, a delivered value): each held from its sample to the next, nothing before the
// first, as a track of the whole session is made (SteppedTrack), block by block.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace modhost::io {

class SteppedLane {
public:
    // A value seen at session sample `time`, handed on before the block that holds it is
    // made; values at one sample keep their order (the last one holds). One at a sample
    // before that block's start takes effect at its start.
    void Seen(int64_t time, int32_t value) { pending_.emplace_back(time, value); }
    // The block's values, and as floats (0 before the first value).
    void Block(int64_t begin, int32_t frames, std::vector<int32_t>* values,
               std::vector<float>* samples);
    // The first sample with a value (TrackBlock::first); none yet: the largest sample.
    int64_t First() const { return first_; }

private:
    std::vector<std::pair<int64_t, int32_t>> pending_;
    int32_t value_ = 0;
    int64_t first_ = std::numeric_limits<int64_t>::max();
};

}  // namespace modhost::io
