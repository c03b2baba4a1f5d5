/*
 * Formats a violated requirement into a one-line report and delivers it through a single shared
 * sink pointer, where null stands for the default that prints to stderr.
 */
#include "se_sdk/se_assert.h"

#include <cstdio>

#if defined(_WIN32)
extern "C" __declspec(dllimport) void __stdcall OutputDebugStringA(const char* text);
#endif

namespace se {
namespace {

// A plain pointer, zero-initialised: no static object with a constructor runs at load time.
AssertionSink g_sink = nullptr;

void DefaultSink(const char* condition, int line) {
    char message[256];
    FormatAssertion(condition, line, message, sizeof message);
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
#if defined(_WIN32)
    OutputDebugStringA(message);
#endif
}

}  // namespace

// Returns null while the default is in use; passing that null back restores it, so saving and
// restoring a sink needs no special case.
AssertionSink SetAssertionSink(AssertionSink sink) {
    AssertionSink previous = g_sink;
    g_sink = sink;
    return previous;
}

void FormatAssertion(const char* condition, int line, char* text, size_t size) {
    if (size == 0) {
        return;
    }
    std::snprintf(text, size, "Assertion failed: %s, file se_sdk\\SEModule_base, line %d",
                  condition, line);
}

void ReportAssertion(const char* condition, int line) {
    (g_sink != nullptr ? g_sink : DefaultSink)(condition, line);
}

}  // namespace se
