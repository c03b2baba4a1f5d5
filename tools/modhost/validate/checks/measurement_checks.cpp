// The checks that measure the module's effects on its surroundings: what it outputs for
// special inputs, the floating-point control state, and the calls into the system that process
// calls make.
#include "tools/modhost/validate/checks/check_support.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/monitor/call_monitor.h"

namespace modhost {
namespace checks {

using host::HostedModule;

// ----- output sanity -----------------------------------------------------------------------

namespace {

// The floating-point control state: the control bits of MXCSR (the exception flags, bits 0
// to 5, are sticky and set by any inexact or invalid arithmetic, the host's included) and, on
// 32-bit x86, the x87 control word.
struct FpState {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    bool operator!=(const FpState& other) const { return mxcsr != other.mxcsr || x87 != other.x87; }
};

FpState FloatingPointState() {
    FpState state;
    state.mxcsr = _mm_getcsr() & ~0x3FU;
#if defined(__i386__)
    asm volatile("fnstcw %0" : "=m"(state.x87));
#endif
    return state;
}

void SetFloatingPointState(const FpState& state) {
    _mm_setcsr((_mm_getcsr() & 0x3FU) | state.mxcsr);
#if defined(__i386__)
    asm volatile("fldcw %0" : : "m"(state.x87));
#endif
}

// The state modhost started with, taken before the library was loaded and before any call
// into the module: whatever changes it later was done by the module.
const FpState g_state_at_start = FloatingPointState();

std::string Describe(const FpState& before, const FpState& after) {
    std::string text = "MXCSR " + Hex(before.mxcsr) + " became " + Hex(after.mxcsr);
    const uint32_t changed = before.mxcsr ^ after.mxcsr;
    std::vector<std::string> what;
    if ((changed & 0x8000U) != 0) {
        what.emplace_back((after.mxcsr & 0x8000U) != 0 ? "flush-to-zero set"
                                                       : "flush-to-zero cleared");
    }
    if ((changed & 0x0040U) != 0) {
        what.emplace_back((after.mxcsr & 0x0040U) != 0 ? "denormals-are-zero set"
                                                       : "denormals-are-zero cleared");
    }
    if ((changed & 0x6000U) != 0) {
        what.emplace_back("rounding mode changed");
    }
    if ((changed & 0x1F80U) != 0) {
        what.emplace_back("exception masks changed");
    }
    if (before.x87 != after.x87) {
        what.emplace_back("x87 control word " + Hex(before.x87) + " became " + Hex(after.x87));
    }
    for (size_t i = 0; i < what.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + what[i];
    }
    return text;
}

bool Subnormal(float value) {
    return std::fpclassify(value) == FP_SUBNORMAL;
}

// Subnormal samples at an output cost every module downstream that computes with them dearly
// on a host that leaves flush-to-zero off, as a filter's tail decaying into them does. A
// module that passes a subnormal input on is honest, so only a session whose inputs hold none
// is counted: ordinary values, then silence for the tail.
void SubnormalOutputs(const CheckContext& context, const AudioPins& audio, Findings* findings) {
    constexpr int32_t kSounding = 1024;
    constexpr int32_t kSilent = 4096;
    std::mt19937 rng(context.seed);
    RenderSpec spec = StreamingSpec(audio, kSounding, rng);
    spec.input.resize(kSounding + kSilent, 0.0F);
    spec.blocks = RandomBlocks(kSounding + kSilent, 512, rng);
    if (std::any_of(spec.input.begin(), spec.input.end(), Subnormal)) {
        return;
    }
    Rendering rendering;
    Render(context.entry, spec, "subnormal outputs", &rendering);
    findings->FailAll(rendering.integrity);
    for (size_t p = 0; p < rendering.outputs.size(); ++p) {
        const std::vector<float>& output = rendering.outputs[p];
        const auto first = std::find_if(output.begin(), output.end(), Subnormal);
        if (first == output.end()) {
            continue;
        }
        const auto count = std::count_if(first, output.end(), Subnormal);
        findings->Warn(rendering.output_labels[p] + ": " + Grouped(count) +
                           " subnormal samples for inputs that hold none (ordinary values "
                           "until sample " +
                           std::to_string(kSounding) + ", then silence, " + SeedText(context.seed) +
                           "), the first at sample " + std::to_string(first - output.begin()) +
                           ": " + FloatText(*first) + "; flush them to zero in the module",
                       context.strict);
    }
}

}  // namespace

CheckResult CheckOutputSanity(const CheckContext& context) {
    Findings findings;
    // The floating-point state is followed from before this check's first call into the
    // module, step by step, so that a change is pinned to the call that made it.
    FpState expected = g_state_at_start;
    const auto follow = [&](const std::string& when) {
        const FpState now = FloatingPointState();
        if (now != expected) {
            findings.Fail("the module changed the floating-point control state " + when + " (" +
                          Describe(expected, now) + ")");
            SetFloatingPointState(expected);  // so that later steps are judged on their own
        }
    };
    follow("before this check's first call: while the library was loaded, or in an earlier call");
    {
        HostedModule probe(context.entry);
        follow("in main");
        ModuleDescription description{};
        probe.DescribeModule(&description);
        follow("in MOD_DESCRIBE_MODULE");
        ReadPins(probe);
        follow("in MOD_DESCRIBE_PIN");
        probe.Open();
        follow("in MOD_OPEN");
    }
    follow("in MOD_CLOSE");
    const AudioPins audio = FindAudioPins(context.entry);
    // Bit patterns, copied into the buffers with memcpy: a signalling NaN passed by value
    // through the x87 stack would arrive quiet.
    const uint32_t specials[] = {
        0x7FC00000U,  // NaN
        0xFFC00000U,  // negative NaN
        0x7F800001U,  // signalling NaN
        0x7F800000U,  // +infinity
        0xFF800000U,  // -infinity
        0x00000000U,  // +0
        0x80000000U,  // -0
        0x00000001U,  // smallest denormal
        0x007FFFFFU,  // largest denormal
        0x80000001U,  // negative denormal
        0x00800000U,  // smallest normal
        0x80800000U,  // its negative
        0x7F7FFFFFU,  // largest finite
        0xFF7FFFFFU,  // its negative
        0xBF800000U,  // -1
        0x0DA24260U,  // 1e-30
        0x7149F2CAU,  // 1e30
    };
    const auto push = [](std::vector<float>* input, uint32_t bits, size_t count) {
        const size_t at = input->size();
        input->resize(at + count);
        for (size_t i = at; i < at + count; ++i) {
            std::memcpy(&(*input)[i], &bits, sizeof bits);
        }
    };
    const uint32_t ordinary = 0x3DCCCCCDU;  // 0.1
    // A module may pass a NaN input through, but no other input may turn into NaN; with
    // --strict-nan no NaN may come out at all.
    const bool strict = context.strict_nan;
    if (!strict) {
        findings.Note(
            "NaN at the output is accepted where a NaN went in (--strict-nan accepts none)");
    }
    for (int32_t status : {PIN_STREAMING, PIN_STATIC, PIN_ONE_CHANGE}) {
        // Each special value alone, then after an ordinary value, so that both the first
        // conversion and a change from a valid state are seen.
        RenderSpec spec;
        std::vector<bool> nanGroup;  // per frame: its group of 32 frames feeds a NaN
        for (uint32_t value : specials) {
            for (uint32_t lead : {value, ordinary}) {
                const auto start = static_cast<uint32_t>(spec.input.size());
                for (int32_t pin : audio.inputs) {
                    spec.events.push_back(PinStatusEvent(start, pin, status));
                }
                push(&spec.input, lead, 16);
                push(&spec.input, value, 16);
                float special;
                std::memcpy(&special, &value, sizeof special);
                nanGroup.insert(nanGroup.end(), 32, std::isnan(special));
            }
        }
        std::mt19937 rng(context.seed);
        AddValueEvents(audio, static_cast<int32_t>(spec.input.size()), rng, &spec.events);
        spec.blocks = RandomBlocks(static_cast<int32_t>(spec.input.size()), 40, rng);
        Rendering rendering;
        const std::string inputs = "inputs " + StatusText(status);
        Render(context.entry, spec, inputs, &rendering);
        for (size_t p = 0; p < rendering.outputs.size(); ++p) {
            for (size_t i = 0; i < rendering.outputs[p].size(); ++i) {
                if (std::isnan(rendering.outputs[p][i]) && (strict || !nanGroup[i])) {
                    findings.Fail(inputs + ": " + rendering.output_labels[p] +
                                  " is NaN at sample " + std::to_string(i) + " for the input " +
                                  FloatText(spec.input[i]) +
                                  LastValueBefore(audio, spec.events, static_cast<int64_t>(i)));
                    break;
                }
            }
        }
        findings.FailAll(rendering.integrity);
    }
    SubnormalOutputs(context, audio, &findings);
    follow("while processing");
    return findings.Result();
}

// ----- real-time safety --------------------------------------------------------------------

namespace {

// The instances of these checks answer the module's requests through a callback that suspends
// the monitor: what modhost does for a request is not the module's doing. The host's own
// callback is taken from the instance being made; one instance lives at a time.
ModuleEntry g_monitored_module = nullptr;
HostCallback g_host_callback = nullptr;

int32_t SE_CDECL UnrecordedCallback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t value, void* pointer, float option) {
    const monitor::Suspension suspended;
    return g_host_callback(descriptor, opcode, index, value, pointer, option);
}

ModuleDescriptor* SE_CDECL MonitoredEntry(HostCallback callback) {
    g_host_callback = callback;
    return g_monitored_module(callback != nullptr ? &UnrecordedCallback : nullptr);
}

std::string EventText(const SeEvent& event, const AudioPins& audio) {
    static const char* const kStatuses[] = {"PIN_STATIC", "PIN_ONE_CHANGE", "PIN_STREAMING"};
    const auto pin = static_cast<int32_t>(reinterpret_cast<uintptr_t>(event.payload));
    const std::string status = event.value1 >= 0 && event.value1 <= 2
                                   ? kStatuses[event.value1]
                                   : "status " + std::to_string(event.value1);
    const std::string value = ValueInputOf(audio.pins, event) != nullptr
                                  ? " value " + std::to_string(event.value2) + " (" +
                                        Hex(static_cast<uint32_t>(event.value2)) + ")"
                                  : "";
    return "EVENT_PIN_STATUS " + status + value + " for " + audio.Label(pin) + " at sample " +
           std::to_string(event.time_stamp);
}

// Where a watched function was called, over a session's process calls.
struct Calls {
    uint64_t count = 0;
    size_t blocks = 0;
    int64_t first_sample = -1;  // the first block that made it
    int32_t first_frames = 0;
    std::string first_events;  // the events due in that block, if any
    int64_t first_quiet = -1;  // the first block without due events that made it
    bool own_event = false;    // an allocation while the module had queued an event itself
    std::string last_value;    // for a block without events: the last non-audio value before it
};

// Runs a session of random blocks with status events through one instance, recording the
// watched calls of each process call, and fails every function of `kinds` that was called.
void MonitoredSession(const CheckContext& context, const std::vector<monitor::Kind>& kinds,
                      Findings* findings) {
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    RenderSpec spec = StreamingSpec(audio, 8192, rng);
    spec.blocks = RandomBlocks(8192, 512, rng);
    // A first block before any event, so that what a block routine does once, in its first
    // call, is told from what an event's handling does.
    constexpr int32_t kLeadIn = 256;
    for (SeEvent& event : spec.events) {
        event.time_stamp += kLeadIn;
    }
    spec.input.insert(spec.input.begin(), kLeadIn, 0.0F);
    spec.blocks.insert(spec.blocks.begin(), kLeadIn);
    g_monitored_module = context.entry;
    HostedModule module(&MonitoredEntry);
    if (!module.Valid()) {
        findings->Fail("main returned null");
        return;
    }
    const std::vector<PinInfo> pins = ReadPins(module);
    if (context.store_delivered) {
        module.on_request = [&pins](HostedModule&, const host::HostRequest& request) {
            StoreDelivered(pins, request);
        };
    }
    module.Open();
    PinBuffers buffers(module, pins, 512);
    size_t watchedCount = 0;
    const monitor::Watched* watched = monitor::Functions(&watchedCount);
    std::vector<Calls> calls(watchedCount);
    size_t queued = 0;
    int64_t position = 0;
    for (const int32_t frames : spec.blocks) {
        const int64_t end = position + frames;
        std::string due;
        while (queued < spec.events.size() && spec.events[queued].time_stamp < end) {
            due += (due.empty() ? "" : ", ") + EventText(spec.events[queued], audio);
            module.AddEvent(spec.events[queued++]);
        }
        buffers.Prepare(0, frames, spec.input.data() + position);
        module.requests.clear();
        NoteValuesForBlock(pins, spec.events, position, end);
        monitor::Arm();
        module.Process(0, frames);
        const monitor::Tally tally = monitor::Disarm();
        std::vector<std::string> integrity;
        buffers.Verify(
            0, frames, position,
            "block at sample " + std::to_string(position) + " (" + SeedText(context.seed) + ")",
            &integrity);
        findings->FailAll(integrity);
        // Each of the host's events is queued in the block it falls due in, so a queue that
        // is not empty afterwards holds an event the module queued itself.
        const bool ownEventQueued = !module.IsIdle();
        for (size_t f = 0; f < watchedCount; ++f) {
            if (tally.calls[f] == 0) {
                continue;
            }
            Calls& c = calls[f];
            c.count += tally.calls[f];
            if (c.blocks++ == 0) {
                c.first_sample = position;
                c.first_frames = frames;
                c.first_events = due;
                // The values that block's events send are among them; a block without any
                // names the last value sent before it.
                c.last_value = due.empty() ? LastValueBefore(audio, spec.events, end - 1) : "";
            }
            if (due.empty() && c.first_quiet < 0) {
                c.first_quiet = position;
            }
            c.own_event =
                c.own_event || (watched[f].kind == monitor::Kind::kAllocation && ownEventQueued);
        }
        position = end;
    }
    for (size_t f = 0; f < watchedCount; ++f) {
        const Calls& c = calls[f];
        if (c.count == 0 || std::find(kinds.begin(), kinds.end(), watched[f].kind) == kinds.end()) {
            continue;
        }
        std::string where;
        if (c.first_quiet == c.first_sample) {
            where = "in the block routine (no event was due in that block)";
        } else if (c.first_quiet >= 0) {
            where = "in the block routine: also in the block at sample " +
                    std::to_string(c.first_quiet) + ", where no event was due";
        } else {
            where =
                "only in process calls that handled events, so in a handler (or in a block "
                "routine that makes it only then); the first handled " +
                c.first_events;
        }
        findings->Fail(std::string("ProcessEntry called ") + watched[f].name + " (" +
                       monitor::KindName(watched[f].kind) + ") " + std::to_string(c.count) +
                       (c.count == 1 ? " time" : " times") + " in " + std::to_string(c.blocks) +
                       " of " + std::to_string(spec.blocks.size()) +
                       " process calls, the first in the block at sample " +
                       std::to_string(c.first_sample) + " (" + std::to_string(c.first_frames) +
                       (c.first_frames == 1 ? " frame, " : " frames, ") + SeedText(context.seed) +
                       "), " + where +
                       (c.own_event ? "; the module queued an event of its own meanwhile, and "
                                      "queuing an event from a block routine allocates a queue "
                                      "node unless the module keeps a reserve of nodes"
                                    : "") +
                       c.last_value);
    }
}

}  // namespace

CheckResult CheckRealtimeSafety(const CheckContext& context) {
    const bool allocations = monitor::AllocationsVisible();
    const bool waits = monitor::WaitsVisible();
    if (!allocations && !waits) {
        return Skipped(
            "calls into the system cannot be seen: the module imports no watched function that "
            "modhost can redirect");
    }
    Findings findings;
    std::vector<monitor::Kind> kinds = {monitor::Kind::kWait, monitor::Kind::kLock,
                                        monitor::Kind::kIo, monitor::Kind::kThread,
                                        monitor::Kind::kLibrary};
    if (allocations) {
        kinds.push_back(monitor::Kind::kAllocation);
    } else {
        findings.Note(
            "heap allocations cannot be seen: the module imports no allocation function "
            "that modhost can redirect");
    }
    MonitoredSession(context, kinds, &findings);
    return findings.Result();
}

CheckResult AllocationPartOfRealtimeSafety(const CheckContext& context) {
    if (!monitor::AllocationsVisible()) {
        return Skipped(
            "allocations cannot be counted: the module imports no allocation function that "
            "modhost can redirect");
    }
    Findings findings;
    MonitoredSession(context, {monitor::Kind::kAllocation}, &findings);
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
