// The checks of an instance's life: creation and release in cycles, many instances at once,
// a second MOD_OPEN and a pause followed by MOD_RESUME.
#include "tools/modhost/validate/checks/check_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/validate/checks/failing_session.h"

namespace modhost {
namespace checks {

using host::HostedModule;
using host::HostRequest;

// ----- lifecycle ---------------------------------------------------------------------------

namespace {

// Creates an instance, opens it, renders a few blocks with a status change and closes it.
bool ShortLife(ModuleEntry entry, const AudioPins& audio, uint32_t clock, Findings* findings) {
    HostedModule module(entry);
    if (!module.Valid()) {
        findings->Fail("main returned null");
        return false;
    }
    module.host_clock = clock;
    module.Open();
    PinBuffers buffers(module, ReadPins(module), 128);
    for (int32_t pin : audio.inputs) {
        module.AddPinStatus(clock, pin, PIN_ONE_CHANGE);
        module.AddPinStatus(clock + 200, pin, PIN_STREAMING);
    }
    for (int block = 0; block < 3; ++block) {
        GuardedBlock(
            module, buffers, 128, 0.25F, int64_t{block} * 128,
            "a cycle at clock " + std::to_string(clock) + ", block " + std::to_string(block),
            findings);
    }
    if (module.Close() != 1) {
        findings->Fail("MOD_CLOSE did not answer 1");
        return false;
    }
    return true;
}

// Renders each spec with an instance of its own, all alive at once and driven by one host:
// every instance is created before any is opened, all are opened and given their events, and
// then round by round each processes its next block, in a shuffled order, with calls that
// touch no samples in between. Each instance is driven by the calling thread only. Answers
// false when an instance could not be created.
bool RenderInterleaved(ModuleEntry entry, const std::vector<RenderSpec>& specs,
                       const std::string& label, std::mt19937& rng,
                       std::vector<Rendering>* renderings) {
    struct Instance {
        std::unique_ptr<HostedModule> module;
        std::unique_ptr<PinBuffers> buffers;
        int32_t offset;  // frames done
        std::vector<PinInfo> pins;
        std::unique_ptr<NonAudioWatch> watch;
    };
    std::vector<Instance> instances(specs.size());
    for (Instance& instance : instances) {
        instance.module = std::make_unique<HostedModule>(entry);
        if (!instance.module->Valid()) {
            return false;
        }
    }
    renderings->assign(specs.size(), Rendering());
    size_t rounds = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        const RenderSpec& spec = specs[i];
        HostedModule& m = *instances[i].module;
        m.host_clock = spec.start_clock;
        instances[i].pins = ReadPins(m);
        instances[i].watch =
            std::make_unique<NonAudioWatch>(instances[i].pins, spec, &(*renderings)[i]);
        instances[i].watch->Install(m);
        m.Open();
        int32_t largest = 1;
        for (int32_t frames : spec.blocks) {
            largest = std::max(largest, frames);
        }
        instances[i].buffers = std::make_unique<PinBuffers>(m, instances[i].pins, largest);
        instances[i].offset = 0;
        for (SeEvent event : spec.events) {
            event.time_stamp += spec.start_clock;
            m.AddEvent(event);
        }
        Rendering& r = (*renderings)[i];
        for (size_t p = 0; p < instances[i].buffers->OutputCount(); ++p) {
            r.outputs.emplace_back();
            r.output_labels.push_back(instances[i].buffers->OutputLabel(p));
        }
        rounds = std::max(rounds, spec.blocks.size());
    }
    std::vector<size_t> order(specs.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (size_t round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            const RenderSpec& spec = specs[i];
            if (round >= spec.blocks.size()) {
                continue;
            }
            Instance& instance = instances[i];
            HostedModule& m = *instance.module;
            Rendering& r = (*renderings)[i];
            const int32_t frames = spec.blocks[round];
            instance.buffers->Prepare(0, frames, InputsFrom(spec, instance.offset));
            NoteValuesForBlock(instance.pins, spec.events, instance.offset,
                               instance.offset + frames);
            NoteAudioForBlock(*instance.buffers, 0, frames, instance.offset);
            m.Process(0, frames);
            instance.buffers->Verify(
                0, frames, instance.offset,
                label + " " + std::to_string(i) + ", block " + std::to_string(round), &r.integrity);
            for (size_t p = 0; p < r.outputs.size(); ++p) {
                const float* out = instance.buffers->Output(p);
                r.outputs[p].insert(r.outputs[p].end(), out, out + frames);
            }
            instance.offset += frames;
            // Calls that touch no samples, between the blocks of other instances.
            ReadPins(m);
            m.IsIdle();
        }
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        Rendering& r = (*renderings)[i];
        r.status_reports = StatusReports(instances[i].module->requests, specs[i].start_clock);
        if (instances[i].module->Close() != 1) {
            r.integrity.push_back(label + " " + std::to_string(i) + ": MOD_CLOSE did not answer 1");
        }
    }
    return true;
}

}  // namespace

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
    // The cycles run in stretches, each counted on its own. Whatever is made once and kept
    // (the C runtime's output buffer at the first print, a table a module builds on first use,
    // the host's own first allocations, the collected lines of a module that prints) lands in
    // one stretch, mostly the first; a leak grows with the cycles and shows in every stretch
    // after the first.
    constexpr int kStretches = 4;
    constexpr int kCyclesPerStretch = 125;
    int64_t unreleased[kStretches] = {};
    const bool counting = alloc::Available();
    int cycle = 0;
    for (int64_t& count : unreleased) {
        if (counting) {
            alloc::Arm();
        }
        for (int i = 0; i < kCyclesPerStretch && !findings.Failed(); ++i, ++cycle) {
            ShortLife(context.entry, audio, static_cast<uint32_t>(cycle) * 1000U, &findings);
        }
        if (counting) {
            const alloc::Counts counts = alloc::Disarm();
            count =
                static_cast<int64_t>(counts.allocations) - static_cast<int64_t>(counts.releases);
        }
    }
    if (!counting || findings.Failed()) {
        return findings.Result();
    }
    std::string perStretch = "per stretch of " + std::to_string(kCyclesPerStretch) + " cycles: ";
    int64_t kept = 0;
    for (int s = 0; s < kStretches; ++s) {
        perStretch += (s == 0 ? "" : ", ") + Grouped(unreleased[s]);
        kept += unreleased[s];
    }
    const bool grows = std::all_of(std::begin(unreleased) + 1, std::end(unreleased),
                                   [](int64_t count) { return count > 0; });
    if (grows) {
        const int later = (kStretches - 1) * kCyclesPerStretch;
        char perCycle[32];
        std::snprintf(perCycle, sizeof perCycle, "%.3g",
                      static_cast<double>(kept - unreleased[0]) / later);
        const bool one = std::string(perCycle) == "1";
        findings.Fail(std::string(perCycle) + (one ? " allocation" : " allocations") +
                      " per open/close cycle " + (one ? "was" : "were") + " not released (" +
                      perStretch + ")");
    } else if (kept > 0) {
        findings.Note(Grouped(kept) + (kept == 1 ? " allocation" : " allocations") +
                      " made during " + std::to_string(cycle) + " open/close cycles " +
                      (kept == 1 ? "was" : "were") + " kept (" + perStretch +
                      "), but they do not grow with the cycles: made once, such as a runtime "
                      "buffer or a table built on first use; not a leak");
    }
    return findings.Result();
}

// Many instances alive at once, their calls interleaved; each must render what it renders
// alone, output and status reports alike.
CheckResult CheckManyInstances(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int kInstances = 1000;
    constexpr int32_t kBlock = 32;
    constexpr int32_t kFrames = 8 * kBlock;
    std::mt19937 rng(context.seed);
    std::vector<RenderSpec> specs(kInstances);
    for (RenderSpec& spec : specs) {
        spec = SeededSpec(audio, kFrames, rng);
        spec.blocks = FixedBlocks(kFrames, kBlock);
    }
    std::vector<Rendering> together;
    FillHeapFor(Side::kCandidate);
    if (!RenderInterleaved(context.entry, specs, "instance", rng, &together)) {
        findings.Fail("main returned null while " + std::to_string(kInstances) +
                      " instances were created");
        return findings.Result();
    }
    FillHeapFor(Side::kReference);
    size_t firstDiffering = specs.size();
    for (size_t i = 0; i < specs.size(); ++i) {
        findings.FailAll(together[i].integrity);
        Rendering alone;
        Render(context.entry, specs[i], "instance " + std::to_string(i), &alone);
        if (firstDiffering == specs.size() && FirstDifferingSample(alone, together[i]) >= 0) {
            firstDiffering = i;
        }
        CompareRenderings(alone, together[i],
                          "instance " + std::to_string(i) + " of " + std::to_string(kInstances) +
                              " (" + SeedText(context.seed) + "), rendered alone and interleaved",
                          &findings, &audio, &specs[i]);
    }
    // Its replay: the instance alone against a patch of the instances side by side.
    if (firstDiffering < specs.size()) {
        NoteInstancesDiffer(specs, firstDiffering);
    }
    return findings.Result();
}

// Instances on several threads at once, each driven by one thread only (a host may process
// different instances on different threads); each must render what it renders alone. A module
// whose instances share mutable state gives itself away here.
CheckResult CheckThreads(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3;
    constexpr int32_t kFrames = 8192;
    std::vector<std::vector<RenderSpec>> specs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::mt19937 rng(context.seed + static_cast<uint32_t>(t));
        for (int i = 0; i < kPerThread; ++i) {
            RenderSpec spec = SeededSpec(audio, kFrames, rng);
            spec.blocks = RandomBlocks(kFrames, 64, rng);
            spec.start_clock = rng() % 100000;
            specs[static_cast<size_t>(t)].push_back(spec);
        }
    }
    std::vector<std::vector<Rendering>> together(kThreads);
    std::vector<int> created(kThreads, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    FillHeapFor(Side::kCandidate);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto slot = static_cast<size_t>(t);
            std::mt19937 rng(context.seed + 1000U + static_cast<uint32_t>(t));
            // Start together, so that the threads' blocks overlap in time.
            ++ready;
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            created[slot] = RenderInterleaved(context.entry, specs[slot],
                                              "thread " + std::to_string(t) + ", instance", rng,
                                              &together[slot])
                                ? 1
                                : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    FillHeapFor(Side::kReference);
    for (size_t t = 0; t < specs.size(); ++t) {
        if (created[t] == 0) {
            findings.Fail("thread " + std::to_string(t) + ": main returned null");
            continue;
        }
        for (size_t i = 0; i < specs[t].size(); ++i) {
            findings.FailAll(together[t][i].integrity);
            Rendering alone;
            Render(context.entry, specs[t][i], "alone", &alone);
            CompareRenderings(alone, together[t][i],
                              "thread " + std::to_string(t) + ", instance " + std::to_string(i) +
                                  " (" + SeedText(context.seed) + "), rendered alone and with " +
                                  std::to_string(kThreads * kPerThread - 1) +
                                  " other instances on " + std::to_string(kThreads) +
                                  " threads at once",
                              &findings, &audio, &specs[t][i]);
        }
    }
    return findings.Result();
}

CheckResult CheckSecondOpen(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    std::mt19937 rng(context.seed);
    constexpr int32_t kFrames = 1024;
    const RenderSpec first = SeededSpec(audio, kFrames, rng);
    const RenderSpec second = SeededSpec(audio, kFrames, rng);
    // Reopened: the first session, then MOD_OPEN again and the second session.
    FillHeapFor(Side::kCandidate);
    HostedModule module(context.entry);
    if (!module.Valid()) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    Rendering reopened;
    const std::vector<PinInfo> pins = ReadPins(module);
    if (context.store_delivered) {
        module.on_request = [&pins](HostedModule&, const HostRequest& request) {
            StoreDelivered(pins, request);
        };
    }
    const auto session = [&](const RenderSpec& spec, const std::string& label) {
        module.Open();
        PinBuffers buffers(module, ReadPins(module), kFrames);
        for (SeEvent event : spec.events) {
            event.time_stamp += module.host_clock;
            module.AddEvent(event);
        }
        buffers.Prepare(0, kFrames, InputsFrom(spec, 0));
        NoteValuesForBlock(ReadPins(module), spec.events, 0, kFrames);
        NoteAudioForBlock(buffers, 0, kFrames, 0);
        module.Process(0, kFrames);
        buffers.Verify(0, kFrames, 0, label, &reopened.integrity);
        reopened.outputs.clear();
        reopened.output_labels.clear();
        for (size_t p = 0; p < buffers.OutputCount(); ++p) {
            reopened.outputs.emplace_back(buffers.Output(p), buffers.Output(p) + kFrames);
            reopened.output_labels.push_back(buffers.OutputLabel(p));
        }
    };
    session(first, "the first session");
    module.host_clock += 4096;  // the host reopens the instance later on its time line
    const uint32_t reopenedAt = module.host_clock;
    const size_t firstRequest = module.requests.size();
    session(second, "the session after a second MOD_OPEN");
    reopened.status_reports =
        StatusReports(std::vector<HostRequest>(
                          module.requests.begin() + static_cast<std::ptrdiff_t>(firstRequest),
                          module.requests.end()),
                      reopenedAt);
    findings.FailAll(reopened.integrity);
    Rendering fresh;
    FillHeapFor(Side::kReference);
    RenderSpec spec = second;
    spec.start_clock = reopenedAt;
    Render(context.entry, spec, "fresh instance", &fresh);
    CompareRenderings(fresh, reopened,
                      "a second MOD_OPEN (" + SeedText(context.seed) +
                          "): the session after it against a fresh instance",
                      &findings, &audio, &spec);
    if (module.Close() != 1) {
        findings.Fail("MOD_CLOSE after a second MOD_OPEN did not answer 1");
    }
    return findings.Result();
}

// After a pause in which the host processed no block, MOD_RESUME brings the instance to the
// host's clock: an event that fell due meanwhile acts at the first frame after it, a later one
// at its own time. The paused instance is compared with one that sees the same pause and gets
// the first event stamped at the new clock instead: whatever the module reports or renders for
// its events, the two must agree.
CheckResult CheckResumeAfterPause(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // The events go to the first audio input, or, in a module without one, to its first input
    // of another type, where the two carry different values.
    const bool audioPin = !audio.inputs.empty();
    if (!audioPin && audio.value_inputs.empty()) {
        return Skipped("the module has no input to send events to");
    }
    const int32_t pin = audioPin ? audio.inputs[0] : audio.value_inputs[0];
    std::mt19937 rng(context.seed);
    constexpr int32_t kBlock = 64;
    const uint32_t start = 1000 + static_cast<uint32_t>(rng() % 100000);
    const uint32_t paused = start + 4 * kBlock;
    const uint32_t pause = 5000 + static_cast<uint32_t>(rng() % 5000);
    const uint32_t resumed = paused + pause;
    const uint32_t dueDuringPause = paused + 10;
    const uint32_t dueLater = resumed + 100 + static_cast<uint32_t>(rng() % 200);

    struct Session {
        Rendering rendering;  // the blocks after MOD_RESUME
        bool idle = false;    // MOD_IS_IDLE after them
    };
    const auto run = [&](bool queuedDuringPause, const std::string& label, Session* out) {
        HostedModule module(context.entry);
        if (!module.Valid()) {
            return false;
        }
        module.host_clock = start;
        module.Open();
        PinBuffers buffers(module, ReadPins(module), kBlock);
        for (int32_t input : audio.inputs) {
            module.AddPinStatus(start, input, PIN_STREAMING);
        }
        Findings ignored;  // the blocks before the pause are the other checks' business
        for (int block = 0; block < 4; ++block) {
            GuardedBlock(module, buffers, kBlock, 0.25F, int64_t{block} * kBlock, label, &ignored);
        }
        // The pause: the host's clock runs on without blocks. Both instances get their events
        // before MOD_RESUME, so that an event the module queues of its own in MOD_RESUME comes
        // after them in both.
        module.AddPinStatus(queuedDuringPause ? dueDuringPause : resumed, pin, PIN_STATIC,
                            audioPin ? 0 : 1);
        module.AddPinStatus(dueLater, pin, PIN_ONE_CHANGE, 0);
        module.host_clock = resumed;
        module.Resume();
        const size_t firstRequest = module.requests.size();
        Rendering& r = out->rendering;
        r.outputs.assign(buffers.OutputCount(), {});
        for (size_t p = 0; p < buffers.OutputCount(); ++p) {
            r.output_labels.push_back(buffers.OutputLabel(p));
        }
        for (int block = 0; block < 8; ++block) {
            const std::vector<float> input(kBlock, 0.25F);
            buffers.Prepare(0, kBlock, input.data());
            module.Process(0, kBlock);
            buffers.Verify(0, kBlock, static_cast<int64_t>(block) * kBlock,
                           label + ", block " + std::to_string(block) + " after MOD_RESUME",
                           &r.integrity);
            for (size_t p = 0; p < buffers.OutputCount(); ++p) {
                r.outputs[p].insert(r.outputs[p].end(), buffers.Output(p),
                                    buffers.Output(p) + kBlock);
            }
        }
        r.status_reports =
            StatusReports(std::vector<HostRequest>(
                              module.requests.begin() + static_cast<std::ptrdiff_t>(firstRequest),
                              module.requests.end()),
                          0);
        out->idle = module.IsIdle();
        return true;
    };
    Session pausedSession;
    Session reference;
    if (!run(true, "the paused instance", &pausedSession) ||
        !run(false, "the reference instance", &reference)) {
        findings.Fail("main returned null");
        return findings.Result();
    }
    findings.FailAll(pausedSession.rendering.integrity);
    const std::string what = "paused from " + std::to_string(paused) + " to " +
                             std::to_string(resumed) + " (" + SeedText(context.seed) +
                             "): the event stamped " + std::to_string(dueDuringPause) +
                             ", due during the pause, should act at " + std::to_string(resumed) +
                             " and the one stamped " + std::to_string(dueLater) + " at its time";
    CompareRenderings(reference.rendering, pausedSession.rendering,
                      what + " (against an instance given the first event stamped " +
                          std::to_string(resumed) + ")",
                      &findings);
    if (pausedSession.idle != reference.idle) {
        findings.Fail(what + ": after the resumed blocks MOD_IS_IDLE answers " +
                      (pausedSession.idle ? "1" : "0") + ", the reference instance " +
                      (reference.idle ? "1" : "0"));
    }
    findings.Note(what + ": compared " +
                  (reference.rendering.status_reports.empty()
                       ? std::string("output and idle answer (the module reports no pin status "
                                     "here)")
                       : "output, " + std::to_string(reference.rendering.status_reports.size()) +
                             " status reports and idle answer") +
                  " over " + std::to_string(8 * kBlock) + " frames after MOD_RESUME");
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
