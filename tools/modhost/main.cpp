// modhost: a headless host and contract validator for modules of this binary interface.
//
//   modhost list                      the catalogue of checks
//   modhost describe LIB              name, identifier, about text, pins
//   modhost run [LIB] [options]       render a session; with no options, the demo table
//   modhost validate LIB [options]    run the contract checks
//
// The native build hosts Linux shared objects itself and hands a Windows DLL, after checking
// the Wine environment, to the Windows build of modhost running under Wine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "audio_files.h"
#include "checks.h"
#include "module_library.h"
#include "pe_image.h"
#include "progress.h"
#include "session.h"
#include "validator.h"
#include "wine_env.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace modhost;

const char kUsage[] =
    "usage:\n"
    "  modhost list\n"
    "  modhost describe LIB\n"
    "  modhost run [LIB] [--rate HZ] [--block N] [--blocks fixed|random|single] [--seed N]\n"
    "              [--offset N] [--clock N] [--input V[,V...]] [--hold N] [--input-file F]\n"
    "              [--frames N] [--status S] [--status-change SAMPLE:S]... [--output F]\n"
    "              [--log F]\n"
    "  modhost validate LIB [--check NAME]... [--seed N] [--timeout S] [--in-process]\n"
    "              [--json [F]] [--junit F]\n"
    "options for all: [--progress auto|on|off] [--windows-host modhost.exe]\n"
    "LIB is a module library: Module.so natively, Module.dll under Wine. Run without LIB,\n"
    "`run` uses the Module library beside this program. S is static, one-change,\n"
    "streaming or a number. Exit codes: 0 success, 1 a check failed, 2 a check crashed or\n"
    "timed out, 3 broken environment (the library cannot be loaded), 4 usage error.\n";

int UsageError(const std::string& text) {
    std::fprintf(stderr, "modhost: %s\n%s", text.c_str(), kUsage);
    return kExitUsage;
}

bool ParseInt(const std::string& text, long long low, long long high, long long* value) {
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && *value >= low && *value <= high;
}

bool ParseFloat(const std::string& text, float* value) {
    char* end = nullptr;
    *value = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

struct CommandLine {
    std::string command;
    std::string library;
    std::vector<std::string> rest;  // the options, as given
};

// Loads `library`; a failure other than a missing entry is the environment's.
std::unique_ptr<host::ModuleLibrary> LoadOrReport(const std::string& library, int* exitCode,
                                                  std::string* missingEntry = nullptr) {
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    std::unique_ptr<host::ModuleLibrary> loaded =
        host::ModuleLibrary::Load(library, &error, &detail);
    if (loaded == nullptr) {
        const bool environment = error != host::LoadError::kNoEntry;
        std::fprintf(stderr, "modhost: %s: %s: %s (%s)\n", environment ? "environment" : "module",
                     library.c_str(), host::LoadErrorName(error), detail.c_str());
        *exitCode = environment ? kExitEnvironment : kExitFailure;
        if (!environment && missingEntry != nullptr) {
            *missingEntry = std::string(host::LoadErrorName(error)) + ": " + detail;
        }
    }
    return loaded;
}

int DoValidate(const CommandLine& line, ModuleEntry entry, bool progress,
               const std::string& missingEntry) {
    ValidateOptions options;
    options.missing_entry = missingEntry;
    options.library = line.library;
    options.seed = static_cast<uint32_t>(std::time(nullptr)) % 1000000U;
    options.progress = progress;
    const auto& a = line.rest;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool more = i + 1 < a.size();
        long long number = 0;
        if (a[i] == "--check" && more) {
            options.checks.push_back(a[++i]);
        } else if (a[i] == "--seed" && more && ParseInt(a[i + 1], 0, 0xFFFFFFFFLL, &number)) {
            options.seed = static_cast<uint32_t>(number);
            ++i;
        } else if (a[i] == "--timeout" && more) {
            float seconds = 0.0F;
            if (!ParseFloat(a[++i], &seconds) || !(seconds > 0.0F)) {
                return UsageError("--timeout needs a positive number of seconds");
            }
            options.timeout_seconds = seconds;
        } else if (a[i] == "--in-process") {
            options.in_process = true;
        } else if (a[i] == "--json") {
            // With a file name the report goes there; alone, JSON lines go to stdout.
            if (more && a[i + 1].rfind("--", 0) != 0) {
                options.json_path = a[++i];
            } else {
                options.json_stdout = true;
            }
        } else if (a[i] == "--junit" && more) {
            options.junit_path = a[++i];
        } else {
            return UsageError("validate: unknown or incomplete option " + a[i]);
        }
    }
    return Validate(options, entry);
}

int DoRun(const CommandLine& line, ModuleEntry entry, bool progress) {
    if (line.rest.empty()) {
        return RunDemo(entry, line.library);
    }
    RunOptions options;
    options.progress = progress;
    const auto& a = line.rest;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool more = i + 1 < a.size();
        const std::string value = more ? a[i + 1] : "";
        long long number = 0;
        bool ok = more;
        if (a[i] == "--rate") {
            ok = ok && ParseFloat(value, &options.sample_rate) && options.sample_rate > 0.0F;
        } else if (a[i] == "--block") {
            ok = ok && ParseInt(value, 1, 1 << 20, &number);
            options.block = static_cast<int32_t>(number);
        } else if (a[i] == "--blocks") {
            options.plan = value == "random"   ? BlockPlan::kRandom
                           : value == "single" ? BlockPlan::kSingleFrames
                                               : BlockPlan::kFixed;
            ok = ok && (value == "random" || value == "single" || value == "fixed");
        } else if (a[i] == "--seed") {
            ok = ok && ParseInt(value, 0, 0xFFFFFFFFLL, &number);
            options.seed = static_cast<uint32_t>(number);
        } else if (a[i] == "--offset") {
            ok = ok && ParseInt(value, 0, 1 << 20, &number);
            options.buffer_offset = static_cast<int32_t>(number);
        } else if (a[i] == "--clock") {
            ok = ok && ParseInt(value, 0, 0xFFFFFFFFLL, &number);
            options.start_clock = static_cast<uint32_t>(number);
        } else if (a[i] == "--hold") {
            ok = ok && ParseInt(value, 1, 1 << 24, &number);
            options.hold = static_cast<int32_t>(number);
        } else if (a[i] == "--frames") {
            ok = ok && ParseInt(value, 1, 1 << 28, &number);
            options.frames = static_cast<int32_t>(number);
        } else if (a[i] == "--input") {
            size_t begin = 0;
            while (ok && begin <= value.size()) {
                const size_t end = std::min(value.find(',', begin), value.size());
                float sample = 0.0F;
                ok = ParseFloat(value.substr(begin, end - begin), &sample);
                options.values.push_back(sample);
                begin = end + 1;
            }
        } else if (a[i] == "--input-file") {
            options.input_file = value;
        } else if (a[i] == "--status") {
            options.status = ParseStatus(value, &ok);
            ok = ok && more;
        } else if (a[i] == "--status-change") {
            const size_t colon = value.find(':');
            ok = ok && colon != std::string::npos &&
                 ParseInt(value.substr(0, colon), 0, 0xFFFFFFFFLL, &number);
            bool statusOk = false;
            const int32_t status = ok ? ParseStatus(value.substr(colon + 1), &statusOk) : 0;
            ok = ok && statusOk;
            options.status_changes.emplace_back(static_cast<uint32_t>(number), status);
        } else if (a[i] == "--output") {
            options.output = value;
        } else if (a[i] == "--log") {
            options.log = value;
        } else {
            return UsageError("run: unknown option " + a[i]);
        }
        if (!ok) {
            return UsageError("run: " + a[i] + " needs a valid value");
        }
        ++i;
    }
    return RunSession(entry, options);
}

// Takes --progress and --windows-host out of the options, wherever they stand.
bool TakeCommonOptions(std::vector<std::string>* rest, std::string* progress,
                       std::string* windowsHost) {
    for (size_t i = 0; i < rest->size();) {
        std::string* target = (*rest)[i] == "--progress"       ? progress
                              : (*rest)[i] == "--windows-host" ? windowsHost
                                                               : nullptr;
        if (target == nullptr) {
            ++i;
            continue;
        }
        if (i + 1 >= rest->size()) {
            return false;
        }
        *target = (*rest)[i + 1];
        rest->erase(rest->begin() + static_cast<std::ptrdiff_t>(i),
                    rest->begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    return *progress == "auto" || *progress == "on" || *progress == "off";
}

#if defined(_WIN32)
// Ends a child that faulted with the fault's code, before any debugger or dialog is started.
LONG WINAPI ExitOnFault(EXCEPTION_POINTERS* fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

std::string DefaultLibrary() {
#if defined(_WIN32)
    return ProgramDirectory() + "\\Module.dll";
#else
    return ProgramDirectory() + "/Module.so";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
#if defined(_WIN32)
    // A child of the validator: run one check and leave its result in a file. Faults end the
    // process quietly with the fault's code, for the parent to report.
    if (args.size() == 5 && args[0] == "__child") {
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(&ExitOnFault);
        int exitCode = 0;
        auto loaded = LoadOrReport(args[2], &exitCode);
        if (loaded == nullptr) {
            return exitCode;
        }
        alloc::WatchLibrary(loaded->Handle());
        long long seed = 0;
        ParseInt(args[3], 0, 0xFFFFFFFFLL, &seed);
        return RunChildCheck(args[1], loaded->Entry(), args[2], static_cast<uint32_t>(seed),
                             args[4]);
    }
#endif
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::printf("%s", kUsage);
        return args.empty() ? kExitUsage : kExitSuccess;
    }
    CommandLine line;
    line.command = args[0];
    if (line.command == "list") {
        for (const Check& check : Catalogue()) {
            std::printf("%-22s %s\n", check.name, check.description);
        }
        return kExitSuccess;
    }
    if (line.command != "describe" && line.command != "run" && line.command != "validate") {
        return UsageError("unknown command " + line.command);
    }
    size_t first = 1;
    if (args.size() > 1 && args[1].rfind("--", 0) != 0) {
        line.library = args[1];
        first = 2;
    } else if (line.command == "run") {
        line.library = DefaultLibrary();
    } else {
        return UsageError(line.command + " needs a module library");
    }
    line.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    std::string progressMode = "auto";
    std::string windowsHost;
    if (!TakeCommonOptions(&line.rest, &progressMode, &windowsHost)) {
        return UsageError("--progress takes auto, on or off; --windows-host takes a path");
    }
    const bool progress = progressMode == "on" || (progressMode == "auto" && StderrIsTerminal());

#if !defined(_WIN32)
    // A Windows DLL runs in the Windows build of modhost under Wine, once the environment
    // has been checked.
    if (HasSuffix(line.library, ".dll") || IsPeFile(line.library)) {
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        if (!CheckWineEnvironment(line.library, windowsHost, &setup, &problems, &notes)) {
            std::fprintf(stderr, "modhost: the environment cannot run %s under Wine:\n",
                         line.library.c_str());
            for (const std::string& problem : problems) {
                std::fprintf(stderr, "  environment: %s\n", problem.c_str());
            }
            return kExitEnvironment;
        }
        std::vector<std::string> forwarded = {line.command, line.library};
        forwarded.insert(forwarded.end(), line.rest.begin(), line.rest.end());
        forwarded.push_back("--progress");
        forwarded.push_back(progress ? "on" : "off");
        return RunUnderWine(setup, forwarded);
    }
#endif

    int exitCode = 0;
    std::string missingEntry;
    auto loaded = LoadOrReport(line.library, &exitCode, &missingEntry);
    if (loaded == nullptr) {
        return line.command == "validate" && !missingEntry.empty()
                   ? DoValidate(line, nullptr, progress, missingEntry)
                   : exitCode;
    }
    alloc::WatchLibrary(loaded->Handle());
    if (line.command == "describe") {
        return line.rest.empty() ? Describe(loaded->Entry(), line.library)
                                 : UsageError("describe takes no options");
    }
    if (line.command == "run") {
        return DoRun(line, loaded->Entry(), progress);
    }
    return DoValidate(line, loaded->Entry(), progress, "");
}
