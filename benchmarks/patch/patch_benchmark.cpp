// The patch host's own cost per block. A chain of 1, 4 and 16 Gain instances at 32 and 1024
// frames a block, run by the host engine (recording nothing, and recording everything as
// `modhost patch` does) and by calling the same kind of instances' ProcessEntry in a loop over
// shared buffers (DirectChain), the least a host can do. The difference per block, divided by the
// chain's length, is what the engine costs per instance and block; docs/performance.md has the
// figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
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

// The chain as the engine runs it: instance k's output wired to instance k + 1's input, the first
// input unfed (it reads the engine's silence, as the direct chain's input is silent too).
std::unique_ptr<modhost::engine::Engine> OpenChain(ModuleEntry entry, int32_t length,
                                                   int32_t frames, bool record,
                                                   std::string* error) {
    modhost::engine::EngineSettings settings;
    settings.sample_rate = kSampleRate;
    settings.block_size = frames;
    settings.largest_block = frames;
    settings.record = record;
    auto engine = std::make_unique<modhost::engine::Engine>(settings);
    for (int32_t k = 0; k < length; ++k) {
        modhost::engine::InstanceSetup setup;
        setup.entry = entry;
        setup.label = "gain " + std::to_string(k);
        engine->AddInstance(setup);
        if (k > 0) {
            engine->Connect(static_cast<size_t>(k) - 1, 1, static_cast<size_t>(k), 0);
        }
    }
    if (!engine->Open(error)) {
        return nullptr;
    }
    return engine;
}

// Whether every instance was called for every block so far: otherwise the case measured
// something else (an instance asleep).
bool EveryInstanceCalled(const modhost::engine::Engine& engine, int32_t frames) {
    for (size_t k = 0; k < engine.InstanceCount(); ++k) {
        if (engine.Stats(k).calls != engine.Position() / frames) {
            return false;
        }
    }
    return true;
}

// Recording keeps every instance's output samples and host steps, as `modhost patch` and `run`
// do; it then ends the session and opens a new one every kRecordedSession frames (timing
// paused), so that memory stays bounded and the blocks measured are those of a 10 s session.
constexpr int64_t kRecordedSession = 441000;

void BM_Engine(benchmark::State& state, bool record) {
    const auto length = static_cast<int32_t>(state.range(0));
    const auto frames = static_cast<int32_t>(state.range(1));
    std::string error;
    host::LoadError load_error = host::LoadError::kNone;
    auto library = host::ModuleLibrary::Load(PULVANE_GAIN_PATH, &load_error, &error);
    if (!library) {
        state.SkipWithError((std::string(host::LoadErrorName(load_error)) + ": " + error).c_str());
        return;
    }
    auto engine = OpenChain(library->Entry(), length, frames, record, &error);
    if (!engine) {
        state.SkipWithError(error.c_str());
        return;
    }
    bool called = true;
    for (auto _ : state) {
        if (record && engine->Position() >= kRecordedSession) {
            state.PauseTiming();
            called = called && EveryInstanceCalled(*engine, frames);
            engine->Close();
            engine = OpenChain(library->Entry(), length, frames, record, &error);
            state.ResumeTiming();
        }
        engine->ProcessBlock(frames);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(engine->OutputBuffer(static_cast<size_t>(length) - 1, 1)[0]);
    if (!called || !EveryInstanceCalled(*engine, frames)) {
        state.SkipWithError("an instance was not called for every block");
    }
    engine->Close();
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
BENCHMARK_CAPTURE(BM_Engine, NotRecording, false)->Apply(ChainArguments);
BENCHMARK_CAPTURE(BM_Engine, Recording, true)->Apply(ChainArguments);

}  // namespace

BENCHMARK_MAIN();
