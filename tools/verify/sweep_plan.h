// What a sweep checks and what it found: the plan of its work items and the totals of checked
// items, shared by the sweep and its journal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace verify {

constexpr uint64_t kChunkPatterns = uint64_t{1} << 20;
// Mismatch lines kept (and journalled) per work item; the counts are always exact.
constexpr size_t kLinesKeptPerItem = 1000;

// Which patterns each work item streams: item 0 the extra patterns (when there are any), then
// chunks of kChunkPatterns strided patterns in ascending order.
class Plan {
public:
    // `stride` >= 1, `offset` < 2^32.
    Plan(uint64_t stride, uint32_t offset, std::vector<uint32_t> extras)
        : stride_(stride), offset_(offset), extras_(std::move(extras)) {
        strided_ = ((uint64_t{1} << 32) - offset_ + stride_ - 1) / stride_;
        chunks_ = (strided_ + kChunkPatterns - 1) / kChunkPatterns;
    }
    size_t Items() const { return static_cast<size_t>(chunks_) + (extras_.empty() ? 0 : 1); }
    uint64_t TotalPatterns() const { return strided_ + extras_.size(); }
    uint64_t PatternsOf(size_t item) const {
        if (!extras_.empty() && item == 0) {
            return extras_.size();
        }
        const uint64_t chunk = item - (extras_.empty() ? 0 : 1);
        return std::min(kChunkPatterns, strided_ - chunk * kChunkPatterns);
    }
    void Patterns(size_t item, std::vector<uint32_t>* patterns) const {
        patterns->clear();
        if (!extras_.empty() && item == 0) {
            *patterns = extras_;
            return;
        }
        const uint64_t chunk = item - (extras_.empty() ? 0 : 1);
        const uint64_t first = chunk * kChunkPatterns;
        const uint64_t end = first + PatternsOf(item);
        for (uint64_t j = first; j < end; ++j) {
            patterns->push_back(static_cast<uint32_t>(offset_ + j * stride_));
        }
    }

private:
    uint64_t stride_;
    uint64_t offset_;
    std::vector<uint32_t> extras_;
    uint64_t strided_ = 0;
    uint64_t chunks_ = 0;
};

// Counts over checked items: per target the mismatches against the reference, and the
// differences between the first target and the others.
struct Totals {
    uint64_t patterns = 0;  // inputs checked (carriers not counted)
    std::vector<uint64_t> mismatches;
    uint64_t builds_differ = 0;
    std::vector<std::string> lines;  // every mismatch, up to kLinesKeptPerItem per item

    explicit Totals(size_t targets) : mismatches(targets, 0) {}
    uint64_t Failures() const {
        uint64_t n = builds_differ;
        for (uint64_t m : mismatches) {
            n += m;
        }
        return n;
    }
    void Add(const Totals& other) {
        patterns += other.patterns;
        for (size_t t = 0; t < mismatches.size(); ++t) {
            mismatches[t] += other.mismatches[t];
        }
        builds_differ += other.builds_differ;
        lines.insert(lines.end(), other.lines.begin(), other.lines.end());
    }
};

}  // namespace verify
