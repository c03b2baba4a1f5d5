// modhost: a headless host and contract validator for modules of this binary interface.
//
//   modhost list                      the catalogue of checks
//   modhost describe LIB              name, identifier, about text, pins
//   modhost run [LIB] [options]       render a session of any module
//   modhost validate LIB... [options] run the contract checks on libraries or folders of them
//   modhost patch FILE [options]      render a patch of module instances wired together
//
// The native build hosts Linux shared objects itself and hands a Windows DLL, after checking
// the Wine environment, to the Windows build of modhost running under Wine.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/cli_options.h"
#include "tools/hostlib/files.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/commands/patch/patch_run.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/progress.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/monitor/pe_image.h"
#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/reports.h"
#include "tools/modhost/validate/validator.h"

namespace {

using namespace modhost;
using host::AddInteger;
using host::AddReal;
using host::Refused;

const char kFooter[] =
    "LIB is a module library: Module.so natively, Module.dll under Wine. Without LIB, `run`\n"
    "uses the Module library beside this program. S is static, one-change, streaming or a\n"
    "number. Exit codes: 0 success, 1 a check failed (run --expect: the rendering differs),\n"
    "2 a check crashed or timed out, 3 broken environment (the library cannot be loaded),\n"
    "4 usage error.";

// What the command line asked for, filled in by the parser.
struct Invocation {
    std::string progress = "auto";
    std::string windows_host;
    std::string library;
    std::vector<std::string> libraries;  // validate's
    ValidateOptions validate;
    std::string json_argument;  // `--json` alone: JSON Lines on stdout
    RunOptions run;
    double timeout_seconds = 60.0;  // describe and run: the child's time-out
    // This program's arguments, with which a child process on Windows comes to the same place.
    std::vector<std::string> arguments;
    std::string program;  // how this program was started, for the replay hint
    patch::PatchOptions patch;
    bool patch_windows = false;  // native: render the patch with modhost.exe under Wine
};

// The replay hint's command for `library` up to the check's options: this program as it was
// started, the options it needs before the command, and "validate LIB".
std::string ReplayPrefix(const Invocation& in, const std::string& library) {
    std::string prefix = ShellWord(in.program);
    if (!in.windows_host.empty()) {
        prefix += " --windows-host " + ShellWord(in.windows_host);
    }
    return prefix + " validate " + ShellWord(library);
}

void AddTimeout(CLI::App* command, double* seconds, const char* what) {
    AddReal(
        command, "--timeout", seconds, 0.001, 86400.0,
        std::string("seconds before ") + what + " is ended and reported TIMED OUT (default 60)");
}

// --host-delivered none|word32, for run and validate.
void AddHostDelivered(CLI::App* command, bool* store) {
    auto delivered = [store](const std::string& text) {
        if (text != "none" && text != "word32") {
            throw Refused("--host-delivered", text, "not none or word32");
        }
        *store = text == "word32";
    };
    command
        ->add_option_function<std::string>(
            "--host-delivered", delivered,
            "what HOST_DELIVER_VALUE does: none (default: the value is recorded, the pin's "
            "variable left alone) or word32 (stored into the variable as a 32-bit word)")
        ->type_name("none|word32");
}

void AddRunOptions(CLI::App* run, Invocation* in) {
    RunOptions& o = in->run;
    AddReal(run, "--rate", &o.sample_rate, 1.0, 1.0e7,
            "sample rate announced with MOD_SET_SAMPLE_RATE (default 44100, or a WAV input's)")
        ->each([&o](const std::string&) { o.rate_given = true; });
    AddInteger(run, "--block", &o.block, 1, 1 << 20,
               "block size, the fixed block length and the largest random block (default 256)");
    auto plan = [&o](const std::string& text) {
        const std::map<std::string, BlockPlan> plans = {{"fixed", BlockPlan::kFixed},
                                                        {"random", BlockPlan::kRandom},
                                                        {"single", BlockPlan::kSingleFrames}};
        const auto found = plans.find(text);
        if (found == plans.end()) {
            throw Refused("--blocks", text, "not fixed, random or single");
        }
        o.plan = found->second;
    };
    run->add_option_function<std::string>(
           "--blocks", plan,
           "block plan: fixed, random (sizes 1 to --block, seeded) or single (1-frame blocks)")
        ->type_name("fixed|random|single");
    AddInteger(run, "--seed", &o.seed, 0, UINT32_MAX, "seed of the random block plan (default 1)");
    AddInteger(run, "--offset", &o.buffer_offset, 0, 1 << 20,
               "buffer offset of every block (default 0)");
    AddInteger(run, "--clock", &o.start_clock, 0, UINT32_MAX,
               "the host's sample clock at MOD_OPEN (default 0)");
    // "[PIN=]REST": the pin before the last '=' (none: every input), and the rest.
    const auto splitPin = [](const std::string& text) {
        const size_t equals = text.rfind('=');
        return equals == std::string::npos
                   ? std::make_pair(std::string(), text)
                   : std::make_pair(text.substr(0, equals), text.substr(equals + 1));
    };
    auto values = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const auto [pin, list] = splitPin(text);
            if (pin.empty() && list.size() < text.size()) {
                throw Refused("--input", text, "no pin before '='");
            }
            // Parsed once the pin's data type is known: a sample or an event's value.
            PinValues given{pin, {}};
            size_t begin = 0;
            while (begin <= list.size()) {
                const size_t end = std::min(list.find(',', begin), list.size());
                given.values.push_back(list.substr(begin, end - begin));
                begin = end + 1;
            }
            o.values.push_back(given);
        }
    };
    run->add_option_function<std::vector<std::string>>(
           "--input", values,
           "values of one input pin (PIN: its index or name), or of every audio input without "
           "PIN; each held for --hold frames (repeatable). An audio pin takes samples, any "
           "other a 32-bit integer (decimal, negative or 0x..., true/false for a bool pin)")
        ->type_name("[PIN=]V[,V...]");
    AddInteger(run, "--hold", &o.hold, 1, kMaxSessionFrames,
               "frames per input value (default 1024 for --input, 1 for a file's rows)");
    run->add_option("--input-file", o.input_file,
                    "input samples: CSV (a column per input pin, a header row naming them) or a "
                    "32-bit float WAV file (a channel per input)")
        ->type_name("FILE");
    AddInteger(run, "--frames", &o.frames, 1, kMaxSessionFrames,
               "session length; a longer session holds the last input value");
    auto status = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const auto [pin, value] = splitPin(text);
            PinStatus given{pin, 0};
            std::string why;
            if ((pin.empty() && value.size() < text.size()) ||
                !ParseStatus(value, &given.status, &why)) {
                throw Refused("--status", text, why.empty() ? "no pin before '='" : why);
            }
            o.statuses.push_back(given);
        }
    };
    run->add_option_function<std::vector<std::string>>(
           "--status", status,
           "status at sample 0 of one input pin, or of every input without PIN (default "
           "streaming; repeatable)")
        ->type_name("[PIN=]S");
    auto change = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const size_t colon = text.find(':');
            int64_t sample = 0;
            std::string why = "needs SAMPLE:[PIN=]S";
            const auto [pin, value] =
                splitPin(colon == std::string::npos ? "" : text.substr(colon + 1));
            StatusChange given{0, pin, 0};
            if (colon == std::string::npos ||
                !host::ParseInteger(text.substr(0, colon), 0, kMaxSessionFrames - 1, &sample,
                                    &why) ||
                !ParseStatus(value, &given.status, &why)) {
                throw Refused("--status-change", text, why);
            }
            given.sample = static_cast<uint32_t>(sample);
            o.status_changes.push_back(given);
        }
    };
    run->add_option_function<std::vector<std::string>>(
           "--status-change", change,
           "a status change event at that sample, of one input pin or of every input "
           "(repeatable)")
        ->type_name("SAMPLE:[PIN=]S");
    AddInteger(run, "--pin-count", &o.pin_count, INT32_MIN, kMaxPins,
               "the answer to HOST_GET_PIN_COUNT (default 0); pins past the described ones "
               "take status changes and values by index when the last described pin is an "
               "input");
    AddHostDelivered(run, &o.store_delivered);
    run->add_option("--output", o.output,
                    "output: .wav writes a 32-bit float WAV file, anything else CSV; - is stdout")
        ->type_name("FILE");
    run->add_option("--log", o.log,
                    "every step of the host and every request of the module, as CSV "
                    "(- is stderr)")
        ->type_name("FILE");
    run->add_option("--plot", o.plot, "the inputs and outputs over time as an SVG picture")
        ->type_name("FILE.svg");
    CLI::Option* expect =
        run->add_option("--expect", o.expect,
                        "compare the rendering with a CSV or WAV file that --output wrote: exit "
                        "code 0 when it matches, 1 when it differs (writes no output unless "
                        "--output is given)")
            ->type_name("FILE");
    AddReal(run, "--tolerance", &o.tolerance, 0.0, 1.0e30,
            "the absolute difference a sample may have from --expect's (default 0: bit for bit)")
        ->needs(expect);
    run->add_flag("--no-sleep", o.no_sleep,
                  "process every block; by default a module that asks to sleep (MOD_IS_IDLE "
                  "answering 1) is paused, its outputs held, until its next event");
}

void AddValidateOptions(CLI::App* validate, Invocation* in) {
    ValidateOptions& o = in->validate;
    validate->add_option("--check", o.checks, "run only this check (repeatable)")
        ->type_name("NAME");
    AddInteger(validate, "--seed", &o.seed, 0, UINT32_MAX,
               "seed of the random sessions (default 1, printed)");
    AddTimeout(validate, &o.timeout_seconds, "a check's child process");
    AddInteger(validate, "-j,--jobs", &o.jobs, 1, 64,
               "run up to N checks at once, each in its own child process (default 1)");
    validate->add_flag("--in-process", o.in_process, "run the checks in this process");
    validate->add_flag("--strict-nan", o.strict_nan,
                       "output-sanity accepts no NaN at any output, even for a NaN input");
    validate->add_flag("--strict", o.strict,
                       "warnings (subnormal outputs) fail their checks; implies --strict-nan");
    AddHostDelivered(validate, &o.store_delivered);
    validate
        ->add_option("--json", in->json_argument,
                     "JSON report to FILE; alone (or -), JSON Lines on stdout")
        ->expected(0, 1)
        ->type_name("[FILE]");
    validate->add_option("--junit", o.junit_path, "JUnit XML report")->type_name("FILE");
    // For the parent of a run over several libraries: where this library's report goes.
    validate->add_option("--library-report", o.extra_json_path)->group("");
    // For modhost.exe under Wine: the replay hint's command as the native program is started.
    validate->add_option("--replay-prefix", o.replay_prefix)->group("");
}

void AddPatchOptions(CLI::App* command, Invocation* in) {
    patch::PatchOptions& o = in->patch;
    command->add_option("FILE", o.file, "the patch file (JSON)")->required();
    command
        ->add_option("--library-path", o.library_paths,
                     "a folder to look for the patch's libraries in, after the patch's own "
                     "folder and before modhost's (repeatable)")
        ->type_name("DIR");
    command
        ->add_option("--output", o.output,
                     "the recorded pins: .wav writes a 32-bit float WAV file (a channel per "
                     "pin), anything else CSV; - is stdout")
        ->type_name("FILE");
    command->add_option("--plot", o.plot, "the recorded pins over time as an SVG picture")
        ->type_name("FILE.svg");
    command->add_option("--log", o.log, "every instance's host steps and requests, as CSV")
        ->type_name("FILE");
    command->add_option("--json", o.json, "the per-instance table as JSON")->type_name("FILE");
    CLI::Option* expect =
        command
            ->add_option("--expect", o.expect,
                         "compare the recorded pins with a CSV or WAV file that --output wrote: "
                         "exit code 0 when they match, 1 when they differ")
            ->type_name("FILE");
    AddReal(command, "--tolerance", &o.tolerance, 0.0, 1.0e30,
            "the absolute difference a sample may have from --expect's (default 0: bit for bit)")
        ->needs(expect);
    command->add_flag("--no-sleep", o.no_sleep,
                      "process every block of every instance, though one asked to sleep");
    AddTimeout(command, &o.timeout_seconds, "the patch's child process");
#if !defined(_WIN32)
    command->add_flag("--windows", in->patch_windows,
                      "render with the Windows build (modhost.exe under Wine): bare library "
                      "names resolve to .dll");
#endif
}

std::string DefaultLibrary() {
#if defined(_WIN32)
    return ProgramDirectory() + "\\Module.dll";
#else
    return ProgramDirectory() + "/Module.so";
#endif
}

#if !defined(_WIN32)
// The command line for modhost.exe: the command, the library and every option as it was
// given (each value attached with '=', so that a value starting with '-' stays a value).
std::vector<std::string> ForwardedArguments(const CLI::App& command, const std::string& library,
                                            bool progress,
                                            const std::vector<std::string>& dropped = {},
                                            const std::vector<std::string>& added = {}) {
    std::vector<std::string> forwarded = {command.get_name(), library};
    for (const CLI::Option* option : command.get_options()) {
        const std::string name = option->get_name();
        if (option->get_positional() || option->count() == 0 ||
            std::find(dropped.begin(), dropped.end(), name) != dropped.end()) {
            continue;
        }
        if (option->get_type_size() == 0) {  // a flag
            forwarded.insert(forwarded.end(), option->count(), name);
            continue;
        }
        for (const std::string& value : option->results()) {
            std::string argument = name;
            if (!value.empty()) {
                argument += "=";
                argument += WinePath(value);
            }
            forwarded.push_back(argument);
        }
    }
    forwarded.insert(forwarded.end(), added.begin(), added.end());
    forwarded.push_back("--progress");
    forwarded.push_back(progress ? "on" : "off");
    return forwarded;
}
#endif

#if !defined(_WIN32)
// patch --windows: the same command for modhost.exe under Wine, once the environment can run
// the patch's DLLs.
int PatchUnderWine(const CLI::App& command, Invocation& in, bool progress) {
    patch::PatchFile file;
    std::vector<std::string> libraries;
    std::string error;
    int code = kExitUsage;
    // Bare names resolve beside modhost.exe, as they would for modhost.exe itself.
    const std::string windowsHost = FindWindowsHost(in.windows_host, std::string());
    const size_t slash = windowsHost.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? ProgramDirectory() : windowsHost.substr(0, slash);
    if (!patch::LoadPatch(in.patch, ".dll", folder, &file, &libraries, &error, &code)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return code;
    }
    WineSetup setup;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    if (!CheckWineEnvironment(libraries[0], in.windows_host, &setup, &problems, &notes)) {
        std::fprintf(stderr, "modhost: the environment cannot run %s under Wine:\n",
                     libraries[0].c_str());
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "  environment: %s\n", problem.c_str());
        }
        return kExitEnvironment;
    }
    const std::vector<std::string> forwarded =
        ForwardedArguments(command, WinePath(in.patch.file), progress, {"--windows"});
    return RunUnderWine(setup, forwarded, in.patch.timeout_seconds + 60.0);
}
#endif

// The command for one library: under Wine for a DLL (native build), here otherwise. For
// validate, `options` are the options of this library's run; `forwardedJson` says how they
// reach modhost.exe (the options to drop, the ones to add).
int ForLibrary(
    const CLI::App& command, Invocation& in, const std::string& library, bool progress,
    ValidateOptions options,
    const std::pair<std::vector<std::string>, std::vector<std::string>>& forwardedJson = {}) {
    const std::string& name = command.get_name();
    if (options.replay_prefix.empty()) {
        options.replay_prefix = ReplayPrefix(in, library);
    }
#if defined(_WIN32)
    static_cast<void>(forwardedJson);
#else
    // A Windows DLL runs in the Windows build of modhost under Wine, once the environment
    // has been checked.
    if (HasSuffix(library, ".dll") || IsPeFile(library)) {
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        if (!CheckWineEnvironment(library, in.windows_host, &setup, &problems, &notes)) {
            std::fprintf(stderr, "modhost: the environment cannot run %s under Wine:\n",
                         library.c_str());
            for (const std::string& problem : problems) {
                std::fprintf(stderr, "  environment: %s\n", problem.c_str());
            }
            return kExitEnvironment;
        }
        // modhost.exe ends each child at its time-out; this bounds the whole run besides.
        const size_t children =
            1 + (options.checks.empty() ? Catalogue().size() : options.checks.size());
        const double watchdog = name == "validate"
                                    ? static_cast<double>(children) * options.timeout_seconds
                                    : in.timeout_seconds;
        std::vector<std::string> dropped = forwardedJson.first;
        std::vector<std::string> added = forwardedJson.second;
        if (name == "validate") {
            dropped.emplace_back("--replay-prefix");
            added.push_back("--replay-prefix=" + options.replay_prefix);
        }
        return RunUnderWine(setup, ForwardedArguments(command, library, progress, dropped, added),
                            watchdog + 60.0);
    }
#endif
    if (name == "describe" || name == "run") {
        // The module's code runs in a child process, where a crash or a hang is reported.
        in.run.progress = progress;
        return HostInChild(library, in.arguments, in.timeout_seconds, [&](ModuleEntry entry) {
            return name == "describe" ? Describe(entry, library) : RunSession(entry, in.run);
        });
    }
    options.library = library;
    options.progress = progress;
    return Validate(options);
}

// The libraries that the validate arguments name: a folder stands for the module libraries in
// it (not its subfolders), in name order.
bool ExpandLibraries(const std::vector<std::string>& arguments, std::vector<std::string>* libraries,
                     std::string* error) {
    for (const std::string& argument : arguments) {
        if (host::KindOfPath(argument) != host::PathKind::kDirectory) {
            libraries->push_back(argument);
            continue;
        }
        std::vector<std::string> names;
        if (!host::ListDirectory(argument, &names, error)) {
            return false;
        }
        std::sort(names.begin(), names.end());
        size_t found = 0;
        for (const std::string& entry : names) {
            std::string path = argument;
            path += HasSuffix(argument, "/") ? "" : "/";
            path += entry;
            const bool library = HasSuffix(entry, ".dll") || HasSuffix(entry, ".so");
            if (library && host::KindOfPath(path) == host::PathKind::kFile) {
                libraries->push_back(path);
                ++found;
            }
        }
        if (found == 0) {
            *error = argument + ": a folder without module libraries (*.so, *.dll) in it";
            return false;
        }
    }
    return true;
}

// validate over several libraries: each in turn with its own report, then one summary line
// per library and one final line. The combined JSON and JUnit reports are rewritten after each
// library from the library's own report, read back (a DLL's comes from modhost.exe).
int ValidateEach(const CLI::App& command, Invocation& in, const std::vector<std::string>& libraries,
                 bool progress) {
    ValidateOptions shared = in.validate;
    std::vector<Report> reports;
    std::vector<int> codes;
    const auto writeCombined = [&](bool finished) {
        std::string error;
        bool ok = true;
        if (!shared.json_path.empty()) {
            ok =
                host::WriteFileAtomically(shared.json_path, JsonReports(reports, finished), &error);
        }
        if (ok && !shared.junit_path.empty()) {
            ok = host::WriteFileAtomically(shared.junit_path, JUnitReports(reports), &error);
        }
        if (!ok) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
        }
        return ok;
    };
    if (!writeCombined(false)) {
        return kExitEnvironment;
    }
    int worst = kExitSuccess;
    for (size_t k = 0; k < libraries.size(); ++k) {
        std::printf("[library %zu/%zu] %s\n", k + 1, libraries.size(), libraries[k].c_str());
        std::fflush(stdout);
        ValidateOptions options = shared;
        options.json_path.clear();
        options.junit_path.clear();
        options.extra_json_path =
            host::TemporaryPath("modhost-library-" + std::to_string(k) + ".json");
        const int code = ForLibrary(
            command, in, libraries[k], progress, options,
            {{"--junit", "--json"}, {"--library-report=" + WinePath(options.extra_json_path)}});
        Report report;
        std::string text;
        std::string ignored;
        if (!host::ReadWholeFile(options.extra_json_path, &text, &ignored) ||
            !ReportFromJson(text, &report)) {
            report = Report();
            report.library = libraries[k];
            report.seed = shared.seed;
            report.error = "not validated: exit code " + std::to_string(code) + " (see the text)";
        }
        host::RemoveFile(options.extra_json_path);
        report.library = libraries[k];
        reports.push_back(report);
        codes.push_back(code);
        worst = std::max(worst, code);
        if (!writeCombined(false)) {
            worst = std::max<int>(worst, kExitEnvironment);
        }
    }
    if (!writeCombined(true)) {
        worst = std::max<int>(worst, kExitEnvironment);
    }
    int succeeded = 0;
    std::printf("\n");
    for (size_t k = 0; k < reports.size(); ++k) {
        const Report& r = reports[k];
        int counts[5] = {};
        size_t warnings = 0;
        for (const ReportEntry& entry : r.entries) {
            ++counts[static_cast<int>(entry.result.outcome)];
            warnings += entry.result.warnings.size();
        }
        const bool success = codes[k] == kExitSuccess;
        succeeded += success ? 1 : 0;
        if (!r.error.empty()) {
            std::printf("  %-7s %s: %s\n", "ERROR", r.library.c_str(), r.error.c_str());
            continue;
        }
        std::printf(
            "  %-7s %s: %zu checks, %d passed, %d failed, %d crashed, %d timed out, "
            "%d skipped%s\n",
            success ? "SUCCESS" : "FAILURE", r.library.c_str(), r.entries.size(), counts[0],
            counts[1], counts[2], counts[3], counts[4], WarningClause(warnings).c_str());
    }
    std::printf("%s: %zu libraries, %d succeeded, %zu did not\n",
                worst == kExitSuccess ? "SUCCESS" : "FAILURE", libraries.size(), succeeded,
                libraries.size() - static_cast<size_t>(succeeded));
    return worst;
}

// Two outputs of one command on one file would overwrite each other, and an output on a file the
// command reads would replace what it reads: refused before anything runs. "-" (a standard
// stream) and an absent option are no file; two inputs may well be one file.
bool OutputsAreDistinct(const std::vector<std::pair<const char*, std::string>>& outputs,
                        const std::vector<std::pair<const char*, std::string>>& inputs = {}) {
    std::vector<std::pair<const char*, std::string>> files = outputs;
    files.insert(files.end(), inputs.begin(), inputs.end());
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (host::SameFile(files[i].second, files[j].second)) {
                std::fprintf(stderr, "modhost: %s and %s name the same file, %s\n", files[i].first,
                             files[j].first, files[i].second.c_str());
                return false;
            }
        }
    }
    return true;
}

// Each output's file can be written: checked before anything runs, so that a run that could
// not write one of them (a folder, a missing folder, no permission) replaces none of the others
// with its new rendering. A device or a pipe is left alone: opened twice, a pipe's reader would
// see the end of its input after the first.
bool OutputsCanBeWritten(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty() || path == "-" || host::KindOfPath(path) == host::PathKind::kOther) {
            continue;
        }
        host::OutputFile probe;  // its temporary file is removed, the target left as it is
        std::string error;
        if (!probe.Open(path, &error)) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

int Execute(const CLI::App& command, Invocation& in) {
    const std::string& name = command.get_name();
    if (name == "list") {
        for (const Check& check : Catalogue()) {
            std::printf("%-22s %s\n", check.name, check.description);
        }
        return kExitSuccess;
    }
    // What a command reads is never replaced by its outputs: its input files and libraries.
    std::vector<std::pair<const char*, std::string>> readLibraries;
    if (name == "run") {
        readLibraries.emplace_back("LIB", in.library.empty() ? DefaultLibrary() : in.library);
    }
    for (const std::string& library : in.libraries) {
        readLibraries.emplace_back("LIB", library);
    }
    std::vector<std::pair<const char*, std::string>> runInputs = {
        {"--expect", in.run.expect}, {"--input-file", in.run.input_file}};
    runInputs.insert(runInputs.end(), readLibraries.begin(), readLibraries.end());
    if ((name == "run" &&
         !OutputsAreDistinct(
             {{"--output", in.run.output}, {"--log", in.run.log}, {"--plot", in.run.plot}},
             runInputs)) ||
        (name == "validate" &&
         !OutputsAreDistinct({{"--json", in.json_argument}, {"--junit", in.validate.junit_path}},
                             readLibraries))) {
        return kExitUsage;
    }
    // A comparison with a golden file is the result: the rendering goes only where --output says.
    if (name == "run" && command.get_option("--expect")->count() > 0) {
        if (in.run.expect.empty()) {
            std::fprintf(stderr, "modhost: --expect: an empty file name\n");
            return kExitUsage;
        }
        if (command.get_option("--output")->count() == 0) {
            in.run.output.clear();
        }
    }
    if (name == "run" && !OutputsCanBeWritten({in.run.output, in.run.log, in.run.plot})) {
        return kExitEnvironment;
    }
    const bool progress = in.progress == "on" || (in.progress == "auto" && StderrIsTerminal());
    if (name == "patch") {
        if (!OutputsAreDistinct({{"--output", in.patch.output},
                                 {"--log", in.patch.log},
                                 {"--plot", in.patch.plot},
                                 {"--json", in.patch.json}},
                                {{"--expect", in.patch.expect}, {"FILE", in.patch.file}})) {
            return kExitUsage;
        }
        if (command.get_option("--expect")->count() > 0 &&
            command.get_option("--output")->count() == 0) {
            in.patch.output.clear();
        }
        if (!OutputsCanBeWritten({in.patch.output, in.patch.log, in.patch.plot, in.patch.json})) {
            return kExitEnvironment;
        }
#if !defined(_WIN32)
        if (in.patch_windows) {
            return PatchUnderWine(command, in, progress);
        }
#endif
        return patch::RunPatch(in.patch, in.arguments);
    }
    if (name != "validate") {
        const std::string library = in.library.empty() ? DefaultLibrary() : in.library;
        if (host::KindOfPath(library) == host::PathKind::kDirectory) {
            std::fprintf(stderr,
                         "modhost: LIB: %s is a folder, but %s takes one module library (validate "
                         "takes folders)\n",
                         library.c_str(), name.c_str());
            return kExitUsage;
        }
        return ForLibrary(command, in, library, progress, ValidateOptions());
    }
    if (command.get_option("--json")->count() > 0) {
        if (in.json_argument.empty() || in.json_argument == "-") {
            in.validate.json_stdout = true;
        } else {
            in.validate.json_path = in.json_argument;
        }
    }
    std::vector<std::string> libraries;
    std::string error;
    if (!ExpandLibraries(in.libraries, &libraries, &error)) {
        std::fprintf(stderr, "modhost: LIB: %s\n", error.c_str());
        return kExitUsage;
    }
    // One library named as such: its validation alone, as it always was.
    if (in.libraries.size() == 1 && libraries.size() == 1 && libraries[0] == in.libraries[0]) {
        return ForLibrary(command, in, libraries[0], progress, in.validate);
    }
    return ValidateEach(command, in, libraries, progress);
}

int Main(int argc, char** argv) {
    Invocation in;
    std::string unreadable;
    if (!host::CommandLineArguments(argc, argv, &in.arguments, &unreadable)) {
        std::fprintf(stderr, "modhost: %s\n", unreadable.c_str());
        return kExitUsage;
    }
    // A child process of this program (Windows) runs one of the validator's hidden commands, or
    // the command it was given, whose module-hosting part then runs in it.
    if (EnterChildProcess(&in.arguments)) {
        const int code = RunChildCommand(in.arguments, 0.0);
        if (code >= 0) {
            return code;
        }
    }
#if defined(_WIN32)
    in.program = host::ProgramPath();
#else
    in.program = argv[0];
#endif
    std::vector<char*> childArgv = {argv[0]};
    for (std::string& argument : in.arguments) {
        childArgv.push_back(&argument[0]);
    }
    argc = static_cast<int>(childArgv.size());
    argv = childArgv.data();

    CLI::App app("modhost: a headless host and contract validator for modules", "modhost");
    app.footer(kFooter);
    // Paths such as /tmp/x.dll are paths under Wine too, never options; subcommands inherit it.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.add_option("--progress", in.progress,
                   "the live progress line on stderr (auto: only on a terminal)")
        ->check(CLI::IsMember({"auto", "on", "off"}))
        ->type_name("auto|on|off");
    app.add_option("--windows-host", in.windows_host, "the modhost.exe to run under Wine")
        ->type_name("PATH");

    app.add_subcommand("list", "the catalogue of checks")->fallthrough();
    CLI::App* describe = app.add_subcommand("describe", "name, identifier, about text and pins");
    describe->add_option("LIB", in.library, "module library")->required();
    AddTimeout(describe, &in.timeout_seconds, "the module's child process");
    CLI::App* run =
        app.add_subcommand("run", "render a session: inputs per pin in, CSV or WAV out");
    run->add_option("LIB", in.library, "module library (default: the Module beside modhost)");
    AddRunOptions(run, &in);
    AddTimeout(run, &in.timeout_seconds, "the module's child process");
    CLI::App* validate = app.add_subcommand("validate", "run the contract checks");
    validate->add_option("LIB", in.libraries, "module libraries, or folders of them")->required();
    AddValidateOptions(validate, &in);
    CLI::App* patchCommand =
        app.add_subcommand("patch", "render a patch: module instances wired together");
    AddPatchOptions(patchCommand, &in);
    for (CLI::App* command : {describe, run, validate, patchCommand}) {
        command->fallthrough();
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "help") {
        std::cout << app.help();
        return kExitSuccess;
    }
    const std::vector<const CLI::App*> commands =
        std::as_const(app).get_subcommands([](const CLI::App*) { return true; });
    if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
        std::none_of(commands.begin(), commands.end(),
                     [&](const CLI::App* c) { return c->get_name() == args[0]; })) {
        std::fprintf(stderr, "modhost: unknown command %s\nsee: modhost --help\n", args[0].c_str());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "modhost: %s\n", error.what());
        if (args.empty()) {
            std::cerr << app.help();
        } else {
            std::fprintf(stderr, "see: modhost --help, modhost COMMAND --help\n");
        }
        return kExitUsage;
    }
    int code = Execute(*app.get_subcommands().front(), in);
    std::string error;
    if (!host::StdoutIsIntact(&error)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        code = std::max<int>(code, kExitEnvironment);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory or a failing system call: nothing the command line could have avoided.
        std::fprintf(stderr, "modhost: environment: %s\n", error.what());
        return kExitEnvironment;
    }
}
