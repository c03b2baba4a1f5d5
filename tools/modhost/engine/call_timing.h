// How long an instance's process calls take, for the patch table's CPU-time column, measured
// without two clock reads around every call.
#pragma once

#include <algorithm>
#include <cstdint>

namespace modhost::engine {

// The time an instance's process calls take, for the table's CPU-time column. Two clock reads
// cost more than a small module's block, so after the first kEveryCall calls, each of which is
// timed, only about one call in kOneIn is, chosen at random (a module whose blocks differ in a
// pattern is not sampled in step with it), and the rest are estimated from those.
class CallTiming {
public:
    void TimeEveryCall() { every_call_ = true; }
    bool TimeNextCall() {
        ++calls_;
        if (calls_ <= kEveryCall || every_call_) {
            return true;
        }
        // xorshift32: cheap, and its low bits are random enough to pick one call in kOneIn.
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return (random_ & (kOneIn - 1)) == 0;
    }
    void Add(double seconds) {
        if (calls_ <= kEveryCall || every_call_) {
            every_ += seconds;
        } else {
            sampled_ += seconds;
            ++samples_;
        }
    }
    // Every call timed so far, plus the later untimed ones at the mean of the sampled ones (of
    // the first ones while none was sampled yet).
    double Seconds() const {
        const int64_t first = std::min(calls_, kEveryCall);
        const int64_t later = calls_ - first;
        if (later == 0 || every_call_) {
            return every_;
        }
        const double mean = samples_ > 0 ? sampled_ / static_cast<double>(samples_)
                                         : every_ / static_cast<double>(first);
        return every_ + mean * static_cast<double>(later);
    }

private:
    static constexpr int64_t kEveryCall = 256;
    static constexpr uint32_t kOneIn = 16;
    int64_t calls_ = 0;
    int64_t samples_ = 0;
    double every_ = 0.0;
    double sampled_ = 0.0;
    uint32_t random_ = 0x9E3779B9U;
    bool every_call_ = false;
};

}  // namespace modhost::engine
