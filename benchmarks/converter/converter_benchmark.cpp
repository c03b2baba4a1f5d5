// The converter's cost per block through ProcessEntry of the real library (Module.so natively,
// Module.dll as converter_benchmark.exe under Wine), beside its baselines and the interface's
// reference chain, in one run; prints the ratios at the end.
//
// Method. Every case, baselines included, is one tight loop of many blocks inside one timed
// region, so that the harness adds nothing per block: the loop body is the case's own work
// (the host's call of process_entry for the module and the reference chain, a call of the
// out-of-line fill for the fill). Each case is calibrated to at least --min-time-ms per sample
// (blocks doubled until then); the samples are taken in interleaved rounds (every case once
// per round), so that a burst of load on a shared machine hits every case alike; the minimum
// and the median of the rounds are reported.
//     taskset -c 13 build/linux32/bin/converter_benchmark [--rounds=21] [--min-time-ms=10]
//         [--filter=TEXT] [--module=PATH] [--sse2-module=PATH]
// --blocks=N skips the calibration and runs N blocks a sample: for counting instructions per
// block under callgrind (scripts/block_instructions.sh).
// The changing stream also runs through the test build Module_sse2 (--sse2-module), whose
// conversion is always the SSE2 kernel: both kernels in the same run on an AVX2 machine.
#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks/converter/bench_cases.h"
#include "benchmarks/converter/reference_chain.h"
#include "module/kernel_choice.h"

namespace {

// Keeps the compiler from dropping, merging or hoisting the stores of a block.
inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

#if defined(_WIN32)
double NowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}
const char* const kDefaultModule = "Module.dll";
const char* const kDefaultSse2Module = "Module_sse2.dll";
#else
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
const char* const kDefaultModule = PULVANE_MODULE_PATH;
const char* const kDefaultSse2Module = PULVANE_SSE2_MODULE_PATH;
#endif

// A case's work: `blocks` blocks in one loop. One virtual call per sample, none per block.
class Workload {
public:
    virtual ~Workload() = default;
    virtual void RunBlocks(long blocks) = 0;
};

template <typename Block>
class LoopOf final : public Workload {
public:
    explicit LoopOf(Block block) : block_(std::move(block)) {}
    void RunBlocks(long blocks) override {
        for (long i = 0; i < blocks; ++i) {
            block_();
            ClobberMemory();
        }
    }

private:
    Block block_;
};

struct Case {
    std::string name;
    int32_t frames;
    int32_t events;  // per block; the per-event figure divides by it
    std::unique_ptr<Workload> work;
    long blocks = 1;
    std::vector<double> ns_per_block;
};

double TimeBlocks(Case& c, long blocks) {
    const double start = NowSeconds();
    c.work->RunBlocks(blocks);
    return NowSeconds() - start;
}

struct Options {
    std::string module_path = kDefaultModule;
    std::string sse2_module_path = kDefaultSse2Module;  // empty: no SSE2 kernel cases
    int rounds = 21;
    double min_seconds = 0.010;
    long fixed_blocks = 0;             // blocks per sample without calibration (0: calibrate)
    std::vector<std::string> filters;  // a case runs when its name contains any of them
    std::vector<std::string> names;    // ... or is one of these
};

bool ParseInt(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

const char kUsage[] =
    "usage: converter_benchmark [--rounds=N] [--min-time-ms=MS] [--blocks=N] [--filter=TEXT]... "
    "[--case=NAME]... [--module=PATH] [--sse2-module=PATH]\n";

enum class Parsed { kRun, kHelp, kError };

Parsed ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value_of = [&arg](const char* prefix) -> const char* {
            const size_t length = std::strlen(prefix);
            return arg.compare(0, length, prefix) == 0 ? arg.c_str() + length : nullptr;
        };
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return Parsed::kHelp;
        }
        if (const char* path = value_of("--module=")) {
            if (*path == '\0') {
                std::fprintf(stderr, "--module: an empty path\n");
                return Parsed::kError;
            }
            options->module_path = path;
        } else if (const char* sse2_path = value_of("--sse2-module=")) {
            options->sse2_module_path = sse2_path;
        } else if (const char* rounds = value_of("--rounds=")) {
            if (!ParseInt(rounds, 1, 100000, &number)) {
                std::fprintf(stderr, "--rounds: a whole number from 1\n");
                return Parsed::kError;
            }
            options->rounds = static_cast<int>(number);
        } else if (const char* ms = value_of("--min-time-ms=")) {
            if (!ParseInt(ms, 1, 100000, &number)) {
                std::fprintf(stderr, "--min-time-ms: a whole number from 1\n");
                return Parsed::kError;
            }
            options->min_seconds = static_cast<double>(number) / 1000.0;
        } else if (const char* blocks = value_of("--blocks=")) {
            if (!ParseInt(blocks, 1, 1L << 30, &number)) {
                std::fprintf(stderr, "--blocks: a whole number from 1\n");
                return Parsed::kError;
            }
            options->fixed_blocks = number;
        } else if (const char* filter = value_of("--filter=")) {
            options->filters.emplace_back(filter);
        } else if (const char* name = value_of("--case=")) {
            options->names.emplace_back(name);
        } else {
            std::fprintf(stderr, "unknown argument: %s\n%s", arg.c_str(), kUsage);
            return Parsed::kError;
        }
    }
    return Parsed::kRun;
}

// Owns what the cases' loops point into.
struct Fixtures {
    std::vector<std::unique_ptr<bench::Buffers>> buffers;
    std::vector<std::unique_ptr<bench::ConverterRig>> rigs;
    std::vector<bench::ChainDescriptor*> chains;
    ~Fixtures() {
        for (bench::ChainDescriptor* chain : chains) {
            bench::DestroyReferenceChain(chain);
        }
    }
    bench::Buffers* NewBuffers() {
        buffers.push_back(std::make_unique<bench::Buffers>());
        bench::FillChangingInputs(buffers.back()->in, bench::kMaxFrames);
        return buffers.back().get();
    }
    // Null, with the reason printed, when the library cannot be loaded.
    bench::ConverterRig* NewRig(const std::string& path, bench::Mode mode, int32_t frames) {
        std::string error;
        auto rig = bench::ConverterRig::Create(path, mode, frames, &error);
        if (!rig) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
            return nullptr;
        }
        rigs.push_back(std::move(rig));
        return rigs.back().get();
    }
};

template <typename Block>
void AddCase(std::vector<Case>* cases, std::string name, int32_t frames, int32_t events,
             Block block) {
    Case c;
    c.name = std::move(name);
    c.frames = frames;
    c.events = events;
    c.work = std::make_unique<LoopOf<Block>>(std::move(block));
    cases->push_back(std::move(c));
}

constexpr int32_t kEventSpacing = 8;  // frames between the events of the EventEvery8 cases

bool BuildCases(const Options& options, Fixtures* fixtures, std::vector<Case>* cases) {
    for (const int32_t frames : bench::kBlockSizes) {
        bench::Buffers* b = fixtures->NewBuffers();
        const float value = bench::kAlternatingInputs[0];
        AddCase(cases, bench::CaseName("Fill", frames), frames, 0,
                [b, frames, value] { bench::FillSse2(b->out, frames, value); });
        AddCase(cases, bench::CaseName("Copy", frames), frames, 0,
                [b, frames] { bench::CopySse2(b->in, b->out, frames); });
        if (pulvane::ProcessorRunsAvx2Fma()) {
            AddCase(cases, bench::CaseName("CopyAvx2", frames), frames, 0,
                    [b, frames] { bench::CopyAvx2(b->in, b->out, frames); });
        }
        bench::Buffers* held = fixtures->NewBuffers();
        std::fill(std::begin(held->in), std::end(held->in), bench::kAlternatingInputs[0]);
        AddCase(cases, bench::CaseName("HeldScan", frames), frames, 0, [held, frames] {
            bench::HeldScanSse2(held->in, held->out, frames, bench::kAlternatingInputs[0], 0.5F);
        });
        AddCase(cases, bench::CaseName("PlainLoop", frames), frames, 0,
                [b, frames] { bench::PlainLoop(b->in, b->out, frames); });
        bench::Buffers* single = fixtures->NewBuffers();
        AddCase(cases, bench::CaseName("FillPlusConversion", frames), frames, 0,
                [single, frames, flip = 0]() mutable {
                    single->in[0] = bench::kAlternatingInputs[flip ^= 1];
                    bench::FillPlusConversion(single->in, single->out, frames);
                });

        const std::pair<const char*, bench::ChainWork> chains[] = {
            {"Reference/Fill", bench::ChainWork::kFill},
            {"Reference/Copy", bench::ChainWork::kCopy},
            {"Reference/HeldScan", bench::ChainWork::kHeldScan}};
        for (const auto& [name, work] : chains) {
            bench::Buffers* own = fixtures->NewBuffers();
            if (work == bench::ChainWork::kHeldScan) {
                std::fill(std::begin(own->in), std::end(own->in), bench::kAlternatingInputs[0]);
            }
            bench::ChainDescriptor* d =
                bench::CreateReferenceChain(work, &bench::AnswerChainAtOnce, own->in, own->out);
            fixtures->chains.push_back(d);
            AddCase(cases, bench::CaseName(name, frames), frames, 0,
                    [d, frames] { d->process_entry(d, 0, frames); });
        }

        for (const bench::Mode mode : bench::kModes) {
            bench::ConverterRig* r = fixtures->NewRig(options.module_path, mode, frames);
            if (r == nullptr) {
                return false;
            }
            const std::string name = std::string("Module/") + bench::ModeName(mode);
            if (mode == bench::Mode::kNonStreamingNewValue) {
                AddCase(cases, bench::CaseName(name.c_str(), frames), frames, 0, [r] {
                    r->AlternateFirstInput();
                    r->ProcessBlock();
                });
            } else {
                AddCase(cases, bench::CaseName(name.c_str(), frames), frames, 0,
                        [r] { r->ProcessBlock(); });
            }
        }
        // The same streams through the SSE2 kernel.
        if (!options.sse2_module_path.empty()) {
            const std::pair<bench::Mode, const char*> sse2_cases[] = {
                {bench::Mode::kStreamingHeld, "Module/StreamingHeldSse2"},
                {bench::Mode::kStreamingChanging, "Module/StreamingChangingSse2"}};
            for (const auto& [mode, name] : sse2_cases) {
                bench::ConverterRig* r = fixtures->NewRig(options.sse2_module_path, mode, frames);
                if (r == nullptr) {
                    return false;
                }
                AddCase(cases, bench::CaseName(name, frames), frames, 0,
                        [r] { r->ProcessBlock(); });
            }
        }
    }

    // A 1024-frame block cut by a status event every 8 frames: what each piece costs, with the
    // event's own queuing, handling and release.
    const bench::Mode event_modes[] = {bench::Mode::kNonStreaming, bench::Mode::kStreamingHeld};
    for (const bench::Mode mode : event_modes) {
        const int32_t frames = bench::kMaxFrames;
        bench::ConverterRig* r = fixtures->NewRig(options.module_path, mode, frames);
        if (r == nullptr) {
            return false;
        }
        const std::string name = std::string("Module/") + bench::ModeName(mode) + "/EventEvery8";
        AddCase(cases, bench::CaseName(name.c_str(), frames), frames, frames / kEventSpacing, [r] {
            r->QueueStatusEvents(kEventSpacing);
            r->ProcessBlock();
        });
    }

    if (!options.filters.empty() || !options.names.empty()) {
        const auto chosen = [&options](const Case& c) {
            return std::any_of(options.filters.begin(), options.filters.end(),
                               [&c](const std::string& f) {
                                   return c.name.find(f) != std::string::npos;
                               }) ||
                   std::find(options.names.begin(), options.names.end(), c.name) !=
                       options.names.end();
        };
        cases->erase(std::remove_if(cases->begin(), cases->end(),
                                    [&chosen](const Case& c) { return !chosen(c); }),
                     cases->end());
        if (cases->empty()) {
            std::fprintf(stderr, "no case matches the --filter and --case options\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (ParseOptions(argc, argv, &options)) {
        case Parsed::kHelp:
            return 0;
        case Parsed::kError:
            return 2;
        case Parsed::kRun:
            break;
    }
    Fixtures fixtures;
    std::vector<Case> cases;
    if (!BuildCases(options, &fixtures, &cases)) {
        return 1;
    }

    for (Case& c : cases) {
        if (options.fixed_blocks > 0) {
            c.blocks = options.fixed_blocks;
            continue;
        }
        while (TimeBlocks(c, c.blocks) < options.min_seconds) {
            c.blocks *= 2;
        }
    }
    for (int round = 0; round < options.rounds; ++round) {
        for (Case& c : cases) {
            const double seconds = TimeBlocks(c, c.blocks);
            c.ns_per_block.push_back(seconds * 1e9 / static_cast<double>(c.blocks));
        }
    }

    std::printf("module: %s (this processor %s AVX2 and FMA); SSE2 kernel: %s\n",
                options.module_path.c_str(), pulvane::ProcessorRunsAvx2Fma() ? "has" : "lacks",
                options.sse2_module_path.empty() ? "-" : options.sse2_module_path.c_str());
    std::printf("%d interleaved rounds, at least %.0f ms a sample\n", options.rounds,
                options.min_seconds * 1000.0);
    std::printf("%-36s %10s %12s %12s %11s %11s\n", "case", "blocks", "min ns/blk", "median ns/blk",
                "median ns/f", "median ns/ev");
    bench::Figures figures;
    for (Case& c : cases) {
        std::vector<double>& v = c.ns_per_block;
        std::sort(v.begin(), v.end());
        const bench::Figure figure{v.front(), v[v.size() / 2]};
        figures[c.name] = figure;
        char per_event[16] = "";
        if (c.events > 0) {
            std::snprintf(per_event, sizeof per_event, "%.2f", figure.median_ns / c.events);
        }
        std::printf("%-36s %10ld %12.2f %12.2f %11.4f %11s\n", c.name.c_str(), c.blocks,
                    figure.min_ns, figure.median_ns, figure.median_ns / c.frames, per_event);
    }
    bench::PrintRatios(figures);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "converter_benchmark: cannot write the results to standard output\n");
        return 1;
    }
    return 0;
}
