// The validator's catalogue of contract checks. Each check hosts fresh instances of the module
// through the binary interface and reports what it found; the runner executes each one in a
// child process of its own, so a crash or a hang is reported against that check alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"

namespace modhost {

enum class Outcome { kPassed, kFailed, kCrashed, kTimedOut, kSkipped };
const char* OutcomeName(Outcome outcome);  // "PASSED", "FAILED", ...

struct CheckResult {
    Outcome outcome = Outcome::kPassed;
    std::vector<std::string> messages;  // each failure with its context, or why it was skipped
    double seconds = 0.0;
    // What a check that passed still holds against the module (--strict makes them failures).
    std::vector<std::string> warnings;
    // Of a check that compares renderings: the first comparison that found a difference,
    // counted from 0 in the order the check makes them (-1: none), and the messages that tell
    // the differences, which the heap probe may replace (heap_probe.h).
    int64_t failed_comparison = -1;
    std::vector<std::string> differences;
};

struct CheckContext {
    ModuleEntry entry;
    std::string library_path;
    uint32_t seed;  // the first random round uses it; later rounds use seed + 1, seed + 2, ...
    bool strict_nan = false;  // output-sanity: no NaN at any output, even for a NaN input
    bool strict = false;      // warnings are failures
    // HOST_DELIVER_VALUE stores the value into the pin's variable (--host-delivered word32).
    bool store_delivered = false;
    // The comparison of renderings whose renderings are kept (comparison_log.h); -1: none.
    int64_t keep_comparison = -1;
};

struct Check {
    const char* name;
    const char* description;
    CheckResult (*run)(const CheckContext& context);
};

const std::vector<Check>& Catalogue();
// Runs `check` and holds its result to what happened: the module's own printed reports are
// gathered (a framework assertion among them fails the check) and a check whose instances
// could not be created fails.
CheckResult RunCheck(const Check& check, const CheckContext& context);
// The likely cause of a crash in `stage` ("MOD_DESCRIBE_PIN", "process", ...) that followed the
// framework's report `assertion`, or "" where none is known.
std::string LikelyCrashCause(const std::string& assertion, const std::string& stage);
// For a library without "main": what it does export (a Windows DLL's export table) and how an
// entry is exported.
std::string MissingEntryAdvice(const std::string& library);
const Check* FindCheck(const std::string& name);

}  // namespace modhost
