// Per-frame cost of the converter through ProcessEntry of the real Module.so, beside its
// baselines, in one run; prints the targets' ratios of the medians at the end.
//     taskset -c 3 build/linux32/bin/converter_benchmark --benchmark_repetitions=15
//         [--module=PATH/Module.so]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cases.h"

namespace {

std::string g_module_path = PULVANE_MODULE_PATH;

// The time per frame: the benchmark's time per iteration over the frames of one iteration.
void CountFrames(benchmark::State& state, int32_t frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["frames"] = frames;
}

void Fill(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    auto buffers = std::make_unique<bench::Buffers>();
    int flip = 0;
    for (auto _ : state) {
        bench::FillSse2(buffers->out, frames, bench::kAlternatingInputs[flip ^= 1]);
        benchmark::ClobberMemory();
    }
    CountFrames(state, frames);
}

void Copy(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    auto buffers = std::make_unique<bench::Buffers>();
    bench::FillChangingInputs(buffers->in, bench::kMaxFrames);
    for (auto _ : state) {
        bench::CopySse2(buffers->in, buffers->out, frames);
        benchmark::ClobberMemory();
    }
    CountFrames(state, frames);
}

void PlainLoop(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    auto buffers = std::make_unique<bench::Buffers>();
    bench::FillChangingInputs(buffers->in, bench::kMaxFrames);
    for (auto _ : state) {
        bench::PlainLoop(buffers->in, buffers->out, frames);
        benchmark::ClobberMemory();
    }
    CountFrames(state, frames);
}

void FillPlusConversion(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    auto buffers = std::make_unique<bench::Buffers>();
    int flip = 0;
    for (auto _ : state) {
        buffers->in[0] = bench::kAlternatingInputs[flip ^= 1];
        bench::FillPlusConversion(buffers->in, buffers->out, frames);
        benchmark::ClobberMemory();
    }
    CountFrames(state, frames);
}

void Module(benchmark::State& state, bench::Mode mode) {
    const auto frames = static_cast<int32_t>(state.range(0));
    std::string error;
    auto rig = bench::ConverterRig::Create(g_module_path, mode, frames, &error);
    if (!rig) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        rig->ProcessBlock();
        benchmark::ClobberMemory();
    }
    CountFrames(state, frames);
}

// Collects the median (or, without repetitions, the only) CPU time of each case.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && run.error_occurred == false) {
                const double frames = run.counters.at("frames");
                figures[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime() / frames;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bench::Figures figures;
};

BENCHMARK(Fill)->Arg(1024)->Arg(32);
BENCHMARK(Copy)->Arg(1024)->Arg(32);
BENCHMARK(PlainLoop)->Arg(1024)->Arg(32);
BENCHMARK(FillPlusConversion)->Arg(1024)->Arg(32);
BENCHMARK_CAPTURE(Module, NonStreaming, bench::Mode::kNonStreaming)->Arg(1024)->Arg(32);
BENCHMARK_CAPTURE(Module, NonStreamingNewValue, bench::Mode::kNonStreamingNewValue)
    ->Arg(1024)
    ->Arg(32);
BENCHMARK_CAPTURE(Module, StreamingHeld, bench::Mode::kStreamingHeld)->Arg(1024)->Arg(32);
BENCHMARK_CAPTURE(Module, StreamingChanging, bench::Mode::kStreamingChanging)->Arg(1024)->Arg(32);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--module=", 9) == 0) {
            g_module_path = argv[i] + 9;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("module: %s\n", g_module_path.c_str());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintRatios(reporter.figures);
    benchmark::Shutdown();
    return 0;
}
