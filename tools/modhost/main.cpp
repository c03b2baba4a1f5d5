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
//
// This file is the command line: its options, their checks and help. execute.cpp runs what it
// asked for.
#include <CLI/CLI.hpp>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/cli_options.h"
#include "tools/hostlib/files.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/patch/patch_run.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/invocation.h"
#include "tools/modhost/io/session_record.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/validate/validator.h"

namespace {

using namespace modhost;
using host::AddInteger;
using host::AddReal;
using host::Refused;

// Shown below the help of the program. The exit codes here restate those that exit_codes.h defines
// and Main and the commands return, so a change to one has to be made in the other. LIB and S are
// the placeholders that the options' type names use, as in `[PIN=]S`.
const char kFooter[] =
    "LIB is a module library: Module.so natively, Module.dll under Wine. Without LIB, `run`\n"
    "uses the Module library beside this program. S is static, one-change, streaming or a\n"
    "number. Exit codes: 0 success, 1 a check failed (run --expect: the rendering differs),\n"
    "2 a check crashed or timed out, 3 broken environment (the library cannot be loaded),\n"
    "4 usage error.";

// The time-out must stay above zero: ChildProcess::Update ends a child once its elapsed time is no
// longer below the limit, so with 0 the first poll that finds it running would end it. `what`
// completes the help sentence for the command at hand.
void AddTimeout(CLI::App* command, double* seconds, const char* what) {
    AddReal(
        command, "--timeout", seconds, 0.001, 86400.0,
        std::string("seconds before ") + what + " is ended and reported TIMED OUT (default 60)");
}

// --host-delivered none|word32, for run and validate.
void AddHostDelivered(CLI::App* command, bool* store) {
    // The lambda runs during app.parse, long after this function has returned. It therefore copies
    // the pointer, and `store` must point to something that lives until then, here a field of the
    // Invocation in Main.
    auto delivered = [store](const std::string& text) {
        if (text != "none" && text != "word32") {
            throw Refused("--host-delivered", text, "not none or word32");
        }
        *store = text == "word32";
    };
    // An explicit `none` writes false rather than leaving the field alone, so the outcome does not
    // depend on what the field held before.
    command
        ->add_option_function<std::string>(
            "--host-delivered", delivered,
            "what HOST_DELIVER_VALUE does: none (default: the value is recorded, the pin's "
            "variable left alone) or word32 (stored into the variable as a 32-bit word)")
        ->type_name("none|word32");
}

// The options write straight into `in->run`, some through callbacks that the parser calls later.
// Capturing `o` by reference is sound because it names a field of the caller's Invocation, not a
// local; the helper splitPin is a local and so has to be captured by copy.
void AddRunOptions(CLI::App* run, Invocation* in) {
    // Besides values, some options leave a mark that they were given, since a default that depends
    // on another input can't be told from the same value typed by the user.
    RunOptions& o = in->run;
    // `rate_given` separates an explicit `--rate 44100` from the default of the same value:
    // without the option a WAV input's own rate may take its place.
    AddReal(run, "--rate", &o.sample_rate, 1.0, 1.0e7,
            "sample rate announced with MOD_SET_SAMPLE_RATE (default 44100, or a WAV input's)")
        ->each([&o](const std::string&) { o.rate_given = true; });
    // As with the rate, `block_given` tells an explicit `--block 256` from the default, which
    // gives way to the largest listed block when `--blocks` is a list.
    AddInteger(run, "--block", &o.block, 1, 1 << 20,
               "block size, the fixed block length and the largest random block (default 256; "
               "with a block list, the largest listed block)")
        ->each([&o](const std::string&) { o.block_given = true; });
    // Tries the three names first and takes any other text as a list. A misspelt name such as
    // `fixd` thus ends up in the integer parser, which is why the refusal names both the accepted
    // words and the piece that could not be read.
    auto plan = [&o](const std::string& text) {
        const std::map<std::string, BlockPlan> plans = {{"fixed", BlockPlan::kFixed},
                                                        {"random", BlockPlan::kRandom},
                                                        {"single", BlockPlan::kSingleFrames}};
        const auto found = plans.find(text);
        if (found != plans.end()) {
            o.plan = found->second;
            return;
        }
        // Otherwise the explicit plan: positive frame counts, separated by commas.
        o.block_list.clear();
        // For `17,3,256` the pieces are [0,2), [3,4) and [5,8), after which begin is 9, past the
        // size of 8, and the loop ends. The comparison is `<=` so that a trailing comma yields a
        // last, empty piece that is parsed like the others instead of being dropped unnoticed.
        size_t begin = 0;
        while (begin <= text.size()) {
            // Without a further comma find answers npos, which min turns into the end of the text,
            // so the last piece needs no case of its own.
            const size_t end = std::min(text.find(',', begin), text.size());
            int64_t frames = 0;
            std::string why;
            if (!host::ParseInteger(text.substr(begin, end - begin), 1, kMaxSessionFrames, &frames,
                                    &why)) {
                throw Refused("--blocks", text,
                              "not fixed, random, single or a list of positive frame counts (" +
                                  text.substr(begin, end - begin) + ": " + why + ")");
            }
            // The range given to ParseInteger is what bounds this narrowing: the count is kept
            // intact as long as kMaxSessionFrames fits in 32 signed bits.
            o.block_list.push_back(static_cast<int32_t>(frames));
            begin = end + 1;
        }
        // Set only after every piece has been read, so a refused list never leaves the listed plan
        // selected with half a list.
        o.plan = BlockPlan::kListed;
    };
    // Whether a listed block exceeds `--block` can't be decided in the callback, because the two
    // options may come in either order on the command line.
    run->add_option_function<std::string>(
           "--blocks", plan,
           "block plan: fixed, random (sizes 1 to --block, seeded), single (1-frame blocks), or "
           "a list of frame counts (17,3,256): those blocks in order, the list repeated until "
           "the session ends and the last block cut there; --block is then only announced, and "
           "no listed block may exceed it")
        ->type_name("fixed|random|single|N,N...");
    AddInteger(run, "--seed", &o.seed, 0, UINT32_MAX, "seed of the random block plan (default 1)");
    AddInteger(run, "--offset", &o.buffer_offset, 0, 1 << 20,
               "buffer offset of every block (default 0)");
    AddInteger(run, "--clock", &o.start_clock, 0, UINT32_MAX,
               "the host's sample clock at MOD_OPEN (default 0)");
    // "[PIN=]REST": the pin before the last '=' (none: every input), and the rest.
    const auto splitPin = [](const std::string& text) {
        // Splitting at the last '=' lets a pin's name contain one: `a=b=3` is pin `a=b` with the
        // rest `3`. Text without '=' comes back whole with an empty pin, which callers read as
        // every input.
        const size_t equals = text.rfind('=');
        return equals == std::string::npos
                   ? std::make_pair(std::string(), text)
                   : std::make_pair(text.substr(0, equals), text.substr(equals + 1));
    };
    // Takes all uses of the option together and adds one entry for each text, in the order given.
    // `A=1,2` becomes pin `A` with the values `1` and `2`, still as text.
    auto values = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const auto [pin, list] = splitPin(text);
            // An empty pin has two causes, told apart by length. `5` has no '=' and the rest is as
            // long as the text, so it stands for every audio input; `=5` lost a character in the
            // split, so its pin was left out and it is refused.
            if (pin.empty() && list.size() < text.size()) {
                throw Refused("--input", text, "no pin before '='");
            }
            // Parsed once the pin's data type is known: a sample or an event's value, or for
            // an audio pin the whole list as one generator form ("square:100,1,0.5").
            PinValues given{pin, {}};
            // The whole list is kept beside the split values, since only the pin's type decides
            // which reading holds. `square:100,1,0.5` is one generator in `signal` and also the
            // three texts `square:100`, `1` and `0.5` in `values`.
            if (IsGeneratorList(list)) {
                given.signal = list;
            }
            // The same splitting as for `--blocks`: an empty piece between or after commas is kept
            // as an empty value, so the positions of the later values don't shift and the fault
            // can be reported when the values are parsed.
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
    // The test for a missing pin comes first and skips ParseStatus, so `why` is still empty in
    // that case. The refusal below relies on this to choose its message.
    auto status = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const auto [pin, value] = splitPin(text);
            PinStatus given{pin, 0};
            std::string why;
            // As with `--input`, `=1` is refused while `1` alone sets the status of every input.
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
    // Splits at the first ':' into the sample and the part that splitPin takes. `100:In=static`
    // gives sample 100, pin `In` and the status text `static`.
    auto change = [&o, splitPin](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const size_t colon = text.find(':');
            int64_t sample = 0;
            // Starts as the usage text because a missing colon ends the condition below before a
            // parser could give a reason of its own.
            std::string why = "needs SAMPLE:[PIN=]S";
            // Without a colon an empty text is split instead: colon + 1 would wrap round to 0 and
            // the whole argument would be taken for the part after the colon.
            const auto [pin, value] =
                splitPin(colon == std::string::npos ? "" : text.substr(colon + 1));
            StatusChange given{0, pin, 0};
            // The order matters: the colon is tested before substr uses its position, and the
            // parsers stop at the first failure so that its reason is the one reported. The
            // largest sample is one below the session limit, as samples count from 0.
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
    // Reads `100:2,5` as sample 100 and the fields `2` and `5`, giving type 2, first value 5 and
    // second value 0.
    auto event = [&o](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            const size_t colon = text.find(':');
            std::vector<std::string> fields;
            // When there is no colon, colon + 1 wraps to 0, so the loop condition tests the colon
            // itself and leaves `fields` empty. With a colon there is at least one field, though
            // it may be an empty text.
            for (size_t begin = colon + 1; colon != std::string::npos && begin <= text.size();) {
                const size_t end = std::min(text.find(',', begin), text.size());
                fields.push_back(text.substr(begin, end - begin));
                begin = end + 1;
            }
            int64_t sample = 0;
            // Remains the message when the colon is missing or there are more than three fields,
            // as no parser has run by then.
            std::string why = "needs SAMPLE:TYPE[,VALUE1[,VALUE2]]";
            // The type and its two values; those not given on the command line keep the 0 set
            // here.
            int32_t numbers[3] = {0, 0, 0};
            bool read =
                colon != std::string::npos && !fields.empty() && fields.size() <= 3 &&
                host::ParseInteger(text.substr(0, colon), 0, kMaxSessionFrames - 1, &sample, &why);
            // Stops at the first field that can't be read, which leaves that field's reason in
            // `why`.
            for (size_t k = 0; read && k < fields.size(); ++k) {
                read = ParseValue(fields[k], false, &numbers[k], &why);
            }
            // Two types are refused although they are valid numbers: pin status has its own
            // option, and a deferred call carries a pointer, which a command line can't supply.
            // The parsed number is compared, not the text, so another spelling of the same type
            // doesn't get past.
            if (read && (numbers[0] == EVENT_PIN_STATUS || numbers[0] == EVENT_DEFERRED_CALL)) {
                why = numbers[0] == EVENT_PIN_STATUS
                          ? "a pin status event is given with --status-change"
                          : "an event of type 3 (a deferred call) needs a pointer";
                read = false;
            }
            if (!read) {
                throw Refused("--event", text, why);
            }
            o.events.push_back({static_cast<uint32_t>(sample), numbers[0], numbers[1], numbers[2]});
        }
    };
    run->add_option_function<std::vector<std::string>>(
           "--event", event,
           "an event that is no pin status at that sample: its type (2 is a data event; an "
           "unknown type is sent as given) and its two values (default 0), with a null payload "
           "(repeatable)")
        ->type_name("SAMPLE:TYPE[,V1[,V2]]");
    // Negative answers are accepted as well, since this is only what the host replies; the upper
    // end is kMaxPins.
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
    // `--plot` has to be registered before this line, because get_option throws for a name it
    // doesn't know. The dependency makes `--mark` without `--plot` a usage error.
    AddInteger(run, "--mark", &o.mark, 0, kMaxSessionFrames - 1,
               "a sample the plot marks with a vertical line, \"failing sample N\" (a replay's)")
        ->needs(run->get_option("--plot"));
    // The option is kept so that `--tolerance` can be tied to it: a tolerance without a file to
    // compare with is refused by the parser instead of being ignored.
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

// Most options write into `in->validate`, the exception being `--json`. The options with an empty
// group are parsed like the others but left out of the help, as they serve modhost calling itself.
void AddValidateOptions(CLI::App* validate, Invocation* in) {
    ValidateOptions& o = in->validate;
    validate->add_option("--check", o.checks, "run only this check (repeatable)")
        ->type_name("NAME");
    AddInteger(validate, "--seed", &o.seed, 0, UINT32_MAX,
               "seed of the random sessions (default 1, printed)");
    // This is the validator's own time-out, held apart from the `timeout_seconds` of the
    // Invocation that `describe` and `run` share.
    AddTimeout(validate, &o.timeout_seconds, "a check's child process");
    AddInteger(validate, "-j,--jobs", &o.jobs, 1, 64,
               "run up to N checks at once, each in its own child process (default 1)");
    validate->add_flag("--in-process", o.in_process, "run the checks in this process");
    validate->add_flag("--strict-nan", o.strict_nan,
                       "output-sanity accepts no NaN at any output, even for a NaN input");
    validate->add_flag("--strict", o.strict,
                       "warnings (subnormal outputs) fail their checks; implies --strict-nan");
    AddHostDelivered(validate, &o.store_delivered);
    // Zero to one values, so that a bare `--json` parses; a plain string option would demand its
    // FILE.
    validate
        ->add_option("--json", in->json_argument,
                     "JSON report to FILE; alone (or -), JSON Lines on stdout")
        ->expected(0, 1)
        ->type_name("[FILE]");
    validate->add_option("--junit", o.junit_path, "JUnit XML report")->type_name("FILE");
    // For the parent of a run over several libraries: where this library's report goes.
    validate->add_option("--library-report", o.extra_json_path)->group("");
    // The field says the opposite of the flag, so a callback clears it instead of the flag being
    // bound to it.
    validate->add_flag(
        "--no-reduce", [&o](int64_t) { o.reduce = false; },
        "write a failing session's replay as the check made it, unreduced");
    validate
        ->add_option("--replay-dir", o.replay_dir,
                     "parent folder of the replay folders (default modhost-replays)")
        ->type_name("DIR");
    // For modhost.exe under Wine: the replay hint's command as the native program is started,
    // and the program and library that the replay files' commands name.
    validate->add_option("--replay-prefix", o.replay_prefix)->group("");
    validate->add_option("--replay-program", o.replay_program)->group("");
    validate->add_option("--replay-library", o.replay_library)->group("");
    validate->add_option("--replay-command-prefix", o.replay_command_prefix)->group("");
    validate->add_option("--replay-patch-prefix", o.replay_patch_prefix)->group("");
    validate->add_option("--replay-patch-library", o.replay_patch_library)->group("");
    validate->add_option("--replay-shell", o.replay_shell)->group("");
}

// Fills `in->patch`, which has its own time-out and comparison settings, so nothing given here
// reaches the fields of `run`.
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
    // Exists in the native build only; to the Windows build `--windows` is an unknown option and
    // so a usage error.
    command->add_flag("--windows", in->patch_windows,
                      "render with the Windows build (modhost.exe under Wine): bare library "
                      "names resolve to .dll");
#endif
}

// The parser's message, but for an option of one value given more than once, which it words as
// "At Most 1 required but received 2": said as the user gave it.
std::string ParseErrorText(const CLI::ParseError& error) {
    // Turns `--rate: At Most 1 required but received 2` into `--rate: given 2 times, but it takes
    // one value (give it once)`. The match depends on CLI11's exact wording; should the library
    // change it, the message simply passes through as it came.
    std::string text = error.what();
    const std::string atMost = ": At Most 1 required but received ";
    const size_t at = text.find(atMost);
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + ": given " + text.substr(at + atMost.size()) +
           " times, but it takes one value (give it once)";
}

// The order of the steps counts: the arguments are read, a child's leading words are taken off,
// the parser is built and run, and only then does Execute get the finished Invocation. The parser
// holds pointers into `in`, so `in` must stay where it is until parsing is over.
int Main(int argc, char** argv) {
#if defined(_WIN32)
    // Lines end in "\n" on stdout and stderr as in every file this program writes, and as the
    // native build prints them: a script that reads a report, a CSV or a replay hint sees no
    // '\r', and a console shows "\n" as a new line.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Invocation in;
    std::string unreadable;
    // The arguments are collected without the program's name, which is why EnterChildProcess looks
    // for `__child` at index 0.
    if (!host::CommandLineArguments(argc, argv, &in.arguments, &unreadable)) {
        std::fprintf(stderr, "modhost: %s\n", unreadable.c_str());
        return kExitUsage;
    }
    // A child process of this program (Windows) runs one of the validator's hidden commands, or
    // the command it was given, whose module-hosting part then runs in it.
    if (EnterChildProcess(&in.arguments)) {
        // EnterChildProcess has removed `__child`, the mapping's name and the result path, so
        // `__child NAME PATH run Module.dll` is now `run Module.dll`. A negative code means that
        // this is none of the hidden commands: it goes through the normal parsing below, and
        // RunInThisChild then runs the job here because the board is set.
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
    // Rebuilds an argument vector from the collected arguments, so the parser sees them without a
    // child's three leading words. The pointers lead into the strings of `in.arguments`, which
    // must not be changed or resized while argv is in use.
    std::vector<char*> childArgv = {argv[0]};
    for (std::string& argument : in.arguments) {
        childArgv.push_back(&argument[0]);
    }
    // At least 1, as the program's name is put in first; the range from argv + 1 used below is
    // therefore valid even without arguments.
    argc = static_cast<int>(childArgv.size());
    argv = childArgv.data();

    CLI::App app("modhost: a headless host and contract validator for modules", "modhost");
    app.footer(kFooter);
    // Paths such as /tmp/x.dll are paths under Wine too, never options; subcommands inherit it.
    app.allow_windows_style_options(false);
    // Exactly one command is demanded, which is what makes front() valid when the command is
    // executed below.
    app.require_subcommand(1);
    app.add_option("--progress", in.progress,
                   "the live progress line on stderr (auto: only on a terminal)")
        ->check(CLI::IsMember({"auto", "on", "off"}))
        ->type_name("auto|on|off");
    app.add_option("--windows-host", in.windows_host, "the modhost.exe to run under Wine")
        ->type_name("PATH");

    // A subcommand copies the parser's settings when it is created, so they have to be made before
    // this line. Fallthrough hands an option that the subcommand doesn't know to the parser above
    // it, so `modhost list --progress off` works as well as the option in front.
    app.add_subcommand("list", "the catalogue of checks")->fallthrough();
    CLI::App* describe = app.add_subcommand("describe", "name, identifier, about text and pins");
    // `describe` and `run` store into the same library and time-out fields. They can't clash, as
    // only one command is accepted in a call.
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
    // Gives these four the fallthrough that `list` got when it was added; a new command needs it
    // too for the common options to work after its name.
    for (CLI::App* command : {describe, run, validate, patchCommand}) {
        command->fallthrough();
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    // `help` is no subcommand, so it has to be answered before the check for unknown commands,
    // which would refuse it.
    if (args.size() == 1 && args[0] == "help") {
        std::cout << app.help();
        return kExitSuccess;
    }
    // With a filter, get_subcommands goes through all registered subcommands; without one it
    // answers those that were parsed, of which there are none yet. The const view selects the
    // overload that yields const pointers.
    const std::vector<const CLI::App*> commands =
        std::as_const(app).get_subcommands([](const CLI::App*) { return true; });
    // Looks at the first argument only, to name a mistyped command plainly. One that starts with
    // '-' may be a common option with the command still to follow, so it is left to the parser, as
    // is an empty argument.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
        std::none_of(commands.begin(), commands.end(),
                     [&](const CLI::App* c) { return c->get_name() == args[0]; })) {
        std::fprintf(stderr, "modhost: unknown command %s\nsee: modhost --help\n", args[0].c_str());
        return kExitUsage;
    }
    // The callbacks registered above run inside this call, so their refusals are thrown from here.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // A request for help is a ParseError too in CLI11, so it must be caught before the general
        // case; exit prints the help and answers success.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "modhost: %s\n", ParseErrorText(error).c_str());
        // Called with nothing at all, the program shows its whole help, but on stderr and still as
        // a usage error, so a script doesn't take it for success.
        if (args.empty()) {
            std::cerr << app.help();
        } else {
            std::fprintf(stderr, "see: modhost --help, modhost COMMAND --help\n");
        }
        return kExitUsage;
    }
    // A check named twice is run once, where it was first named.
    std::vector<std::string>& checks = in.validate.checks;
    // With {a, b, a} the first round removes the later `a` and leaves {a, b}; the second finds
    // nothing. The size is read anew each round because the vector shrinks. Removal starts after
    // k, so the element being compared with is never moved during its own round.
    for (size_t k = 0; k < checks.size(); ++k) {
        checks.erase(std::remove(checks.begin() + static_cast<std::ptrdiff_t>(k) + 1, checks.end(),
                                 checks[k]),
                     checks.end());
    }
    int code = Execute(*app.get_subcommands().front(), in);
    std::string error;
    // Asked only after the command has written everything, since a full disk or a closed pipe may
    // show up as late as the last flush.
    if (!host::StdoutIsIntact(&error)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        // Taking the larger code means that lost output turns a success (0) or a failed check (1)
        // into 3, while a usage error (4) keeps its code.
        code = std::max<int>(code, kExitEnvironment);
    }
    return code;
}

}  // namespace

// Turns an exception that escapes Main into a message and an exit code; uncaught, it would end the
// process through std::terminate, which a caller would see as a crash.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory or a failing system call: nothing the command line could have avoided.
        ReportOwnFailure(error);
        return kExitEnvironment;
    }
}
