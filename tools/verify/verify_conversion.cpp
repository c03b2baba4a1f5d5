// Exhaustive verification of the time-to-pitch conversion against an MPFR reference.
//
//   verify_conversion sweep [targets] [--stride K] [--offset O] [--no-specials]
//                           [--vectors FILE]... [--jobs N] [--journal FILE [--fresh]]
//                           [--max-print N] [--timeout S]
//       every stride-th bit pattern (all 2^32 by default) through every target
//   verify_conversion check [targets] [--timeout S] FILE...
//       vector files (hard cases, special classes) through every target
//   verify_conversion hard-cases [--count N] [--jobs N] --out FILE
//       writes the inputs nearest to a float rounding boundary as a vector file
//   verify_conversion specials --out FILE
//       writes the special classes as a vector file
//
// Targets: --native Module.so (worker: verify_worker next to this program, or
// --native-worker PATH) and --win32 Module.dll (worker: wine verify_worker.exe next to the DLL,
// or --win32-worker PATH; --wine CMD). With both, the builds are compared with each other too.
// `verify_conversion --help` and `verify_conversion COMMAND --help` say the same in full.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module/worked_values.h"
#include "tools/hostlib/cli_options.h"
#include "tools/hostlib/files.h"
#include "tools/verify/hard_cases.h"
#include "tools/verify/reference.h"
#include "tools/verify/special_inputs.h"
#include "tools/verify/stream.h"
#include "tools/verify/sweep.h"
#include "tools/verify/vectors.h"

namespace {

using namespace verify;
using host::AddInteger;

// "a/b.so" gives "a" and "b.so" gives ".". "/b.so" gives an empty string, which still works
// because the callers append "/" and a file name, ending up in the root directory.
std::string Directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Works on the text alone: "..", "." and symbolic links stay as they are. If the working directory
// can't be read, the path comes back unchanged.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// Asks the kernel for the running executable, because argv[0] may be a bare name found through
// PATH, which says nothing about the directory. argv[0] is the fallback where /proc gives no
// answer.
std::string SelfPath(const char* argv0) {
    char self[4096];
    // readlink doesn't terminate the string, so one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        return self;
    }
    return Absolute(argv0);
}

// A path that doesn't exist gives false, so an output file still to be created passes
// kNotADirectory.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A regular file this process may open (`mode` R_OK) or run (X_OK).
bool IsUsableFile(const std::string& path, int mode) {
    struct stat info {};
    // The test for a regular file is needed beside access, which also grants X_OK on a directory
    // that may be searched.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), mode) == 0;
}

// CLI11's check for an existing file, without its name in the help's type names.
const CLI::Validator kExistingFile = CLI::ExistingFile.description("");

// CLI11 takes an empty string from the check as acceptance and other text as the error message.
const CLI::Validator kNotADirectory(
    [](std::string& path) { return IsDirectory(path) ? path + " is a directory" : std::string(); },
    "", "not a directory");

// One set of values for all four commands. Options of different commands are bound to the same
// fields, which works because a run parses exactly one command: hard-cases puts its thread count
// in sweep.jobs, and check its timeout in sweep.timeout_seconds.
struct Arguments {
    std::string native_module;
    std::string native_worker;
    std::string win32_module;
    std::string win32_worker;
    std::string wine = "wine";
    SweepOptions sweep;
    bool specials = true;
    // Files given to sweep with --vectors; `files` below holds the positional arguments of check.
    std::vector<std::string> vector_files;
    std::vector<std::string> files;
    std::string out;
    size_t count = 1000;
};

// Called for both sweep and check. The options store pointers into `a`, so it must outlive the
// parse.
void AddTargets(CLI::App* command, Arguments* a) {
    command->add_option("--native", a->native_module, "native module library (Module.so)")
        ->check(kExistingFile)
        ->type_name("LIB");
    command
        ->add_option("--native-worker", a->native_worker,
                     "the native worker (default: verify_worker beside this program)")
        ->check(kExistingFile)
        ->type_name("PATH");
    command->add_option("--win32", a->win32_module, "Windows module library (Module.dll)")
        ->check(kExistingFile)
        ->type_name("DLL");
    command
        ->add_option("--win32-worker", a->win32_worker,
                     "the Windows worker (default: verify_worker.exe beside the DLL)")
        ->check(kExistingFile)
        ->type_name("PATH");
    command->add_option("--wine", a->wine, "the command that runs the Windows worker (wine)")
        ->type_name("CMD");
    AddInteger(command, "--timeout", &a->sweep.timeout_seconds, 1, 86400,
               "seconds a worker may take to start or to answer, else it counts as hung "
               "(default 120)")
        ->type_name("S");
}

// The workers of the targets the command line names; "" or what is missing.
std::string BuildTargets(Arguments* a, const char* argv0) {
    // Neither option is marked as required to CLI11, since either one is enough; the rule that at
    // least one is given is kept here.
    if (a->native_module.empty() && a->win32_module.empty()) {
        return "no target: give --native and/or --win32";
    }
    if (!a->native_module.empty()) {
        // The default is filled in only now, after the parse, so kExistingFile never sees it; the
        // IsUsableFile test below covers default and given paths alike.
        if (a->native_worker.empty()) {
            a->native_worker = Directory(SelfPath(argv0)) + "/verify_worker";
        }
        a->native_worker = Absolute(a->native_worker);
        if (!IsUsableFile(a->native_worker, X_OK)) {
            return "no native worker at " + a->native_worker + " (give --native-worker)";
        }
        a->native_module = Absolute(a->native_module);
        // The last member is the command line that starts the worker. With the module as its
        // single argument, verify_worker serves the pipe protocol instead of checking files.
        a->sweep.targets.push_back(
            {"native", a->native_module, a->native_worker, {a->native_worker, a->native_module}});
    }
    if (!a->win32_module.empty()) {
        // The module path is made absolute first, because the default worker path is derived from
        // its directory.
        a->win32_module = Absolute(a->win32_module);
        if (a->win32_worker.empty()) {
            a->win32_worker = Directory(a->win32_module) + "/verify_worker.exe";
        }
        a->win32_worker = Absolute(a->win32_worker);
        // Read permission is enough here: the program that gets executed is the wine command, and
        // the worker is just an argument to it.
        if (!IsUsableFile(a->win32_worker, R_OK)) {
            return "no Windows worker at " + a->win32_worker + " (give --win32-worker)";
        }
        a->sweep.targets.push_back({"win32",
                                    a->win32_module,
                                    a->win32_worker,
                                    {a->wine, a->win32_worker, a->win32_module}});
    }
    return "";
}

// Stops at the first unusable file with `error` set; files read before it stay in the list, so
// callers must go by the return value.
bool ReadVectorFiles(const std::vector<std::string>& paths, std::vector<VectorFile>* files,
                     std::string* error) {
    for (const std::string& path : paths) {
        VectorFile file{path, {}};
        if (!ReadVectors(path, &file.vectors, error)) {
            return false;
        }
        // A file of nothing but comments reads without error, yet it would add no check to the
        // run, so it is refused instead of passing unnoticed.
        if (file.vectors.empty()) {
            *error = path + " holds no vectors";
            return false;
        }
        files->push_back(std::move(file));
    }
    return true;
}

// The reference must reproduce every worked value, and its fast filter must agree with MPFR
// alone on the special classes; otherwise nothing it says can be trusted.
bool SelfCheck() {
    // Failures are collected, not returned at once, so that one run prints every disagreement.
    bool ok = true;
    for (const worked::WorkedValue& w : worked::kWorkedValues) {
        if (ReferenceOutputBits(w.input_bits) != w.output_bits) {
            std::fprintf(stderr,
                         "reference gives 0x%08" PRIX32 " for 0x%08" PRIX32
                         ", the worked value is 0x%08" PRIX32 "\n",
                         ReferenceOutputBits(w.input_bits), w.input_bits, w.output_bits);
            ok = false;
        }
    }
    for (const SpecialInput& s : SpecialInputs()) {
        // A NaN is left out because it has no converted value of its own: in a stream it expects
        // the output before it.
        if (!IsNaNBits(s.bits) && ReferenceOutputBits(s.bits) != ReferenceOutputBitsSlow(s.bits)) {
            std::fprintf(stderr, "reference filter disagrees with MPFR at 0x%08" PRIX32 "\n",
                         s.bits);
            ok = false;
        }
    }
    return ok;
}

// Pairs the samples of a stream with their notes. `notes` must hold one entry for each input added
// to the builder, in the same order. Carriers were put in by the builder and use up no note: a
// stream of carrier, A, carrier, B with the notes "a", "b" is labelled "carrier", "a", "carrier",
// "b".
std::vector<Vector> ToVectors(const Stream& stream, const std::vector<std::string>& notes) {
    std::vector<Vector> vectors;
    size_t next = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        std::string note = "carrier";
        if (stream.kind[i] != SampleKind::kCarrier) {
            // `next` advances only here. Indexing the notes with `i` would shift them after the
            // first carrier and run past their end.
            note = notes[next++];
        }
        vectors.push_back({stream.input[i], stream.expected[i], note});
    }
    return vectors;
}

// Streams the special inputs through a StreamBuilder, which supplies the expected words and the
// carriers, and writes the result as vector text. The order of the inputs matters, since a NaN's
// expected word depends on the sample before it.
int WriteSpecials(const Arguments& a) {
    StreamBuilder builder;
    std::vector<std::string> notes;
    for (const SpecialInput& s : SpecialInputs()) {
        // The input and its note are added together, which keeps the two sequences in step for
        // ToVectors.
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
    if (!host::WriteFileAtomically(a.out, FormatVectors(header, ToVectors(stream, notes)),
                                   &error)) {
        std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
        return kExitNoResult;
    }
    // The count includes the carriers, so it can exceed the number of special inputs.
    std::printf("%s: %zu vectors\n", a.out.c_str(), stream.size());
    return 0;
}

// Writes the requested number of nearest cases, then the critical ones, as a single stream.
// Nothing is written if the search comes up short.
int WriteHardCases(const Arguments& a) {
    const HardCases cases = FindHardCases(a.count, a.sweep.jobs);
    // The size is tested first, so back() is never called on an empty list: --count is at least 1.
    // The list runs nearest first, so back() is its farthest case; one beyond half of
    // kCandidateUlps counts as an incomplete search too.
    if (cases.nearest.size() < a.count ||
        cases.nearest.back().hardness.distance_ulps > kCandidateUlps / 2) {
        std::fprintf(stderr, "verify_conversion: found only %zu hard cases\n",
                     cases.nearest.size());
        return kExitNoResult;
    }
    StreamBuilder builder;
    std::vector<std::string> notes;
    // Adds the input and its note in one step, as ToVectors needs. The fields of the note must
    // keep the order that the header below describes.
    auto add = [&](const HardCase& c, const char* kind) {
        builder.Add(c.input);
        char note[192];
        // Nine significant digits are enough to tell any two floats apart, so x and y identify
        // their values exactly.
        std::snprintf(note, sizeof note, "%.3e %" PRId64 " %" PRId64 " %s x=%.9g y=%.9g",
                      c.hardness.distance_ulps, c.hardness.tolerance_below,
                      c.hardness.tolerance_above, kind, static_cast<double>(FloatFromBits(c.input)),
                      static_cast<double>(FloatFromBits(c.expected)));
        std::string text = note;
        // This field appears only where the two roundings differ. `text` already holds a copy of
        // the first part, so the buffer can be used again.
        if (c.hardness.exact_bits != c.expected) {
            std::snprintf(note, sizeof note, " exact-rounding=0x%08" PRIX32, c.hardness.exact_bits);
            text += note;
        }
        notes.push_back(text);
    };
    // The nearest cases must come first, as the header says. The order also decides where the
    // builder needs carriers.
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
    if (!host::WriteFileAtomically(a.out, FormatVectors(header, ToVectors(stream, notes)),
                                   &error)) {
        std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
        return kExitNoResult;
    }
    size_t inexact = 0;
    // Counts over both lists, with the same test that adds the exact-rounding field, so the total
    // printed equals the number of lines carrying that field.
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

const char kFooter[] =
    "Exit codes: 0 PASS (every planned input checked exactly once, no mismatch), 1 FAIL\n"
    "(mismatches, or vector files that disagree with the reference), 2 no result (the check\n"
    "could not run or complete; the result line is printed only when there is a result),\n"
    "4 usage error (the command line, or a file it names, is not usable). See\n"
    "docs/verification.md.\n";

// Parses the command line, then settles targets and vector files, then runs the self-check, and
// only then the chosen command. Mistakes in the arguments are thus reported as usage errors before
// any reference value is computed or a worker started.
int Main(int argc, char** argv) {
    Arguments a;
    // Set before the parse, so that --jobs overwrites it and the default remains otherwise.
    a.sweep.jobs = DefaultJobs();
    CLI::App app(
        "Exhaustive verification of the time-to-pitch conversion against an MPFR "
        "reference.",
        "verify_conversion");
    app.footer(kFooter);
    // Exactly one command may be given; the chain of parsed() tests at the end relies on it and
    // treats sweep as the remaining case.
    app.require_subcommand(1);

    CLI::App* sweep = app.add_subcommand(
        "sweep",
        "every stride-th bit pattern from the offset (all 2^32 by default) and the "
        "special classes through every target");
    AddTargets(sweep, &a);
    // The upper limit is the size of the whole 32-bit range: a stride of 2^32 leaves a single
    // pattern, the offset itself. It doesn't fit in 32 bits, hence the 64-bit constant.
    AddInteger(sweep, "--stride", &a.sweep.stride, 1, int64_t{1} << 32,
               "check every K-th pattern (default 1)")
        ->type_name("K");
    AddInteger(sweep, "--offset", &a.sweep.offset, 0, UINT32_MAX, "the first pattern (default 0)")
        ->type_name("O");
    // The flag is negative but the field is positive, so a callback clears `specials` instead of
    // binding the field directly.
    sweep->add_flag("--no-specials", "leave out the special classes")
        ->each([&a](const std::string&) { a.specials = false; });
    // An option bound to a vector would by default take several values in a row. Here each
    // --vectors takes one file, and the option is repeated for more.
    sweep->add_option("--vectors", a.vector_files, "a vector file whose inputs are streamed first")
        ->check(kExistingFile)
        ->allow_extra_args(false)
        ->type_name("FILE");
    AddInteger(sweep, "--jobs", &a.sweep.jobs, 1, 256, "lanes (default: the usable cores)");
    // The option is kept in a variable because --fresh refers to it: starting over makes no sense
    // without a journal.
    CLI::Option* journal =
        sweep->add_option("--journal", a.sweep.journal, "record finished chunks here and resume")
            ->check(kNotADirectory)
            ->type_name("FILE");
    sweep->add_flag("--fresh", a.sweep.fresh, "start the journal over")->needs(journal);
    AddInteger(sweep, "--max-print", &a.sweep.max_printed, 0, UINT32_MAX,
               "mismatch lines printed (default 10000)");

    CLI::App* check = app.add_subcommand("check", "vector files through every target");
    AddTargets(check, &a);
    // Read (and refused) by ReadVectors, so that an option out of place is named first.
    check->add_option("FILE", a.files, "vector files")->required()->type_name("FILE");

    CLI::App* hardCases = app.add_subcommand(
        "hard-cases", "write the inputs nearest to a float rounding boundary as a vector file");
    AddInteger(hardCases, "--count", &a.count, 1, 100000, "how many (default 1000)");
    AddInteger(hardCases, "--jobs", &a.sweep.jobs, 1, 256, "threads (default: the usable cores)");
    hardCases->add_option("--out", a.out, "the vector file to write")
        ->required()
        ->check(kNotADirectory)
        ->type_name("FILE");

    CLI::App* specials =
        app.add_subcommand("specials", "write the special classes as a vector file");
    specials->add_option("--out", a.out, "the vector file to write")
        ->required()
        ->check(kNotADirectory)
        ->type_name("FILE");

    // Both help exceptions derive from ParseError, so they must be caught before it. Otherwise a
    // request for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Without a command CLI11 would only say that one is required, also for a misspelt one.
        std::string message = e.what();
        // "verify_conversion swep" gives "no command swep". If the first argument starts with a
        // dash, CLI11's own message is kept, since the mistake may lie in the option.
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
            message = std::string("no command ") + argv[1] +
                      " (the commands are sweep, check, hard-cases, specials)";
        }
        std::fprintf(stderr, "verify_conversion: %s\n(verify_conversion --help shows the usage)\n",
                     message.c_str());
        return kExitUsage;
    }
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "verify_conversion: %s\n", message.c_str());
        return kExitUsage;
    };
    std::vector<VectorFile> vectorFiles;
    std::string error;
    // The other two commands need no module: they write files from the reference alone.
    if (sweep->parsed() || check->parsed()) {
        const std::string missing = BuildTargets(&a, argv[0]);
        if (!missing.empty()) {
            return usage(missing);
        }
        // A missing or malformed vector file was named on the command line, so it ends with the
        // usage code, not with "no result".
        if (!ReadVectorFiles(sweep->parsed() ? a.vector_files : a.files, &vectorFiles, &error)) {
            return usage(error);
        }
    }

    // This overrides an explicit --jobs as well, and must come before the hard-case search and the
    // sweep, which both take their thread count from this field.
    if (!MpfrIsThreadSafe()) {
        a.sweep.jobs = 1;  // MPFR without thread-local storage is not safe across threads
    }
    // Runs for all commands, including the two that only write files: their expected words come
    // from the reference, and a wrong one would end up in the files.
    if (!SelfCheck()) {
        std::fprintf(stderr, "verify_conversion: the reference failed its self-check\n");
        return kExitNoResult;
    }
    if (specials->parsed()) {
        return WriteSpecials(a);
    }
    if (hardCases->parsed()) {
        return WriteHardCases(a);
    }
    // Only check hands over the expected words of the files, along with the timeout; the sweep
    // below takes just their inputs.
    if (check->parsed()) {
        return RunVectorCheck(a.sweep.targets, vectorFiles, a.sweep.timeout_seconds);
    }
    // The special inputs go in ahead of those from the vector files, and are streamed in addition
    // to the patterns chosen by stride and offset.
    if (a.specials) {
        for (const SpecialInput& special : SpecialInputs()) {
            a.sweep.extra_patterns.push_back(special.bits);
        }
    }
    for (const VectorFile& file : vectorFiles) {
        for (const Vector& v : file.vectors) {
            // The expected word is dropped: it belongs to the file's own stream, where a NaN
            // depends on its predecessor, and here the input gets other neighbours.
            a.sweep.extra_patterns.push_back(v.input);
        }
    }
    return RunSweep(a.sweep);
}

}  // namespace

// Turns the outcome of Main into the exit code. An exception that gets this far counts as "no
// result", so it can't be mistaken for a mismatch.
int main(int argc, char** argv) {
    try {
        const int status = Main(argc, argv);
        // A result nobody can read is no result.
        std::string error;
        // Tested after Main, when the result has been printed. A PASS whose output was lost, for
        // instance on a full disk, becomes kExitNoResult.
        if (!host::StdoutIsIntact(&error)) {
            std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
            // A usage error keeps its code, since its message went to stderr and doesn't depend on
            // stdout.
            return status == kExitUsage ? kExitUsage : kExitNoResult;
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verify_conversion: %s\n", e.what());
        return kExitNoResult;
    }
}
