// `modhost validate`: runs checks of the catalogue, each in a child process with a timeout
// (several at once with -j), prints one line per check in catalogue order and a summary, and
// keeps the JSON and JUnit reports up to date after every check so that even a crash of the
// validator itself leaves a report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/io/shell_word.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/validate/checks.h"

namespace modhost {

// The seed when none is given: fixed, so that two runs without --seed check the same sessions.
constexpr uint32_t kDefaultSeed = 1;

struct ValidateOptions {
    std::string library;
    std::vector<std::string> checks;  // empty: the whole catalogue
    uint32_t seed = kDefaultSeed;
    bool strict_nan = false;       // output-sanity accepts no NaN at all
    bool strict = false;           // warnings fail their checks (and strict_nan holds)
    bool store_delivered = false;  // --host-delivered word32
    double timeout_seconds = 60.0;
    bool in_process = false;
    bool progress = false;  // a live progress line on stderr
    std::string json_path;
    bool json_stdout = false;  // one JSON object per line on stdout as the run goes
    std::string junit_path;
    std::string extra_json_path;  // a second JSON report, read back by a multi-library run
    int jobs = 1;                 // checks run in up to this many child processes at once
    // The replay hint's command up to the options, as a shell takes it: the program, its
    // options and "validate LIB" ("modhost validate LIB" when empty).
    std::string replay_prefix;
    // A failed check's session is reduced (--no-reduce: written as the check made it) and
    // written as replay files into a new folder under `replay_dir` (empty: the default).
    bool reduce = true;
    std::string replay_dir;
    // The program and the library as the user gave them, for the replay files' commands.
    std::string replay_program;
    std::string replay_library;
    // When not empty, the replay commands' start in place of "PROGRAM run LIBRARY", quoted for
    // the shell (with --windows-host where it was given).
    std::string replay_command_prefix;
    // When not empty, the patch command's start in place of "PROGRAM patch", quoted for the
    // shell (the native program with --windows for a DLL).
    std::string replay_patch_prefix;
    // When not empty, the library as a replay's patch file names it (the native program's
    // absolute path of a DLL it runs under Wine).
    std::string replay_patch_library;
    // "posix": the replay commands are quoted for a POSIX shell whatever the build (the native
    // program's, for a DLL it runs under Wine); empty: for this build's shell.
    std::string replay_shell;
};

// Runs the checks on `options.library` and answers the exit code. Each check runs in a child
// process that loads the library itself (up to `jobs` at once); the library is tried once in
// a child before, so that a crash or a hang while loading is reported, not suffered.
int Validate(const ValidateOptions& options);

// The hidden commands of a child process on Windows ("__check NAME LIB SEED [--strict-nan]
// [--strict] [--host-delivered=word32] [--no-reduce] [--replay-dir=DIR]
// [--replay-program=PROGRAM] [--replay-library=LIB] [--replay-command-prefix=WORDS]
// [--replay-patch-prefix=WORDS] [--replay-patch-library=LIB] [--replay-shell=posix]",
// "__probe LIB"):
// answers the exit code, or -1 when `arguments` are none of them.
int RunChildCommand(const std::vector<std::string>& arguments, double timeout);

// ", 2 warnings" for the end of a summary line; nothing without warnings.
std::string WarningClause(size_t warnings);

// The options that change what a check does, as the hidden command of a child carries them:
// "--strict-nan", "--strict", "--host-delivered=word32".
struct CheckFlags {
    bool strict_nan = false;
    bool strict = false;
    bool store_delivered = false;
};
std::vector<std::string> FlagWords(const CheckFlags& flags);
// Takes one such word into `flags`; false for any other word, or one given twice.
bool ReadFlagWord(const std::string& word, CheckFlags* flags);

// The result's wire form between child and parent.
std::string SerializeResult(const CheckResult& result);
bool ParseResult(const std::string& text, CheckResult* result);

}  // namespace modhost
