/*
 * Drives an audio module without its usual host: it prints what the module says about itself,
 * renders one session of input samples and pin status events to a file, or renders a built-in
 * table of periods. The entry points take the module's entry function and return an exit code,
 * with errors going to stderr. Both renderers first build a RenderSpec (input, block sizes, events
 * in time order), pass it to Render, and then read the Rendering it filled. Pins needed for the
 * events are read beforehand from a short-lived probe instance.
 */
#include "tools/modhost/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/audio_files.h"
#include "tools/modhost/progress.h"
#include "tools/modhost/rig.h"
#include "tools/modhost/validator.h"

namespace modhost {

namespace {

const char* DirectionName(int32_t direction) {
    return direction == PIN_IN ? "in" : direction == PIN_OUT ? "out" : "?";
}

const char* DataTypeName(int32_t type) {
    switch (type) {
        case DATA_INT16:
            return "int16";
        case DATA_HOST_DELIVERED:
            return "host-delivered";
        case DATA_BOOL:
            return "bool";
        case DATA_AUDIO:
            return "audio";
        case DATA_WORD32:
            return "word32";
        default:
            return "unknown";
    }
}

// Writes one CSV row per request, with "-" meaning stderr. The subtraction is unsigned, so it
// holds across the clock's wrap: with startClock 4294967290, a host_clock of 10 gives session
// sample 16.
bool WriteLog(const std::string& path, const std::vector<host::HostRequest>& requests,
              uint32_t startClock) {
    FILE* file = path == "-" ? stderr : std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "opcode,name,index,value,pointer,option,phase,host_clock,session_sample\n");
    for (const host::HostRequest& r : requests) {
        // The host's clock wraps at 2^32; the session's sample is its distance from the start.
        const uint32_t sessionSample = r.host_clock - startClock;
        // Nine significant digits are enough to read the same 32-bit float back from the text.
        std::fprintf(file, "%d,%s,%d,%d,%u,%.9g,%s,%u,%u\n", r.opcode, HostOpcodeName(r.opcode),
                     r.index, r.value, static_cast<unsigned>(r.pointer),
                     static_cast<double>(r.option), host::PhaseName(r.phase),
                     static_cast<unsigned>(r.host_clock), static_cast<unsigned>(sessionSample));
    }
    // fclose writes out what is still buffered, so a failure there makes the log count as not
    // written. stderr stays open for later messages.
    return file == stderr || std::fclose(file) == 0;
}

}  // namespace

// An opcode without a case gives "unknown"; the log prints the number beside the name, so such
// rows can still be told apart.
const char* HostOpcodeName(int32_t opcode) {
    switch (opcode) {
        case HOST_SET_PIN_STATUS:
            return "HOST_SET_PIN_STATUS";
        case HOST_DELIVER_VALUE:
            return "HOST_DELIVER_VALUE";
        case HOST_GET_SAMPLE_CLOCK:
            return "HOST_GET_SAMPLE_CLOCK";
        case HOST_REQUEST_SLEEP:
            return "HOST_REQUEST_SLEEP";
        case HOST_GET_PIN_COUNT:
            return "HOST_GET_PIN_COUNT";
        default:
            return "unknown";
    }
}

// Only a null module is a failure. One that does not describe itself still gets its pins listed
// and returns success.
int Describe(ModuleEntry entry, const std::string& library) {
    host::HostedModule module(entry);
    if (!module.Valid()) {
        std::fprintf(stderr, "modhost: main of %s returned null\n", library.c_str());
        return kExitFailure;
    }
    // Zeroed, so that a text the module leaves unset is null and prints as empty.
    ModuleDescription description{};
    const bool described = module.DescribeModule(&description);
    std::printf("library     %s\n", library.c_str());
    if (described) {
        std::printf("name        %s\n", description.name != nullptr ? description.name : "");
        std::printf("identifier  %s\n", description.id != nullptr ? description.id : "");
        std::printf("about\n");
        std::string about = description.about != nullptr ? description.about : "";
        size_t begin = 0;
        // With <=, an empty text still prints one bare line. For "a\nb" the ends are 1 and 3,
        // find's npos being cut to the size; begin then becomes 4, past the size, and the loop
        // stops.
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

// Returns kExitUsage when the input cannot be read, is empty, or an output cannot be written, and
// kExitFailure when the module's main returns null.
int RunSession(ModuleEntry entry, const RunOptions& options) {
    RenderSpec spec;
    spec.sample_rate = options.sample_rate;
    spec.block_size = options.block;
    spec.buffer_offset = options.buffer_offset;
    spec.start_clock = options.start_clock;
    if (!options.input_file.empty()) {
        std::string error;
        if (!ReadSamples(options.input_file, &spec.input, &error)) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
            return kExitUsage;
        }
    } else {
        // Without a file or values, the input is a single 0.1 held for `hold` frames.
        const std::vector<float> values =
            options.values.empty() ? std::vector<float>{0.1F} : options.values;
        for (float value : values) {
            spec.input.insert(spec.input.end(), static_cast<size_t>(options.hold), value);
        }
    }
    // A count shorter than the input cuts it; 0 empties it, which the next check refuses. A
    // negative count keeps the input's own length.
    if (options.frames >= 0) {
        // Longer than the input: the last value holds.
        const float last = spec.input.empty() ? 0.0F : spec.input.back();
        spec.input.resize(static_cast<size_t>(options.frames), last);
    }
    if (spec.input.empty()) {
        std::fprintf(stderr, "modhost: nothing to render (no input frames)\n");
        return kExitUsage;
    }
    const auto total = static_cast<int32_t>(spec.input.size());
    // Only the random plan draws from this; a seed gives the same generator sequence each time.
    std::mt19937 rng(options.seed);
    switch (options.plan) {
        case BlockPlan::kFixed:
            spec.blocks = FixedBlocks(total, options.block);
            break;
        case BlockPlan::kRandom:
            spec.blocks = RandomBlocks(total, options.block, rng);
            break;
        case BlockPlan::kSingleFrames:
            spec.blocks = FixedBlocks(total, 1);
            break;
    }
    // The status goes to every audio input, at the start and at each change.
    std::vector<int32_t> inputs;
    {
        // This instance only serves to read the pins and ends with the scope, before Render is
        // given the entry.
        host::HostedModule probe(entry);
        if (!probe.Valid()) {
            std::fprintf(stderr, "modhost: main returned null\n");
            return kExitFailure;
        }
        for (const PinInfo& pin : ReadPins(probe)) {
            if (pin.data_type == DATA_AUDIO && pin.direction == PIN_IN) {
                inputs.push_back(pin.index);
            }
        }
    }
    std::vector<std::pair<uint32_t, int32_t>> changes = {{0U, options.status}};
    changes.insert(changes.end(), options.status_changes.begin(), options.status_changes.end());
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Stable, so the initial status stays ahead of a requested change at sample 0, and the
    // requested one takes effect last.
    std::stable_sort(changes.begin(), changes.end(), byTime);
    if (options.input_file.empty()) {
        // A host tells a module that a value which does not stream has changed: each new
        // --input value comes with a status event unless the input is streaming then.
        std::vector<std::pair<uint32_t, int32_t>> notices;
        // Starts at 1 because the first value is covered by the status at sample 0. With hold
        // 1024, the later values begin at 1024, 2048 and so on.
        for (size_t k = 1; k < options.values.size(); ++k) {
            const auto sample = static_cast<uint32_t>(k * static_cast<size_t>(options.hold));
            int32_t status = options.status;
            // The changes are in time order, so the last match is the status in force, including a
            // change at this very sample. With streaming from 0 and static from 1500, the value at
            // 1024 gets no notice and the one at 2048 gets a static one.
            for (const auto& change : changes) {
                if (change.first <= sample) {
                    status = change.second;
                }
            }
            if (status != PIN_STREAMING) {
                // Kept apart until the loop ends: a notice appended to `changes` here would sit
                // after later changes and hide them from the search above.
                notices.emplace_back(sample, status);
            }
        }
        changes.insert(changes.end(), notices.begin(), notices.end());
        std::stable_sort(changes.begin(), changes.end(), byTime);
    }
    // Each change becomes one event per audio input, all at the same sample, which keeps the list
    // in time order. A module without audio inputs gets no events.
    for (const auto& change : changes) {
        for (int32_t pin : inputs) {
            spec.events.push_back(PinStatusEvent(change.first, pin, change.second));
        }
    }
    Progress progress(options.progress);
    // The callback holds `progress` by reference, so that object has to outlive the Render call.
    spec.on_block = [&progress](int64_t done, int64_t total) {
        // The mask takes the count modulo 65536. With blocks of 256, a full stretch of 65536
        // frames shows 16 of its 256 blocks; the second test makes sure the final count is shown.
        if ((done & 0xFFFF) < 4096 || done == total) {  // now and then, not every block
            progress.Show(
                "rendered " + std::to_string(done) + " of " + std::to_string(total) + " frames",
                0.0);
        }
    };
    Rendering rendering;
    const bool rendered = Render(entry, spec, "instance 0", &rendering);
    // Done before either outcome is reported, since the progress line shares stderr with the
    // messages below.
    progress.Clear();
    if (!rendered) {
        std::fprintf(stderr, "modhost: main returned null\n");
        return kExitFailure;
    }
    // These findings are only warnings: the output is still written and the exit code does not
    // change.
    for (const auto& list : {rendering.integrity, rendering.idle, rendering.stamps}) {
        for (const std::string& text : list) {
            std::fprintf(stderr, "modhost: warning: %s\n", text.c_str());
        }
    }
    std::string error;
    // Any name without the .wav suffix, the default "-" included, goes to the CSV writer. The cast
    // drops a fraction of the sample rate, so 22050.5 is passed as 22050.
    const bool written = HasSuffix(options.output, ".wav")
                             ? WriteWav(options.output, rendering.outputs,
                                        static_cast<int>(options.sample_rate), &error)
                             : WriteCsv(options.output, rendering.outputs, &error);
    if (!written) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return kExitUsage;
    }
    // Reached only once the output is written, so a failed output leaves no log. An empty name
    // means no log was asked for.
    if (!options.log.empty() && !WriteLog(options.log, rendering.requests, options.start_clock)) {
        std::fprintf(stderr, "modhost: cannot write %s\n", options.log.c_str());
        return kExitUsage;
    }
    return kExitSuccess;
}

// Renders all rows as one session, then reads one input and one output sample per row to print the
// table.
int RunDemo(ModuleEntry entry, const std::string& library) {
    struct Row {
        std::string what;
        double seconds;
    };
    std::vector<Row> rows;
    for (int bpm : {60, 90, 120, 140, 174}) {
        // A beat's period in seconds: 120 BPM gives 60 / 120 = 0.5.
        rows.push_back({std::to_string(bpm) + " BPM beat", 60.0 / bpm});
    }
    for (double hertz : {27.5, 110.0, 261.6256, 440.0, 1000.0, 4186.009}) {
        char what[32];
        // %g keeps six significant digits, so 261.6256 is labelled 261.626; the period is still
        // computed from the full value.
        std::snprintf(what, sizeof what, "%g Hz tone", hertz);
        rows.push_back({what, 1.0 / hertz});
    }
    // One instance, one block per row: the new value arrives with a status change at the
    // block's first sample, as a host delivers a changed control value.
    constexpr int32_t kBlock = 64;
    RenderSpec spec;
    int32_t pin = 0;
    {
        host::HostedModule probe(entry);
        // The first audio input receives the values' events; the index stays 0 if there is none.
        for (const PinInfo& info : ReadPins(probe)) {
            if (info.direction == PIN_IN && info.data_type == DATA_AUDIO) {
                pin = info.index;
                break;
            }
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // The input is a tenth of the period in seconds, so the 0.5 s of 120 BPM becomes 0.05.
        const float input = static_cast<float>(rows[i].seconds / 10.0);
        spec.events.push_back(
            PinStatusEvent(static_cast<uint32_t>(i) * kBlock, pin, PIN_ONE_CHANGE));
        spec.input.insert(spec.input.end(), kBlock, input);
    }
    // Must use the same kBlock as the events and input above, so that every row starts exactly at
    // a block's first sample.
    spec.blocks = FixedBlocks(static_cast<int32_t>(spec.input.size()), kBlock);
    Rendering rendering;
    if (!Render(entry, spec, "demo", &rendering) || rendering.outputs.empty()) {
        std::fprintf(stderr, "modhost: the module renders no output\n");
        return kExitFailure;
    }
    ModuleDescription description{};
    {
        host::HostedModule probe(entry);
        probe.DescribeModule(&description);
    }
    std::printf("%s (%s), %s, at 44100 Hz\n",
                description.name != nullptr ? description.name : "module",
                description.id != nullptr ? description.id : "?", library.c_str());
    std::printf(
        "An input x stands for 10*x seconds; the output pitch p means "
        "440*2^(10p-5) Hz.\n\n");
    std::printf("  %-18s %12s %14s %14s %14s\n", "period of", "seconds", "input x", "output pitch",
                "frequency Hz");
    for (size_t i = 0; i < rows.size(); ++i) {
        const float input = spec.input[i * kBlock];
        // The last sample of the row's block, which leaves the module the whole block to take up
        // the new value. Row 2 spans samples 128 to 191 and is read at 191.
        const float pitch = rendering.outputs[0][i * kBlock + kBlock - 1];
        // Turns pitch into hertz, one octave per 0.1: a pitch of 0.5 gives 440 * 2^0 = 440 Hz, and
        // 0.6 gives 880 Hz.
        const double frequency = 440.0 * std::pow(2.0, 10.0 * static_cast<double>(pitch) - 5.0);
        std::printf("  %-18s %12.6f %14.8g %14.7f %14.6g\n", rows[i].what.c_str(), rows[i].seconds,
                    static_cast<double>(input), static_cast<double>(pitch), frequency);
    }
    return kExitSuccess;
}

}  // namespace modhost
