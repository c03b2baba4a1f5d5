// modhost describe and modhost run: prints a module's identity and pins, renders one session
// and writes what the options ask for.
#include "tools/modhost/commands/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/record_feed.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/commands/session_output.h"
#include "tools/modhost/engine/engine.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/golden_stream.h"
#include "tools/modhost/io/progress.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"

namespace modhost {

namespace {

const char* DirectionName(int32_t direction) {
    return direction == PIN_IN ? "in" : direction == PIN_OUT ? "out" : "?";
}

}  // namespace

int Describe(ModuleEntry entry, const std::string& library) {
    host::HostedModule module(entry);
    if (!module.Valid()) {
        std::fprintf(stderr, "modhost: main of %s returned null\n", library.c_str());
        return kExitFailure;
    }
    ModuleDescription description{};
    const bool described = module.DescribeModule(&description);
    std::printf("library     %s\n", library.c_str());
    if (described) {
        std::printf("name        %s\n", description.name != nullptr ? description.name : "");
        std::printf("identifier  %s\n", description.id != nullptr ? description.id : "");
        std::printf("about\n");
        std::string about = description.about != nullptr ? description.about : "";
        size_t begin = 0;
        while (begin <= about.size()) {
            const size_t end = std::min(about.find('\n', begin), about.size());
            std::printf("  | %s\n", about.substr(begin, end - begin).c_str());
            begin = end + 1;
        }
    } else {
        std::printf("(the module does not describe itself)\n");
    }
    std::printf("pins\n  index  direction  data type       name\n");
    for (const PinInfo& pin : ReadPins(module)) {
        std::printf("  %5d  %-9s  %-14s  %s\n", pin.index, DirectionName(pin.direction),
                    DataTypeName(pin.data_type), pin.name.c_str());
    }
    return kExitSuccess;
}

int RunSession(ModuleEntry entry, const RunOptions& given) {
    RunOptions options = given;
    options.compact_inputs = true;  // each block's input samples made as the block needs them
    SessionPlan plan;
    std::string error;
    OwnWork work("planning the session");  // what modhost's own failure names, from here on
    if (!PlanSession(entry, options, &plan, &error)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return plan.exit_code;
    }
    // Checked before rendering: a file that is no golden file costs nothing.
    io::GoldenStream golden(options.tolerance);
    work.Name("reading --expect " + options.expect);
    if (!options.expect.empty() && !golden.Open(options.expect, &error)) {
        std::fprintf(stderr, "modhost: --expect: %s\n", error.c_str());
        return kExitUsage;
    }
    const RenderSpec& spec = plan.spec;
    const int64_t frames = plan.frames;
    if (options.mark >= frames) {
        std::fprintf(stderr, "modhost: --mark %lld: the session ends at sample %lld\n",
                     static_cast<long long>(options.mark), static_cast<long long>(frames - 1));
        return kExitUsage;
    }
    // A WAV file that cannot hold the rendering is refused before the first block.
    const std::string tooLarge =
        HasSuffix(options.output, ".wav")
            ? WavTooLarge(static_cast<uint64_t>(frames), plan.outputs.size())
            : std::string();
    if (!tooLarge.empty()) {
        std::fprintf(stderr, "modhost: --output %s: the module's outputs, %s; write CSV\n",
                     options.output.c_str(), tooLarge.c_str());
        return kExitUsage;
    }
    // The session rendered as Render renders it, each block written as it is made.
    const engine::EngineSettings settings = engine::SettingsOf(spec);
    engine::Engine host(settings);
    engine::InstanceSetup setup;
    setup.entry = entry;
    setup.label = "instance 0";
    setup.host_pin_count = spec.host_pin_count;
    host.AddInstance(std::move(setup));  // its inputs and events handed over block by block
    if (!host.Open(&error)) {
        std::fprintf(stderr, "modhost: main returned null\n");
        return kExitFailure;
    }
    PlanTimeline timeline(plan);
    RecordFeed feed(&host, spec.start_clock);
    FeedOfPlan(plan, timeline, &feed);
    SessionOutputs outputs(options.output, options.plot,
                           options.expect.empty() ? nullptr : &golden);
    if (options.mark >= 0) {
        outputs.Mark(options.mark);
    }
    Progress progress(options.progress);
    bool written = (options.log.empty() || feed.OpenLog(options.log, {""}, &error)) &&
                   feed.Begin(outputs.Sink(), spec.sample_rate, frames, &error);
    InputBlocks inputs(plan, settings.largest_block);
    // Each block's outputs are written as it is made.
    work.Name("rendering the session" +
              (options.output.empty() ? "" : " and writing --output " + options.output));
    for (int32_t block : spec.blocks) {
        if (!written) {
            break;
        }
        for (size_t k = 0; k < inputs.Count(); ++k) {
            host.SetBlockInput(0, k, inputs.Block(k, host.Position(), block));
        }
        HandEvents(&timeline, host.Position() + block, {}, &host, 0);
        host.ProcessBlock(block);
        const int64_t done = host.Position();
        if ((done & 0xFFFF) < 4096 || done == frames) {  // now and then, not every block
            progress.Show(
                "rendered " + std::to_string(done) + " of " + std::to_string(frames) + " frames",
                0.0);
        }
        written = feed.Block(block, &error);
        timeline.Drop(done);  // the record has read the block's changes
    }
    host.Close();
    progress.Clear();
    written = written && feed.Finish(&error);
    PrintRemarks(host.TakeRendering(0), "");
    if (written && plan.input_file != nullptr && plan.input_file->Failed(&error)) {
        error = "--input-file: " + error;  // read again as the blocks came, it changed
        written = false;
    }
    if (!written) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return kExitEnvironment;
    }
    if (!options.expect.empty()) {  // the comparison's report beside a rendering on stdout
        work.Name("comparing with --expect " + options.expect);
        return ExitCodeOf(golden.Report(options.output == "-" ? stderr : stdout));
    }
    return kExitSuccess;
}

}  // namespace modhost
