#include "tools/hostlib/call_trace.h"

#include <cstring>

#include "se_sdk/se_abi.h"

namespace host {

namespace {
CallTrace* g_trace = nullptr;
}  // namespace

// Only the pointer is kept, so the record must outlive its use. Scopes already open go on writing
// to the record they started with.
void TraceCallsInto(CallTrace* trace) {
    g_trace = trace;
}

bool TracingCalls() {
    return g_trace != nullptr;
}

namespace {

// Keeps a pin's value in the first free slot of one of the trace's records, and counts it.
void NoteValue(volatile int32_t* noted, volatile int32_t* pins, volatile int32_t* values,
               volatile uint32_t* times, int32_t pin, int32_t value, uint32_t time) {
    // The count rises even when the slots are full: a ninth value makes it 9 while slots 0 to 7
    // keep the first eight, so readers must cap it at kNotedValues.
    const int32_t slot = *noted;
    if (slot < CallTrace::kNotedValues) {
        pins[slot] = pin;
        values[slot] = value;
        times[slot] = time;
    }
    *noted = slot + 1;
}

}  // namespace

void NoteValueSent(int32_t pin, int32_t value, uint32_t time) {
    if (g_trace != nullptr) {
        NoteValue(&g_trace->values_noted, g_trace->value_pin, g_trace->value, g_trace->value_time,
                  pin, value, time);
    }
}

void NoteValueHeld(int32_t pin, int32_t value, uint32_t time) {
    if (g_trace != nullptr) {
        NoteValue(&g_trace->held_noted, g_trace->held_pin, g_trace->held, g_trace->held_time, pin,
                  value, time);
    }
}

void NoteAudioGiven(int32_t pin, uint32_t from, const float* samples, int32_t frames) {
    if (g_trace == nullptr || frames <= 0) {
        return;
    }
    const int32_t slot = g_trace->audio_noted;
    g_trace->audio_noted = slot + 1;
    g_trace->audio_from = from;
    g_trace->audio_frames = frames;
    if (slot >= CallTrace::kNotedValues) {
        return;
    }
    float low = 0.0F;
    float high = 0.0F;
    bool any = false;
    bool nan = false;
    for (int32_t i = 0; i < frames; ++i) {
        const float x = samples[i];
        if (x != x) {
            nan = true;
        } else if (!any) {
            low = x;
            high = x;
            any = true;
        } else {
            low = x < low ? x : low;
            high = x > high ? x : high;
        }
    }
    const auto bits = [](float value) {
        uint32_t word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    };
    g_trace->audio_pin[slot] = pin;
    g_trace->audio_low[slot] = bits(low);
    g_trace->audio_high[slot] = bits(high);
    g_trace->audio_last[slot] = bits(samples[frames - 1]);
    g_trace->audio_nan[slot] = !any ? 2 : nan ? 1 : 0;  // 2: nothing but NaN
}

void ForgetValuesSent() {
    if (g_trace != nullptr) {
        g_trace->values_noted = 0;
        g_trace->held_noted = 0;
        g_trace->audio_noted = 0;
    }
}

const char* ModuleOpcodeName(int32_t opcode) {
    switch (opcode) {
        case MOD_OPEN:
            return "MOD_OPEN";
        case MOD_CLOSE:
            return "MOD_CLOSE";
        case MOD_SET_SAMPLE_RATE:
            return "MOD_SET_SAMPLE_RATE";
        case MOD_SET_BLOCK_SIZE:
            return "MOD_SET_BLOCK_SIZE";
        case MOD_QUERY_4:
            return "MOD_QUERY_4";
        case MOD_QUERY_5:
            return "MOD_QUERY_5";
        case MOD_DESCRIBE_PIN:
            return "MOD_DESCRIBE_PIN";
        case MOD_ADD_EVENT:
            return "MOD_ADD_EVENT";
        case MOD_RESUME:
            return "MOD_RESUME";
        case MOD_DESCRIBE_MODULE:
            return "MOD_DESCRIBE_MODULE";
        case MOD_IS_IDLE:
            return "MOD_IS_IDLE";
        default:
            return nullptr;
    }
}

const char* TracedCallName(TracedCall call, int32_t opcode) {
    switch (call) {
        case TracedCall::kNone:
            return "modhost";
        case TracedCall::kLoad:
            return "load";
        case TracedCall::kMain:
            return "main";
        case TracedCall::kDispatch: {
            const char* name = ModuleOpcodeName(opcode);
            return name != nullptr ? name : "dispatch of an unknown opcode";
        }
        case TracedCall::kProcess:
            return "process";
        case TracedCall::kUnload:
            return "unload";
    }
    // Reached when the number is outside the enum, which a plain integer from the record can be.
    return "modhost";
}

TracedCallScope::TracedCallScope(TracedCall call, int32_t opcode) : trace_(g_trace) {
    if (trace_ == nullptr) {
        return;
    }
    call_ = trace_->call;
    opcode_ = trace_->opcode;
    inside_ = trace_->inside;
    trace_->call = static_cast<int32_t>(call);
    trace_->opcode = opcode;
    trace_->inside = 1;
}

TracedCallScope::~TracedCallScope() {
    if (trace_ == nullptr) {
        return;
    }
    // If a process call leads to a nested dispatch, inside_ is 1, so the process call is named
    // again and inside stays 1.
    if (inside_ != 0) {
        // Back in the outer call, which is still running.
        trace_->call = call_;
        trace_->opcode = opcode_;
    } else {
        // The call returned: it stays named, as the last one before the host went on.
        trace_->inside = 0;
    }
}

}  // namespace host
