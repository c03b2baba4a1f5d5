// Reports a violated requirement of the framework's contract with the host.
//
// A report never ends the process: the module lives inside the host, and aborting would take the
// user's whole session down with it. The caller takes a safe path after reporting. Reports read
// "Assertion failed: <condition>, file se_sdk\SEModule_base, line <n>" and go to stderr (on
// Windows also to the debugger through OutputDebugStringA), unless a sink is installed.
#pragma once

#include <cstdint>

namespace se {

// Receives each report's full text. Tools and tests install one to observe reports.
typedef void (*AssertionSink)(const char* message);

// Installs `sink` (null restores the default) and returns the sink that was installed before.
AssertionSink SetAssertionSink(AssertionSink sink);

// Formats and delivers one report. Allocates nothing.
void ReportAssertion(const char* condition, int line);

// Returns `holds`; reports `condition` with `line` when it is false.
inline bool Require(bool holds, const char* condition, int line) {
    if (!holds) {
        ReportAssertion(condition, line);
    }
    return holds;
}

}  // namespace se
