// The stimulus source and the generator grammar: samples and events that do not depend on how
// a session is cut into blocks, the defining properties of each signal family over many
// seeded sessions, honest holds, the grammar's good and hostile forms, and the query of which
// samples had tame inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/float_bits.h"
#include "tools/modhost/engine/signal_grammar.h"
#include "tools/modhost/engine/stimulus.h"

namespace modhost::engine {
namespace {

using host::Bits;

// Session() leaves the sample rate at its default, so the cycle counts worked out from kRate below
// hold only while that default is 44100 too.
constexpr double kRate = 44100.0;

// Sets just the size of the session. Tests that need other families, no holds or another rate
// change those fields on the returned copy.
StimulusOptions Session(int32_t inputs, int64_t frames) {
    StimulusOptions options;
    options.inputs = inputs;
    options.frames = frames;
    return options;
}

// Every sample of every input, rendered in blocks of `block` frames (0: all at once), and
// the events of those blocks one after another.
struct Rendered {
    // Kept as bit patterns because float comparison would take -0 for +0 and a NaN as different
    // from itself. With integers, equal vectors mean identical samples.
    std::vector<std::vector<uint32_t>> bits;
    std::vector<StatusEvent> events;
};

// Walks the session as a host would, block after block, asking for the samples and the events of
// each block separately. What the source gives for one block must not depend on which blocks were
// asked for before, and the tests check this by comparing the results for several block sizes.
Rendered Render(const StimulusSource& source, int32_t block) {
    Rendered out;
    const int64_t frames = source.Frames();
    std::vector<float> buffer(static_cast<size_t>(frames));
    out.bits.resize(static_cast<size_t>(source.Inputs()));
    for (int64_t first = 0; first < frames;) {
        // The last block is cut to what is left: 16384 frames in blocks of 7 make 2340 full blocks
        // and one of 4. Since `first` is below `frames` here, the size is at least 1 for the block
        // sizes used, so the loop ends.
        const auto size =
            static_cast<int32_t>(block == 0 ? frames : std::min<int64_t>(block, frames - first));
        for (int32_t input = 0; input < source.Inputs(); ++input) {
            // Each call writes from the front of the shared buffer, so only the first `size`
            // values belong to this input and block. They must be copied out before the next call
            // overwrites them.
            source.Fill(input, first, size, buffer.data());
            for (int32_t i = 0; i < size; ++i) {
                out.bits[static_cast<size_t>(input)].push_back(
                    Bits(buffer[static_cast<size_t>(i)]));
            }
        }
        // A half-open range of indices into Events(). An event on a block's edge has to fall into
        // exactly one block, or the joined list would show it twice or not at all.
        const auto range = source.EventsIn(first, size);
        for (size_t e = range.first; e < range.second; ++e) {
            out.events.push_back(source.Events()[e]);
        }
        first += size;
    }
    return out;
}

// Order counts as well as content: the lists are compared index by index, so the same events in
// another order are a difference.
bool SameEvents(const std::vector<StatusEvent>& a, const std::vector<StatusEvent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].sample != b[i].sample || a[i].input != b[i].input || a[i].status != b[i].status) {
            return false;
        }
    }
    return true;
}

TEST(StimulusSource, SamplesAndEventsDoNotDependOnBlocks) {
    // The last seed is above 2147483647, so the full unsigned range of seeds is exercised.
    for (uint32_t seed : {1U, 2U, 77U, 4000000000U}) {
        const StimulusSource source(seed, Session(4, 16384));
        const Rendered whole = Render(source, 0);
        // One block over the whole session must return the full list, which also shows that no
        // event lies outside the session's frames.
        EXPECT_TRUE(SameEvents(whole.events, source.Events())) << "seed " << seed;
        // Blocks of 1 put an edge at every sample, blocks of 7 do not divide the session and end
        // in a short one, and 256 divides it evenly into 64.
        for (int32_t block : {1, 7, 256}) {
            const Rendered cut = Render(source, block);
            EXPECT_EQ(cut.bits, whole.bits) << "seed " << seed << ", blocks of " << block;
            EXPECT_TRUE(SameEvents(cut.events, whole.events))
                << "seed " << seed << ", blocks of " << block;
        }
        // The same seed again, and an input's draws do not depend on how many inputs follow.
        EXPECT_EQ(Render(StimulusSource(seed, Session(4, 16384)), 0).bits, whole.bits);
        // Only input 0 exists in both sessions, so it alone is compared. If the inputs took turns
        // drawing from one shared sequence, its samples would change with the number of inputs.
        EXPECT_EQ(Render(StimulusSource(seed, Session(1, 16384)), 0).bits[0], whole.bits[0]);
    }
}

// Picks the pieces that must take both signs. A held piece has a single value, so it is left out
// whatever its family. A sine still qualifies with its offset: at amplitude 1 and offset 0.5 it
// runs from -0.5 to 1.5.
bool SignedAudio(const Piece& piece) {
    const Family f = piece.family;
    return piece.status == PIN_STREAMING &&
           (f == Family::kSine || f == Family::kSquare || f == Family::kSaw || f == Family::kNoise);
}

// Over many sessions: every family occurs, each with its defining property, every hold is
// honest, and inputs are independent (one holds while another streams).
TEST(StimulusSource, FamiliesKeepTheirPropertiesAndHoldsAreHonest) {
    // The three collectors are filled over all seeds and checked only after the loop, since no
    // single session has to contain every family or extreme value.
    std::set<Family> seen;
    std::set<uint32_t> extremes;  // bit patterns of silence, the largest floats, subnormals
    bool oneHoldsWhileAnotherStreams = false;
    // The checks after the loop need rare cases to turn up somewhere in these 600 input signals.
    // Fewer seeds, or a change in how the source draws, can make them fail even though each piece
    // still keeps its properties.
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const StimulusSource source(seed, Session(3, 16384));
        const Rendered all = Render(source, 0);
        for (int32_t input = 0; input < source.Inputs(); ++input) {
            const std::vector<uint32_t>& bits = all.bits[static_cast<size_t>(input)];
            const std::vector<Piece>& pieces = source.Pieces(input);
            for (size_t p = 0; p < pieces.size(); ++p) {
                const Piece& piece = pieces[p];
                seen.insert(piece.family);
                const std::string where = "seed " + std::to_string(seed) + " input " +
                                          std::to_string(input) + " " +
                                          source.Describe(input, piece.start);
                // A piece covers the samples from `start` up to but not including `end`, so a
                // piece's length is `end - start`.
                const auto begin = bits.begin() + static_cast<std::ptrdiff_t>(piece.start);
                const auto end = bits.begin() + static_cast<std::ptrdiff_t>(piece.end);
                if (piece.status != PIN_STREAMING) {
                    // Honest: announced, and one value throughout; the next piece is announced.
                    EXPECT_TRUE(piece.event) << where;
                    // Counts the samples whose bits equal the first one's; the hold is honest only
                    // if that is all of them. A switch from +0 to -0 would count as a change.
                    EXPECT_EQ(std::count(begin, end, *begin), end - begin) << where;
                    // The last piece runs to the session's end and has no successor to announce.
                    if (p + 1 < pieces.size()) {
                        EXPECT_TRUE(pieces[p + 1].event) << where;
                    }
                }
                // Zeros of either sign add to neither count, so silence and the gaps between
                // impulses leave both untouched.
                int32_t positive = 0;
                int32_t negative = 0;
                for (auto it = begin; it != end; ++it) {
                    const float value = host::FromBits(*it);
                    positive += value > 0.0F ? 1 : 0;
                    negative += value < 0.0F ? 1 : 0;
                    switch (piece.family) {
                        case Family::kSilence:
                            EXPECT_TRUE(*it == 0U || *it == 0x80000000U) << where;
                            EXPECT_EQ(*it, *begin) << where;  // one sign per piece
                            extremes.insert(*it);
                            break;
                        case Family::kTiny:
                            EXPECT_LE(std::fabs(value), 1e-30F) << where;
                            EXPECT_NE(value, 0.0F) << where;
                            // A value that is not zero and lies below FLT_MIN has to be subnormal.
                            // Larger tiny values, up to 1e-30, are normal floats and are not
                            // recorded.
                            if (std::fabs(value) < FLT_MIN) {
                                EXPECT_EQ(std::fpclassify(value), FP_SUBNORMAL) << where;
                                // The sign bit is dropped, so the smallest and largest subnormals
                                // count as seen with either sign.
                                extremes.insert(*it & 0x7FFFFFFFU);
                            }
                            break;
                        case Family::kFullScale:
                            // No bound is asserted for this family; the largest floats are only
                            // recorded. The sign is kept here, because the final check wants both
                            // 0x7F7FFFFF and 0xFF7FFFFF.
                            if (std::fabs(value) == FLT_MAX) {
                                extremes.insert(*it);
                            }
                            break;
                        case Family::kTimeLike:
                            // This family is strictly positive, which is why SignedAudio leaves it
                            // out.
                            EXPECT_GE(value, 0.99e-4F) << where;
                            EXPECT_LE(value, 10.0F) << where;
                            break;
                        case Family::kNoise:
                        case Family::kSaw:
                            EXPECT_LE(std::fabs(value), 1.0F) << where;
                            break;
                        case Family::kSine:  // an offset of up to half the amplitude
                            EXPECT_LE(std::fabs(value), 1.5F) << where;
                            break;
                        case Family::kHeld:  // the sample before, kept
                            // Every sample of the piece is compared with the one just before its
                            // start. This needs a start of at least 1: a held piece at sample 0
                            // would have nothing to keep, and the index would wrap to a huge
                            // value.
                            EXPECT_EQ(*it, bits[static_cast<size_t>(piece.start - 1)]) << where;
                            break;
                        case Family::kImpulse:
                            // Single: never two non-zero samples in a row, and exactly 0 between.
                            if (it != begin && value != 0.0F) {
                                EXPECT_EQ(host::FromBits(*(it - 1)), 0.0F) << where;
                            }
                            // Impulses are counted from the start of the piece, not of the
                            // session. With a period of 4, offsets 0, 4, 8 and so on are non-zero
                            // and all others are 0. The comparison works both ways, so a missing
                            // impulse fails as well as an extra one.
                            EXPECT_EQ(value != 0.0F, (it - begin) % piece.signal.period == 0)
                                << where;
                            break;
                        default:
                            break;
                    }
                }
                // Signed audio crosses zero: both signs within two of its cycles.
                const double cycles =
                    piece.signal.frequency * static_cast<double>(end - begin) / kRate;
                // Short pieces are exempt, as they may end before the signal changes sign. A 441
                // Hz piece needs 200 frames, because 441 * 200 / 44100 = 2 cycles. Noise has no
                // frequency to count cycles by, so a length of 64 samples stands in for it.
                if (SignedAudio(piece) &&
                    (piece.family == Family::kNoise ? end - begin >= 64 : cycles >= 2.0)) {
                    EXPECT_GT(positive, 0) << where;
                    EXPECT_GT(negative, 0) << where;
                }
            }
            // Looks at 32 points of each input, 512 samples apart. One point in one session where
            // this input holds and the next one streams is enough; the last input is compared with
            // input 0.
            for (int64_t sample = 0; sample < source.Frames(); sample += 512) {
                const int32_t other = (input + 1) % source.Inputs();
                oneHoldsWhileAnotherStreams |=
                    source.PieceAt(input, sample).status != PIN_STREAMING &&
                    source.PieceAt(other, sample).status == PIN_STREAMING;
            }
        }
        // Checked for every seed, since two inputs fed from the same draws would come out
        // identical.
        EXPECT_NE(all.bits[0], all.bits[1]) << "seed " << seed;
    }
    // The set keeps each family once, so its size reaches the family count only when all of them
    // have occurred.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kFamilyCount));
    EXPECT_TRUE(oneHoldsWhileAnotherStreams);
    // Both silences, both largest floats, and the smallest and largest subnormals occurred.
    for (uint32_t pattern :
         {0x00000000U, 0x80000000U, 0x7F7FFFFFU, 0xFF7FFFFFU, 0x00000001U, 0x007FFFFFU}) {
        EXPECT_EQ(extremes.count(pattern), 1U) << std::hex << pattern;
    }
}

// Every eighth seed, the default set's first among them, has its first input stream exact
// silence for a quarter of the session and then sound with no new event: a module that sleeps
// on silence while its input streams is then heard missing the sound.
TEST(StimulusSource, EveryEighthSeedStreamsSilenceThenSoundUnannounced) {
    // A multiple of 4, so the silent quarter is exactly samples 0 to 4095 and the sound is looked
    // for from 4096 on.
    constexpr int64_t kFrames = 16384;
    // All four leave a remainder of 1 when divided by 8, which is the rule under test; 4001 is 8 *
    // 500 + 1.
    for (uint32_t seed : {1U, 9U, 17U, 4001U}) {
        const StimulusSource source(seed, Session(2, kFrames));
        const Rendered all = Render(source, 0);
        const std::vector<uint32_t>& first = all.bits[0];
        for (int64_t i = 0; i < kFrames / 4; ++i) {
            // The mask removes the sign bit, so -0 counts as silence as well as +0.
            ASSERT_EQ(first[static_cast<size_t>(i)] & 0x7FFFFFFFU, 0U) << "seed " << seed;
        }
        // Starts at the session's end, so that with no later event the sound may begin anywhere in
        // the remaining three quarters. The event at sample 0 is skipped because it announces the
        // silent stretch itself.
        int64_t announced = kFrames;  // the first event of input 0 after sample 0
        for (const StatusEvent& event : source.Events()) {
            if (event.input == 0 && event.sample > 0) {
                announced = std::min(announced, event.sample);
            }
        }
        // Strictly later: an event exactly at sample 4096 would announce the change, and a module
        // woken by it would no longer be put to the test.
        EXPECT_GT(announced, kFrames / 4) << "seed " << seed;
        EXPECT_EQ(source.PieceAt(0, 0).status, PIN_STREAMING);
        EXPECT_EQ(source.PieceAt(0, kFrames / 4).status, PIN_STREAMING);
        bool sound = false;
        // Searches only the samples before the next event, because sound after it would be
        // announced. It stops at the first value that is not zero.
        for (int64_t i = kFrames / 4; i < announced && !sound; ++i) {
            sound = (first[static_cast<size_t>(i)] & 0x7FFFFFFFU) != 0;
        }
        EXPECT_TRUE(sound) << "seed " << seed << ": no sound before input 0's next event";
    }
}

TEST(StimulusSource, OptionsChooseFamiliesStatusesAndRate) {
    StimulusOptions options = Session(2, 4096);
    // The mask allows a single family and `holds` rules out held pieces, so every piece must be
    // streaming and time-like.
    options.families = FamilyBit(Family::kTimeLike);
    options.holds = false;
    for (uint32_t seed = 0; seed < 20; ++seed) {
        const StimulusSource source(seed, options);
        for (int32_t input = 0; input < 2; ++input) {
            for (const Piece& piece : source.Pieces(input)) {
                EXPECT_EQ(piece.family, Family::kTimeLike);
                EXPECT_EQ(piece.status, PIN_STREAMING);
            }
        }
    }
    // A rate that is no positive number (the sample-rate checks announce 0 and -44100) gives
    // the signals of 44100 Hz rather than NaNs.
    StimulusOptions zero = Session(3, 4096);
    zero.sample_rate = 0.0;
    StimulusOptions negative = zero;
    negative.sample_rate = -44100.0;
    // Uses the same seed, inputs and length but the default rate, so the rate is the only thing
    // that can make the samples differ.
    const Rendered reference = Render(StimulusSource(9, Session(3, 4096)), 0);
    EXPECT_EQ(Render(StimulusSource(9, zero), 0).bits, reference.bits);
    EXPECT_EQ(Render(StimulusSource(9, negative), 0).bits, reference.bits);
}

// Generators given per input, as `run` gives them: events at 0 and texts for findings.
TEST(StimulusSource, GeneratorsPerInputAndTheirDescriptions) {
    // Input i plays signals[i] for the whole session, in place of pieces drawn from a seed. That
    // is why each description below says "since sample 0" whichever sample is asked about.
    std::vector<Signal> signals(3);
    std::string error;
    ASSERT_TRUE(ParseGenerator("square:100", kRate, &signals[0], &error)) << error;
    ASSERT_TRUE(ParseGenerator("dc:-0.5", kRate, &signals[1], &error)) << error;
    ASSERT_TRUE(ParseGenerator("impulse:441,-1", kRate, &signals[2], &error)) << error;
    const StimulusSource source(signals, kRate, 1000);
    EXPECT_EQ(source.Describe(0, 500), "square 100 Hz amp 1 (streaming since sample 0)");
    EXPECT_EQ(source.Describe(1, 999), "DC -0.5 (static since sample 0)");
    EXPECT_EQ(source.Describe(2, 0), "impulse every 441 frames amp -1 (streaming since sample 0)");
    // The argument gives the pin of each input, by position. The numbers 4, 5 and 7 are neither
    // the input indices nor consecutive, so a mix-up of index and pin shows.
    const std::vector<SeEvent> events = source.EngineEvents({4, 5, 7});
    ASSERT_EQ(events.size(), 3U);
    // Only the DC input never changes, so it alone is reported as static.
    const int32_t statuses[] = {PIN_STREAMING, PIN_STATIC, PIN_STREAMING};
    const intptr_t pins[] = {4, 5, 7};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].time_stamp, 0U);
        EXPECT_EQ(events[i].event_type, EVENT_PIN_STATUS);
        EXPECT_EQ(events[i].value1, statuses[i]);
        // The payload carries the pin number itself in a pointer-sized field, so it is converted
        // back to an integer and not dereferenced.
        EXPECT_EQ(reinterpret_cast<intptr_t>(events[i].payload), pins[i]);
    }
    // 100 Hz at 44.1 kHz: 220.5 frames high, then low.
    EXPECT_EQ(source.Sample(0, 220), 1.0F);
    // One cycle is 441 frames. Frame 220 is at 0.499 of it and still high, frame 221 is at 0.501
    // and low, and frame 441 starts the next cycle.
    EXPECT_EQ(source.Sample(0, 221), -1.0F);
    EXPECT_EQ(source.Sample(0, 441), 1.0F);
    // The impulse repeats every 441 frames, so 882 is its third, counting the one at frame 0, and
    // 883 is back to exactly 0.
    EXPECT_EQ(source.Sample(2, 882), -1.0F);
    EXPECT_EQ(source.Sample(2, 883), 0.0F);
}

// One generator text with what it must turn into. How strictly `bits` is applied depends on the
// wave: exactly for most, within 1e-6 for a sine, and not at all for noise, whose rows just hold 0
// there.
struct GoodForm {
    const char* text;
    const char* canonical;  // GeneratorText of the parsed signal
    const char* described;  // SignalText
    int64_t frame;
    uint32_t bits;  // the sample at `frame`
};

TEST(GeneratorGrammar, GoodFormsParseComputeAndRoundTrip) {
    // Expected samples follow from the position in the cycle. At 11025 Hz each frame is a quarter
    // cycle, so frame 1 is the peak. With amplitude 0.5, offset 0.25 and phase 0.25, frame 0 is
    // 0.25 + 0.5 = 0.75. A duty of 0.1 at 100 Hz is 44.1 frames, so frame 44 is high and 45 low. A
    // saw begins at -1 and passes 0 at half its cycle. "dc:0" becomes "silence", but "dc:-0" keeps
    // its own text because the sign has to survive.
    const GoodForm forms[] = {
        {"sine:11025", "sine:11025", "sine 11025 Hz amp 1", 1, Bits(1.0F)},
        {"sine:11025,0.5,0.25,0.25", "sine:11025,0.5,0.25,0.25",
         "sine 11025 Hz amp 0.5 offset 0.25 phase 0.25", 0, Bits(0.75F)},
        {"sine:0,1,0,0.75", "sine:0,1,0,0.75", "sine 0 Hz amp 1 phase 0.75", 99, Bits(-1.0F)},
        {"sine:22050,1,0,0.25", "sine:22050,1,0,0.25", "sine 22050 Hz amp 1 phase 0.25", 1,
         Bits(-1.0F)},
        {"square:100,2,0.1", "square:100,2,0.1", "square 100 Hz amp 2 duty 0.1", 44, Bits(2.0F)},
        {"square:100,2,0.1", "square:100,2,0.1", "square 100 Hz amp 2 duty 0.1", 45, Bits(-2.0F)},
        {"square:100,1,0.5,0.5", "square:100,1,0.5,0.5", "square 100 Hz amp 1 phase 0.5", 0,
         Bits(-1.0F)},
        {"square:1,1e-40", "square:1,1e-40", "square 1 Hz amp 1e-40", 0, 0x000116C2U},
        {"saw:441", "saw:441", "saw 441 Hz amp 1", 0, Bits(-1.0F)},
        {"saw:441,4,0.5", "saw:441,4,0.5", "saw 441 Hz amp 4 phase 0.5", 0, Bits(0.0F)},
        {"noise", "noise", "noise amp 1 seed 0", 0, 0},
        {"noise:0.5,4294967295", "noise:0.5,4294967295", "noise amp 0.5 seed 4294967295", 0, 0},
        {"impulse:4", "impulse:4", "impulse every 4 frames amp 1", 8, Bits(1.0F)},
        {"impulse:4,-3", "impulse:4,-3", "impulse every 4 frames amp -3", 9, Bits(0.0F)},
        {"dc:-0.5", "dc:-0.5", "DC -0.5", 5, Bits(-0.5F)},
        {"dc:-0", "dc:-0", "silence (-0.0)", 5, 0x80000000U},
        {"dc:3.4028235e38", "dc:3.4028235e+38", "DC 3.4028235e+38", 0, 0x7F7FFFFFU},
        {"dc:1e-45", "dc:1e-45", "DC 1e-45", 0, 0x00000001U},
        {"dc:0", "silence", "silence", 0, 0},
        {"silence", "silence", "silence", 7, 0},
    };
    for (const GoodForm& form : forms) {
        Signal signal;
        std::string error;
        ASSERT_TRUE(ParseGenerator(form.text, kRate, &signal, &error))
            << form.text << ": " << error;
        EXPECT_EQ(GeneratorText(signal), form.canonical) << form.text;
        EXPECT_EQ(SignalText(signal), form.described) << form.text;
        const float sample = SignalSample(signal, kRate, form.frame);
        // A noise sample is not predicted, only bounded by its amplitude; that the seed survives
        // the text is shown by the round trip below.
        if (signal.wave == Wave::kNoise) {
            EXPECT_LE(std::fabs(sample), signal.amplitude) << form.text;
        } else if (signal.wave == Wave::kSine) {
            // A computed sine may miss the ideal value by rounding, such as not quite 1 at the
            // peak, so its bits are not compared with the table.
            EXPECT_NEAR(sample, host::FromBits(form.bits), 1e-6) << form.text;
        } else {
            EXPECT_EQ(Bits(sample), form.bits) << form.text << " at frame " << form.frame;
        }
        EXPECT_EQ(SignalStreams(signal), signal.wave != Wave::kDc && signal.wave != Wave::kSilence);
        // The canonical text gives the same samples, bit for bit.
        Signal again;
        // Parses the text that GeneratorText gave for this signal. Even sines must now agree bit
        // for bit, because equal parameters go through equal arithmetic; a digit lost in the text
        // would show as a difference.
        ASSERT_TRUE(ParseGenerator(form.canonical, kRate, &again, &error)) << form.canonical;
        for (int64_t frame = 0; frame < 300; frame += 7) {
            EXPECT_EQ(Bits(SignalSample(again, kRate, frame)),
                      Bits(SignalSample(signal, kRate, frame)))
                << form.text;
        }
    }
}

TEST(GeneratorGrammar, HostileFormsAreUsageErrorsListingTheForms) {
    // Each row pairs a text with a part of the message it must cause, or nullptr if it must be
    // accepted. Names are case-sensitive and blanks are not trimmed. Limits are tried just past
    // the edge, such as 22050.001 Hz against 22050. Some rows break a rule only in combination: an
    // amplitude and an offset of 3e38 each fit a float, but their sum of 6e38 does not.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no generator named"},
        {":5", "no generator named"},
        {"triangle:100", "unknown generator \"triangle\""},
        {"Sine:100", "unknown generator \"Sine\""},
        {" sine:100", "unknown generator \" sine\""},
        {"sine", "sine needs FREQ_HZ (sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]])"},
        {"sine:", "FREQ_HZ is empty"},
        {"sine:100,,0", "AMP is empty"},
        {"sine:100,", "AMP is empty"},
        {"sine:1,1,0,0,5", "sine takes at most 4 parameters"},
        {"silence:0", "silence takes no parameters"},
        {"dc", "dc needs V"},
        {"dc:1,2", "dc takes at most 1 parameters"},
        {"sine:abc", "FREQ_HZ \"abc\": not a decimal number"},
        {"sine:100Hz", "FREQ_HZ \"100Hz\": not a decimal number"},
        {"sine:100 ", "FREQ_HZ \"100 \": not a decimal number"},
        {"sine:nan", "FREQ_HZ \"nan\": not a decimal number"},
        {"sine:inf", "FREQ_HZ \"inf\": not a decimal number"},
        {"sine:0x10", "FREQ_HZ \"0x10\": not a decimal number"},
        {"sine:1e999", "FREQ_HZ \"1e999\": too large"},
        {"sine:-5", "FREQ_HZ \"-5\": negative"},
        {"sine:22050.001", "above the Nyquist frequency 22050 Hz (half the sample rate 44100)"},
        {"saw:1e300", "above the Nyquist frequency"},
        {"sine:100,1e39", "AMP \"1e39\": beyond the largest float (3.4028235e+38)"},
        {"sine:100,nan", "AMP \"nan\": not a decimal number"},
        {"sine:100,3e38,3e38", "|OFFSET| + |AMP| is beyond the largest float"},
        {"sine:100,1,0,1", "PHASE \"1\": not below 1"},
        {"sine:100,1,0,-0.5", "PHASE \"-0.5\": out of range 0 to 1"},
        {"square:100,1,0", "DUTY \"0\": not strictly between 0 and 1"},
        {"square:100,1,1", "DUTY \"1\": not strictly between 0 and 1"},
        {"square:100,1,2", "DUTY \"2\": out of range 0 to 1"},
        {"impulse:1", "PERIOD_FRAMES \"1\": out of range 2 to 2147483647"},
        {"impulse:2147483648", "PERIOD_FRAMES \"2147483648\": out of range"},
        {"impulse:4.5", "PERIOD_FRAMES \"4.5\": not a decimal integer"},
        {"impulse:04", "PERIOD_FRAMES \"04\": a leading zero"},
        {"noise:1,-1", "SEED \"-1\": out of range 0 to 4294967295"},
        {"noise:1,99999999999999999999", "SEED \"99999999999999999999\": out of range"},
        {"noise:", "AMP is empty"},
        {"dc:1e-999999999999999999999", nullptr},  // underflows to 0: accepted
        {"dc:--1", "V \"--1\": not a decimal number"},
        {"sine:100;rm", "FREQ_HZ \"100;rm\": not a decimal number"},
    };
    for (const auto& [text, message] : cases) {
        Signal signal;
        // Set before the call so that a refusal which had already written a wave into the signal
        // would be noticed.
        signal.wave = Wave::kSaw;
        std::string error;
        const bool parsed = ParseGenerator(text, kRate, &signal, &error);
        if (message == nullptr) {
            EXPECT_TRUE(parsed) << text << ": " << error;
            continue;
        }
        EXPECT_FALSE(parsed) << text;
        EXPECT_EQ(signal.wave, Wave::kSaw) << text << ": a refused text leaves the signal alone";
        // A substring search, so the table holds only the telling part and the rest of the wording
        // can change freely.
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
        EXPECT_NE(error.find("; accepted generators: " + GeneratorForms()), std::string::npos)
            << error;
    }
    // A long text is cut short in the message.
    const std::string long_text = "sine:" + std::string(100, '1');
    // The hundred digits make a number of about 1e99, which a double can still hold, so the
    // refusal is for the Nyquist limit and not for "too large".
    Signal signal;
    std::string error;
    EXPECT_FALSE(ParseGenerator(long_text, kRate, &signal, &error));
    // The text is quoted twice, each time cut to 40 characters: first the whole generator, which
    // is "sine:" and 35 digits, then the parameter alone with 40 digits. Finding it at position 0
    // means that the message begins this way.
    EXPECT_EQ(error.find("\"" + long_text.substr(0, 40) + "...\": FREQ_HZ \"" +
                         std::string(40, '1') + "...\": above the Nyquist"),
              0U)
        << error;
    EXPECT_EQ(GeneratorForms(),
              "sine:FREQ_HZ[,AMP[,OFFSET[,PHASE]]], square:FREQ_HZ[,AMP[,DUTY[,PHASE]]], "
              "saw:FREQ_HZ[,AMP[,PHASE]], noise[:AMP[,SEED]], impulse:PERIOD_FRAMES[,AMP], dc:V, "
              "silence");
}

// Tame: the answer agrees with a scan of every sample, and a sine of the largest float is
// tame only right at its zero crossing.
TEST(StimulusSource, TameMeansEveryInputFiniteAndWithinTheBound) {
    std::vector<Signal> signals(2);
    std::string error;
    ASSERT_TRUE(ParseGenerator("sine:100,3.4028235e38", kRate, &signals[0], &error)) << error;
    ASSERT_TRUE(ParseGenerator("dc:1e6", kRate, &signals[1], &error)) << error;
    const StimulusSource wild(signals, kRate, 1000);
    // Both ends of the range are included, so (0, 0) is one sample. The sine is 0 there, and the
    // DC of 1e6 is exactly at the bound, which still counts as tame.
    EXPECT_TRUE(wild.Tame(0, 0));
    // One frame on, the sine is already at about 1.4% of the largest float, some 4.8e36 and far
    // above 1e6. A single wild sample spoils the whole range.
    EXPECT_FALSE(wild.Tame(0, 1));
    EXPECT_FALSE(wild.RecentlyTame(300));
    EXPECT_TRUE(wild.RecentlyTame(0));  // the window is cut at the session's start
    ASSERT_TRUE(ParseGenerator("square:100,1e6", kRate, &signals[0], &error)) << error;
    // Both inputs sit exactly at the bound in all 1000 frames, the last included.
    EXPECT_TRUE(StimulusSource(signals, kRate, 1000).Tame(0, 999));
    ASSERT_TRUE(ParseGenerator("dc:1000001", kRate, &signals[1], &error)) << error;
    // The square is still within the bound; one input a single unit above it is enough for the
    // answer to be no.
    EXPECT_FALSE(StimulusSource(signals, kRate, 1000).Tame(500, 500));

    // Count the two answers over all queries, so that the comparison cannot pass with only one of
    // them ever occurring.
    int32_t tame = 0;
    int32_t wildWindows = 0;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const StimulusSource source(seed, Session(3, 8192));
        const Rendered all = Render(source, 0);
        // A step of 97 shares no factor with the power-of-two session length, so the queries fall
        // on varied positions. The first ones are closer to the start than the longer windows
        // reach.
        for (int64_t sample = 0; sample < source.Frames(); sample += 97) {
            for (int64_t window : {int64_t{1}, int64_t{64}, kRecentPast}) {
                bool expected = true;
                // The window ends at `sample`, which it includes, and is cut at the session's
                // start. For sample 97 and a window of 64 it covers 34 to 97; for sample 0 just
                // that one.
                for (int64_t s = std::max<int64_t>(0, sample - window + 1); s <= sample; ++s) {
                    for (const std::vector<uint32_t>& bits : all.bits) {
                        const float value = host::FromBits(bits[static_cast<size_t>(s)]);
                        // Every input counts, and one bad value settles the answer. Infinities and
                        // NaNs are never tame.
                        expected &= std::isfinite(value) && std::fabs(value) <= 1e6F;
                    }
                }
                // Stops the test at the first disagreement, as one wrong answer would probably be
                // followed by many more.
                ASSERT_EQ(source.RecentlyTame(sample, window), expected)
                    << "seed " << seed << " sample " << sample << " window " << window;
                (expected ? tame : wildWindows) += 1;
            }
        }
    }
    // Both answers occur, tame far more often.
    EXPECT_GT(wildWindows, 0);
    // Tame windows must make up more than four fifths of all answers, so checks that look only at
    // tame stretches still have most of a session to work with.
    EXPECT_GT(tame, 4 * wildWindows);
}

}  // namespace
}  // namespace modhost::engine
