// Reports a violated requirement of the framework's contract with the host.
//
// A report never ends the process: the module lives inside the host, and aborting would take the
// user's whole session down with it. The caller takes a safe path after reporting. Reports read
// "Assertion failed: <condition>, file se_sdk\SEModule_base, line <n>" and go to stderr (on
// Windows also to the debugger through OutputDebugStringA), unless a sink is installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

// Receives each report as the violated condition and the framework's source line. Tools and
// tests install one to observe reports without reading their text.
typedef void (*AssertionSink)(const char* condition, int line);

// Installs `sink` (null restores the default) and returns the sink that was installed before.
AssertionSink SetAssertionSink(AssertionSink sink);

// Writes the report's text, as the default sink delivers it, into `text` (`size` bytes,
// always terminated, cut short if need be). Allocates nothing.
void FormatAssertion(const char* condition, int line, char* text, size_t size);

// Delivers one report to the sink. Allocates nothing.
void ReportAssertion(const char* condition, int line);

// Returns `holds`; reports `condition` with `line` when it is false.
inline bool Require(bool holds, const char* condition, int line) {
    if (!holds) {
        ReportAssertion(condition, line);
    }
    return holds;
}

}  // namespace se
