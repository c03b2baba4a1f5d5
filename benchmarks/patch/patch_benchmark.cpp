// The patch host's own cost per block. A chain of 1, 4 and 16 Gain instances at 32 and 1024
// frames a block, run two ways: by the host engine, as `modhost patch` runs a patch, and by
// calling the same kind of instances' ProcessEntry in a loop over shared buffers (DirectChain),
// the least a host can do. The difference per block, divided by the chain's length, is what the
// engine costs per instance and block; docs/performance.md has the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "benchmarks/patch/direct_chain.h"

namespace {

constexpr float kSampleRate = 44100.0F;

// Per block, and per instance and block (the time divided by the chain's length).
void CountPerInstance(benchmark::State& state, int32_t length) {
    state.counters["per_instance"] = benchmark::Counter(
        static_cast<double>(length),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DirectCalls(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::string error;
    auto chain = bench::DirectChain::Create(PULVANE_GAIN_PATH, length, kSampleRate, frames, &error);
    if (!chain) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        chain->ProcessBlock();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(chain->Output()[frames - 1]);
    CountPerInstance(state, length);
}

void ChainArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"chain", "frames"});
    for (int64_t length : {1, 4, 16}) {
        for (int64_t frames : {32, 1024}) {
            benchmark->Args({length, frames});
        }
    }
}

BENCHMARK(BM_DirectCalls)->Apply(ChainArguments);

}  // namespace

BENCHMARK_MAIN();
