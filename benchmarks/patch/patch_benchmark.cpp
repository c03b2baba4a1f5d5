// The patch host's own cost per block. A chain of 1, 4 and 16 Gain instances at 32 and 1024
// frames a block, run two ways: by the host engine, as `modhost patch` runs a patch, and by
// calling the same kind of instances' ProcessEntry in a loop over shared buffers (DirectChain),
// the least a host can do. The difference per block, divided by the chain's length, is what the
// engine costs per instance and block; docs/performance.md has the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "benchmarks/patch/direct_chain.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/engine/engine.h"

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

// The chain as `modhost patch` runs it: instance k's output wired to instance k + 1's input, the
// first input unfed (it reads the engine's silence, as the direct chain's input is silent too),
// nothing recorded. Every instance must have been called for every block, or the case measured
// something else (an instance asleep) and fails.
void BM_Engine(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::string error;
    host::LoadError load_error = host::LoadError::kNone;
    auto library = host::ModuleLibrary::Load(PULVANE_GAIN_PATH, &load_error, &error);
    if (!library) {
        state.SkipWithError((std::string(host::LoadErrorName(load_error)) + ": " + error).c_str());
        return;
    }
    modhost::engine::EngineSettings settings;
    settings.sample_rate = kSampleRate;
    settings.block_size = frames;
    settings.largest_block = frames;
    settings.record = false;
    modhost::engine::Engine engine(settings);
    for (int32_t k = 0; k < length; ++k) {
        modhost::engine::InstanceSetup setup;
        setup.entry = library->Entry();
        setup.label = "gain " + std::to_string(k);
        engine.AddInstance(setup);
        if (k > 0) {
            engine.Connect(static_cast<size_t>(k) - 1, 1, static_cast<size_t>(k), 0);
        }
    }
    if (!engine.Open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        engine.ProcessBlock(frames);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(engine.OutputBuffer(static_cast<size_t>(length) - 1, 1)[0]);
    for (size_t k = 0; k < engine.InstanceCount(); ++k) {
        if (engine.Stats(k).calls != static_cast<int64_t>(state.iterations())) {
            state.SkipWithError("an instance was not called for every block");
        }
    }
    engine.Close();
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
BENCHMARK(BM_Engine)->Apply(ChainArguments);

}  // namespace

BENCHMARK_MAIN();
