// The checks that measure the module's effects on its surroundings: what it outputs for
// special inputs, the floating-point control state, and heap allocations in process calls.
#include "tools/modhost/checks/check_support.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/alloc_counter.h"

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
        Render(context.entry, spec, "status " + std::to_string(status), &rendering);
        for (size_t p = 0; p < rendering.outputs.size(); ++p) {
            for (size_t i = 0; i < rendering.outputs[p].size(); ++i) {
                if (std::isnan(rendering.outputs[p][i]) && (strict || !nanGroup[i])) {
                    findings.Fail("input status " + std::to_string(status) + ": output " +
                                  std::to_string(p) + " is NaN at sample " + std::to_string(i) +
                                  " for the input " + FloatText(spec.input[i]) +
                                  LastValueBefore(audio, spec.events, static_cast<int64_t>(i)));
                    break;
                }
            }
        }
        findings.FailAll(rendering.integrity);
    }
    follow("while processing");
    return findings.Result();
}

// ----- allocation --------------------------------------------------------------------------

CheckResult CheckNoAllocation(const CheckContext& context) {
    if (!alloc::Available()) {
        return Skipped(
            "allocations cannot be counted: the module imports no allocation function that "
            "modhost can redirect");
    }
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    RenderSpec spec = StreamingSpec(audio, 8192, rng);
    spec.blocks = RandomBlocks(8192, 1024, rng);
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    const std::vector<PinInfo> pins = ReadPins(module);
    if (context.store_delivered) {
        module.on_request = [&pins](HostedModule&, const host::HostRequest& request) {
            StoreDelivered(pins, request);
        };
    }
    module.Open();
    PinBuffers buffers(module, pins, 1024);
    module.requests.reserve(4096);  // the host records requests without allocating
    size_t queued = 0;
    int64_t position = 0;
    for (size_t block = 0; block < spec.blocks.size(); ++block) {
        const int32_t frames = spec.blocks[block];
        const int64_t end = position + frames;
        while (queued < spec.events.size() && spec.events[queued].time_stamp <= end) {
            module.AddEvent(spec.events[queued++]);
        }
        buffers.Prepare(0, frames, spec.input.data() + position);
        module.requests.clear();
        NoteValuesForBlock(pins, spec.events, position, end);
        alloc::Arm();
        module.Process(0, frames);
        const alloc::Counts counts = alloc::Disarm();
        const std::string where = "block " + std::to_string(block) + " (samples " +
                                  std::to_string(position) + ".." + std::to_string(end - 1) + ", " +
                                  SeedText(context.seed) + ")";
        std::vector<std::string> integrity;
        buffers.Verify(0, frames, position, where, &integrity);
        findings.FailAll(integrity);
        if (counts.allocations > 0) {
            // An event the module queued for itself during the call shows as a queue that is
            // not empty while none of the host's events waits.
            const bool hostPending = std::any_of(
                spec.events.begin(), spec.events.begin() + static_cast<std::ptrdiff_t>(queued),
                [&](const SeEvent& e) { return e.time_stamp >= end; });
            const bool ownEvent = !hostPending && !module.IsIdle();
            findings.Fail(where + ": " + std::to_string(counts.allocations) +
                          " heap allocations in the process call" +
                          (ownEvent ? "; the module queued an event of its own meanwhile, and "
                                      "queuing an event from a block routine allocates a "
                                      "queue node"
                                    : "") +
                          LastValueBefore(audio, spec.events, end - 1));
        }
        position = end;
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
