// What both builds' recording functions share: who is recorded, the tally, and the counts of
// allocations and releases that alloc_counter.h offers.
#include "tools/modhost/monitor/call_monitor.h"

#include <atomic>
#include <cstring>

#include "tools/modhost/monitor/alloc_counter.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace modhost {
namespace monitor {

namespace {

// The id is only compared for equality with g_armed_thread, where 0 stands for disarmed, so a
// running thread must never get 0 here.
uintptr_t CurrentThread() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<uintptr_t>(pthread_self());
#endif
}

// The armed thread, 0 while disarmed. Every watched call of every thread reads it; the rest is
// touched by the armed thread alone.
std::atomic<uintptr_t> g_armed_thread{0};
// A depth rather than a flag: Suspensions may nest, and recording resumes when the outermost one
// ends.
int g_suspended = 0;
bool g_report_line_open = false;  // the framework's report was written, its newline is due
Tally g_tally;

// The thread test comes first so that other threads stop there and never read g_suspended, which
// is not atomic.
bool Recording() {
    return g_armed_thread.load(std::memory_order_relaxed) == CurrentThread() && g_suspended == 0;
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kAllocation:
            return "heap allocation";
        case Kind::kRelease:
            return "heap release";
        case Kind::kWait:
            return "wait or sleep";
        case Kind::kLock:
            return "lock";
        case Kind::kIo:
            return "file, console or pipe I/O";
        case Kind::kThread:
            return "thread start";
        case Kind::kLibrary:
            return "library loading";
    }
    return "?";
}

// The index is not checked here: it must be below kMaxWatched.
void Record(size_t index) {
    if (Recording()) {
        ++g_tally.calls[index];
    }
}

void RecordReallocation(size_t index, bool hadBlock, bool moved, bool toZero) {
    if (!Recording()) {
        return;
    }
    // `moved` means that a block came back, not that its address changed. With an old block and
    // size 64, success counts one allocation and one release; failure counts neither, as the old
    // block lives on. Size 0 with a null result counts only the release.
    if (!hadBlock || moved) {
        ++g_tally.calls[index];
    }
    if (hadBlock && (moved || toZero)) {
        ++g_tally.realloc_releases;
    }
}

bool FrameworkReport(const char* text) {
    static const char kStart[] = "Assertion failed: ";
    const bool report = text != nullptr && std::strncmp(text, kStart, sizeof kStart - 1) == 0 &&
                        std::strstr(text, ", file se_sdk\\SEModule_base, line ") != nullptr;
    // The answer holds on every thread, but only a recorded one leaves the newline pending.
    if (report && Recording()) {
        g_report_line_open = true;
    }
    return report;
}

bool FrameworkReportEnd(int c) {
    if (!g_report_line_open || c != '\n' || !Recording()) {
        return false;
    }
    // Cleared at the first match, so a second newline counts as the module's own I/O.
    g_report_line_open = false;
    return true;
}

void Arm() {
    std::memset(&g_tally, 0, sizeof g_tally);
    g_suspended = 0;
    g_report_line_open = false;
    // Stored last, once the state is reset. Arming again discards the earlier tally.
    g_armed_thread.store(CurrentThread(), std::memory_order_relaxed);
}

Tally Disarm() {
    g_armed_thread.store(0, std::memory_order_relaxed);
    return g_tally;
}

// The choice is kept in active_, so the destructor undoes exactly what was done here, even if the
// monitor is disarmed in between.
Suspension::Suspension()
    : active_(g_armed_thread.load(std::memory_order_relaxed) == CurrentThread()) {
    if (active_) {
        ++g_suspended;
    }
}
Suspension::~Suspension() {
    if (active_) {
        --g_suspended;
    }
}

}  // namespace monitor

namespace alloc {

bool Available() {
    return monitor::AllocationsVisible();
}
bool WatchLibrary(void* handle) {
    return monitor::WatchLibrary(handle) && monitor::AllocationsVisible();
}
void Arm() {
    monitor::Arm();
}
Counts Disarm() {
    const monitor::Tally tally = monitor::Disarm();
    size_t count = 0;
    const monitor::Watched* functions = monitor::Functions(&count);
    Counts counts;
    // A reallocation's index has the kind kAllocation, so its releases are tallied apart and added
    // here: one malloc, one successful realloc of that block and one free give 2 allocations and 2
    // releases.
    counts.releases = tally.realloc_releases;
    for (size_t i = 0; i < count; ++i) {
        if (functions[i].kind == monitor::Kind::kAllocation) {
            counts.allocations += tally.calls[i];
        } else if (functions[i].kind == monitor::Kind::kRelease) {
            counts.releases += tally.calls[i];
        }
    }
    return counts;
}

}  // namespace alloc
}  // namespace modhost
