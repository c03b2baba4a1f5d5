// The event queue's costs: queuing events that arrive in time order (constant time each, so the
// total grows linearly with N), handling a block with an event on every frame, and a block with
// an empty queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "se_sdk/SEModule_base.h"

namespace {

// One 32-bit pin and a block routine that only counts frames.
class CountingModule : public SEModule_base {
public:
    // There is no host behind the module: the callback is null, and the benchmarks call Open,
    // AddEvent and Process themselves.
    CountingModule() : SEModule_base(nullptr) {}
    bool DescribePin(int32_t pinIndex, PinDescription* description) override {
        if (pinIndex != 0) {
            return false;
        }
        description->variable = &value;
        description->direction = PIN_IN;
        description->data_type = DATA_WORD32;
        description->name = "value";
        return true;
    }
    void Open() override {
        SEModule_base::Open();
        // Set after the base Open, which builds and binds the pins, and needed before the first
        // Process.
        block_function = static_cast<BlockFunction>(&CountingModule::Count);
    }
    void Count(int32_t /*bufferOffset*/, int32_t sampleFrames) { frames += sampleFrames; }

    int32_t value = 0;
    // 64 bits wide because the count runs over all iterations: at 64 frames a block, a signed
    // 32-bit total would overflow after 33,554,432 blocks.
    int64_t frames = 0;
};

SeEvent StatusEvent(uint32_t time, int32_t value) {
    return SeEvent{time, EVENT_PIN_STATUS, PIN_ONE_CHANGE, value, nullptr, nullptr};
}

// Times AddEvent alone. Each iteration puts one event on each of the next count frames, then
// handles a block of just that length, so the next one starts with an empty queue. With count 100
// and the clock at 0, the events lie at 0 to 99 and the block covers the same frames.
void BM_QueueEventsInTimeOrder(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    CountingModule module;
    module.Open();
    for (auto _ : state) {
        const uint32_t start = module.SampleClock();
        for (uint32_t i = 0; i < count; ++i) {
            const SeEvent event = StatusEvent(start + i, static_cast<int32_t>(i));
            module.AddEvent(&event);
        }
        state.PauseTiming();
        module.Process(0, static_cast<int32_t>(count));  // handles and releases them all
        state.ResumeTiming();
    }
    // Widened before multiplying, so that the total of events is computed in 64 bits.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetComplexityN(count);
}
// Runs with 100, 1000, 10000 and 100000 events and fits the times to a straight line in N.
BENCHMARK(BM_QueueEventsInTimeOrder)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity(benchmark::oN);

// The reverse of the case above: queuing is paused and only Process is timed, with the block cut
// at every frame.
void BM_DenseBlockOneEventPerFrame(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    CountingModule module;
    module.Open();
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t start = module.SampleClock();
        for (int32_t i = 0; i < frames; ++i) {
            const SeEvent event = StatusEvent(start + static_cast<uint32_t>(i), i);
            module.AddEvent(&event);
        }
        state.ResumeTiming();
        module.Process(0, frames);
    }
    benchmark::DoNotOptimize(module.value);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
    state.SetLabel("items = events handled");
}
BENCHMARK(BM_DenseBlockOneEventPerFrame)->Arg(1024);

// No event is ever added, and Count is a single addition whatever the block's length, so the time
// is nearly all the framework's own cost per block.
void BM_BlockWithEmptyQueue(benchmark::State& state) {
    CountingModule module;
    module.Open();
    for (auto _ : state) {
        module.Process(0, 64);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(module.frames);
}
BENCHMARK(BM_BlockWithEmptyQueue);

}  // namespace

BENCHMARK_MAIN();
