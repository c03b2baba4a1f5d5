// Runs the command that the command line named: list, describe, run, validate (one library or
// several) or patch, each after its outputs are checked, a DLL under Wine on the native build.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/modhost/invocation.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/progress.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/monitor/pe_image.h"
#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/reports.h"

namespace modhost {

namespace {

// The replay hint's command for `library` up to the check's options: this program as it was
// started, the options it needs before the command, and "validate LIB".
std::string ReplayPrefix(const Invocation& in, const std::string& library) {
    std::string prefix = ShellWord(in.program);
    if (!in.windows_host.empty()) {
        prefix += " --windows-host " + ShellWord(in.windows_host);
    }
    return prefix + " validate " + ShellWord(library);
}

std::string DefaultLibrary() {
#if defined(_WIN32)
    return ProgramDirectory() + "\\Module.dll";
#else
    return ProgramDirectory() + "/Module.so";
#endif
}

#if !defined(_WIN32)
// An output on a device or a pipe (/dev/null, /dev/stdout, a FIFO): modhost.exe under Wine
// would take Z:\dev\null for a file it must replace, and fail once its work is done. It writes
// a temporary file instead, which this process copies to the device when modhost.exe ends.
struct DeviceOutput {
    std::string device;
    std::string temporary;
};

bool IsOutputOption(const std::string& name) {
    for (const char* output : {"--output", "--log", "--plot", "--json", "--junit"}) {
        if (name == output) {
            return true;
        }
    }
    return false;
}

// Copies each device output's temporary file to its device, as the native build writes it;
// `code` is modhost.exe's exit code, raised to 3 when a device refuses what it is given.
int RelayDeviceOutputs(const std::vector<DeviceOutput>& devices, int code) {
    for (const DeviceOutput& output : devices) {
        std::string text;
        std::string error;
        if (host::KindOfPath(output.temporary) == host::PathKind::kFile) {
            if (!host::ReadWholeFile(output.temporary, &text, &error) ||
                !host::WriteFileAtomically(output.device, text, &error)) {
                std::fprintf(stderr, "modhost: %s\n", error.c_str());
                code = std::max<int>(code, kExitEnvironment);
            }
        }
        host::RemoveFile(output.temporary);
    }
    return code;
}

// The command line for modhost.exe: the command, the library and every option as it was
// given (each value attached with '=', so that a value starting with '-' stays a value), an
// output on a device replaced by a temporary file listed in `devices`.
std::vector<std::string> ForwardedArguments(const CLI::App& command, const std::string& library,
                                            bool progress, std::vector<DeviceOutput>* devices,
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
        for (const std::string& given : option->results()) {
            std::string value = given;
            if (IsOutputOption(name) && value != "-" &&
                host::KindOfPath(value) == host::PathKind::kOther) {
                value = host::TemporaryPath("modhost-device-" + std::to_string(devices->size()));
                devices->push_back({given, value});
            }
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
    std::vector<DeviceOutput> devices;
    const std::vector<std::string> forwarded =
        ForwardedArguments(command, WinePath(in.patch.file), progress, &devices, {"--windows"});
    return RelayDeviceOutputs(devices,
                              RunUnderWine(setup, forwarded, in.patch.timeout_seconds + 60.0));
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
    if (options.replay_program.empty()) {
        options.replay_program = in.program;
        options.replay_library = library;
        if (!in.windows_host.empty()) {
            options.replay_command_prefix = ShellWord(in.program) + " --windows-host " +
                                            ShellWord(in.windows_host) + " run " +
                                            ShellWord(library);
            options.replay_patch_prefix =
                ShellWord(in.program) + " --windows-host " + ShellWord(in.windows_host) + " patch";
        }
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
            // This program renders a patch of DLLs under Wine only when told to.
            const std::string patchPrefix =
                (options.replay_patch_prefix.empty() ? ShellWord(in.program) + " patch"
                                                     : options.replay_patch_prefix) +
                " --windows";
            for (const auto& [option, value] :
                 {std::make_pair("--replay-prefix", options.replay_prefix),
                  std::make_pair("--replay-program", options.replay_program),
                  std::make_pair("--replay-library", options.replay_library),
                  std::make_pair("--replay-command-prefix", options.replay_command_prefix),
                  std::make_pair("--replay-patch-prefix", patchPrefix),
                  // The patch file is read natively first: the library as this program finds
                  // it, from the root, which Wine finds on Z: too.
                  std::make_pair("--replay-patch-library", host::AbsolutePath(library)),
                  std::make_pair("--replay-shell", std::string("posix"))}) {
                dropped.emplace_back(option);
                if (!value.empty()) {
                    added.push_back(std::string(option) + "=" + value);
                }
            }
            // As given, not as a Windows path: the replay's printed commands name it, for this
            // program. Wine finds a Unix path on the drive of the current folder, Z:.
            if (!options.replay_dir.empty()) {
                dropped.emplace_back("--replay-dir");
                added.push_back("--replay-dir=" + options.replay_dir);
            }
        }
        std::vector<DeviceOutput> devices;
        const std::vector<std::string> forwarded =
            ForwardedArguments(command, library, progress, &devices, dropped, added);
        return RelayDeviceOutputs(devices, RunUnderWine(setup, forwarded, watchdog + 60.0));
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

// The plot is an SVG picture whatever it is named: a name with another extension (out.png)
// would hold what it does not say, and is refused. A name without one (a device) is taken.
bool PlotIsNamedSvg(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        return true;
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".svg") {
        return true;
    }
    std::fprintf(stderr, "modhost: --plot: %s: the plot is an SVG picture; name it .svg\n",
                 path.c_str());
    return false;
}

}  // namespace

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
    // validate's reports too, here: for a DLL this names the path as given, not as Wine's.
    if (name == "validate" && !OutputsCanBeWritten({in.json_argument, in.validate.junit_path})) {
        return kExitEnvironment;
    }
    if ((name == "run" && !PlotIsNamedSvg(in.run.plot)) ||
        (name == "patch" && !PlotIsNamedSvg(in.patch.plot))) {
        return kExitUsage;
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

}  // namespace modhost
