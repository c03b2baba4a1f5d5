// `modhost validate`: runs checks of the catalogue, each in a child process with a timeout,
// prints one line per check and a summary, and keeps the JSON and JUnit reports up to date
// after every check so that even a crash of the validator itself leaves a report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/checks.h"

namespace modhost {

// Exit codes of the modhost program.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailure = 1,      // a check failed
    kExitCrash = 2,        // a check crashed or timed out (wins over failures)
    kExitEnvironment = 3,  // the module could not be loaded: the environment is broken
    kExitUsage = 4,
};

struct ValidateOptions {
    std::string library;
    std::vector<std::string> checks;  // empty: the whole catalogue
    uint32_t seed = 0;
    double timeout_seconds = 60.0;
    bool in_process = false;
    bool progress = false;  // a live progress line on stderr
    std::string json_path;
    bool json_stdout = false;  // one JSON object per line on stdout as the run goes
    std::string junit_path;
    // Set when the library loaded but has no entry: "exports" fails with it, the rest skip.
    std::string missing_entry;
};

// Runs the checks against an already loaded entry and answers the exit code. With a null
// entry only the reports are made, from `missing_entry`.
int Validate(const ValidateOptions& options, ModuleEntry entry);

// Windows: the hidden child command; runs one check and writes its result to `resultPath`.
int RunChildCheck(const std::string& check, ModuleEntry entry, const std::string& library,
                  uint32_t seed, const std::string& resultPath);

// The result's wire form between child and parent.
std::string SerializeResult(const CheckResult& result);
bool ParseResult(const std::string& text, CheckResult* result);

}  // namespace modhost
