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
    // The non-audio values the host sent for the block under way (the first kNotedValues of
    // them), so that a crash or a hang they caused can name them.
    static constexpr int32_t kNotedValues = 8;
    volatile int32_t values_noted;  // how many were sent, possibly more than are kept
    volatile int32_t value_pin[kNotedValues];
    volatile int32_t value[kNotedValues];
    volatile uint32_t value_time[kNotedValues];  // the session sample each was due at
    // The values that other non-audio inputs still hold from before the block (the last each
    // was sent), which a module may read in it as well: the first kNotedValues of them.
    volatile int32_t held_noted;
    volatile int32_t held_pin[kNotedValues];
    volatile int32_t held[kNotedValues];
    volatile uint32_t held_time[kNotedValues];
    // The audio the host gave the block under way, its samples and, per audio input (the
    // first kNotedValues of them), the pin, the lowest and highest value (NaN left out) and the
    // last one as float bits, and whether a NaN was among them.
    volatile int32_t audio_noted;
    volatile uint32_t audio_from;  // the block's first session sample
    volatile int32_t audio_frames;
    volatile int32_t audio_pin[kNotedValues];
    volatile uint32_t audio_low[kNotedValues];
    volatile uint32_t audio_high[kNotedValues];
    volatile uint32_t audio_last[kNotedValues];
    volatile int32_t audio_nan[kNotedValues];
};

// Every call into a module made through hostlib is recorded in `trace` from now on; null stops.
void TraceCallsInto(CallTrace* trace);
// Whether calls are recorded in a trace: the notes below are worth making.
bool TracingCalls();

// Records in the trace, if any, a non-audio value sent to a pin for the block under way, or one
// a pin still holds from an earlier block; Forget clears both records.
void NoteValueSent(int32_t pin, int32_t value, uint32_t time);
void NoteValueHeld(int32_t pin, int32_t value, uint32_t time);
// Records in the trace, if any, the audio an input pin is given for the block under way:
// `frames` samples from session sample `from`. ForgetValuesSent clears these records too.
void NoteAudioGiven(int32_t pin, uint32_t from, const float* samples, int32_t frames);
void ForgetValuesSent();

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
