// The host engine with real modules wired together: the converter driving the oscillator at the
// beat's rate, status reports that reach the inputs they feed at their sample in the same block,
// non-audio values carried by those events, a sleeping feeder whose last value fills every
// frame of the buffers it feeds, and writes to wired buffers blamed on the instance that made
// them; and the reading of non-audio outputs after each call, held to their reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/hostlib/module_library.h"
#include "tools/modhost/engine/engine.h"
#include "tools/modhost/engine/output_values.h"

namespace modhost::engine {
namespace {

std::unique_ptr<host::ModuleLibrary> Load(const char* path) {
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    auto library = host::ModuleLibrary::Load(path, &error, &detail);
    EXPECT_NE(library, nullptr) << path << ": " << detail;
    return library;
}

InstanceSetup Instance(ModuleEntry entry, const std::string& label,
                       std::vector<SeEvent> events = {}) {
    InstanceSetup setup;
    setup.entry = entry;
    setup.label = label;
    setup.events = std::move(events);
    return setup;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        converter_ = Load(MODULE_LIBRARY);
        oscillator_ = Load(OSCILLATOR_LIBRARY);
        gain_ = Load(GAIN_LIBRARY);
        every_type_ = Load(EVERY_TYPE_MODULE);
        ASSERT_TRUE(converter_ && oscillator_ && gain_ && every_type_);
    }
    // The converter with its input held at `value` from sample 0 (static), then `later` from
    // sample `change` on when `change` is positive.
    InstanceSetup Converter(int64_t frames, float value, int64_t change = -1, float later = 0) {
        input_.assign(static_cast<size_t>(frames), value);
        InstanceSetup setup =
            Instance(converter_->Entry(), "conv", {PinStatusEvent(0, 0, PIN_STATIC)});
        if (change > 0) {
            std::fill(input_.begin() + static_cast<std::ptrdiff_t>(change), input_.end(), later);
            setup.events.push_back(PinStatusEvent(static_cast<uint32_t>(change), 0, PIN_STATIC));
        }
        setup.inputs = {input_.data()};
        return setup;
    }
    static void Run(Engine* host, const std::vector<int32_t>& blocks) {
        std::string error;
        ASSERT_TRUE(host->Open(&error)) << error;
        for (int32_t frames : blocks) {
            host->ProcessBlock(frames);
        }
        host->Close();
    }
    std::unique_ptr<host::ModuleLibrary> converter_, oscillator_, gain_, every_type_;
    std::vector<float> input_;
};

TEST_F(EngineTest, TheBeatOf120BpmDrivesTheOscillatorOneCycleEvery22050Samples) {
    EngineSettings settings;
    settings.block_size = settings.largest_block = 256;
    Engine host(settings);
    constexpr int32_t kFrames = 2 * 44100;
    host.AddInstance(Converter(kFrames, 0.05F));
    host.AddInstance(Instance(oscillator_->Entry(), "osc"));
    host.Connect(0, 1, 1, 0);  // "OSC PITCH" feeds "Pitch"
    Run(&host, FixedBlocks(kFrames, 256));
    const std::vector<float>& out = host.RenderingOf(1).outputs.at(0);
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
    // Upward zero crossings, placed between samples by the line through the two around them.
    std::vector<double> crossings;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] < 0.0F && out[i] >= 0.0F) {
            crossings.push_back(static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]));
        }
    }
    ASSERT_EQ(crossings.size(), 3U);  // a cycle starts at 0: crossings near 22050, 44100, 66150
    for (size_t k = 1; k < crossings.size(); ++k) {
        EXPECT_NEAR(crossings[k] - crossings[k - 1], 22050.0, 1.0);
    }
    // The converter reported once and then slept; its report reached the oscillator before the
    // oscillator's first block.
    EXPECT_EQ(host.Stats(0).calls, 1);
    EXPECT_EQ(host.Stats(0).frames_slept, kFrames - 256);
    EXPECT_EQ(host.Stats(1).events_received, 1);
    const std::vector<HostAction>& actions = host.RenderingOf(1).host_actions;
    const auto event = std::find_if(actions.begin(), actions.end(), [](const HostAction& a) {
        return a.kind == HostAction::kEvent;
    });
    const auto block = std::find_if(actions.begin(), actions.end(), [](const HostAction& a) {
        return a.kind == HostAction::kBlock;
    });
    ASSERT_NE(event, actions.end());
    EXPECT_LT(event, block);
}

TEST_F(EngineTest, AStatusReportReachesTheInputItFeedsAtItsSampleInTheSameBlock) {
    EngineSettings settings;
    settings.block_size = settings.largest_block = 256;
    Engine host(settings);
    host.AddInstance(Instance(oscillator_->Entry(), "osc"));  // runs after its feeder all the same
    host.AddInstance(Converter(2048, 0.1F, 1000, 0.05F));
    host.Connect(1, 1, 0, 0);
    host.SetOrder({1, 0});
    Run(&host, FixedBlocks(2048, 256));
    const Rendering& conv = host.RenderingOf(1);
    const Rendering& osc = host.RenderingOf(0);
    ASSERT_GE(conv.status_reports.size(), 2U);  // at sample 0 and where the value changed
    for (const std::vector<int64_t>& report : conv.status_reports) {
        ASSERT_EQ(report[0], 1);  // "OSC PITCH"
        const int64_t time = report[2];
        const auto event = std::find_if(osc.host_actions.begin(), osc.host_actions.end(),
                                        [&](const HostAction& a) {
                                            return a.kind == HostAction::kEvent && a.index == 0 &&
                                                   a.time == static_cast<uint32_t>(time);
                                        });
        ASSERT_NE(event, osc.host_actions.end()) << "no event at sample " << time;
        EXPECT_EQ(event->value, report[1]);
        const auto block = std::find_if(event, osc.host_actions.end(), [](const HostAction& a) {
            return a.kind == HostAction::kBlock;
        });
        ASSERT_NE(block, osc.host_actions.end());
        // The block that holds the report's sample (a report may carry the sample after it).
        EXPECT_LE(block->host_clock, time);
        EXPECT_LE(time, block->host_clock + block->value);
    }
}

TEST_F(EngineTest, AStatusReportOfANonAudioOutputCarriesTheValueOfItsVariable) {
    EngineSettings settings;
    settings.block_size = settings.largest_block = 64;
    Engine host(settings);
    // a's divisor 4 makes its quotient 250; that is b's divisor, so b's quotient is 4.
    host.AddInstance(Instance(every_type_->Entry(), "a", {PinStatusEvent(10, 1, PIN_STATIC, 4)}));
    host.AddInstance(Instance(every_type_->Entry(), "b"));
    host.Connect(0, 6, 1, 1);  // "Quotient" (int16) feeds "Divisor" (int16)
    Run(&host, FixedBlocks(256, 64));
    const Rendering& b = host.RenderingOf(1);
    const auto event =
        std::find_if(b.host_actions.begin(), b.host_actions.end(),
                     [](const HostAction& x) { return x.kind == HostAction::kEvent; });
    ASSERT_NE(event, b.host_actions.end());
    EXPECT_EQ(event->index, 1);
    EXPECT_EQ(event->value2, 250);
    EXPECT_EQ(event->time, 10U);
    ASSERT_FALSE(b.output_values.empty());
    EXPECT_EQ(b.output_values.front(), (PinValue{6, 10, 4}));
}

// Events handed over block by block, each block's up to its end just before it, render the
// session as the whole list given at the start does: the same events queued in the same blocks
// (one stamped at a block's end in that block), a sleeping converter woken at the same block,
// the same values delivered, for blocks of any size.
TEST_F(EngineTest, EventsHandedBlockByBlockRenderAsTheWholeSessionsList) {
    constexpr int32_t kFrames = 3000;
    std::mt19937 rng(5);
    std::vector<SeEvent> values;  // Divisor, Mute, Slot and Host word of the every-type module
    std::vector<SeEvent> converter = {PinStatusEvent(0, 0, PIN_STATIC)};
    for (uint32_t t = 0; t < kFrames; t += 1 + rng() % 40) {
        values.push_back(PinStatusEvent(t, 1 + static_cast<int32_t>(rng() % 4), PIN_ONE_CHANGE,
                                        1 + static_cast<int32_t>(rng() % 9)));
        if (rng() % 8 == 0) {
            converter.push_back(PinStatusEvent(t, 0, PIN_STATIC));  // wakes it
        }
    }
    for (uint32_t t : {64U, 128U, 1000U}) {  // at the ends of blocks of 64 and of 8
        values.push_back(PinStatusEvent(t, 1, PIN_ONE_CHANGE, 7));
    }
    const auto byTime = [](const SeEvent& a, const SeEvent& b) {
        return a.time_stamp < b.time_stamp;
    };
    std::stable_sort(values.begin(), values.end(), byTime);
    input_.assign(kFrames, 0.25F);
    const auto render = [&](const std::vector<int32_t>& blocks, bool handed) {
        EngineSettings settings;
        settings.block_size = settings.largest_block =
            *std::max_element(blocks.begin(), blocks.end());
        settings.store_delivered = true;
        auto host = std::make_unique<Engine>(settings);
        const std::vector<SeEvent>* lists[] = {&values, &converter};
        InstanceSetup conv =
            Instance(converter_->Entry(), "conv", handed ? std::vector<SeEvent>{} : converter);
        conv.inputs = {input_.data()};
        host->AddInstance(
            Instance(every_type_->Entry(), "every", handed ? std::vector<SeEvent>{} : values));
        host->AddInstance(std::move(conv));
        std::string error;
        EXPECT_TRUE(host->Open(&error)) << error;
        size_t next[2] = {0, 0};
        for (int32_t frames : blocks) {
            const int64_t end = host->Position() + frames;
            for (size_t k = 0; k < 2 && handed; ++k) {
                const std::vector<SeEvent>& list = *lists[k];
                size_t last = next[k];
                while (last < list.size() && list[last].time_stamp <= end) {
                    ++last;
                }
                host->AddEvents(k, list.data() + next[k], last - next[k]);
                next[k] = last;
            }
            host->ProcessBlock(frames);
        }
        host->Close();
        return host;
    };
    for (const std::vector<int32_t>& blocks :
         {FixedBlocks(kFrames, 64), FixedBlocks(kFrames, 8), RandomBlocks(kFrames, 200, rng)}) {
        const auto whole = render(blocks, false);
        const auto handed = render(blocks, true);
        for (size_t k = 0; k < 2; ++k) {
            const Rendering& a = whole->RenderingOf(k);
            const Rendering& b = handed->RenderingOf(k);
            EXPECT_EQ(a.outputs, b.outputs) << k;
            ASSERT_EQ(a.host_actions.size(), b.host_actions.size()) << k;
            for (size_t i = 0; i < a.host_actions.size(); ++i) {
                const HostAction& x = a.host_actions[i];
                const HostAction& y = b.host_actions[i];
                EXPECT_TRUE(x.kind == y.kind && x.opcode == y.opcode && x.index == y.index &&
                            x.value == y.value && x.value2 == y.value2 && x.time == y.time &&
                            x.before_request == y.before_request)
                    << "instance " << k << ", host step " << i;
            }
            EXPECT_EQ(a.delivered, b.delivered) << k;
            EXPECT_EQ(a.output_values, b.output_values) << k;
            EXPECT_EQ(whole->Stats(k).frames_slept, handed->Stats(k).frames_slept) << k;
        }
        EXPECT_GT(handed->Stats(1).frames_slept, 0);  // the converter slept and was woken
        EXPECT_GT(handed->RenderingOf(0).delivered.size(), 10U);
    }
}

// Blocks of changing size, the largest after the feeder fell asleep: a buffer filled only as far
// as the last processed block would hand the gain sentinels.
TEST_F(EngineTest, ASleepingFeederHoldsItsLastValueInEveryFrameOfTheBufferItFeeds) {
    const std::vector<int32_t> blocks = {256, 256, 64, 512, 300};
    int64_t frames = 0;
    for (int32_t block : blocks) {
        frames += block;
    }
    // Without recording (what a benchmark runs) the buffers must hold the same.
    struct Case {
        const char* name;
        bool sleep;
        bool record;
        int64_t converter_calls;
    };
    std::vector<float> expected;
    for (const Case& c : {Case{"sleep honoured", true, true, 2}, Case{"no sleep", false, true, 5},
                          Case{"sleep honoured, nothing recorded", true, false, 2}}) {
        SCOPED_TRACE(c.name);
        EngineSettings settings;
        settings.block_size = settings.largest_block = 512;
        settings.honour_sleep = c.sleep;
        settings.record = c.record;
        Engine host(settings);
        host.AddInstance(Converter(frames, 0.05F));
        host.AddInstance(Instance(gain_->Entry(), "gain"));
        host.Connect(0, 1, 1, 0);
        Run(&host, blocks);
        EXPECT_EQ(host.Stats(0).calls, c.converter_calls);
        EXPECT_EQ(host.Stats(0).frames_slept, frames - host.Stats(0).frames_processed);
        if (!c.record) {
            // The last block's frames, read where the gain wrote them.
            const float* last = host.OutputBuffer(1, 1);
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(std::vector<float>(last, last + blocks.back()),
                      std::vector<float>(static_cast<size_t>(blocks.back()), expected.at(0)));
            continue;
        }
        EXPECT_TRUE(host.RenderingOf(1).integrity.empty());
        const std::vector<float>& out = host.RenderingOf(1).outputs.at(0);
        ASSERT_EQ(out.size(), static_cast<size_t>(frames));
        for (size_t i = 1; i < out.size(); ++i) {
            ASSERT_EQ(out[i], out[0]) << "sample " << i;
        }
        if (!expected.empty()) {
            EXPECT_EQ(out, expected);
        }
        expected = out;
    }
}

// A wired input is checked against its feeder's recorded output when that is kept and the
// feeder's block was intact, against a snapshot otherwise: either way a write is blamed on the
// instance that made it, and on no other. The converter (not sleeping) feeds an input that its
// reader overwrites, and a gain after it reads the same buffer; a feeder that writes past its
// block feeds a gain. Blocks of changing size, so that a copy of another length is never used.
TEST_F(EngineTest, AWriteToAWiredBufferIsBlamedOnTheInstanceThatMadeItAlone) {
    auto writeInput = Load(WRITE_INPUT_MODULE);
    auto writeOutside = Load(WRITE_OUTSIDE_MODULE);
    ASSERT_TRUE(writeInput && writeOutside);
    const std::vector<int32_t> blocks = {64, 64, 32, 100, 128};
    int64_t frames = 0;
    for (int32_t block : blocks) {
        frames += block;
    }
    const std::vector<float> input(static_cast<size_t>(frames), 0.05F);
    struct Case {
        const char* name;
        bool keep;  // the samples kept: the feeder's copy checks its readers' inputs
        bool feeder_writes_outside;
        std::vector<const char*> blamed;  // per instance: a part of its one failure, or ""
    };
    const char* const kInput = "wrote to input pin 0";
    const char* const kOutside = "wrote outside the block on output pin 1";
    for (const Case& c :
         {Case{"reader writes its input, kept", true, false, {"", kInput, ""}},
          Case{"reader writes its input, not kept", false, false, {"", kInput, ""}},
          Case{"feeder writes outside, kept", true, true, {kOutside, "", ""}},
          Case{"feeder writes outside, not kept", false, true, {kOutside, "", ""}}}) {
        SCOPED_TRACE(c.name);
        EngineSettings settings;
        settings.block_size = settings.largest_block = 128;
        settings.honour_sleep = false;
        Engine host(settings);
        InstanceSetup feeder = c.feeder_writes_outside ? Instance(writeOutside->Entry(), "feeder")
                                                       : Converter(frames, 0.05F);
        feeder.inputs = {input.data()};
        const ModuleEntry reader = c.feeder_writes_outside ? gain_->Entry() : writeInput->Entry();
        for (InstanceSetup setup :
             {feeder, Instance(reader, "reader"), Instance(gain_->Entry(), "second reader")}) {
            setup.keep_every_output = c.keep;
            host.AddInstance(setup);
        }
        host.Connect(0, 1, 1, 0);
        host.Connect(0, 1, 2, 0);
        Run(&host, blocks);
        for (size_t k = 0; k < 3; ++k) {
            const Rendering& r = host.RenderingOf(k);
            EXPECT_EQ(r.outputs.at(0).size(), c.keep ? static_cast<size_t>(frames) : 0U) << k;
            if (std::string(c.blamed[k]).empty()) {
                EXPECT_TRUE(r.integrity.empty()) << k << ": " << r.integrity.at(0);
                continue;
            }
            ASSERT_FALSE(r.integrity.empty()) << k;
            EXPECT_NE(r.integrity[0].find(c.blamed[k]), std::string::npos) << r.integrity[0];
        }
    }
}

// A sleeping feeder's held values are filled into its buffer once; a reader that overwrites
// them is blamed, and the next block hands it the held values again, as every block did.
TEST_F(EngineTest, AReaderThatOverwritesASleepingFeedersValuesReadsThemAgainNextBlock) {
    auto writeInput = Load(WRITE_INPUT_MODULE);
    ASSERT_TRUE(writeInput);
    EngineSettings settings;
    settings.block_size = settings.largest_block = 128;
    Engine host(settings);
    // A 200 Hz beat: a positive pitch, which the reader (a converter too) tells from the 0.0 it
    // writes over it.
    host.AddInstance(Converter(int64_t{6} * 128, 0.0005F));
    host.AddInstance(Instance(writeInput->Entry(), "reader"));
    host.Connect(0, 1, 1, 0);
    Run(&host, {128, 128, 128, 128, 128, 128});
    ASSERT_LT(host.Stats(0).calls, 3);  // the converter slept
    const Rendering& reader = host.RenderingOf(1);
    ASSERT_FALSE(reader.integrity.empty());
    const std::vector<float>& out = reader.outputs.at(0);
    ASSERT_EQ(out.size(), 6U * 128U);
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_EQ(out[i], out[0]) << "sample " << i;
    }
}

// kept_outputs names outputs by host pin index; an index past the described pins is bound like
// the last one, as the host binds it.
TEST_F(EngineTest, OnlyTheOutputsNamedToKeepKeepTheirSamples) {
    EngineSettings settings;
    settings.block_size = settings.largest_block = 256;
    settings.honour_sleep = false;
    Engine host(settings);
    InstanceSetup converter = Converter(512, 0.05F);
    converter.keep_every_output = false;
    converter.kept_outputs = {7};  // past the two described pins: the output, pin 1
    InstanceSetup gain = Instance(gain_->Entry(), "gain");
    gain.keep_every_output = false;
    gain.kept_outputs = {0};  // its input: no output kept
    host.AddInstance(converter);
    host.AddInstance(gain);
    host.Connect(0, 1, 1, 0);
    Run(&host, {256, 256});
    EXPECT_EQ(host.RenderingOf(0).outputs.at(0).size(), 512U);
    EXPECT_TRUE(host.RenderingOf(1).outputs.at(0).empty());
    EXPECT_TRUE(host.RenderingOf(1).integrity.empty());
}

// A 16-bit output's variable set and reported in a scripted order of calls: what the host holds
// against it. Steps: 'r' a PIN_ONE_CHANGE report, 's' a PIN_STREAMING report, a digit sets the
// variable to it, 'o' MOD_OPEN returns, 'm' MOD_RESUME returns, 'p' a process call returns.
TEST(OutputValuesTest, HeldToTheValueReadAtTheLastReport) {
    struct Case {
        const char* steps;
        std::vector<ValueFinding::Kind> found;
    };
    const Case cases[] = {
        {"o1rp2rp", {}},                               // set, then reported
        {"or1p", {ValueFinding::kReportedEarly}},      // reported, then set in the call
        {"orp1pp", {ValueFinding::kBrokenPromise}},    // set, never reported again
        {"orp1prp", {}},                               // reported in the next call
        {"orp1mprp", {ValueFinding::kBrokenPromise}},  // resume is no process call
        {"orp1mrp", {}},                               // reported in the call after
        {"osp1p2p3p", {}},                             // streaming: nothing promised
        {"o1p2prp", {}},                               // no promise before a report...
        {"op1p", {ValueFinding::kNeverReported}},      // ...but one never reported warns
        {"orp1pprp", {ValueFinding::kBrokenPromise}},  // reported a call too late
    };
    for (const Case& c : cases) {
        int16_t variable = 0;
        const std::vector<PinInfo> pins = {{0, PIN_OUT, DATA_INT16, "Count", &variable}};
        Rendering out;
        OutputValues values(pins, &out);
        size_t block = 0;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            const auto first = static_cast<int64_t>(block) * 64;
            switch (*step) {
                case 'r':
                case 's':
                    values.OnReport(0, *step == 'r' ? PIN_ONE_CHANGE : PIN_STREAMING, first);
                    break;
                case 'o':
                    values.AfterCall(OutputValues::Call::kOpen, 0, 0, 0);
                    break;
                case 'm':
                    values.AfterCall(OutputValues::Call::kResume, block, first, 64);
                    break;
                case 'p':
                    values.AfterCall(OutputValues::Call::kProcess, block++, first, 64);
                    break;
                default:
                    variable = static_cast<int16_t>(*step - '0');
            }
        }
        values.Finish();
        std::vector<ValueFinding::Kind> found;
        for (const ValueFinding& finding : out.value_findings) {
            found.push_back(finding.kind);
        }
        EXPECT_EQ(found, c.found) << c.steps;
    }
}

// A delivery takes the time of the oldest event for its pin not yet delivered, sent in its
// block or the one before: an event no delivery took is let go after that, so a module that
// delivers for some events only, or for none, neither shifts later times nor holds them all.
TEST(NonAudioWatch, ADeliveryTakesTheTimeOfARecentEvent) {
    struct Block {
        std::vector<int64_t> sent;  // the events' samples
        int deliveries;             // made in the block, after its events
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;  // of 10 samples each
        std::vector<int64_t> times;
    };
    const std::vector<Case> cases = {
        {"each in its block", {{{1, 5}, 2}, {{12}, 1}}, {1, 5, 12}},
        {"one late, in the next block", {{{3}, 0}, {{14}, 2}}, {3, 14}},
        {"some never delivered", {{{1, 2}, 1}, {{}, 0}, {{25, 26}, 2}}, {1, 25, 26}},
        {"none left: the host's clock", {{{1}, 0}, {{}, 0}, {{}, 1}}, {27}},
    };
    const std::vector<PinInfo> pins = {{0, PIN_IN, DATA_HOST_DELIVERED, "Word"}};
    for (const Case& c : cases) {
        RenderSpec spec;
        Rendering out;
        NonAudioWatch watch(pins, spec, &out);
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const int64_t begin = static_cast<int64_t>(b) * 10;
            watch.BlockBegins(begin);
            for (int64_t time : c.blocks[b].sent) {
                watch.Sent(PinStatusEvent(static_cast<uint32_t>(time), 0, PIN_STATIC, 9));
            }
            for (int d = 0; d < c.blocks[b].deliveries; ++d) {
                watch.OnRequest({HOST_DELIVER_VALUE, 0, d, 0, 0.0F, host::Phase::kProcess,
                                 static_cast<uint32_t>(begin + 7), 0});
            }
        }
        std::vector<int64_t> times;
        for (const PinValue& value : out.delivered) {
            times.push_back(value.time);
        }
        EXPECT_EQ(times, c.times) << c.what;
    }
}

}  // namespace
}  // namespace modhost::engine
