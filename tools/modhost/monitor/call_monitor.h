// Records the calls into the system that a module makes while armed: heap allocations and
// releases, and the calls that can wait for the system (sleeps, waits, locks, file and console
// I/O, thread starts, library loads). Only the thread that armed the monitor is recorded, so
// modhost's own threads (the output collector, say) never show.
//
// Natively the modhost program defines these functions itself (call_monitor_posix.cpp, linked
// into the program), so a module loaded with dlopen resolves them to the recording versions,
// which forward to the C library's. On Windows the import tables of the loaded module and of
// the DLLs it reaches that are not the system's are pointed at recording wrappers
// (call_monitor_windows.cpp); calls that the system DLLs make among themselves stay unseen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modhost {
namespace monitor {

enum class Kind : uint8_t { kAllocation, kRelease, kWait, kLock, kIo, kThread, kLibrary };
// "heap allocation", "wait or sleep", "lock", ...
const char* KindName(Kind kind);

struct Watched {
    const char* name;
    Kind kind;
};

constexpr size_t kMaxWatched = 128;

// What one armed stretch recorded: calls per watched function (indices as in Functions()).
struct Tally {
    uint32_t calls[kMaxWatched];
    uint32_t realloc_releases;  // blocks released by a reallocation (counted as releases)
};

// The functions watched in this build: `count` entries.
const Watched* Functions(size_t* count);

// Windows: redirects the watched imports of the loaded library `handle` (an HMODULE) and of the
// DLLs it reaches that are not the system's; answers whether any watched import was found.
// Natively there is nothing to do: true.
bool WatchLibrary(void* handle);
// Whether allocations, and whether the calls that can wait, are seen at all in this process.
bool AllocationsVisible();
bool WaitsVisible();

// Records the calling thread's calls from now on, starting from nothing.
void Arm();
// Stops recording and answers what was recorded.
Tally Disarm();

// While one lives, the armed thread's calls are not recorded: modhost's own work inside a
// call of the module (its answer to a request through the callback).
class Suspension {
public:
    Suspension();
    ~Suspension();
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

private:
    bool active_;  // made on the armed thread
};

// For the recording functions of the platform files.
void Record(size_t index);
// realloc and its relatives: of a block, an allocation of its new place and the release of the
// old one (even when it stays where it was); of null only an allocation; to size 0 only a
// release.
void RecordReallocation(size_t index, bool hadBlock, bool moved, bool toZero);
// The framework reports a violated requirement of the host contract as one line on stderr,
// written as the text and then a newline: neither is the module's I/O. Answers whether `text`
// is such a report, and remembers that its newline follows.
bool FrameworkReport(const char* text);
// Whether the character `c` written now is the newline that ends the framework's report.
bool FrameworkReportEnd(int c);

}  // namespace monitor
}  // namespace modhost
