// What the platform-neutral part of isolation (isolation.cpp) and each platform's child-process
// code (isolation_posix.cpp, isolation_windows.cpp) share. Private to those files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/isolation.h"

namespace modhost::isolation {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

constexpr size_t kBoardText = 256;  // bytes kept of a line the module printed, NUL included

// Shared between a child and its parent; the child writes, the parent reads after the end.
struct ChildBoard {
    host::CallTrace trace;
    volatile uint32_t loader_fault;  // Windows: the last fault raised while loading or unloading
    volatile int32_t finished;       // 1 once the body has returned
    volatile int32_t exit_code;      // the body's answer
    // While a check collects what the module prints (1), the last line it printed and its last
    // framework assertion, for the report of a crash or a hang.
    volatile int32_t collecting;
    char last_line[kBoardText];
    char last_assertion[kBoardText];
    // The patch instance whose module code runs (NoteInstance); empty for a single module.
    char instance[kBoardText];
    // The temporary files of the outputs the child is writing: whatever way it ends, its parent
    // removes those it left.
    host::TemporaryList temporaries;
};

// What a child's parent keeps on both targets.
struct ChildCommon {
    ChildResult result;
    Clock::time_point start = Clock::now();
    double timeout = 0.0;
    bool done = false;
    ChildBoard* board = nullptr;
};

// In a child: the record it shares with its parent (null in a parent, and in-process).
extern ChildBoard* g_board;

// Records how a child ended, with the stage it was in, in `result`, and removes the temporary
// files it left.
void Finish(ChildResult* result, ChildEnd end, ChildBoard& board, double seconds);

// The body of a job run here, in the child, with its end recorded for the parent.
int RunBody(const ChildJob& job, ChildChannel& channel, ChildBoard* board);

// Each platform's file defines the rest.

// What runs while a library loads and unloads, named in the stage of a crash there.
extern const char* const kLoadingCode;
extern const char* const kUnloadingCode;

// In a child started for a job (Windows) the job runs here and answers true; natively every
// child is forked, and it answers false.
bool RunInThisChild(const ChildJob& job, ChildResult* result);

// The loader catches a fault in DllMain or a static initialiser or destructor and goes on: in a
// child on Windows such a fault ends the process as the crash it is.
void EndOnLoaderFault(host::TracedCall call);
void ForgetLoaderFault();

}  // namespace modhost::isolation
