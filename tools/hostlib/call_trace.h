// Where the host's calls into a module stand. A supervising process that shares this record
// with the host reads it after a crash or a hang, to say in which call it happened: loading the
// library, main, a dispatch opcode, a process call, or unloading the library.
#pragma once

#include <cstdint>

namespace host {

enum class TracedCall : int32_t { kNone, kLoad, kMain, kDispatch, kProcess, kUnload };

// Plain words, written by the host and read by another process: no pointers, no locks. With
// several threads calling into modules at once it names one of their calls.
struct CallTrace {
    volatile int32_t call;    // a TracedCall
    volatile int32_t opcode;  // the opcode of a dispatch call
    volatile int32_t inside;  // 1 while the module's code runs, 0 once the call has returned
};

// Every call into a module made through hostlib is recorded in `trace` from now on; null stops.
void TraceCallsInto(CallTrace* trace);

// "load", "main", "MOD_OPEN", "process", "unload", ...
const char* TracedCallName(TracedCall call, int32_t opcode);
// The name of a dispatch opcode, or null for one the interface does not define.
const char* ModuleOpcodeName(int32_t opcode);

// Marks one call into the module for its lifetime, and restores the outer call afterwards (the
// module may be called again from inside one of its requests to the host).
class TracedCallScope {
public:
    explicit TracedCallScope(TracedCall call, int32_t opcode = 0);
    ~TracedCallScope();
    TracedCallScope(const TracedCallScope&) = delete;
    TracedCallScope& operator=(const TracedCallScope&) = delete;

private:
    CallTrace* trace_;
    int32_t call_ = 0;
    int32_t opcode_ = 0;
    int32_t inside_ = 0;
};

}  // namespace host
