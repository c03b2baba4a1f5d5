// The replay files of a failure: the printed command, run as a user pastes it into a shell,
// renders exactly the session SpecAsRun answers; the finding shows in what it writes; and the
// folder is always a new one, refused with a clear reason where it cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/io/replay_files.h"
#include "tools/modhost/io/replay_session.h"
#include "tools/modhost/io/session_csv.h"
#include "tools/modhost/io/shell_word.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/tests/test_files.h"

namespace modhost {
namespace {

// A test module beside the every-type module ("extra-levels", "split-dependent",
// "difference-numbered", ...), or the difference module.
std::string TestModule(const std::string& name) {
    if (name == "difference") {  // two audio inputs
        return DIFFERENCE_MODULE;
    }
    std::string path = EVERY_TYPE_MODULE;
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    return path.substr(0, slash + 1) + name + path.substr(dot);
}

// The command through the platform's shell; its exit code.
int RunShell(const std::string& command) {
#if defined(_WIN32)
    return std::system(("\"" + command + " >NUL 2>NUL\"").c_str());
#else
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string Program() {
#if defined(_WIN32)
    return WinePath(MODHOST_PROGRAM);
#else
    return MODHOST_PROGRAM;
#endif
}

// A folder of the test's own, emptied, that a shell must have quoted.
std::string HostileParent(const std::string& name) {
#if defined(_WIN32)
    std::string path = TempPath("replays of " + name);
#else
    std::string path = TempPath("replay's \"" + name + "\" $HOME");
#endif
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
    return path;
}

struct Loaded {
    std::unique_ptr<host::ModuleLibrary> library;
    std::vector<PinInfo> pins;
};

Loaded Load(const std::string& path) {
    Loaded loaded;
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    loaded.library = host::ModuleLibrary::Load(path, &error, &detail);
    if (loaded.library != nullptr) {
        host::HostedModule module(loaded.library->Entry());
        loaded.pins = ReadPins(module);
    }
    return loaded;
}

ReplayRequest RequestFor(const std::string& library, const Loaded& loaded, const RenderSpec& spec,
                         const std::string& check) {
    ReplayRequest request;
    request.check = check;
    request.seed = 7;
    request.finding = "a finding";
    request.program = Program();
    request.library = library;
    request.pins = loaded.pins;
    request.spec = spec;
    return request;
}

std::vector<float> Ramp(int32_t frames, float from, float step) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t stair = f / 7;  // a step every seven frames
        samples[static_cast<size_t>(f)] = from + step * static_cast<float>(stair);
    }
    return samples;
}

// Two tables byte for byte alike, and of a session long enough to say something.
void ExpectSameTables(const std::string& written, const std::string& expected) {
    std::string a;
    std::string b;
    std::string error;
    ASSERT_TRUE(host::ReadWholeFile(written, &a, &error)) << error;
    ASSERT_TRUE(host::ReadWholeFile(expected, &b, &error)) << error;
    EXPECT_EQ(a, b);
    EXPECT_GT(std::count(b.begin(), b.end(), '\n'), 200);
}

struct SessionCase {
    const char* name;
    const char* module;  // beside every-type
    RenderSpec spec;
};

std::vector<SessionCase> HandMadeSessions() {
    std::vector<SessionCase> cases;
    {
        // Two audio inputs with their own statuses: one held between its events (two at one
        // sample, a repeated one), one streaming with no event at 0; an explicit block plan
        // larger than the announced size; a clock that wraps; an offset; no sleep.
        RenderSpec spec;
        const int32_t frames = 700;
        std::vector<float> held(frames, 0.25F);
        std::fill(held.begin() + 300, held.end(), -0.5F);
        spec.pin_inputs = {held, Ramp(frames, -1.0F, 0.01F)};
        spec.pin_inputs[1][5] = 1.0e-40F;  // a subnormal, read back exactly
        spec.events = {
            PinStatusEvent(0, 0, PIN_STATIC),       PinStatusEvent(0, 0, PIN_STATIC),
            PinStatusEvent(40, 1, PIN_STREAMING),   PinStatusEvent(120, 0, PIN_STATIC),
            PinStatusEvent(300, 0, PIN_ONE_CHANGE), PinStatusEvent(500, 0, PIN_STREAMING)};
        spec.blocks = {17, 3, 256, 17, 3, 256, 17, 3, 128};
        spec.block_size = 64;
        spec.start_clock = 0xFFFFFF00U;
        spec.buffer_offset = 5;
        spec.honour_sleep = false;
        spec.sample_rate = 48000.0F;
        cases.push_back({"two audio inputs", "difference", spec});
        // Inputs named like numbers: the table has no header, a column per input in order.
        cases.push_back({"inputs named like numbers", "difference-numbered", spec});
    }
    {
        // Every data type: value events with a repeated value, status changes, two at one
        // sample, a first one after sample 0; a data event and one of an unknown type; values
        // stored into the host-delivered variable; sleep honoured.
        RenderSpec spec;
        const int32_t frames = 900;
        spec.pin_inputs = {Ramp(frames, 0.5F, 0.125F)};
        spec.events = {PinStatusEvent(0, 0, PIN_STREAMING),
                       PinStatusEvent(30, 1, PIN_ONE_CHANGE, 3),
                       PinStatusEvent(60, 1, PIN_ONE_CHANGE, 3),
                       PinStatusEvent(60, 2, PIN_STATIC, 1),
                       PinStatusEvent(100, 1, PIN_STATIC, -7),
                       PinStatusEvent(100, 1, PIN_ONE_CHANGE, 5),
                       PinStatusEvent(150, 3, PIN_ONE_CHANGE, 70000),
                       SeEvent{200, EVENT_DATA, 9, 0x12345, nullptr, nullptr},
                       PinStatusEvent(250, 2, PIN_STATIC, 0),
                       PinStatusEvent(300, 4, PIN_ONE_CHANGE, 42),
                       SeEvent{310, 99, 1, 2, reinterpret_cast<void*>(0x10), nullptr},
                       PinStatusEvent(400, 7, PIN_STATIC),  // an output's: not sent
                       PinStatusEvent(450, 3, PIN_STREAMING, 70000)};
        spec.blocks = FixedBlocks(frames, 64);
        spec.block_size = 64;
        spec.store_delivered = true;
        spec.honour_sleep = true;
        cases.push_back({"every type", "every-type", spec});
    }
    {
        // Non-audio inputs first sent a value well after sample 0: a status that is not
        // one-change with it, a first value of 0 (the same as "no value yet" reads), a first
        // event of two at one sample, and a pin never sent anything between them.
        RenderSpec spec;
        const int32_t frames = 400;
        spec.pin_inputs = {Ramp(frames, 0.25F, 0.5F)};
        spec.events = {
            PinStatusEvent(45, 1, PIN_STATIC, 3),      PinStatusEvent(130, 3, PIN_ONE_CHANGE, 0),
            PinStatusEvent(130, 3, PIN_STREAMING, 9),  PinStatusEvent(131, 1, PIN_ONE_CHANGE, 3),
            PinStatusEvent(210, 3, PIN_ONE_CHANGE, 9), PinStatusEvent(333, 2, PIN_ONE_CHANGE, 0)};
        spec.blocks = FixedBlocks(frames, 50);
        cases.push_back({"first values after sample 0", "every-type", spec});
        // A lone value input: its empty fields make rows of their own.
        spec.pin_inputs.clear();
        spec.events = {PinStatusEvent(77, 0, PIN_ONE_CHANGE, 1),
                       PinStatusEvent(300, 0, PIN_ONE_CHANGE, 0)};
        cases.push_back({"a lone value input sent late", "gated-ramp", spec});
    }
    {
        // Extra pins past the last described input, with values of their own.
        RenderSpec spec;
        spec.host_pin_count = 4;
        spec.events = {
            PinStatusEvent(0, 1, PIN_ONE_CHANGE, 2), PinStatusEvent(10, 2, PIN_ONE_CHANGE, 3),
            PinStatusEvent(20, 3, PIN_ONE_CHANGE, 4), PinStatusEvent(90, 3, PIN_STATIC, 4),
            PinStatusEvent(120, 2, PIN_ONE_CHANGE, -1)};
        spec.blocks = {1, 2, 297};
        cases.push_back({"extra pins", "extra-levels", spec});
    }
    return cases;
}

// The strongest promise of the replay: what the printed command writes is, bit for bit, the
// rendering of the session SpecAsRun answers.
TEST(Replay, PrintedCommandRendersSpecAsRun) {
    for (const SessionCase& c : HandMadeSessions()) {
        SCOPED_TRACE(c.name);
        const std::string library = TestModule(c.module);
        const Loaded loaded = Load(library);
        ASSERT_NE(loaded.library, nullptr) << library;
        const ReplayRequest request = RequestFor(library, loaded, c.spec, "output-sanity");
        RenderSpec asRun;
        std::string error;
        ASSERT_TRUE(SpecAsRun(request, &asRun, &error)) << error;
        // A non-audio input is first sent something where the session first sent it.
        const auto firstEvent = [](const RenderSpec& spec, int32_t pin) {
            for (const SeEvent& event : spec.events) {
                if (event.event_type == EVENT_PIN_STATUS && EventPin(event) == pin) {
                    return static_cast<int64_t>(event.time_stamp);
                }
            }
            return int64_t{-1};
        };
        for (int32_t pin = 0; pin < std::max<int32_t>(c.spec.host_pin_count, 1) ||
                              pin < static_cast<int32_t>(loaded.pins.size());
             ++pin) {
            const bool described = pin < static_cast<int32_t>(loaded.pins.size());
            const PinInfo& info = loaded.pins[described ? pin : loaded.pins.size() - 1];
            if (info.direction == PIN_IN && info.data_type != DATA_AUDIO) {
                EXPECT_EQ(firstEvent(asRun, pin), firstEvent(c.spec, pin)) << "pin " << pin;
            }
        }
        ReplayFiles files;
        ASSERT_TRUE(WriteReplay(request, HostileParent(c.name), &files, &error)) << error;
        ASSERT_EQ(files.commands.size(), 1U);
        ASSERT_EQ(RunShell(files.commands[0]), kExitSuccess) << files.commands[0];
        Rendering rendering;
        ASSERT_TRUE(Render(loaded.library->Entry(), asRun, "replay", &rendering));
        io::ReplayRecord record;
        io::MakeReplayRecord(loaded.pins, asRun, &rendering, &record);
        // The table the command wrote against the one its session's rendering makes: every
        // input, output and status, each sample as text that reads back bit for bit.
        const std::string expected = TempPath("replay-expected.csv");
        ASSERT_TRUE(WriteSessionCsv(expected, record.record, &error)) << error;
        ExpectSameTables(files.folder + "/output.csv", expected);
    }
}

// Run as printed, each kind of finding shows as the README says: a crash's exit code, a NaN
// in the CSV, a second command that differs from the first (block plans, sleep honoured);
// and a legal module's pair does not differ.
TEST(Replay, FindingShowsWhenRun) {
    struct Case {
        const char* module;
        ReplayRequest::Kind kind;
        std::vector<SeEvent> events;
        std::vector<int32_t> other_blocks;
        int first_exit;
        int second_exit;
        const char* in_output;  // text the first command's CSV holds
    };
    const Case cases[] = {
        {"crashes-on-bool",
         ReplayRequest::kSingle,
         {PinStatusEvent(100, 2, PIN_ONE_CHANGE, 1)},
         {},
         kExitCrash,
         -1,
         nullptr},
        {"nan-on-negative-int16",
         ReplayRequest::kSingle,
         {PinStatusEvent(64, 1, PIN_ONE_CHANGE, -4)},
         {},
         kExitSuccess,
         -1,
         "nan"},
        {"split-dependent",
         ReplayRequest::kBlockPlans,
         {},
         {1},
         kExitSuccess,
         kExitFailure,
         nullptr},
        {"gated-ramp-sleeps-running",
         ReplayRequest::kSleepHonoured,
         {PinStatusEvent(10, 0, PIN_ONE_CHANGE, 1)},
         {},
         kExitSuccess,
         kExitFailure,
         nullptr},
        // A legal module's pair matches, though its table has a host-delivered column (no
        // status) and pins with no value yet (empty fields).
        {"every-type",
         ReplayRequest::kBlockPlans,
         {PinStatusEvent(30, 4, PIN_ONE_CHANGE, 5)},
         {1},
         kExitSuccess,
         kExitSuccess,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string library = TestModule(c.module);
        const Loaded loaded = Load(library);
        ASSERT_NE(loaded.library, nullptr) << library;
        RenderSpec spec;
        spec.pin_inputs.assign(1, Ramp(256, 0.5F, 0.25F));
        spec.events = c.events;
        spec.blocks = FixedBlocks(256, 64);
        ReplayRequest request = RequestFor(library, loaded, spec, "a check");
        request.kind = c.kind;
        request.other_blocks = c.other_blocks;
        request.failing_sample = 20;
        // The plot's rendering, as the reducer makes it; none for a crash.
        std::string error;
        RenderSpec asRun;
        ASSERT_TRUE(SpecAsRun(request, &asRun, &error)) << error;
        const bool crashes = c.first_exit == kExitCrash;
        Rendering rendering;
        if (!crashes) {
            ASSERT_TRUE(Render(loaded.library->Entry(), asRun, "replay", &rendering));
            request.rendering = &rendering;
        }
        ReplayFiles files;
        ASSERT_TRUE(WriteReplay(request, HostileParent("findings"), &files, &error)) << error;
        ASSERT_EQ(files.commands.size(), c.second_exit < 0 ? 1U : 2U);
        EXPECT_EQ(RunShell(files.commands[0]), c.first_exit) << files.commands[0];
        if (c.second_exit >= 0) {
            EXPECT_EQ(RunShell(files.commands[1]), c.second_exit) << files.commands[1];
        }
        if (c.in_output != nullptr) {
            std::string csv;
            ASSERT_TRUE(host::ReadWholeFile(files.folder + "/output.csv", &csv, &error));
            EXPECT_NE(csv.find(c.in_output), std::string::npos);
        }
        std::string svg;
        ASSERT_TRUE(host::ReadWholeFile(files.folder + "/session.svg", &svg, &error)) << error;
        EXPECT_NE(svg.find("<line class=\"mark\" data-sample=\"20\""), std::string::npos);
        EXPECT_NE(svg.find(">failing sample 20</text>"), std::string::npos);
        EXPECT_EQ(svg.find("data-direction=\"out\"") != std::string::npos, !crashes);
        EXPECT_EQ(c.kind == ReplayRequest::kSleepHonoured, !rendering.pauses.empty());
        EXPECT_EQ(svg.find("<rect class=\"pause\"") != std::string::npos,
                  !rendering.pauses.empty());
    }
}

// The replay of instances that render differently side by side: run renders the failing
// instance alone, the patch renders it beside the others and compares. A module whose instances
// share a buffer differs; legal modules (audio inputs of their own, a value input) match, the
// patch's table bit for bit the run's.
TEST(Replay, InstancesPatchAgainstRun) {
    struct Case {
        const char* module;
        std::vector<SeEvent> events;
        int patch_exit;
    };
    const Case cases[] = {
        {"shared-buffer", {}, kExitFailure},
        {"sample-hold", {PinStatusEvent(0, 1, PIN_STREAMING)}, kExitSuccess},
        {"gated-ramp",
         {PinStatusEvent(0, 0, PIN_ONE_CHANGE, 1), PinStatusEvent(90, 0, PIN_STATIC, 0)},
         kExitSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string library = TestModule(c.module);
        const Loaded loaded = Load(library);
        ASSERT_NE(loaded.library, nullptr) << library;
        RenderSpec spec;
        for (const PinInfo& pin : loaded.pins) {
            if (pin.direction == PIN_IN && pin.data_type == DATA_AUDIO) {
                const auto k = static_cast<float>(spec.pin_inputs.size());
                spec.pin_inputs.push_back(Ramp(200, -0.5F + k, 0.125F - 0.375F * k));
            }
        }
        spec.events = c.events;
        spec.blocks = FixedBlocks(200, 64);
        spec.block_size = 64;
        ReplayRequest request = RequestFor(library, loaded, spec, "many-instances");
        request.kind = ReplayRequest::kInstances;
        request.number = 3;
        // Two instances beside it, one before and one after, with sessions of their own.
        for (int64_t number : {1, 8}) {
            RenderSpec other = spec;
            for (std::vector<float>& samples : other.pin_inputs) {
                samples = Ramp(200, 0.75F * static_cast<float>(number), -0.0625F);
            }
            request.beside.push_back({number, other});
        }
        std::string error;
        RenderSpec asRun;
        ASSERT_TRUE(SpecAsRun(request, &asRun, &error)) << error;
        Rendering rendering;
        ASSERT_TRUE(Render(loaded.library->Entry(), asRun, "replay", &rendering));
        request.rendering = &rendering;
        request.alone = &rendering;
        ReplayFiles files;
        ASSERT_TRUE(WriteReplay(request, HostileParent("instances"), &files, &error)) << error;
        ASSERT_EQ(files.commands.size(), 2U);
        // The plot shows each audio output beside the others and alone.
        std::string svg;
        ASSERT_TRUE(host::ReadWholeFile(files.folder + "/session.svg", &svg, &error)) << error;
        EXPECT_NE(svg.find(" (alone)&quot;"), std::string::npos);
        EXPECT_EQ(RunShell(files.commands[0]), kExitSuccess) << files.commands[0];
        EXPECT_EQ(RunShell(files.commands[1]), c.patch_exit) << files.commands[1];
        if (c.patch_exit != kExitSuccess) {
            continue;
        }
        // The patch's own table of the failing instance is the run's, byte for byte.
        const std::string together = files.folder + "/together.csv";
        ASSERT_EQ(RunShell(files.commands[1] + " --output " + ShellWord(together)), kExitSuccess);
        ExpectSameTables(files.folder + "/alone.csv", together);
    }
}

// A replay folder is always a new one: a folder or a file of its name is left alone and the
// next name taken; a parent that cannot be a folder is refused with the reason.
TEST(Replay, FolderIsAlwaysNew) {
    const std::string library = TestModule("every-type");
    const Loaded loaded = Load(library);
    ASSERT_NE(loaded.library, nullptr);
    RenderSpec spec;
    spec.pin_inputs.assign(1, std::vector<float>(32, 0.5F));
    spec.blocks = {32};
    const ReplayRequest request = RequestFor(library, loaded, spec, "output-sanity");
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(TempPath("replay-naming")), ignored);
    const std::string parent = TempPath("replay-naming/deeper");
    std::string error;
    ASSERT_TRUE(host::MakeFolders(parent, &error)) << error;
    // A file of the second name.
    ASSERT_TRUE(host::WriteFileAtomically(parent + "/output-sanity-seed-7-2", "mine", &error));
    std::vector<std::string> folders;
    for (int k = 0; k < 3; ++k) {
        ReplayFiles files;
        ASSERT_TRUE(WriteReplay(request, parent, &files, &error)) << error;
        folders.push_back(files.folder);
    }
    std::string mine;
    ASSERT_TRUE(host::ReadWholeFile(parent + "/output-sanity-seed-7-2", &mine, &error));
    EXPECT_EQ(mine, "mine");
    for (size_t a = 0; a < folders.size(); ++a) {
        EXPECT_NE(folders[a], parent + "/output-sanity-seed-7-2");
        for (size_t b = a + 1; b < folders.size(); ++b) {
            EXPECT_NE(folders[a], folders[b]);
        }
    }

    // A file where the parent folder should be, above it or as it.
    const std::string file = TempPath("replay-parent-file");
    ASSERT_TRUE(host::WriteFileAtomically(file, "x", &error));
    for (const std::string& hostile : {file, file + "/below"}) {
        ReplayFiles files;
        EXPECT_FALSE(WriteReplay(request, hostile, &files, &error));
        EXPECT_NE(error.find(file + " is a file, not a folder"), std::string::npos) << error;
    }
#if !defined(_WIN32)
    if (geteuid() != 0) {  // root writes anywhere
        const std::string locked = TempPath("replay-locked");
        ASSERT_TRUE(host::MakeFolders(locked, &error)) << error;
        chmod(locked.c_str(), 0500);
        ReplayFiles files;
        EXPECT_FALSE(WriteReplay(request, locked + "/inside", &files, &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        chmod(locked.c_str(), 0700);
    }
#endif
}

}  // namespace
}  // namespace modhost
