// modhost describe and modhost run: prints a module's identity and pins, renders one session
// and writes what the options ask for.
#include "tools/modhost/commands/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/golden.h"
#include "tools/modhost/io/plot.h"
#include "tools/modhost/io/progress.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/session_csv.h"
#include "tools/modhost/isolation/exit_codes.h"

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

int RunSession(ModuleEntry entry, const RunOptions& options) {
    SessionPlan plan;
    std::string error;
    if (!PlanSession(entry, options, &plan, &error)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return plan.exit_code;
    }
    GoldenFile golden;  // read before rendering: a file that is no golden file costs nothing
    if (!options.expect.empty() && !ReadGoldenFile(options.expect, &golden, &error)) {
        std::fprintf(stderr, "modhost: --expect: %s\n", error.c_str());
        return kExitUsage;
    }
    RenderSpec& spec = plan.spec;
    Progress progress(options.progress);
    spec.on_block = [&progress](int64_t done, int64_t total) {
        if ((done & 0xFFFF) < 4096 || done == total) {  // now and then, not every block
            progress.Show(
                "rendered " + std::to_string(done) + " of " + std::to_string(total) + " frames",
                0.0);
        }
    };
    Rendering rendering;
    const bool rendered = Render(entry, spec, "instance 0", &rendering);
    progress.Clear();
    if (!rendered) {
        std::fprintf(stderr, "modhost: main returned null\n");
        return kExitFailure;
    }
    for (const auto& list : {rendering.integrity, rendering.idle, rendering.stamps}) {
        for (const std::string& text : list) {
            std::fprintf(stderr, "modhost: warning: %s\n", text.c_str());
        }
    }
    for (const std::string& text : rendering.notes) {
        std::fprintf(stderr, "modhost: note: %s\n", text.c_str());
    }
    const SessionRecord record = RecordOf(plan, rendering);
    bool written = options.output.empty() ||  // --expect without --output writes nothing
                   (HasSuffix(options.output, ".wav")
                        ? WriteWav(options.output, rendering.outputs,
                                   static_cast<uint32_t>(spec.sample_rate), &error)
                        : WriteSessionCsv(options.output, record, &error));
    if (written && !options.log.empty()) {
        written = WriteRequestLog(options.log, rendering, spec.start_clock, &error);
    }
    if (written && !options.plot.empty()) {
        written = host::WriteFileAtomically(options.plot, PlotSvg(record), &error);
    }
    if (!written) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return kExitEnvironment;
    }
    if (!options.expect.empty()) {  // the comparison's report beside a rendering on stdout
        return ExpectGolden(golden, record, options.tolerance,
                            options.output == "-" ? stderr : stdout);
    }
    return kExitSuccess;
}

}  // namespace modhost
