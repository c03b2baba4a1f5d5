// The checks that render sessions and compare them: sample rates, block sizes and splits, the
// pin buffers' guard zones, and random event streams against 1-frame blocks.
#include "tools/modhost/validate/checks/check_support.h"

#include "tools/modhost/validate/checks/failing_session.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace modhost {
namespace checks {

// ----- sample rates and block sizes ---------------------------------------------------------

CheckResult CheckSampleRates(const CheckContext& context) {
    // Each rate gets a session of its own, rendered twice from one spec and compared with itself,
    // so no expected output is stored. A difference means the module's output depends on something
    // besides the session, such as state shared between instances or memory it never set.
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    // The last three rates, 1, 0 and -44100, are no usable audio rates. The module need not sound
    // right at them, but it must still repeat itself and leave the buffers intact.
    const float rates[] = {8000.0F,  11025.0F,  22050.0F,  32000.0F, 44100.0F, 48000.0F, 88200.0F,
                           96000.0F, 176400.0F, 192000.0F, 1.0F,     0.0F,     -44100.0F};
    for (float rate : rates) {
        // The generator starts again from the same seed for each rate, so a rate's session does
        // not depend on the rates listed before it and a single rate can be repeated alone.
        std::mt19937 rng(context.seed);
        RenderSpec spec = SeededSpec(audio, 4096, rng, static_cast<double>(rate));
        spec.blocks = FixedBlocks(4096, 256);
        spec.sample_rate = rate;
        const std::string label = "rate " + FloatText(rate);
        Rendering first;
        Rendering second;
        RenderCounted(context.entry, spec, label, &first);
        RenderCounted(context.entry, spec, label, &second);
        findings.FailAll(first.integrity);
        CompareRenderings(first, second, label + ": two renderings of one session", &findings,
                          &audio, &spec);
    }
    return findings.Result();
}

// One seeded session is rendered once as the reference, then again in each of 20 block sizes. The
// events and signals stay the same, so a difference comes from how the module handles block
// boundaries, the block size it is told or the place of its buffers.
CheckResult CheckBlockSizes(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 16384;
    std::mt19937 rng(context.seed);
    RenderSpec reference = SeededSpec(audio, kFrames, rng);
    Rendering expected;
    RenderCounted(context.entry, reference, "reference", &expected);
    // Powers of two stand beside their neighbours and odd sizes, so that loops which handle frames
    // in groups are also left with a remainder. Many do not divide the session: 16 blocks of 1000
    // cover 16000 of the 16384 frames and leave 384.
    const int32_t sizes[] = {1,   2,   3,   5,   7,   16,   17,   31,   64,   100,
                             127, 128, 256, 441, 512, 1000, 1024, 2027, 4096, 8192};
    const int32_t offsets[] = {0, 1, 37, 1000};
    size_t turn = 0;
    for (int32_t size : sizes) {
        RenderSpec spec = reference;
        spec.blocks = FixedBlocks(kFrames, size);
        // The announced block size changes together with the plan, so the two agree in each
        // rendering.
        spec.block_size = size;
        // The offsets rotate with the sizes: size 1 gets 0, size 2 gets 1, size 3 gets 37, size 5
        // gets 1000 and size 7 gets 0 again. Each offset is used five times, but not every pairing
        // is tried, so adding or moving a size changes the offsets of the sizes after it.
        spec.buffer_offset = offsets[turn++ % 4];
        const std::string label = "block size " + std::to_string(size) + ", buffer offset " +
                                  std::to_string(spec.buffer_offset);
        Rendering rendering;
        RenderCounted(context.entry, spec, label, &rendering);
        findings.FailAll(rendering.integrity);
        NoteListFailure(context.entry, spec, rendering, &Rendering::integrity);
        RenderSpec pair = spec;  // both plans with this one's buffer offset
        pair.blocks = reference.blocks;
        NotePlansDiffer(context.entry, pair, spec.blocks, expected, rendering);
        CompareRenderings(expected, rendering,
                          label + " (" + SeedText(context.seed) + ") against one block", &findings,
                          &audio, &spec);
    }
    return findings.Result();
}

CheckResult CheckBlockSplitting(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 4096;
    for (uint32_t round = 0; round < 64; ++round) {
        // Each round has a seed of its own, which its findings name, so a failing round can be
        // repeated without the rounds before it.
        const uint32_t seed = context.seed + round;
        std::mt19937 rng(seed);
        RenderSpec whole = SeededSpec(audio, kFrames, rng);
        // The copy is taken before the plan and offset are drawn, so both specs share events,
        // signals and start clock. The draws come from one generator in a fixed order; moving one
        // would change the sessions that a known seed stands for.
        RenderSpec pieces = whole;
        pieces.blocks = RandomBlocks(kFrames, 700, rng);
        pieces.buffer_offset = RandomInt(rng, 0, 64);
        Rendering one;
        Rendering split;
        // Each rendering follows the heap fill for its own side: the whole block is the reference
        // and the pieces are the candidate. Keep each fill directly before its rendering.
        FillHeapFor(Side::kReference);
        RenderCounted(context.entry, whole, "one block", &one);
        FillHeapFor(Side::kCandidate);
        RenderCounted(context.entry, pieces, "pieces", &split);
        RenderSpec pair = whole;  // both plans with the pieces' buffer offset
        pair.buffer_offset = pieces.buffer_offset;
        NotePlansDiffer(context.entry, pair, pieces.blocks, one, split);
        CompareRenderings(one, split,
                          SeedText(seed) + ": one block of " + std::to_string(kFrames) +
                              " frames against " + std::to_string(pieces.blocks.size()) +
                              " random pieces",
                          &findings, &audio, &whole);
    }
    return findings.Result();
}

namespace {

// Events for the extra pins the host keeps past a described input, bound like it: status
// changes for an audio input, values of its type for any other.
std::vector<SeEvent> ExtraPinEvents(const AudioPins& audio, int32_t total, int32_t frames,
                                    std::mt19937& rng) {
    std::vector<SeEvent> events;
    // back() needs at least one described pin. The caller makes sure of that through extraInputs,
    // which also requires the last pin to be an input.
    const PinInfo& last = audio.pins.back();
    // The extra pins are numbered on from the described ones: with 6 described and a total of 9,
    // pins 6, 7 and 8 get events. With equal counts the loop does not run.
    for (int32_t pin = static_cast<int32_t>(audio.pins.size()); pin < total; ++pin) {
        if (last.data_type != DATA_AUDIO) {
            const std::vector<SeEvent> values = ValueEvents(pin, last.data_type, frames, rng);
            events.insert(events.end(), values.begin(), values.end());
            continue;
        }
        // Four changes for each extra pin, with statuses from 0 to 2. They are not in time order;
        // the caller sorts them in with the rest.
        for (int i = 0; i < 4; ++i) {
            events.push_back(PinStatusEvent(static_cast<uint32_t>(RandomInt(rng, 0, frames - 1)),
                                            pin, static_cast<int32_t>(rng() % 3)));
        }
    }
    return events;
}

}  // namespace

CheckResult CheckBufferIntegrity(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    const auto described = static_cast<int32_t>(audio.pins.size());
    // Every status the host may send (from the stimulus source), one that it should not, and
    // host pin counts that are too small, negative, as many as described, and larger (extra
    // pins bound like the last).
    const int32_t pinCounts[] = {0, -1, 5, described, described + 1, described + 3};
    for (uint32_t round = 0; round < 12; ++round) {
        std::mt19937 rng(context.seed + round);
        RenderSpec spec = SeededSpec(audio, 4096, rng);
        for (int32_t pin : audio.inputs) {
            // Status 7 is the one that the host should not send. It goes to each audio input once,
            // at a random sample, and is appended out of order, which the sort below puts right.
            spec.events.push_back(
                PinStatusEvent(static_cast<uint32_t>(RandomInt(rng, 0, 4095)), pin, 7));
        }
        spec.blocks = RandomBlocks(4096, 1024, rng);
        spec.buffer_offset = RandomInt(rng, 0, 300);
        // Twelve rounds over six counts use each count twice, with different seeds.
        spec.host_pin_count = pinCounts[round % 6];
        // The pins the host keeps: those it counts, never fewer than the described ones.
        const int32_t kept = std::max(described, spec.host_pin_count);
        // With 4 pins described, the six counts give 4, 4, 5, 4, 5 and 7 kept pins, so only some
        // rounds have extra pins. If the last described pin is an output, the extra ones are bound
        // like outputs and get no events.
        const bool extraInputs =
            kept > described && !audio.pins.empty() && audio.pins.back().direction == PIN_IN;
        if (extraInputs) {
            const std::vector<SeEvent> extra = ExtraPinEvents(audio, kept, 4096, rng);
            spec.events.insert(spec.events.end(), extra.begin(), extra.end());
        }
        // The events were appended in groups: the session's own, the odd statuses, then those for
        // extra pins. A stable sort keeps that order among events at the same sample, so a seed
        // gives one definite session.
        std::stable_sort(
            spec.events.begin(), spec.events.end(),
            [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
        const std::string label = "instance 0 (" + SeedText(context.seed + round) +
                                  ", HOST_GET_PIN_COUNT " + std::to_string(spec.host_pin_count) +
                                  (extraInputs ? ", events on the extra pins" : "") + ")";
        Rendering rendering;
        RenderCounted(context.entry, spec, label, &rendering);
        findings.FailAll(rendering.integrity);
        NoteListFailure(context.entry, spec, rendering, &Rendering::integrity);
        // A report is for one of the pins the host keeps.
        for (const host::HostRequest& request : rendering.requests) {
            // The limit is the kept count, not the described one: when 4 pins are described and 7
            // kept, a report for pin 6 is accepted and one for pin 7 fails.
            if (request.opcode == HOST_SET_PIN_STATUS &&
                (request.index < 0 || request.index >= kept)) {
                findings.Fail(label + ": status " + std::to_string(request.value) +
                              " reported for pin " + std::to_string(request.index) + " at sample " +
                              std::to_string(request.pointer - spec.start_clock) +
                              ", but the host keeps pins 0 to " + std::to_string(kept - 1) +
                              " (the module describes " + std::to_string(described) + ")");
                // One such finding per session is enough; a module that repeats the mistake in
                // each block would otherwise flood the results.
                break;
            }
        }
    }
    return findings.Result();
}

// ----- random events -----------------------------------------------------------------------

CheckResult CheckRandomEvents(const CheckContext& context) {
    Findings findings;
    const AudioPins audio = FindAudioPins(context.entry);
    constexpr int32_t kFrames = 4096;
    for (uint32_t round = 0; round < 100; ++round) {
        const uint32_t seed = context.seed + round;
        std::mt19937 rng(seed);
        RenderSpec spec;
        // This plan is only a draft. Its block starts become edges below, and the final plan is
        // built from those edges after more cuts are added.
        const std::vector<int32_t> drawnBlocks = RandomBlocks(kFrames, 600, rng);
        spec.buffer_offset = RandomInt(rng, 0, 16);
        spec.start_clock = rng() % 1000000;
        // The audio inputs' own signals and status changes; a third of the changes are moved
        // onto a block's edge by cutting the block there.
        const auto source = std::make_shared<engine::StimulusSource>(static_cast<uint32_t>(rng()),
                                                                     SourceOptions(audio, kFrames));
        FeedSource(audio, source, &spec);
        std::vector<uint32_t> edges;  // block boundaries, where events like to sit
        uint32_t at = 0;
        for (int32_t frames : drawnBlocks) {
            edges.push_back(at);
            at += static_cast<uint32_t>(frames);
        }
        for (const engine::StatusEvent& event : source->Events()) {
            // Sample 0 is already the first edge, so only later changes are considered for a cut.
            if (event.sample > 0 && rng() % 3 == 0) {
                edges.push_back(static_cast<uint32_t>(event.sample));
            }
        }
        std::sort(edges.begin(), edges.end());
        // A change may fall on a drawn boundary or share its sample with another change. Without
        // removing duplicates, which needs the sorted order, the plan would get blocks of zero
        // frames.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (size_t e = 0; e < edges.size(); ++e) {
            // Each block runs to the next edge and the last one to the session's end: edges 0, 500
            // and 620 start the plan with blocks of 500 and 120 frames.
            const uint32_t end = e + 1 < edges.size() ? edges[e + 1] : kFrames;
            spec.blocks.push_back(static_cast<int32_t>(end - edges[e]));
        }
        // Random events among them. A status event on an audio input repeats the status the
        // input has there (with a random value), so that the input stays honest: a module may
        // rely on an input reported static holding still.
        const int32_t count = RandomInt(rng, 1, 60);
        for (int32_t i = 0; i < count; ++i) {
            // About a third of the events land exactly on a block's first sample, where off-by-one
            // mistakes show; the rest fall anywhere in the session.
            const uint32_t time = rng() % 3 == 0 ? edges[rng() % edges.size()]
                                                 : static_cast<uint32_t>(rng() % kFrames);
            const int kind = RandomInt(rng, 0, 9);
            // Of the ten kinds, 0 to 4 are status events, 5 and 6 data events and 7 to 9 types
            // from the list below. Without audio inputs, 0 to 4 become data events too.
            if (kind < 5 && !audio.inputs.empty()) {
                const auto input = static_cast<int32_t>(rng() % audio.inputs.size());
                // The source is asked by position among the audio inputs, while the event needs
                // the pin number found at that position. The two differ as soon as another pin
                // comes before an audio input.
                spec.events.push_back(PinStatusEvent(time, audio.inputs[static_cast<size_t>(input)],
                                                     source->PieceAt(input, time).status,
                                                     static_cast<int32_t>(rng())));
            } else if (kind < 7) {
                spec.events.push_back(SeEvent{time, EVENT_DATA, static_cast<int32_t>(rng()),
                                              static_cast<int32_t>(rng()), nullptr, nullptr});
            } else {
                const int32_t unknown[] = {1, 4, 5, 99, -1, std::numeric_limits<int32_t>::max()};
                // The pointer 0x10 leads to no object, so a module that follows it for an event
                // type it does not handle will most likely crash here.
                spec.events.push_back(SeEvent{time, unknown[rng() % 6], 1, 2,
                                              reinterpret_cast<void*>(0x10), nullptr});
            }
        }
        std::stable_sort(
            spec.events.begin(), spec.events.end(),
            [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
        // Drawn last, so that the non-audio inputs cannot shift the round's other random draws.
        AddValueEvents(audio, kFrames, rng, &spec.events);
        RenderSpec frameByFrame = spec;
        // In 1-frame blocks each event falls on the first sample of a block, so the module never
        // has to split a block at an event. That makes this rendering the reference for the one
        // with random blocks.
        frameByFrame.blocks = FixedBlocks(kFrames, 1);
        frameByFrame.buffer_offset = 0;
        const std::string label = "instance 0 (" + SeedText(seed) + ")";
        Rendering random;
        Rendering reference;
        RenderCounted(context.entry, spec, label, &random);
        RenderCounted(context.entry, frameByFrame, label + ", 1-frame blocks", &reference);
        findings.FailAll(random.integrity);
        findings.FailAll(random.idle);
        findings.FailAll(random.stamps);
        findings.FailAll(reference.idle);
        // The same three lists that were just added to the findings are walked by member pointer,
        // so that a failing session is noted for each kind.
        for (const auto list : {&Rendering::integrity, &Rendering::idle, &Rendering::stamps}) {
            NoteListFailure(context.entry, spec, random, list);
        }
        NoteListFailure(context.entry, frameByFrame, reference, &Rendering::idle);
        RenderSpec pair = spec;  // both plans with the random blocks' buffer offset
        pair.blocks = frameByFrame.blocks;
        NotePlansDiffer(context.entry, pair, spec.blocks, reference, random);
        CompareRenderings(reference, random,
                          SeedText(seed) + ": " + std::to_string(spec.events.size()) +
                              " random events, 1-frame blocks against " +
                              std::to_string(spec.blocks.size()) + " random blocks",
                          &findings, &audio, &spec);
    }
    return findings.Result();
}

}  // namespace checks
}  // namespace modhost
