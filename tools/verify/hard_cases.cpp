/*
 * Worker threads claim slices of consecutive float bit patterns from a shared atomic counter, pass
 * over inputs whose long double estimate is far enough from a boundary, and measure the others
 * exactly. Each thread collects its own nearest and critical cases and merges them under a mutex
 * as it ends. After the join the merged lists are sorted, the nearest list is cut to `count`, and
 * critical cases already in it are dropped.
 */
#include "tools/verify/hard_cases.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace verify {

namespace {

constexpr uint32_t kFirstPositive = 0x00000001;
constexpr uint32_t kLastFinite = 0x7F7FFFFF;
constexpr uint32_t kSliceSize = 1U << 20;
// Below this magnitude of the result the double pipeline's absolute error (from the rounding of
// a log10 near −1.14) is no longer small against a float ulp, so every such input goes to MPFR.
// Above it a critical input lies within about 2.4e-7 float ulps of a boundary, well inside
// kCandidateUlps.
constexpr long double kTinyPitch = 1.0L / 256;

// Ties on distance fall back to the bit pattern, so the order of distinct inputs is strict and
// does not depend on which thread found a case.
bool Nearer(const HardCase& a, const HardCase& b) {
    if (a.hardness.distance_ulps != b.hardness.distance_ulps) {
        return a.hardness.distance_ulps < b.hardness.distance_ulps;
    }
    return a.input < b.input;
}

}  // namespace

HardCases FindHardCases(size_t count, int jobs) {
    std::atomic<uint64_t> nextSlice{kFirstPositive};
    std::mutex mutex;
    std::vector<HardCase> found;
    std::vector<HardCase> critical;
    std::atomic<uint64_t> slicesDone{0};
    const uint64_t slices = (uint64_t{kLastFinite} - kFirstPositive) / kSliceSize + 1;

    auto work = [&] {
        std::vector<HardCase> best;  // a max-heap on distance, at most `count` long
        std::vector<HardCase> fragile;
        for (;;) {
            const uint64_t first = nextSlice.fetch_add(kSliceSize);
            if (first > kLastFinite) {
                break;
            }
            // The last slice starts at 0x7F700001 and would reach 0x7F800000, which is infinity;
            // the clamp ends it at kLastFinite.
            const uint64_t last = std::min<uint64_t>(first + kSliceSize - 1, kLastFinite);
            for (uint64_t bits = first; bits <= last; ++bits) {
                const auto input = static_cast<uint32_t>(bits);
                const long double log10Time = std::log10(static_cast<long double>(
                    static_cast<double>(FloatFromBits(input)) * kInputScale));
                const long double pitch = (-log10Time - kLog10BaseFreq) * kPitchPerDecade;
                if (std::fabs(pitch) >= kTinyPitch &&
                    MidpointDistanceUlps(pitch) >= kCandidateUlps) {
                    continue;
                }
                const HardCase candidate{input, ReferenceOutputBits(input), ExactHardness(input)};
                if (candidate.Critical()) {
                    fragile.push_back(candidate);
                }
                if (best.size() < count || Nearer(candidate, best.front())) {
                    best.push_back(candidate);
                    std::push_heap(best.begin(), best.end(), Nearer);
                    // With `count` 2, distances 1 and 5 kept and 3 arriving, the heap briefly
                    // holds three and drops 5.
                    if (best.size() > count) {
                        std::pop_heap(best.begin(), best.end(), Nearer);
                        best.pop_back();
                    }
                }
            }
            const uint64_t done = ++slicesDone;
            if (done % 64 == 0) {
                std::fprintf(stderr, "\rhard cases: %3.0f%%",
                             100.0 * static_cast<double>(done) / static_cast<double>(slices));
            }
        }
        ReleaseMpfrCaches();
        std::lock_guard<std::mutex> lock(mutex);
        found.insert(found.end(), best.begin(), best.end());
        critical.insert(critical.end(), fragile.begin(), fragile.end());
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < std::max(1, jobs); ++i) {
        threads.emplace_back(work);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::fprintf(stderr, "\rhard cases: done\n");
    // A case among the overall nearest is also among its own thread's nearest, so the merged heaps
    // hold all that are needed.
    std::sort(found.begin(), found.end(), Nearer);
    if (found.size() > count) {
        found.resize(count);
    }
    std::sort(critical.begin(), critical.end(), Nearer);
    HardCases cases;
    for (const HardCase& c : critical) {
        // A critical case that does not sort after the farthest kept one is already in `found`,
        // the farthest itself included.
        if (found.empty() || Nearer(found.back(), c)) {
            cases.critical.push_back(c);
        }
    }
    cases.nearest = std::move(found);
    return cases;
}

}  // namespace verify
