// The event queue's worked examples: events queued after MOD_OPEN, then blocks, and where each
// block must be cut and which events it must handle. The unit tests run them against a module
// that records its block calls; the black-box tests run them through the real library, where the
// cuts show in the output and the handled events as status reports.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

struct QueueBlock {
    int32_t offset;
    int32_t frames;
    std::vector<int32_t> cuts;    // where the block is cut, in frames from its start
    std::vector<size_t> handled;  // the events handled in this block, by arrival index, in order
    bool idle_after;              // MOD_IS_IDLE after the block
};

struct QueueExample {
    const char* name;
    uint32_t open_clock;           // the host's clock at MOD_OPEN
    std::vector<uint32_t> stamps;  // events in arrival order, queued right after MOD_OPEN
    std::vector<QueueBlock> blocks;
};

inline const std::vector<QueueExample>& QueueExamples() {
    static const std::vector<QueueExample> examples = {
        // An event at the clock is handled before the first frame; two at 1010 cut the block
        // once; the one at the block's end waits for the next block.
        {"WorkedExample",
         1000,
         {1000, 1010, 1010, 1064},
         {{0, 64, {10}, {0, 1, 2}, false}, {0, 64, {}, {3}, true}}},
        {"WorkedExampleAtABufferOffset",
         1000,
         {1000, 1010, 1010, 1064},
         {{256, 64, {10}, {0, 1, 2}, false}, {0, 64, {}, {3}, true}}},
        // Handled in time order, equal stamps in arrival order.
        {"OutOfOrderArrivals",
         1000,
         {1500, 1200, 1200, 1100, 1500},
         {{0, 600, {100, 200, 500}, {3, 1, 2, 0, 4}, true}}},
        // 8 lies 24 frames after 0xFFFFFFF0, not in the past.
        {"AcrossTheClockWrap", 0xFFFFFFF0U, {8, 0xFFFFFFF8U}, {{0, 64, {8, 24}, {1, 0}, true}}},
        {"AtTheClockAndAfterTheWrap", 0xFFFFFFF0U, {0xFFFFFFF0U, 8}, {{0, 64, {24}, {0, 1}, true}}},
    };
    return examples;
}

}  // namespace testing_support
