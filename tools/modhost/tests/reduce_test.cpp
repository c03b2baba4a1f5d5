// The reducer against findings whose cause is known: each fake finding fails exactly when a
// few parts of the session are there, and the reducer must end with those parts and little
// else, never making the host lie about a held input, and trying only what its user will run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/validate/reduce.h"
#include "tools/modhost/validate/session_wire.h"

namespace modhost {
namespace {

constexpr int32_t kFrames = 16384;

// An audio input, an int16 input and an audio output.
std::vector<PinInfo> Pins() {
    return {{0, PIN_IN, DATA_AUDIO, "In"},
            {1, PIN_IN, DATA_INT16, "Level"},
            {2, PIN_OUT, DATA_AUDIO, "Out"}};
}

SeEvent ValueEvent(uint32_t time, int32_t value) {
    return PinStatusEvent(time, 1, PIN_ONE_CHANGE, value);
}

// A seeded session as the checks make them: random blocks and offset, a clock, noise streaming
// on the audio input, value events on the int16 input and EVENT_DATA among them.
Reducible Seeded(uint32_t seed) {
    std::mt19937 rng(seed);
    Reducible r;
    r.spec.blocks = RandomBlocks(kFrames, 700, rng);
    r.spec.block_size = 700;
    r.spec.buffer_offset = 13;
    r.spec.start_clock = 99999;
    std::uniform_real_distribution<float> noise(0.1F, 1.0F);
    r.spec.pin_inputs.assign(1, std::vector<float>(kFrames));
    for (float& x : r.spec.pin_inputs[0]) {
        x = noise(rng);
    }
    r.spec.events.push_back(PinStatusEvent(0, 0, PIN_STREAMING));
    for (int i = 0; i < 40; ++i) {
        const auto time = static_cast<uint32_t>(RandomInt(rng, 0, kFrames - 1));
        r.spec.events.push_back(i % 4 == 0 ? SeEvent{time, EVENT_DATA, 1, 2, nullptr, nullptr}
                                           : ValueEvent(time, RandomInt(rng, -300, 300)));
    }
    std::stable_sort(
        r.spec.events.begin(), r.spec.events.end(),
        [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
    return r;
}

Reduction Fake(bool (*fails)(const Reducible&, int64_t*)) {
    Reduction how;
    how.still_fails = fails;
    how.pins = Pins();
    how.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    return how;
}

bool IsPin1(const SeEvent& e) {
    return e.event_type == EVENT_PIN_STATUS && EventPin(e) == 1;
}

// Fails iff an event of pin 1 at or after sample 100 is there and input 0 is nonzero at 150.
bool LateValueAndInput(const Reducible& r, int64_t* sample) {
    const auto& x = r.spec.pin_inputs[0];
    const bool late = std::any_of(r.spec.events.begin(), r.spec.events.end(), [](const SeEvent& e) {
        return IsPin1(e) && e.time_stamp >= 100;
    });
    *sample = 150;
    return late && x.size() > 150 && x[150] != 0.0F;
}

TEST(Reduce, LeavesOneEventAShortSessionAndPlainSignalsAndSettings) {
    const Reducible failing = Seeded(7);
    int64_t sample = -1;
    ASSERT_TRUE(LateValueAndInput(failing, &sample));
    ReductionStats stats;
    Reducible reduced;
    ASSERT_TRUE(Reduce(failing, Fake(LateValueAndInput), &reduced, &stats));
    EXPECT_TRUE(LateValueAndInput(reduced, &sample));
    EXPECT_TRUE(stats.finished);
    ASSERT_EQ(reduced.spec.events.size(), 1U);
    EXPECT_TRUE(IsPin1(reduced.spec.events[0]));
    EXPECT_EQ(reduced.spec.events[0].value2, 0);  // the value did not matter
    // No longer than up to the earliest event of pin 1 from 100 on, or to 151 (the head may be
    // cut too, moving that event closer).
    int64_t end = 151;
    for (const SeEvent& e : failing.spec.events) {
        if (IsPin1(e) && e.time_stamp >= 100) {
            end = std::max<int64_t>(151, e.time_stamp + 1);
            break;
        }
    }
    const int64_t frames = SessionFrames(reduced.spec);
    EXPECT_GE(frames, 151);
    EXPECT_LE(frames, end);
    EXPECT_EQ(reduced.spec.blocks, std::vector<int32_t>{static_cast<int32_t>(frames)});
    EXPECT_LE(reduced.spec.block_size, frames);
    EXPECT_EQ(reduced.spec.buffer_offset, 0);
    EXPECT_EQ(reduced.spec.start_clock, 0U);
    // The noise became one value: a DC, the value it had at the failing sample.
    const auto& x = reduced.spec.pin_inputs[0];
    EXPECT_EQ(static_cast<int64_t>(x.size()), frames);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [&](float v) { return v == x[150]; }));
    EXPECT_EQ(ReducedText(reduced, failing).substr(0, 14), "1 of 41 events");
}

// Fails iff input 0 is nonzero where the first event of pin 1 comes: the failing sample moves
// with that event, and the session may start right there.
bool InputAtValueEvent(const Reducible& r, int64_t* sample) {
    const auto first = std::find_if(r.spec.events.begin(), r.spec.events.end(), IsPin1);
    if (first == r.spec.events.end() || first->time_stamp >= r.spec.pin_inputs[0].size()) {
        return false;
    }
    *sample = first->time_stamp;
    return r.spec.pin_inputs[0][first->time_stamp] > 0.5F;
}

TEST(Reduce, CutsTheSessionBeforeTheFailingSampleToo) {
    Reducible failing = Seeded(3);
    failing.spec.events = {PinStatusEvent(0, 0, PIN_STREAMING), ValueEvent(12000, 5)};
    failing.spec.pin_inputs[0][12000] = 0.75F;
    failing.failing_sample = 12000;
    ReductionStats stats;
    Reducible reduced;
    ASSERT_TRUE(Reduce(failing, Fake(InputAtValueEvent), &reduced, &stats));
    int64_t sample = -1;
    EXPECT_TRUE(InputAtValueEvent(reduced, &sample));
    EXPECT_EQ(reduced.failing_sample, 0);
    EXPECT_EQ(SessionFrames(reduced.spec), 1);
}

// Fails iff input 0 has moved from its first value by sample 150.
bool InputMoved(const Reducible& r, int64_t* sample) {
    const auto& x = r.spec.pin_inputs[0];
    *sample = 150;
    return x.size() > 150 && x[150] != x[0];
}

TEST(Reduce, KeepsTheStatusEventThatMakesAChangeHonest) {
    Reducible failing = Seeded(5);
    auto& x = failing.spec.pin_inputs[0];
    std::fill(x.begin(), x.begin() + 100, 0.5F);
    failing.spec.events = {PinStatusEvent(0, 0, PIN_STATIC), PinStatusEvent(100, 0, PIN_STREAMING),
                           ValueEvent(300, 4)};
    failing.failing_sample = 150;
    ASSERT_EQ(Lies(failing.spec, Pins()), 0);
    ReductionStats stats;
    Reducible reduced;
    ASSERT_TRUE(Reduce(failing, Fake(InputMoved), &reduced, &stats));
    int64_t sample = -1;
    EXPECT_TRUE(InputMoved(reduced, &sample));
    // Dropping the event at 100 would leave an input reported static that moves.
    EXPECT_EQ(Lies(reduced.spec, Pins()), 0);
    const bool announced =
        std::any_of(reduced.spec.events.begin(), reduced.spec.events.end(), [](const SeEvent& e) {
            return EventPin(e) == 0 && e.value1 == PIN_STREAMING && e.time_stamp <= 150;
        });
    EXPECT_TRUE(announced);
    EXPECT_LE(reduced.spec.events.size(), 2U);
}

// Fails iff the second plan has a block edge at sample 64 (a module that depends on it), the
// first being one block: a finding of two block plans.
bool EdgeAt64(const Reducible& r, int64_t* sample) {
    int64_t at = 0;
    bool edge = false;
    for (int32_t block : r.other_blocks) {
        at += block;
        edge = edge || at == 64;
    }
    *sample = 64;
    return edge && r.spec.blocks.size() == 1 && at > 64;
}

TEST(Reduce, MergesTheBlocksOfBothPlansDownToTheEdgeThatMatters) {
    Reducible failing = Seeded(11);
    failing.spec.blocks = {kFrames};
    std::mt19937 rng(1);
    failing.other_blocks = RandomBlocks(64, 9, rng);
    const std::vector<int32_t> rest = RandomBlocks(kFrames - 64, 700, rng);
    failing.other_blocks.insert(failing.other_blocks.end(), rest.begin(), rest.end());
    failing.failing_sample = 64;
    ReductionStats stats;
    Reducible reduced;
    ASSERT_TRUE(Reduce(failing, Fake(EdgeAt64), &reduced, &stats));
    EXPECT_EQ(reduced.spec.blocks, std::vector<int32_t>{65});
    EXPECT_EQ(reduced.other_blocks, (std::vector<int32_t>{64, 1}));
    EXPECT_TRUE(reduced.spec.events.empty());
}

// What a user's `run` cannot express (here: EVENT_DATA) never reaches a trial, and the session
// left is one that run renders as it is.
bool SeesNoDataEvent(const Reducible& r, int64_t* sample) {
    const bool data = std::any_of(r.spec.events.begin(), r.spec.events.end(),
                                  [](const SeEvent& e) { return e.event_type == EVENT_DATA; });
    EXPECT_FALSE(data);
    return LateValueAndInput(r, sample);
}

TEST(Reduce, TriesOnlyCandidatesAsTheyRun) {
    Reduction how = Fake(SeesNoDataEvent);
    int64_t asRun = 0;
    how.as_run = [&asRun](Reducible* r) {
        ++asRun;
        auto& events = r->spec.events;
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [](const SeEvent& e) { return e.event_type == EVENT_DATA; }),
                     events.end());
        return true;
    };
    ReductionStats stats;
    Reducible reduced;
    ASSERT_TRUE(Reduce(Seeded(7), how, &reduced, &stats));
    EXPECT_GE(asRun, stats.trials);
    EXPECT_GT(stats.accepted, 0);
    EXPECT_EQ(reduced.spec.events.size(), 1U);
}

TEST(Reduce, StopsAtItsDeadlineWithTheSessionItHad) {
    Reduction how = Fake(LateValueAndInput);
    how.deadline = std::chrono::steady_clock::now();
    ReductionStats stats;
    const Reducible failing = Seeded(7);
    Reducible reduced;
    EXPECT_FALSE(Reduce(failing, how, &reduced, &stats));
    EXPECT_FALSE(stats.finished);
    EXPECT_EQ(stats.trials, 0);
    EXPECT_EQ(reduced.spec.events.size(), failing.spec.events.size());
    EXPECT_EQ(reduced.spec.blocks, failing.spec.blocks);
}

TEST(Reduce, RefusesASessionThatDoesNotFailAsItRuns) {
    Reduction how = Fake(LateValueAndInput);
    how.as_run = [](Reducible* r) {
        r->spec.pin_inputs[0].assign(r->spec.pin_inputs[0].size(), 0.0F);  // run feeds silence
        return true;
    };
    ReductionStats stats;
    Reducible reduced;
    EXPECT_FALSE(Reduce(Seeded(7), how, &reduced, &stats));
    EXPECT_EQ(stats.trials, 1);
}

TEST(Reduce, CountsTheSamplesWhereAHeldInputMovesUnannounced) {
    RenderSpec spec;
    spec.blocks = {8};
    spec.pin_inputs = {{1, 1, 2, 2, 3, 4, 4, 5}};
    // Static from the start (no event), streaming from 2, static again from 4 at value 3.
    spec.events = {PinStatusEvent(2, 0, PIN_STREAMING), PinStatusEvent(4, 0, PIN_STATIC)};
    EXPECT_EQ(Lies(spec, Pins()), 3);  // samples 5, 6 and 7 differ from 3
    spec.events.push_back(PinStatusEvent(5, 0, PIN_ONE_CHANGE));
    EXPECT_EQ(Lies(spec, Pins()), 1);  // sample 7 differs from 4
    spec.pin_inputs = {{1, 2, 2, 2, 3, 4, 4, 4}};
    spec.events = {};
    EXPECT_EQ(Lies(spec, Pins()), 7);  // static from the start, at 1
}

// The session a crashing child sends, and a crash trial reads on Windows: every field the rig
// renders from comes back, floats bit for bit (a NaN's payload, -0, a subnormal).
TEST(SessionWire, ReadsBackEverythingARenderingDependsOn) {
    Reducible r = Seeded(9);
    RenderSpec& spec = r.spec;
    spec.sample_rate = -0.0F;
    spec.honour_sleep = true;
    spec.store_delivered = true;
    spec.host_pin_count = -1;
    spec.start_clock = 0xFFFFFFF0U;
    const uint32_t odd[] = {0x7FC00001U, 0x80000000U, 0x00000001U, 0xFF800000U};
    for (size_t i = 0; i < 4; ++i) {
        std::memcpy(&spec.pin_inputs[0][i], &odd[i], sizeof odd[i]);
    }
    spec.input = {1.5F, std::numeric_limits<float>::denorm_min()};
    spec.pin_inputs.push_back({});  // an input of no samples
    spec.events.push_back(SeEvent{5, 99, -1, INT32_MIN, reinterpret_cast<void*>(0x10), nullptr});
    std::vector<PinInfo> pins = Pins();
    pins[1].name = "two words	and a tab";
    std::vector<PinInfo> readPins;
    RenderSpec read;
    ASSERT_TRUE(ReadSession(SessionText(pins, spec), &readPins, &read));
    ASSERT_EQ(readPins.size(), pins.size());
    for (size_t k = 0; k < pins.size(); ++k) {
        EXPECT_EQ(readPins[k].name, pins[k].name);
        EXPECT_EQ(readPins[k].index, pins[k].index);
        EXPECT_EQ(readPins[k].direction, pins[k].direction);
        EXPECT_EQ(readPins[k].data_type, pins[k].data_type);
    }
    // Written again, the session read is the session written.
    EXPECT_EQ(SessionText(readPins, read), SessionText(pins, spec));
    EXPECT_TRUE(read.honour_sleep && read.store_delivered);
    EXPECT_EQ(read.start_clock, 0xFFFFFFF0U);
    EXPECT_TRUE(std::signbit(read.sample_rate));
    EXPECT_EQ(read.blocks, spec.blocks);
}

TEST(SessionWire, RefusesTextItDidNotWrite) {
    const std::string text = SessionText(Pins(), Seeded(9).spec);
    for (size_t cut : {size_t{0}, size_t{4}, text.size() / 3, text.size() - 3}) {
        std::vector<PinInfo> pins;
        RenderSpec spec;
        EXPECT_FALSE(ReadSession(text.substr(0, cut), &pins, &spec)) << "cut at " << cut;
    }
    std::vector<PinInfo> pins;
    RenderSpec spec;
    EXPECT_FALSE(ReadSession("pins 99999999\n", &pins, &spec));
    EXPECT_FALSE(ReadSession("render\t3\n", &pins, &spec));
}

// The instances side by side that the check hands the validator, and the rendering a fresh
// process sends back: every instance with its number, in order, even when a pin's name holds
// line breaks; the rendering with what its record's status columns are made of.
TEST(SessionWire, ReadsBackInstancesAndRenderings) {
    Reducible session = Seeded(4);
    session.number = 17;
    for (int64_t number : {3, 250, 999}) {
        session.beside.push_back({number, Seeded(static_cast<uint32_t>(number)).spec});
    }
    std::vector<PinInfo> pins = Pins();
    pins[0].name = "a\nname\nend\n";
    std::vector<PinInfo> readPins;
    Reducible read;
    const std::string text = InstancesText(pins, session);
    ASSERT_TRUE(ReadInstances(text, &readPins, &read));
    EXPECT_EQ(readPins[0].name, pins[0].name);
    EXPECT_EQ(read.number, 17);
    ASSERT_EQ(read.beside.size(), 3U);
    EXPECT_EQ(read.beside[1].number, 250);
    EXPECT_EQ(InstancesText(readPins, read), text);
    EXPECT_FALSE(ReadInstances(text.substr(0, text.size() / 2), &readPins, &read));

    Rendering rendering;
    rendering.outputs = {{0.5F, -0.0F}};
    rendering.output_labels = {"output pin 1 \"Out\""};
    rendering.status_reports = {{1, PIN_STATIC, 0}};
    rendering.output_values = {PinValue{2, 1, -7}};
    rendering.requests = {
        host::HostRequest{HOST_SET_PIN_STATUS, 1, PIN_STATIC, 40, 0.0F, host::Phase::kProcess, 0,
                          0},
        host::HostRequest{HOST_REQUEST_SLEEP, 0, 0, 0, 0.0F, host::Phase::kProcess, 0, 0}};
    std::stringstream wire;
    WriteRendering(wire, rendering);
    Rendering back;
    ASSERT_TRUE(ReadRendering(wire, &back));
    EXPECT_EQ(back.outputs, rendering.outputs);
    EXPECT_EQ(back.status_reports, rendering.status_reports);
    ASSERT_EQ(back.requests.size(), 1U);  // the status requests only
    EXPECT_EQ(back.requests[0].opcode, HOST_SET_PIN_STATUS);
    EXPECT_EQ(back.requests[0].pointer, 40U);
}

// The instances beside a failing one are dropped while the finding holds, down to the one it
// needs; never to none.
TEST(Reduce, DropsInstancesBesideDownToOne) {
    Reducible failing = Seeded(5);
    for (int64_t number = 0; number < 40; ++number) {
        if (number != 12) {
            failing.beside.push_back({number, Seeded(static_cast<uint32_t>(number + 100)).spec});
        }
    }
    failing.number = 12;
    Reduction how;
    how.pins = Pins();
    how.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The finding needs instance 30 beside it, or, for the second, any one at all.
    for (const bool any : {false, true}) {
        how.still_fails = [any](const Reducible& candidate, int64_t* sample) {
            *sample = 0;
            return std::any_of(candidate.beside.begin(), candidate.beside.end(),
                               [any](const BesideInstance& b) { return any || b.number == 30; });
        };
        Reducible reduced;
        ReductionStats stats;
        ASSERT_TRUE(Reduce(failing, how, &reduced, &stats));
        ASSERT_EQ(reduced.beside.size(), 1U);
        if (!any) {
            EXPECT_EQ(reduced.beside[0].number, 30);
        }
        EXPECT_NE(ReducedText(reduced, failing).find("2 of 40 instances"), std::string::npos);
    }
}

}  // namespace
}  // namespace modhost
