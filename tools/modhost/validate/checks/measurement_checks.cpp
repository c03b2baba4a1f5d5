// The checks that measure the module's effects on its surroundings: what it outputs for
// special inputs, the floating-point control state, and the calls into the system that process
// calls make.
#include "tools/modhost/validate/checks/check_support.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/validate/checks/failing_session.h"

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
// is counted: ordinary values (the source's families but silence, tiny values and full scale,
// whose reciprocals are subnormal), then silence for the tail.
void SubnormalOutputs(const CheckContext& context, const AudioPins& audio, Findings* findings) {
    constexpr int32_t kSounding = 1024;
    constexpr int32_t kSilent = 4096;
    std::mt19937 rng(context.seed);
    RenderSpec spec;
    engine::StimulusOptions options = SourceOptions(audio, kSounding + kSilent);
    options.families = engine::kEveryFamily & ~engine::FamilyBit(engine::Family::kSilence) &
                       ~engine::FamilyBit(engine::Family::kTiny) &
                       ~engine::FamilyBit(engine::Family::kFullScale);
    FeedSource(audio,
               std::make_shared<engine::StimulusSource>(static_cast<uint32_t>(rng()), options),
               &spec);
    AddValueEvents(audio, kSounding, rng, &spec.events);
    // The tail: every input silent and static from kSounding on, announced as such.
    for (size_t k = 0; k < spec.pin_inputs.size(); ++k) {
        std::fill(spec.pin_inputs[k].begin() + kSounding, spec.pin_inputs[k].end(), 0.0F);
        if (std::any_of(spec.pin_inputs[k].begin(), spec.pin_inputs[k].end(), Subnormal)) {
            return;
        }
    }
    spec.events.erase(std::remove_if(spec.events.begin(), spec.events.end(),
                                     [&](const SeEvent& event) {
                                         return event.time_stamp >= kSounding &&
                                                ValueInputOf(audio.pins, event) == nullptr;
                                     }),
                      spec.events.end());
    for (int32_t pin : audio.inputs) {
        spec.events.push_back(PinStatusEvent(kSounding, pin, PIN_STATIC));
    }
    spec.stimulus = nullptr;  // its samples end at the tail
    spec.blocks = RandomBlocks(kSounding + kSilent, 512, rng);
    Rendering rendering;
    RenderCounted(context.entry, spec, "subnormal outputs", &rendering);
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

// The special values output-sanity gives each input, as bit patterns, copied into the buffers
// with memcpy: a signalling NaN passed by value through the x87 stack would arrive quiet. The
// tame ones (finite, within +-1e6) come first, so that a NaN they cause is judged.
constexpr uint32_t kTameSpecials[] = {
    0x00000000U,  // +0
    0x80000000U,  // -0
    0xBF800000U,  // -1
    0x00000001U,  // smallest denormal
    0x007FFFFFU,  // largest denormal
    0x80000001U,  // negative denormal
    0x00800000U,  // smallest normal
    0x80800000U,  // its negative
    0x0DA24260U,  // 1e-30
};
constexpr uint32_t kWildSpecials[] = {
    0x7FC00000U,  // NaN
    0xFFC00000U,  // negative NaN
    0x7F800001U,  // signalling NaN
    0x7F800000U,  // +infinity
    0xFF800000U,  // -infinity
    0x7F7FFFFFU,  // largest finite
    0xFF7FFFFFU,  // its negative
    0x7149F2CAU,  // 1e30
};
constexpr uint32_t kOrdinary = 0x3DCCCCCDU;  // 0.1
constexpr int32_t kGroup = 32;               // frames: 16 of a lead value, 16 of the special
constexpr uint32_t kSeededRounds = 4;
constexpr int32_t kSeededFrames = 8192;

// Samples [from, to) of `input` hold the pattern `bits`, copied with memcpy.
void FillBits(std::vector<float>* input, int32_t from, int32_t to, uint32_t bits) {
    for (auto i = static_cast<size_t>(from); i < static_cast<size_t>(to); ++i) {
        std::memcpy(&(*input)[i], &bits, sizeof bits);
    }
}

// Each input its own sequence of the special values, every one alone and after an ordinary
// value, so that both the first conversion and a change from a valid state are seen: input k
// takes them in an order turned by 2k and starts its groups 7 (k mod 5) frames later than input 0
// (announcing each group with `status`), so that no two inputs move together and each meets
// the others' specials. The tame values come first, the others after them.
RenderSpec SpecialsSession(const AudioPins& audio, int32_t status, uint32_t seed) {
    RenderSpec spec;
    const size_t tame = std::size(kTameSpecials);
    const size_t wild = std::size(kWildSpecials);
    const auto groups = static_cast<int32_t>(2 * (tame + wild));
    // Input k starts 7 (k mod 5) frames late: the latest is input 4.
    const auto inputs = static_cast<int32_t>(audio.inputs.size());
    const int32_t longest = 7 * std::min(4, std::max(0, inputs - 1));
    const int32_t frames = groups * kGroup + longest;
    spec.pin_inputs.assign(audio.inputs.size(), std::vector<float>(static_cast<size_t>(frames)));
    for (size_t k = 0; k < audio.inputs.size(); ++k) {
        std::vector<float>& input = spec.pin_inputs[k];
        const auto shift = static_cast<int32_t>(7 * (k % 5));
        FillBits(&input, 0, shift, kOrdinary);
        spec.events.push_back(PinStatusEvent(0, audio.inputs[k], status));
        for (int32_t g = 0; g < groups; ++g) {
            const auto special = static_cast<size_t>(g / 2);
            const uint32_t value = special < tame ? kTameSpecials[(special + 2 * k) % tame]
                                                  : kWildSpecials[(special - tame + 2 * k) % wild];
            const uint32_t lead = g % 2 == 0 ? value : kOrdinary;
            const int32_t start = shift + g * kGroup;
            if (start > 0) {
                spec.events.push_back(
                    PinStatusEvent(static_cast<uint32_t>(start), audio.inputs[k], status));
            }
            FillBits(&input, start, start + kGroup / 2, lead);
            FillBits(&input, start + kGroup / 2, start + kGroup, value);
        }
        FillBits(&input, shift + groups * kGroup, frames, kOrdinary);
    }
    std::stable_sort(
        spec.events.begin(), spec.events.end(),
        [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
    std::mt19937 rng(seed);
    AddValueEvents(audio, frames, rng, &spec.events);
    spec.blocks = RandomBlocks(frames, 40, rng);
    spec.input.assign(static_cast<size_t>(frames), 0.0F);  // a module without audio inputs
    return spec;
}

// Whether every audio input was finite and within +-kTameBound over the recent past up to
// each sample of the session.
std::vector<bool> TameSamples(const RenderSpec& spec, size_t frames) {
    if (spec.stimulus != nullptr) {
        std::vector<bool> tame(frames);
        for (size_t i = 0; i < frames; ++i) {
            tame[i] = spec.stimulus->RecentlyTame(static_cast<int64_t>(i));
        }
        return tame;
    }
    // The last sample that was not, over every input; then a window of kRecentPast.
    std::vector<bool> tame(frames, true);
    int64_t wildAt = -engine::kRecentPast;
    for (size_t i = 0; i < frames; ++i) {
        for (const std::vector<float>& input : spec.pin_inputs) {
            const float x = i < input.size() ? input[i] : 0.0F;
            if (!std::isfinite(x) || std::fabs(static_cast<double>(x)) > engine::kTameBound) {
                wildAt = static_cast<int64_t>(i);
            }
        }
        tame[i] = static_cast<int64_t>(i) - wildAt >= engine::kRecentPast;
    }
    return tame;
}

// The first NaN of `output` where it is judged, or -1; `tame` is filled on first use.
int64_t FirstJudgedNan(const std::vector<float>& output, const RenderSpec& spec, bool strict,
                       std::vector<bool>* tame) {
    for (size_t i = 0; i < output.size(); ++i) {
        if (!std::isnan(output[i])) {
            continue;
        }
        if (!strict && tame->empty()) {
            *tame = TameSamples(spec, output.size());
        }
        if (strict || (*tame)[i]) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// A candidate still fails when output `output` has a NaN where it is judged.
StillFails NanAt(ModuleEntry entry, size_t output, bool strict) {
    return [entry, output, strict](const Reducible& candidate, int64_t* failing) {
        Rendering rendering;
        Render(entry, candidate.spec, "instance 0", &rendering);
        std::vector<bool> tame;
        *failing = output < rendering.outputs.size()
                       ? FirstJudgedNan(rendering.outputs[output], candidate.spec, strict, &tame)
                       : -1;
        return *failing >= 0;
    };
}

// The first NaN of each output where it is judged, a failure that names what every input had
// there.
void JudgeNans(const Rendering& rendering, const AudioPins& audio, const RenderSpec& spec,
               const std::string& what, bool strict, ModuleEntry entry, Findings* findings) {
    std::vector<bool> tame;
    for (size_t p = 0; p < rendering.outputs.size(); ++p) {
        const int64_t i = FirstJudgedNan(rendering.outputs[p], spec, strict, &tame);
        if (i >= 0) {
            findings->Fail(what + ": " + rendering.output_labels[p] + " is NaN at sample " +
                           std::to_string(i) + InputsThere(audio, spec, i) +
                           LastValueBefore(audio, spec.events, i));
            NoteFailingSession({ReplayRequest::kSingle, {spec, {}, i}, NanAt(entry, p, strict)});
        }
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
    // A module may pass a NaN input through, and inputs beyond +-1e6 may make NaNs of legal
    // arithmetic (inf * 0, inf - inf, sin(inf)), so a NaN is judged only where every input was
    // finite and within that bound over the recent past; with --strict-nan every NaN is.
    const bool strict = context.strict_nan;
    if (!strict) {
        findings.Note(
            "NaN at the output is judged only where every input was finite and within "
            "+-1e6 over the 2048 samples up to it (--strict-nan judges every NaN)");
    }
    for (int32_t status : {PIN_STREAMING, PIN_STATIC, PIN_ONE_CHANGE}) {
        const RenderSpec spec = SpecialsSession(audio, status, context.seed);
        Rendering rendering;
        const std::string inputs = "special values, inputs " + StatusText(status);
        RenderCounted(context.entry, spec, inputs, &rendering);
        JudgeNans(rendering, audio, spec, inputs, strict, context.entry, &findings);
        findings.FailAll(rendering.integrity);
    }
    // Seeded sessions of every signal family, each input its own.
    for (uint32_t round = 0; round < kSeededRounds; ++round) {
        const uint32_t seed = context.seed + round;
        std::mt19937 rng(seed);
        RenderSpec spec = SeededSpec(audio, kSeededFrames, rng);
        spec.blocks = RandomBlocks(kSeededFrames, 512, rng);
        Rendering rendering;
        RenderCounted(context.entry, spec, "instance 0 (" + SeedText(seed) + ")", &rendering);
        JudgeNans(rendering, audio, spec, SeedText(seed), strict, context.entry, &findings);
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
    RenderSpec spec = SeededSpec(audio, 8192, rng);
    spec.blocks = RandomBlocks(8192, 512, rng);
    // A first block before any event, so that what a block routine does once, in its first
    // call, is told from what an event's handling does.
    constexpr int32_t kLeadIn = 256;
    for (SeEvent& event : spec.events) {
        event.time_stamp += kLeadIn;
    }
    for (std::vector<float>& input : spec.pin_inputs) {
        input.insert(input.begin(), kLeadIn, 0.0F);
    }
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
        buffers.Prepare(0, frames, InputsFrom(spec, position));
        module.requests.clear();
        NoteValuesForBlock(pins, spec.events, position, end);
        NoteAudioForBlock(buffers, 0, frames, position);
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
