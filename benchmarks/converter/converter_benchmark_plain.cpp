// The converter benchmark's cases for Module.dll under Wine, where Google Benchmark is not at
// hand (it also builds natively, to compare its method with Google Benchmark's). Method: each
// case is calibrated to at least 20 ms per sample (iterations doubled until then), samples are
// taken round-robin over all cases so that a burst of load on the machine hits every case
// alike, each sample is timed with QueryPerformanceCounter (natively: steady_clock) around a
// plain loop of iterations, and the median of the samples' per-frame times is reported.
//     WINEDEBUG=-all taskset -c 3 wine build/win32/bin/converter_benchmark_plain.exe
//         [--repetitions=15] [--module=Module.dll]
#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_cases.h"

namespace {

// Keeps the compiler from dropping or merging the stores of a timed call.
inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

#if defined(_WIN32)
using Ticks = LARGE_INTEGER;
Ticks Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}
double Seconds(const Ticks& from, const Ticks& to) {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}
const char* const kDefaultModule = "Module.dll";
#else
using Ticks = std::chrono::steady_clock::time_point;
Ticks Now() {
    return std::chrono::steady_clock::now();
}
double Seconds(const Ticks& from, const Ticks& to) {
    return std::chrono::duration<double>(to - from).count();
}
const char* const kDefaultModule = PULVANE_MODULE_PATH;
#endif

struct Case {
    Case(std::string case_name, int32_t case_frames, std::function<void()> run)
        : name(std::move(case_name)), frames(case_frames), run_once(std::move(run)) {}
    std::string name;
    int32_t frames;
    std::function<void()> run_once;
    long iterations = 1;
    std::vector<double> ns_per_frame;
};

double TimeIterations(Case& c, long iterations) {
    const Ticks start = Now();
    for (long i = 0; i < iterations; ++i) {
        c.run_once();
        ClobberMemory();
    }
    return Seconds(start, Now());
}

}  // namespace

int main(int argc, char** argv) {
    std::string module_path = kDefaultModule;
    int repetitions = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--module=", 9) == 0) {
            module_path = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        }
    }

    std::vector<std::unique_ptr<bench::Buffers>> buffers;
    std::vector<std::unique_ptr<bench::ConverterRig>> rigs;
    std::vector<Case> cases;
    int flip = 0;
    for (const int32_t frames : bench::kBlockSizes) {
        buffers.push_back(std::make_unique<bench::Buffers>());
        bench::Buffers* b = buffers.back().get();
        bench::FillChangingInputs(b->in, bench::kMaxFrames);
        cases.push_back({bench::CaseName("Fill", frames), frames, [b, frames, &flip] {
                             bench::FillSse2(b->out, frames, bench::kAlternatingInputs[flip ^= 1]);
                         }});
        cases.push_back({bench::CaseName("Copy", frames), frames,
                         [b, frames] { bench::CopySse2(b->in, b->out, frames); }});
        cases.push_back({bench::CaseName("PlainLoop", frames), frames,
                         [b, frames] { bench::PlainLoop(b->in, b->out, frames); }});
        buffers.push_back(std::make_unique<bench::Buffers>());
        bench::Buffers* single = buffers.back().get();
        cases.push_back(
            {bench::CaseName("FillPlusConversion", frames), frames, [single, frames, &flip] {
                 single->in[0] = bench::kAlternatingInputs[flip ^= 1];
                 bench::FillPlusConversion(single->in, single->out, frames);
             }});
        for (const bench::Mode mode : bench::kModes) {
            std::string error;
            auto rig = bench::ConverterRig::Create(module_path, mode, frames, &error);
            if (!rig) {
                std::fprintf(stderr, "cannot load %s: %s\n", module_path.c_str(), error.c_str());
                return 1;
            }
            bench::ConverterRig* r = rig.get();
            rigs.push_back(std::move(rig));
            cases.push_back(
                {bench::CaseName((std::string("Module/") + bench::ModeName(mode)).c_str(), frames),
                 frames, [r] { r->ProcessBlock(); }});
        }
    }

    for (Case& c : cases) {
        while (TimeIterations(c, c.iterations) < 0.02) {
            c.iterations *= 2;
        }
    }
    for (int rep = 0; rep < repetitions; ++rep) {
        for (Case& c : cases) {
            const double seconds = TimeIterations(c, c.iterations);
            c.ns_per_frame.push_back(seconds * 1e9 /
                                     (static_cast<double>(c.iterations) * c.frames));
        }
    }

    std::printf("module: %s; %d samples per case, medians\n", module_path.c_str(), repetitions);
    std::printf("%-32s %12s %12s %12s %12s\n", "case", "iterations", "min ns/f", "median ns/f",
                "max ns/f");
    bench::Figures figures;
    for (Case& c : cases) {
        std::vector<double>& v = c.ns_per_frame;
        std::sort(v.begin(), v.end());
        const double median = v[v.size() / 2];
        figures[c.name] = median;
        std::printf("%-32s %12ld %12.4f %12.4f %12.4f\n", c.name.c_str(), c.iterations, v.front(),
                    median, v.back());
    }
    bench::PrintRatios(figures);
    return 0;
}
