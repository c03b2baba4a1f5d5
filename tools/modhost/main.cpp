// modhost: a headless host and contract validator for modules of this binary interface.
//
//   modhost list                      the catalogue of checks
//   modhost describe LIB              name, identifier, about text, pins
//   modhost run [LIB] [options]       render a session; with no options, the demo table
//   modhost validate LIB [options]    run the contract checks
//
// The native build hosts Linux shared objects itself and hands a Windows DLL, after checking
// the Wine environment, to the Windows build of modhost running under Wine.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/alloc_counter.h"
#include "tools/modhost/audio_files.h"
#include "tools/modhost/checks.h"
#include "tools/modhost/cli_options.h"
#include "tools/modhost/isolation.h"
#include "tools/modhost/pe_image.h"
#include "tools/modhost/progress.h"
#include "tools/modhost/session.h"
#include "tools/modhost/strict_parse.h"
#include "tools/modhost/validator.h"
#include "tools/modhost/wine_env.h"

namespace {

using namespace modhost;

const char kFooter[] =
    "LIB is a module library: Module.so natively, Module.dll under Wine. Without LIB, `run`\n"
    "uses the Module library beside this program. S is static, one-change, streaming or a\n"
    "number. Exit codes: 0 success, 1 a check failed, 2 a check crashed or timed out,\n"
    "3 broken environment (the library cannot be loaded), 4 usage error.";

// What the command line asked for, filled in by the parser.
struct Invocation {
    std::string progress = "auto";
    std::string windows_host;
    std::string library;
    ValidateOptions validate;
    std::string json_argument;  // `--json` alone: JSON Lines on stdout
    RunOptions run;
    double timeout_seconds = 60.0;  // describe and run: the child's time-out
    // This program's arguments, with which a child process on Windows comes to the same place.
    std::vector<std::string> arguments;
};

void AddTimeout(CLI::App* command, double* seconds, const char* what) {
    AddReal(
        command, "--timeout", seconds, 0.001, 86400.0,
        std::string("seconds before ") + what + " is ended and reported TIMED OUT (default 60)");
}

void AddRunOptions(CLI::App* run, Invocation* in) {
    RunOptions& o = in->run;
    AddReal(run, "--rate", &o.sample_rate, 1.0, 1.0e7,
            "sample rate announced with MOD_SET_SAMPLE_RATE (default 44100)");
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
    auto values = [&o](const std::string& text) {
        size_t begin = 0;
        while (begin <= text.size()) {
            const size_t end = std::min(text.find(',', begin), text.size());
            float sample = 0.0F;
            std::string why;
            if (!ParseSample(text.substr(begin, end - begin), &sample, &why)) {
                throw Refused("--input", text.substr(begin, end - begin), why);
            }
            o.values.push_back(sample);
            begin = end + 1;
        }
    };
    run->add_option_function<std::string>("--input", values,
                                          "input values, each held for --hold frames")
        ->type_name("V[,V...]");
    AddInteger(run, "--hold", &o.hold, 1, kMaxSessionFrames,
               "frames per --input value (default 1024)");
    run->add_option("--input-file", o.input_file,
                    "input samples: CSV (one value per line) or a 32-bit float WAV file")
        ->type_name("FILE");
    AddInteger(run, "--frames", &o.frames, 1, kMaxSessionFrames,
               "session length; a longer session holds the last input value");
    auto status = [&o](const std::string& text) {
        std::string why;
        if (!ParseStatus(text, &o.status, &why)) {
            throw Refused("--status", text, why);
        }
    };
    run->add_option_function<std::string>("--status", status,
                                          "input pin status at sample 0 (default streaming)")
        ->type_name("S");
    auto change = [&o](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const size_t colon = text.find(':');
            int64_t sample = 0;
            int32_t value = 0;
            std::string why = "needs SAMPLE:S";
            if (colon == std::string::npos ||
                !ParseInteger(text.substr(0, colon), 0, UINT32_MAX, &sample, &why) ||
                !ParseStatus(text.substr(colon + 1), &value, &why)) {
                throw Refused("--status-change", text, why);
            }
            o.status_changes.emplace_back(static_cast<uint32_t>(sample), value);
        }
    };
    run->add_option_function<std::vector<std::string>>("--status-change", change,
                                                       "a status change event (repeatable)")
        ->type_name("SAMPLE:S");
    run->add_option("--output", o.output,
                    "output: .wav writes a 32-bit float WAV file, anything else CSV; - is stdout")
        ->type_name("FILE");
    run->add_option("--log", o.log, "every host request the module made, as CSV")
        ->type_name("FILE");
}

void AddValidateOptions(CLI::App* validate, Invocation* in) {
    ValidateOptions& o = in->validate;
    validate->add_option("--check", o.checks, "run only this check (repeatable)")
        ->type_name("NAME");
    AddInteger(validate, "--seed", &o.seed, 0, UINT32_MAX,
               "seed of the random sessions (default: from the clock, printed)");
    AddTimeout(validate, &o.timeout_seconds, "a check's child process");
    AddInteger(validate, "-j,--jobs", &o.jobs, 1, 64,
               "run up to N checks at once, each in its own child process (default 1)");
    validate->add_flag("--in-process", o.in_process, "run the checks in this process");
    validate
        ->add_option("--json", in->json_argument,
                     "JSON report to FILE; alone (or -), JSON Lines on stdout")
        ->expected(0, 1)
        ->type_name("[FILE]");
    validate->add_option("--junit", o.junit_path, "JUnit XML report")->type_name("FILE");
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
                                            bool progress) {
    std::vector<std::string> forwarded = {command.get_name(), library};
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional() || option->count() == 0) {
            continue;
        }
        const std::string name = option->get_name();
        if (option->get_type_size() == 0) {  // a flag
            forwarded.insert(forwarded.end(), option->count(), name);
            continue;
        }
        for (const std::string& value : option->results()) {
            std::string argument = name;
            if (!value.empty()) {
                argument += "=";
                argument += value;
            }
            forwarded.push_back(argument);
        }
    }
    forwarded.push_back("--progress");
    forwarded.push_back(progress ? "on" : "off");
    return forwarded;
}
#endif

int Execute(const CLI::App& command, Invocation& in) {
    const std::string& name = command.get_name();
    if (name == "list") {
        for (const Check& check : Catalogue()) {
            std::printf("%-22s %s\n", check.name, check.description);
        }
        return kExitSuccess;
    }
    const bool progress = in.progress == "on" || (in.progress == "auto" && StderrIsTerminal());
    if (name == "run" && in.library.empty()) {
        in.library = DefaultLibrary();
    }
#if !defined(_WIN32)
    // A Windows DLL runs in the Windows build of modhost under Wine, once the environment
    // has been checked.
    if (HasSuffix(in.library, ".dll") || IsPeFile(in.library)) {
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        if (!CheckWineEnvironment(in.library, in.windows_host, &setup, &problems, &notes)) {
            std::fprintf(stderr, "modhost: the environment cannot run %s under Wine:\n",
                         in.library.c_str());
            for (const std::string& problem : problems) {
                std::fprintf(stderr, "  environment: %s\n", problem.c_str());
            }
            return kExitEnvironment;
        }
        // modhost.exe ends each child at its time-out; this bounds the whole run besides.
        const size_t children =
            1 + (in.validate.checks.empty() ? Catalogue().size() : in.validate.checks.size());
        const double watchdog = name == "validate"
                                    ? static_cast<double>(children) * in.validate.timeout_seconds
                                    : in.timeout_seconds;
        return RunUnderWine(setup, ForwardedArguments(command, in.library, progress),
                            watchdog + 60.0);
    }
#endif

    if (name == "describe" || name == "run") {
        // The module's code runs in a child process, where a crash or a hang is reported.
        in.run.progress = progress;
        const std::vector<const CLI::Option*> given =
            command.get_options([](const CLI::Option* o) { return o->count() > 0; });
        const bool demo = std::all_of(given.begin(), given.end(), [](const CLI::Option* o) {
            return o->get_positional() || o->get_name() == "--timeout";
        });
        return HostInChild(in.library, in.arguments, in.timeout_seconds, [&](ModuleEntry entry) {
            return name == "describe" ? Describe(entry, in.library)
                   : demo             ? RunDemo(entry, in.library)
                                      : RunSession(entry, in.run);
        });
    }
    ValidateOptions& options = in.validate;
    options.library = in.library;
    options.progress = progress;
    if (command.get_option("--json")->count() > 0) {
        if (in.json_argument.empty() || in.json_argument == "-") {
            options.json_stdout = true;
        } else {
            options.json_path = in.json_argument;
        }
    }
    return Validate(options);
}

int Main(int argc, char** argv) {
    Invocation in;
    in.arguments.assign(argv + 1, argv + argc);
    // A child process of this program (Windows) runs one of the validator's hidden commands, or
    // the command it was given, whose module-hosting part then runs in it.
    if (EnterChildProcess(&in.arguments)) {
        const int code = RunChildCommand(in.arguments, 0.0);
        if (code >= 0) {
            return code;
        }
    }
    std::vector<char*> childArgv = {argv[0]};
    for (std::string& argument : in.arguments) {
        childArgv.push_back(&argument[0]);
    }
    argc = static_cast<int>(childArgv.size());
    argv = childArgv.data();
    in.validate.seed = static_cast<uint32_t>(std::time(nullptr)) % 1000000U;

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
    CLI::App* run = app.add_subcommand("run", "render a session; with no options, the demo");
    run->add_option("LIB", in.library, "module library (default: the Module beside modhost)");
    AddRunOptions(run, &in);
    AddTimeout(run, &in.timeout_seconds, "the module's child process");
    CLI::App* validate = app.add_subcommand("validate", "run the contract checks");
    validate->add_option("LIB", in.library, "module library")->required();
    AddValidateOptions(validate, &in);
    for (CLI::App* command : {describe, run, validate}) {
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
    return Execute(*app.get_subcommands().front(), in);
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
