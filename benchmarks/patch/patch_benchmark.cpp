// The patch host's own cost per block. A chain of 1, 4 and 16 Gain instances at 32 and 1024
// frames a block, run by the host engine (recording nothing, recording everything as `modhost
// patch` does, and making recording's checks without keeping the samples) and by calling the same
// kind of instances' ProcessEntry in a loop over shared buffers (DirectChain), the least a host can
// do. The difference per block, divided by the chain's length, is what the engine costs per
// instance and block. A second kind of case renders a whole session of 1000 sleeping converters and
// one oscillator. docs/performance.md has the figures.
//
// `patch_benchmark --blocks=N --case=NAME` runs N blocks of one case outside the timing, for
// an instruction count (scripts/patch_instructions.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

std::unique_ptr<host::ModuleLibrary> LoadLibrary(const char* path, std::string* error) {
    host::LoadError load_error = host::LoadError::kNone;
    auto library = host::ModuleLibrary::Load(path, &load_error, error);
    if (!library) {
        *error = std::string(host::LoadErrorName(load_error)) + ": " + *error;
    }
    return library;
}

// Recording keeps every instance's output samples and host steps, as `modhost patch` and `run`
// do; it then ends the session and opens a new one every kRecordedSession frames (timing
// paused), so that memory stays bounded and the blocks measured are those of a 10 s session.
constexpr int64_t kRecordedSession = 441000;

// How the engine runs the chain: recording nothing; recording as `modhost patch` does, every
// output's samples kept in memory for the session; or making every check and keeping every host
// step of a recording but none of the samples (where a writer that takes each block from the
// output buffers would be: the file writers' own cost measured apart).
// kRecordingTimedEveryCall records as kRecording but times every process call (two clock reads
// around each), as the engine did before it sampled them: its `timed_per_call_ns` is the figure
// the sampled one must match.
enum class Mode { kNotRecording, kRecording, kChecksOnly, kRecordingTimedEveryCall };

// The chain as the engine runs it: instance k's output wired to instance k + 1's input, the first
// input unfed (it reads the engine's silence, as the direct chain's input is silent too). A
// recording engine names the instance of every block, as `modhost patch` has it.
std::unique_ptr<modhost::engine::Engine> OpenChain(ModuleEntry entry, int32_t length,
                                                   int32_t frames, Mode mode, std::string* error) {
    const bool record = mode != Mode::kNotRecording;
    modhost::engine::EngineSettings settings;
    settings.sample_rate = kSampleRate;
    settings.block_size = frames;
    settings.largest_block = frames;
    settings.record = record;
    settings.name_instances = record;
    settings.time_every_call = mode == Mode::kRecordingTimedEveryCall;
    settings.expected_frames = kRecordedSession + frames;  // as patch, which knows its length
    auto engine = std::make_unique<modhost::engine::Engine>(settings);
    for (int32_t k = 0; k < length; ++k) {
        modhost::engine::InstanceSetup setup;
        setup.entry = entry;
        setup.label = "gain " + std::to_string(k);
        setup.keep_every_output = mode != Mode::kChecksOnly;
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

// The process time the engine measured for its instances (the CPU-time column of `patch`'s
// table), per call.
double TimedPerCall(const modhost::engine::Engine& engine) {
    double seconds = 0.0;
    int64_t calls = 0;
    for (size_t k = 0; k < engine.InstanceCount(); ++k) {
        seconds += engine.Stats(k).process_seconds;
        calls += engine.Stats(k).calls;
    }
    return calls > 0 ? seconds / static_cast<double>(calls) : 0.0;
}

// The chain run by the engine: Google Benchmark's loop, or `blocks` blocks when positive.
void RunEngine(benchmark::State* state, int32_t length, int32_t frames, Mode mode, int64_t blocks) {
    const bool record = mode != Mode::kNotRecording;
    std::string error;
    auto library = LoadLibrary(PULVANE_GAIN_PATH, &error);
    auto engine = library ? OpenChain(library->Entry(), length, frames, mode, &error) : nullptr;
    if (!engine) {
        if (state != nullptr) {
            state->SkipWithError(error.c_str());
        } else {
            std::fprintf(stderr, "patch_benchmark: %s\n", error.c_str());
        }
        return;
    }
    bool called = true;
    double timed = 0.0;  // seconds per call, summed over the sessions
    int sessions = 0;
    const auto restart = [&]() {
        called = called && EveryInstanceCalled(*engine, frames);
        timed += TimedPerCall(*engine);
        ++sessions;
        engine->Close();
        engine = OpenChain(library->Entry(), length, frames, mode, &error);
    };
    if (state != nullptr) {
        for (auto _ : *state) {
            if (record && engine->Position() >= kRecordedSession) {
                state->PauseTiming();
                restart();
                state->ResumeTiming();
            }
            engine->ProcessBlock(frames);
            benchmark::ClobberMemory();
        }
    } else {
        for (int64_t b = 0; b < blocks; ++b) {
            if (record && engine->Position() >= kRecordedSession) {
                restart();
            }
            engine->ProcessBlock(frames);
        }
    }
    benchmark::DoNotOptimize(engine->OutputBuffer(static_cast<size_t>(length) - 1, 1)[0]);
    called = called && EveryInstanceCalled(*engine, frames);
    timed += TimedPerCall(*engine);
    ++sessions;
    engine->Close();
    if (state == nullptr) {
        return;
    }
    if (!called) {
        state->SkipWithError("an instance was not called for every block");
    }
    CountPerInstance(*state, length);
    // What the table's CPU-time column says a call took, against the measured block time.
    state->counters["timed_per_call_ns"] = timed / sessions * 1e9;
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

void BM_Engine(benchmark::State& state, Mode mode) {
    RunEngine(&state, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
              mode, 0);
}

void ChainArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"chain", "frames"});
    for (int64_t length : {1, 4, 16}) {
        for (int64_t frames : {32, 1024}) {
            benchmark->Args({length, frames});
        }
    }
}

// 1000 converters whose input is static (they ask to sleep once their output has settled), the
// first one's output driving an oscillator's pitch: 60 s at 44.1 kHz in blocks of 256, one whole
// session per iteration, Open and Close included. With `record`, only the oscillator's output
// samples are kept (as `modhost patch` keeps only what the patch records); every buffer is
// checked either way.
constexpr int32_t kConverters = 1000;
constexpr int32_t kSleepBlock = 256;
constexpr int64_t kSleepFrames = int64_t{60} * 44100;

void BM_SleepingConverters(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    std::string error;
    auto converter = LoadLibrary(PULVANE_MODULE_PATH, &error);
    auto oscillator = converter ? LoadLibrary(PULVANE_OSCILLATOR_PATH, &error) : nullptr;
    if (!oscillator) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<float> beat(static_cast<size_t>(kSleepFrames), 0.05F);
    int64_t calls = 0;
    for (auto _ : state) {
        modhost::engine::EngineSettings settings;
        settings.sample_rate = kSampleRate;
        settings.block_size = kSleepBlock;
        settings.largest_block = kSleepBlock;
        settings.record = record;
        settings.name_instances = record;
        modhost::engine::Engine engine(settings);
        for (int32_t k = 0; k < kConverters; ++k) {
            modhost::engine::InstanceSetup setup;
            setup.entry = converter->Entry();
            setup.label = "conv " + std::to_string(k);
            setup.inputs = {beat.data()};
            // Told at once that the input holds still, as `patch` tells a static input.
            setup.events = {modhost::PinStatusEvent(0, 0, PIN_STATIC)};
            setup.keep_every_output = false;
            engine.AddInstance(setup);
        }
        modhost::engine::InstanceSetup osc;
        osc.entry = oscillator->Entry();
        osc.label = "osc";
        const size_t oscIndex = engine.AddInstance(osc);
        engine.Connect(0, 1, oscIndex, 0);
        if (!engine.Open(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (int64_t done = 0; done < kSleepFrames; done += kSleepBlock) {
            engine.ProcessBlock(
                static_cast<int32_t>(std::min<int64_t>(kSleepBlock, kSleepFrames - done)));
        }
        engine.Close();
        calls = 0;
        for (size_t k = 0; k < engine.InstanceCount(); ++k) {
            calls += engine.Stats(k).calls;
        }
        benchmark::DoNotOptimize(engine.RenderingOf(oscIndex).outputs[0].data());
    }
    // The converters are called until they sleep, the oscillator for every block.
    state.counters["process_calls"] = static_cast<double>(calls);
}

BENCHMARK(BM_DirectCalls)->Apply(ChainArguments);
BENCHMARK_CAPTURE(BM_Engine, NotRecording, Mode::kNotRecording)->Apply(ChainArguments);
BENCHMARK_CAPTURE(BM_Engine, Recording, Mode::kRecording)->Apply(ChainArguments);
BENCHMARK_CAPTURE(BM_Engine, RecordingChecksOnly, Mode::kChecksOnly)->Apply(ChainArguments);
BENCHMARK_CAPTURE(BM_Engine, RecordingTimedEveryCall, Mode::kRecordingTimedEveryCall)
    ->Apply(ChainArguments);
BENCHMARK(BM_SleepingConverters)
    ->ArgName("record")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

const Mode* ModeNamed(const char* name) {
    static const std::pair<const char*, Mode> kModes[] = {
        {"NotRecording", Mode::kNotRecording},
        {"Recording", Mode::kRecording},
        {"RecordingChecksOnly", Mode::kChecksOnly},
        {"RecordingTimedEveryCall", Mode::kRecordingTimedEveryCall}};
    for (const auto& mode : kModes) {
        if (std::strcmp(mode.first, name) == 0) {
            return &mode.second;
        }
    }
    return nullptr;
}

// --blocks=N --case=NAME: one case for N blocks, NAME as Google Benchmark names it.
bool RunCounted(int argc, char** argv) {
    int64_t blocks = 0;
    std::string name;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--blocks=", 9) == 0) {
            blocks = std::atoll(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--case=", 7) == 0) {
            name = argv[i] + 7;
        }
    }
    if (blocks <= 0) {
        return false;
    }
    int length = 0;
    int frames = 0;
    char kind[32] = {};
    if (std::sscanf(name.c_str(), "BM_DirectCalls/chain:%d/frames:%d", &length, &frames) == 2) {
        std::string error;
        auto chain =
            bench::DirectChain::Create(PULVANE_GAIN_PATH, length, kSampleRate, frames, &error);
        if (!chain) {
            std::fprintf(stderr, "patch_benchmark: %s\n", error.c_str());
            std::exit(1);
        }
        for (int64_t b = 0; b < blocks; ++b) {
            chain->ProcessBlock();
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(chain->Output()[frames - 1]);
    } else if (std::sscanf(name.c_str(), "BM_Engine/%31[A-Za-z]/chain:%d/frames:%d", kind, &length,
                           &frames) == 3 &&
               ModeNamed(kind) != nullptr) {
        RunEngine(nullptr, length, frames, *ModeNamed(kind), blocks);
    } else {
        std::fprintf(stderr, "patch_benchmark: --case=%s is no chain case\n", name.c_str());
        std::exit(4);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (RunCounted(argc, argv)) {
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
