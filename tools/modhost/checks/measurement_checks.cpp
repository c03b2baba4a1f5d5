// The checks that measure the module's effects on its surroundings: what it outputs for
// special inputs, the floating-point control state, and heap allocations in process calls.
#include "tools/modhost/checks/check_support.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/alloc_counter.h"

namespace modhost {
namespace checks {

using host::HostedModule;

// ----- output sanity -----------------------------------------------------------------------

namespace {

// The identifier of the converter this project ships, which output-sanity holds to stricter
// rules than other modules.
constexpr const char* kConverterIdentifier = "Pulvane_Dremo2003b";

uint32_t FloatingPointState() {
    // The control bits only: the exception flags (bits 0 to 5) are sticky and set by any
    // inexact or invalid arithmetic, the host's included.
    uint32_t state = _mm_getcsr() & ~0x3FU;
#if defined(__i386__)
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    state ^= static_cast<uint32_t>(control) << 16;
#endif
    return state;
}

}  // namespace

CheckResult CheckOutputSanity(const CheckContext& context) {
    Findings findings;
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
    // This project's converter never gives NaN; another module may pass a NaN input through,
    // but no other input may turn into NaN.
    bool strict = false;
    {
        HostedModule probe(context.entry);
        ModuleDescription description{};
        strict = probe.DescribeModule(&description) && description.id != nullptr &&
                 std::strcmp(description.id, kConverterIdentifier) == 0;
    }
    if (!strict) {
        findings.Note("NaN at the output is accepted where a NaN went in; only " +
                      std::string(kConverterIdentifier) + " is held to no NaN at all");
    }
    const uint32_t stateBefore = FloatingPointState();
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
        spec.blocks = RandomBlocks(static_cast<int32_t>(spec.input.size()), 40, rng);
        Rendering rendering;
        Render(context.entry, spec, "status " + std::to_string(status), &rendering);
        for (size_t p = 0; p < rendering.outputs.size(); ++p) {
            for (size_t i = 0; i < rendering.outputs[p].size(); ++i) {
                if (std::isnan(rendering.outputs[p][i]) && (strict || !nanGroup[i])) {
                    findings.Fail("input status " + std::to_string(status) + ": output " +
                                  std::to_string(p) + " is NaN at sample " + std::to_string(i) +
                                  " for the input " + FloatText(spec.input[i]));
                    break;
                }
            }
        }
        findings.FailAll(rendering.integrity);
    }
    if (FloatingPointState() != stateBefore) {
        findings.Fail("the module changed the floating-point control state (" + Hex(stateBefore) +
                      " became " + Hex(FloatingPointState()) + ")");
    }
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
    module.Open();
    std::vector<float> in(1024);
    std::vector<float> out(1024 * (audio.outputs.size() + 1));
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in.data());
    }
    for (size_t p = 0; p < audio.outputs.size(); ++p) {
        module.BindBuffer(audio.outputs[p], out.data() + p * 1024);
    }
    module.requests.reserve(4096);  // the host records requests without allocating
    size_t queued = 0;
    int64_t position = 0;
    for (size_t block = 0; block < spec.blocks.size(); ++block) {
        const int32_t frames = spec.blocks[block];
        while (queued < spec.events.size() && spec.events[queued].time_stamp <= position + frames) {
            module.AddEvent(spec.events[queued++]);
        }
        const auto first = spec.input.begin() + static_cast<std::ptrdiff_t>(position);
        std::copy(first, first + frames, in.begin());
        module.requests.clear();
        alloc::Arm();
        module.Process(0, frames);
        const alloc::Counts counts = alloc::Disarm();
        if (counts.allocations > 0) {
            findings.Fail("block " + std::to_string(block) + " (samples " +
                          std::to_string(position) + ".." + std::to_string(position + frames - 1) +
                          ", " + SeedText(context.seed) +
                          "): " + std::to_string(counts.allocations) +
                          " heap allocations in the process "
                          "call");
        }
        position += frames;
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
