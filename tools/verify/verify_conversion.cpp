// Exhaustive verification of the time-to-pitch conversion against an MPFR reference.
//
//   verify_conversion sweep [targets] [--stride K] [--offset O] [--no-specials]
//                           [--vectors FILE]... [--jobs N] [--journal FILE] [--fresh]
//                           [--max-print N]
//       every stride-th bit pattern (all 2^32 by default) through every target
//   verify_conversion check [targets] FILE...
//       vector files (hard cases, special classes) through every target
//   verify_conversion hard-cases [--count N] [--jobs N] --out FILE
//       writes the inputs nearest to a float rounding boundary as a vector file
//   verify_conversion specials --out FILE
//       writes the special classes as a vector file
//
// Targets: --native Module.so (worker: verify_worker next to this program, or
// --native-worker PATH) and --win32 Module.dll (worker: wine verify_worker.exe next to the DLL,
// or --win32-worker PATH; --wine CMD). With both, the builds are compared with each other too.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/verify/hard_cases.h"
#include "tools/verify/reference.h"
#include "tools/verify/special_inputs.h"
#include "tools/verify/stream.h"
#include "tools/verify/sweep.h"
#include "tools/verify/vectors.h"
#include "tools/verify/worked_values.h"

namespace {

using namespace verify;

std::string Directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

std::string SelfPath(const char* argv0) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        return self;
    }
    return Absolute(argv0);
}

[[noreturn]] void Usage(const char* message) {
    std::fprintf(stderr, "verify_conversion: %s (see the comment at the top of %s)\n", message,
                 __FILE__);
    std::exit(2);
}

struct Arguments {
    std::string native_module;
    std::string native_worker;
    std::string win32_module;
    std::string win32_worker;
    std::string wine = "wine";
    SweepOptions sweep;
    bool specials = true;
    std::vector<std::string> vector_files;
    std::vector<std::string> files;
    std::string out;
    size_t count = 1000;
};

Arguments Parse(int argc, char** argv, int first) {
    Arguments a;
    a.sweep.jobs = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    a.native_worker = Directory(SelfPath(argv[0])) + "/verify_worker";
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage(("missing value after " + arg).c_str());
            }
            return argv[++i];
        };
        auto number = [&]() -> uint64_t { return std::strtoull(value().c_str(), nullptr, 0); };
        if (arg == "--native") {
            a.native_module = Absolute(value());
        } else if (arg == "--native-worker") {
            a.native_worker = Absolute(value());
        } else if (arg == "--win32") {
            a.win32_module = Absolute(value());
        } else if (arg == "--win32-worker") {
            a.win32_worker = Absolute(value());
        } else if (arg == "--wine") {
            a.wine = value();
        } else if (arg == "--stride") {
            a.sweep.stride = std::max<uint64_t>(1, number());
        } else if (arg == "--offset") {
            a.sweep.offset = static_cast<uint32_t>(number());
        } else if (arg == "--no-specials") {
            a.specials = false;
        } else if (arg == "--vectors") {
            a.vector_files.push_back(value());
        } else if (arg == "--jobs") {
            a.sweep.jobs = static_cast<int>(number());
        } else if (arg == "--journal") {
            a.sweep.journal = value();
        } else if (arg == "--fresh") {
            a.sweep.fresh = true;
        } else if (arg == "--max-print") {
            a.sweep.max_printed = number();
        } else if (arg == "--count") {
            a.count = number();
        } else if (arg == "--out") {
            a.out = value();
        } else if (arg.rfind("--", 0) == 0) {
            Usage(("unknown option " + arg).c_str());
        } else {
            a.files.push_back(arg);
        }
    }
    if (!a.native_module.empty()) {
        a.sweep.targets.push_back({"native", a.native_module, {a.native_worker, a.native_module}});
    }
    if (!a.win32_module.empty()) {
        if (a.win32_worker.empty()) {
            a.win32_worker = Directory(a.win32_module) + "/verify_worker.exe";
        }
        a.sweep.targets.push_back(
            {"win32", a.win32_module, {a.wine, a.win32_worker, a.win32_module}});
    }
    return a;
}

// The reference must reproduce every worked value, and its fast filter must agree with MPFR
// alone on the special classes; otherwise nothing it says can be trusted.
bool SelfCheck() {
    bool ok = true;
    for (const WorkedValue& w : kWorkedValues) {
        if (ReferenceOutputBits(w.input) != w.output) {
            std::fprintf(stderr,
                         "reference gives 0x%08" PRIX32 " for 0x%08" PRIX32
                         ", the worked value is 0x%08" PRIX32 "\n",
                         ReferenceOutputBits(w.input), w.input, w.output);
            ok = false;
        }
    }
    for (const SpecialInput& s : SpecialInputs()) {
        if (!IsNaNBits(s.bits) && ReferenceOutputBits(s.bits) != ReferenceOutputBitsSlow(s.bits)) {
            std::fprintf(stderr, "reference filter disagrees with MPFR at 0x%08" PRIX32 "\n",
                         s.bits);
            ok = false;
        }
    }
    return ok;
}

std::vector<Vector> ToVectors(const Stream& stream, const std::vector<std::string>& notes) {
    std::vector<Vector> vectors;
    size_t next = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        std::string note = "carrier";
        if (stream.kind[i] != SampleKind::kCarrier) {
            note = notes[next++];
        }
        vectors.push_back({stream.input[i], stream.expected[i], note});
    }
    return vectors;
}

int WriteSpecials(const Arguments& a) {
    StreamBuilder builder;
    std::vector<std::string> notes;
    for (const SpecialInput& s : SpecialInputs()) {
        builder.Add(s.bits);
        notes.push_back(s.what);
    }
    Stream stream;
    builder.TakeStream(&stream);
    const std::string header =
        "# Special classes of input, streamed in this order into one fresh streaming instance.\n"
        "# input expected what; a NaN expects the output of the carrier before it.\n"
        "# Generated by: verify_conversion specials --out special_cases.txt\n";
    std::string error;
    if (!WriteVectors(a.out, header, ToVectors(stream, notes), &error)) {
        std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s: %zu vectors\n", a.out.c_str(), stream.size());
    return 0;
}

int WriteHardCases(const Arguments& a) {
    const HardCases cases = FindHardCases(a.count, a.sweep.jobs);
    if (cases.nearest.size() < a.count ||
        cases.nearest.back().hardness.distance_ulps > kCandidateUlps / 2) {
        std::fprintf(stderr, "verify_conversion: found only %zu hard cases\n",
                     cases.nearest.size());
        return 2;
    }
    StreamBuilder builder;
    std::vector<std::string> notes;
    auto add = [&](const HardCase& c, const char* kind) {
        builder.Add(c.input);
        char note[192];
        std::snprintf(note, sizeof note, "%.3e %" PRId64 " %" PRId64 " %s x=%.9g y=%.9g",
                      c.hardness.distance_ulps, c.hardness.tolerance_below,
                      c.hardness.tolerance_above, kind, static_cast<double>(FloatFromBits(c.input)),
                      static_cast<double>(FloatFromBits(c.expected)));
        std::string text = note;
        if (c.hardness.exact_bits != c.expected) {
            std::snprintf(note, sizeof note, " exact-rounding=0x%08" PRIX32, c.hardness.exact_bits);
            text += note;
        }
        notes.push_back(text);
    };
    for (const HardCase& c : cases.nearest) {
        add(c, "nearest");
    }
    for (const HardCase& c : cases.critical) {
        add(c, "critical");
    }
    Stream stream;
    builder.TakeStream(&stream);
    char header[2048];
    std::snprintf(
        header, sizeof header,
        "# The hardest inputs of the conversion, streamed in this order into one fresh streaming\n"
        "# instance. First the %zu whose exact result lies nearest to a float rounding boundary\n"
        "# (\"nearest\", nearest first), then every other input at which the double pipeline is\n"
        "# fragile (\"critical\": a log10 one ulp off changes the float, or the exact result\n"
        "# rounds to another float than the double pipeline gives).\n"
        "# input expected distance tolerance_below tolerance_above class x y [exact-rounding]\n"
        "#   distance: |exact p - nearest float midpoint| in float ulps, p computed exactly from\n"
        "#     the exact log10 and the module's double constants;\n"
        "#   tolerance: how many double ulps the log10 may be off (below, above the correctly\n"
        "#     rounded one) while the double pipeline still gives `expected`;\n"
        "#   exact-rounding: the exact result rounded to float, where it is not `expected`.\n"
        "# Generated by: verify_conversion hard-cases --count %zu --out hard_cases.txt\n",
        a.count, a.count);
    std::string error;
    if (!WriteVectors(a.out, header, ToVectors(stream, notes), &error)) {
        std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
        return 2;
    }
    size_t inexact = 0;
    for (const auto* list : {&cases.nearest, &cases.critical}) {
        for (const HardCase& c : *list) {
            inexact += c.hardness.exact_bits != c.expected ? 1 : 0;
        }
    }
    std::printf(
        "%s: %zu nearest (%.3e to %.3e float ulps), %zu more critical, %zu where the "
        "double pipeline differs from the exact rounding\n",
        a.out.c_str(), cases.nearest.size(), cases.nearest.front().hardness.distance_ulps,
        cases.nearest.back().hardness.distance_ulps, cases.critical.size(), inexact);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage("no command");
    }
    const std::string command = argv[1];
    Arguments a = Parse(argc, argv, 2);
    if (!MpfrIsThreadSafe()) {
        a.sweep.jobs = 1;  // MPFR without thread-local storage is not safe across threads
    }
    if (!SelfCheck()) {
        std::fprintf(stderr, "verify_conversion: the reference failed its self-check\n");
        return 2;
    }
    if (command == "specials") {
        return a.out.empty() ? (Usage("specials needs --out"), 2) : WriteSpecials(a);
    }
    if (command == "hard-cases") {
        return a.out.empty() ? (Usage("hard-cases needs --out"), 2) : WriteHardCases(a);
    }
    if (a.sweep.targets.empty()) {
        Usage("no target: give --native and/or --win32");
    }
    if (command == "check") {
        if (a.files.empty()) {
            Usage("check needs vector files");
        }
        return RunVectorCheck(a.sweep.targets, a.files);
    }
    if (command == "sweep") {
        if (a.specials) {
            for (const SpecialInput& s : SpecialInputs()) {
                a.sweep.extra_patterns.push_back(s.bits);
            }
        }
        for (const std::string& path : a.vector_files) {
            std::vector<Vector> vectors;
            std::string error;
            if (!ReadVectors(path, &vectors, &error)) {
                std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
                return 2;
            }
            for (const Vector& v : vectors) {
                a.sweep.extra_patterns.push_back(v.input);
            }
        }
        return RunSweep(a.sweep);
    }
    Usage(("unknown command " + command).c_str());
}
