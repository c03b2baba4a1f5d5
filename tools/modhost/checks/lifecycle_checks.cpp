// The checks of an instance's life: creation and release in cycles, many instances at once,
// a second MOD_OPEN and a pause followed by MOD_RESUME.
#include "tools/modhost/checks/check_support.h"

#include <algorithm>
#include <memory>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/alloc_counter.h"

namespace modhost {
namespace checks {

using host::HostedModule;
using host::HostRequest;
using host::Phase;

// ----- lifecycle ---------------------------------------------------------------------------

namespace {

// Creates an instance, opens it, renders a few blocks with a status change and closes it.
bool ShortLife(ModuleEntry entry, const AudioPins& audio, uint32_t clock, Findings* findings) {
    HostedModule module(entry);
    if (!module.Valid()) {
        findings->Fail("main returned null");
        return false;
    }
    float in[128];
    float out[128];
    std::fill(in, in + 128, 0.25F);
    // The clock is set before MOD_OPEN because the status stamps below are absolute and count from
    // this value.
    module.host_clock = clock;
    module.Open();
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in);
        module.AddPinStatus(clock, pin, PIN_ONE_CHANGE);
        // The three blocks of 128 cover 384 frames, so a change at offset 200 falls 72 frames into
        // the second block and is handled in the middle of a process call, not at its edge.
        module.AddPinStatus(clock + 200, pin, PIN_STREAMING);
    }
    for (int32_t pin : audio.outputs) {
        // The outputs can share one buffer because their samples are not looked at here.
        module.BindBuffer(pin, out);
    }
    for (int block = 0; block < 3; ++block) {
        module.Process(0, 128);
    }
    if (module.Close() != 1) {
        findings->Fail("MOD_CLOSE did not answer 1");
        return false;
    }
    return true;
}

}  // namespace

// Runs two kinds of cycle: create and close without MOD_OPEN, then whole short lives under the
// allocation counter. A failure in the first kind ends its own loop and also keeps the counted
// loop from running.
CheckResult CheckOpenCloseCycles(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // Instances that are never opened.
    for (int i = 0; i < 200; ++i) {
        HostedModule module(context.entry);
        if (!module.Valid() || module.Close() != 1) {
            findings.Fail("cycle " + std::to_string(i) + " without MOD_OPEN: main or MOD_CLOSE " +
                          "failed");
            break;
        }
    }
    // Run before the counter is armed, so that memory obtained once and kept is not taken for a
    // leak. The return value is dropped, but a failure is already in the findings.
    ShortLife(context.entry, audio, 0, &findings);  // the host's own first allocations
    const bool counting = alloc::Available();
    if (counting) {
        alloc::Arm();
    }
    constexpr int kCycles = 500;
    for (int i = 0; i < kCycles && !findings.Failed(); ++i) {
        ShortLife(context.entry, audio, static_cast<uint32_t>(i) * 1000U, &findings);
    }
    if (counting) {
        const alloc::Counts counts = alloc::Disarm();
        // Totals are compared, not single pieces of memory: 1500 allocations against 1498 releases
        // give a finding of 2. A surplus of releases passes, and the test keeps the subtraction
        // from going below zero.
        if (counts.allocations > counts.releases) {
            findings.Fail(std::to_string(counts.allocations - counts.releases) +
                          " allocations were not released over " + std::to_string(kCycles) +
                          " open/close cycles");
        }
    }
    return findings.Result();
}

// Many instances alive at once, their calls interleaved; each must render what it renders
// alone.
CheckResult CheckManyInstances(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int kInstances = 1000;
    constexpr int32_t kBlock = 32;
    constexpr int32_t kFrames = 8 * kBlock;
    std::mt19937 rng(context.seed);
    struct Instance {
        std::unique_ptr<HostedModule> module;
        RenderSpec spec;
        std::vector<float> in;
        std::vector<float> out;
        std::vector<std::vector<float>> output;
    };
    std::vector<Instance> instances(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        Instance& instance = instances[static_cast<size_t>(i)];
        instance.spec = StreamingSpec(audio, kFrames, rng);
        // The interleaved run below processes 32 frames at a time, so the spec gets the same cuts
        // for the rendering alone; otherwise a difference could come from the block sizes.
        instance.spec.blocks = FixedBlocks(kFrames, kBlock);
        instance.module = std::make_unique<HostedModule>(context.entry);
        if (!instance.module->Valid()) {
            findings.Fail("main returned null for instance " + std::to_string(i));
            return findings.Result();
        }
        // The buffers get their final size before their addresses are bound further down. Resizing
        // one afterwards could move it and leave the module with a stale pointer.
        instance.in.assign(kBlock, 0.0F);
        instance.out.assign(kBlock * audio.outputs.size(), 0.0F);
        instance.output.assign(audio.outputs.size(), {});
    }
    for (Instance& instance : instances) {  // all created before any is opened
        HostedModule& m = *instance.module;
        m.Open();
        for (int32_t pin : audio.inputs) {
            m.BindBuffer(pin, instance.in.data());
        }
        for (size_t p = 0; p < audio.outputs.size(); ++p) {
            m.BindBuffer(audio.outputs[p], instance.out.data() + p * kBlock);
        }
        for (const SeEvent& event : instance.spec.events) {
            m.AddEvent(event);
        }
    }
    std::vector<size_t> order(kInstances);
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (int32_t block = 0; block < kFrames / kBlock; ++block) {
        // A new order for each block changes which instance ran just before, so state shared
        // between instances has many chances to show in the samples.
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            Instance& instance = instances[i];
            HostedModule& m = *instance.module;
            std::copy(instance.spec.input.begin() + block * kBlock,
                      instance.spec.input.begin() + (block + 1) * kBlock, instance.in.begin());
            m.Process(0, kBlock);
            for (size_t p = 0; p < audio.outputs.size(); ++p) {
                const auto first = instance.out.begin() + static_cast<std::ptrdiff_t>(p * kBlock);
                instance.output[p].insert(instance.output[p].end(), first, first + kBlock);
            }
            // Calls that touch no samples, between the blocks of other instances.
            ReadPins(m);
            m.IsIdle();
        }
    }
    // Closing in an order unrelated to creation shows whether releasing one instance upsets those
    // still open.
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        if (instances[i].module->Close() != 1) {
            findings.Fail("instance " + std::to_string(i) + ": MOD_CLOSE did not answer 1");
        }
    }
    for (size_t i = 0; i < instances.size(); ++i) {
        Rendering alone;
        Render(context.entry, instances[i].spec, "instance " + std::to_string(i), &alone);
        Rendering together;
        together.outputs = instances[i].output;
        // No status reports are collected in the interleaved run. Copying those of the rendering
        // alone makes that part equal, so the comparison rests on the samples.
        together.status_reports = alone.status_reports;
        CompareRenderings(alone, together,
                          "instance " + std::to_string(i) + " of " + std::to_string(kInstances) +
                              " (" + SeedText(context.seed) + "), rendered alone and interleaved",
                          &findings);
    }
    return findings.Result();
}

// One instance plays two sessions with no MOD_CLOSE between them, and the second is compared with
// the same session on a fresh instance. State left over from the first would show as a difference
// in samples or status reports.
CheckResult CheckSecondOpen(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    constexpr int32_t kFrames = 1024;
    const RenderSpec first = StreamingSpec(audio, kFrames, rng);
    const RenderSpec second = StreamingSpec(audio, kFrames, rng);
    // Reopened: the first session, then MOD_OPEN again and the second session.
    HostedModule module(context.entry);
    std::vector<float> in(kFrames);
    std::vector<std::vector<float>> out(audio.outputs.size(), std::vector<float>(kFrames));
    // Opens, binds the pins anew and renders the spec as one block of 1024 frames. Both sessions
    // write to the same buffers, so after the second call they hold the second session's samples.
    const auto session = [&](const RenderSpec& spec) {
        module.Open();
        for (int32_t pin : audio.inputs) {
            module.BindBuffer(pin, in.data());
        }
        for (size_t p = 0; p < audio.outputs.size(); ++p) {
            module.BindBuffer(audio.outputs[p], out[p].data());
        }
        // Taken by copy because the stamp is shifted to the host's time line, while the spec must
        // stay as it is for the fresh rendering. After a reopening at 5120, an event at 100 is
        // queued for 5220.
        for (SeEvent event : spec.events) {
            event.time_stamp += module.host_clock;
            module.AddEvent(event);
        }
        std::copy(spec.input.begin(), spec.input.end(), in.begin());
        module.Process(0, kFrames);
    };
    session(first);
    module.host_clock += 4096;  // the host reopens the instance later on its time line
    const uint32_t reopenedAt = module.host_clock;
    // The request log still holds the first session's entries, so its length now marks where the
    // second session's begin.
    const size_t firstRequest = module.requests.size();
    session(second);
    Rendering reopened;
    reopened.outputs = out;
    for (size_t r = firstRequest; r < module.requests.size(); ++r) {
        const HostRequest& request = module.requests[r];
        if (request.opcode == HOST_SET_PIN_STATUS && request.phase == Phase::kProcess) {
            // The request's pointer carries the report's clock. Subtracting the reopening time
            // makes it count from the session's start, so 5220 becomes 100.
            reopened.status_reports.push_back(
                {request.index, request.value,
                 static_cast<uint32_t>(request.pointer - reopenedAt)});
        }
    }
    Rendering fresh;
    RenderSpec spec = second;
    // Starting at the same clock keeps a module whose output depends on absolute time from being
    // reported for that alone.
    spec.start_clock = reopenedAt;
    Render(context.entry, spec, "fresh instance", &fresh);
    CompareRenderings(fresh, reopened,
                      "a second MOD_OPEN (" + SeedText(context.seed) +
                          "): the session after it against a fresh instance",
                      &findings);
    if (module.Close() != 1) {
        findings.Fail("MOD_CLOSE after a second MOD_OPEN did not answer 1");
    }
    return findings.Result();
}

// After a pause in which the host processed no block, MOD_RESUME brings the instance to the
// host's clock: events that fell due meanwhile take effect at the first frame after it, later
// ones at their own time.
CheckResult CheckResumeAfterPause(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    if (audio.inputs.empty()) {
        return Skipped("the module has no audio input to change the status of");
    }
    std::mt19937 rng(context.seed);
    constexpr int32_t kBlock = 64;
    HostedModule module(context.entry);
    module.host_clock = 1000 + static_cast<uint32_t>(rng() % 100000);
    const uint32_t start = module.host_clock;
    module.Open();
    std::vector<float> in(kBlock, 0.25F);
    // The extra block keeps the vector from being empty when the module has no audio outputs.
    std::vector<float> out(kBlock * (audio.outputs.size() + 1));
    for (int32_t pin : audio.inputs) {
        module.BindBuffer(pin, in.data());
        module.AddPinStatus(start, pin, PIN_STREAMING);
    }
    for (size_t p = 0; p < audio.outputs.size(); ++p) {
        module.BindBuffer(audio.outputs[p], out.data() + p * kBlock);
    }
    for (int block = 0; block < 4; ++block) {
        module.Process(0, kBlock);
    }
    // A module that reports its pins' status answered the first status change already.
    const bool reports = !module.RequestsOf(HOST_SET_PIN_STATUS).empty();
    // The pause: the host's clock runs on without blocks, and events arrive meanwhile, one
    // that falls due during the pause and one after it.
    const uint32_t paused = module.host_clock;
    const uint32_t pause = 5000 + static_cast<uint32_t>(rng() % 5000);
    const uint32_t dueDuringPause = paused + 10;
    // This event falls 100 to 299 frames after the resumption. The eight blocks that follow cover
    // 512 frames, so it is reached, and not before the second block.
    const uint32_t dueLater = paused + pause + 100 + static_cast<uint32_t>(rng() % 200);
    const int32_t pin = audio.inputs[0];
    module.AddPinStatus(dueDuringPause, pin, PIN_STATIC);
    module.AddPinStatus(dueLater, pin, PIN_ONE_CHANGE);
    // Both events are queued while the clock still stands at the start of the pause. It then jumps
    // with no process call in between, so the gap reaches the module through MOD_RESUME.
    module.host_clock = paused + pause;
    const uint32_t resumed = module.host_clock;
    module.Resume();
    // Earlier requests, including those made during MOD_RESUME, are dropped so that the stamps
    // gathered below belong to the resumed blocks.
    module.requests.clear();
    for (int block = 0; block < 8; ++block) {
        module.Process(0, kBlock);
    }
    std::vector<uint32_t> stamps;
    for (const HostRequest& r : module.requests) {
        if (r.opcode == HOST_SET_PIN_STATUS && r.phase == Phase::kProcess) {
            stamps.push_back(r.pointer);
        }
    }
    // One report with the expected stamp is enough; reports at other times do not count against
    // the module and are listed only to explain a failure.
    const auto expectStamp = [&](uint32_t expected, const std::string& what) {
        if (std::find(stamps.begin(), stamps.end(), expected) == stamps.end()) {
            std::string seen;
            for (uint32_t stamp : stamps) {
                seen += (seen.empty() ? "" : ", ") + std::to_string(stamp);
            }
            findings.Fail("paused from " + std::to_string(paused) + " to " +
                          std::to_string(resumed) + " (" + SeedText(context.seed) + "): " + what +
                          " should be reported at " + std::to_string(expected) +
                          "; status reports came at " + (seen.empty() ? "no time" : seen));
        }
    };
    if (!reports) {
        findings.Note("the module reports no pin status, so only the queue's emptying is seen");
    } else {
        // With a pause from 2256 to 8256, the event stamped 2266 must be reported at 8256, while
        // one stamped 8406 keeps its own time.
        expectStamp(resumed, "the event stamped " + std::to_string(dueDuringPause) +
                                 ", due during the pause,");
        expectStamp(dueLater, "the event stamped " + std::to_string(dueLater));
    }
    // Asked of modules without status reports too: both events lie behind the clock by now, so
    // neither should still be waiting.
    if (!module.IsIdle()) {
        findings.Fail("after the resumed blocks MOD_IS_IDLE answers 0 with no event pending");
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
