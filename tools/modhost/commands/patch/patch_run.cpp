// modhost patch: loads the patch and its libraries, hosts them in a child, renders the wired
// instances on the engine and writes the outputs that run writes.
#include "tools/modhost/commands/patch/patch_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/patch/patch_record.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/record_feed.h"
#include "tools/modhost/commands/run_session.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/commands/session_output.h"
#include "tools/modhost/engine/engine.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/golden_stream.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/io/session_record.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"

namespace modhost::patch {

namespace {

// The folder is the text before the last slash of either kind: "songs/a.json" gives "songs". A
// bare "a.json" gives ".", so that joining a relative name to the result with "/" still works.
std::string FolderOf(const std::string& file) {
    const size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// What a patch input holds for each frame when no "hold" is given: as `run --input` does.
constexpr int32_t kHeldValueFrames = 1024;

// Where the patch's input_file lies: as written when absolute, else in the patch's folder.
std::string InputFilePath(const PatchOptions& options, const PatchFile& patch) {
    // Absolute means a leading "/" or a colon at index 1, as in "C:\in.wav". A relative "in.wav"
    // named by "songs/a.json" becomes "songs/in.wav". An empty name would yield only the folder
    // with a slash, so RunPatch tests for one before it calls this.
    const std::string& file = patch.input_file;
    return !file.empty() && (file[0] == '/' || file.find(':') == 1)
               ? file
               : FolderOf(options.file) + "/" + file;
}

// The column of the input file that `spec` names (a WAV file's channels are named "1", "2",
// ...), the file opened and checked on first use, then read as the blocks need it.
bool FileColumn(const PatchOptions& options, const PatchFile& patch, const InputSpec& spec,
                std::shared_ptr<io::InputFile>* file, size_t* column, std::string* error) {
    // The caller passes the same pointer for all columns of the patch, so only the first column
    // opens the file. The pointer is set after a successful Open, which means a non-null `*file`
    // is always an opened one.
    if (*file == nullptr) {
        auto opened = std::make_shared<io::InputFile>();
        const OwnWork reading("reading input_file " + patch.input_file);  // a FIFO may hang
        if (!opened->Open(InputFilePath(options, patch), error)) {
            *error = options.file + ": /input_file: " + *error;
            return false;
        }
        *file = std::move(opened);
    }
    // A copy of the names, so that channel numbers can be added. Its order matters: the position
    // found below is returned as the column index, so the names must stand in column order.
    std::vector<std::string> names = (*file)->Names();
    if ((*file)->IsWav()) {
        for (size_t c = 0; c < (*file)->Width(); ++c) {
            names.push_back(std::to_string(c + 1));
        }
    }
    // The match is exact, case included, and the first of several equal names wins.
    const auto named = std::find(names.begin(), names.end(), spec.column);
    if (named == names.end()) {
        // The quoted list for the message, such as "a", "b". It stays empty when the file names no
        // columns, and that selects the other wording below.
        std::string columns;
        for (const std::string& name : names) {
            columns += (columns.empty() ? "\"" : ", \"") + name + "\"";
        }
        *error = options.file + ": " + spec.path + "/column: " + patch.input_file +
                 " has no column \"" + spec.column + "\"" +
                 (columns.empty() ? " (it has no header row naming its columns)"
                                  : "; its columns are " + columns);
        return false;
    }
    *column = static_cast<size_t>(named - names.begin());
    return true;
}

// Turns the patch into one RunOptions per fed instance, as if each had been started by `run`, and
// lets PlanSession plan them. It works in three steps: collect the values and statuses of each
// input, settle how long values are held, then plan in two passes and stretch the plans to the
// longest. On success `frames` is positive; on failure `error` and `exitCode` are set.
bool PlanInstances(const PatchOptions& options, const PatchFile& patch, const BoundPatch& bound,
                   const std::vector<ModuleEntry>& entries, std::vector<InstancePlan>* plans,
                   int64_t* frames, std::string* error, int* exitCode) {
    // One plan per instance, in the file's order. The same index k selects the instance in `runs`,
    // `fromFile`, `entries` and the engine.
    plans->assign(patch.instances.size(), {});
    for (const Wire& wire : bound.wires) {
        (*plans)[wire.to.instance].wired.push_back(wire.to.pin);
    }
    std::vector<RunOptions> runs(patch.instances.size());
    std::vector<bool> fromFile(patch.instances.size(), false);
    std::vector<const BoundInput*> valueless;  // inputs that give only their pin (or a status)
    std::shared_ptr<io::InputFile> file;       // the input_file, shared by the columns
    for (const BoundInput& input : bound.inputs) {
        const InputSpec& spec = patch.inputs[input.spec];
        // Only an input of the patch's own marks an instance as fed. One that has nothing but
        // wires is never passed to PlanSession and keeps an empty plan.
        const size_t k = input.pin.instance;
        (*plans)[k].fed = true;
        // The pin travels as its index in decimal text. The hold step below finds an entry's
        // InputSpec by comparing this same text, so both must be formed alike.
        const std::string pin = std::to_string(input.pin.pin);
        size_t column = 0;
        if (!spec.column.empty() && !FileColumn(options, patch, spec, &file, &column, error)) {
            *exitCode = kExitUsage;
            return false;
        }
        fromFile[k] = fromFile[k] || !spec.column.empty();
        // An input with a signal is collected here too. It causes no note later, because its
        // signal makes the instance's `values` non-empty.
        if (spec.values.empty() && spec.column.empty()) {
            valueless.push_back(&input);
        }
        // The session's messages name the input's place in the file.
        if (!spec.column.empty()) {
            runs[k].values.push_back({pin, {}, spec.path + "/column"});
            // The opened file is shared among the columns, and each entry carries only its column
            // number. No rows are copied here.
            runs[k].values.back().file = file;
            runs[k].values.back().column = column;
        } else if (!spec.values.empty()) {
            runs[k].values.push_back({pin, {}, spec.path + "/values"});
            // A pointer into the patch, not a copy: `patch.inputs` must stay unchanged and alive
            // while `runs` is in use.
            runs[k].values.back().kept = &spec.values;
        }
        if (!spec.signal.empty()) {
            runs[k].values.push_back({pin, {}, spec.path + "/signal", spec.signal});
        }
        if (spec.status_given) {
            runs[k].statuses.push_back({pin, spec.status, spec.path + "/status"});
        }
        for (size_t c = 0; c < spec.status_changes.size(); ++c) {
            const StatusChangeSpec& change = spec.status_changes[c];
            // The change's own index ends the path, so a message can point at a single entry, for
            // example the third one as ".../status_changes/2".
            runs[k].status_changes.push_back({change.sample, pin, change.status,
                                              spec.path + "/status_changes/" + std::to_string(c)});
        }
    }
    // A file's rows are held 1 frame each and other values 1024 unless the patch says "hold":
    // an instance fed both ways gets its other values held here.
    for (size_t k = 0; k < runs.size(); ++k) {
        // A "hold" in the patch applies to the whole instance. Without one, an instance that reads
        // no column passes 0 on, which leaves the default to the session.
        runs[k].hold = patch.hold;
        if (patch.hold > 0 || !fromFile[k]) {
            continue;
        }
        // The instance reads at least one column, so its general hold becomes one frame per row.
        // The loop below then gives entries with listed values their own hold of 1024. With a
        // column on one pin and 3 values on another, the column advances every frame while the 3
        // values cover 3072 frames.
        runs[k].hold = 1;
        for (size_t v = 0; v < runs[k].values.size(); ++v) {
            // A PinValues entry does not refer back to its InputSpec, so the spec is looked up
            // again by instance and pin text.
            const InputSpec* spec = nullptr;
            for (const BoundInput& input : bound.inputs) {
                if (input.pin.instance == k &&
                    std::to_string(input.pin.pin) == runs[k].values[v].pin) {
                    spec = &patch.inputs[input.spec];
                }
            }
            // Columns keep the hold of one frame set above, and a generator has no list of values
            // to hold.
            if (spec == nullptr || !spec->column.empty() || !spec->signal.empty()) {
                continue;
            }
            // The product is computed in size_t and checked before the hold is set, so a long list
            // is refused here under its own path in the file.
            if (spec->values.size() * size_t{kHeldValueFrames} > size_t{kMaxSessionFrames}) {
                *error = options.file + ": " + spec->path + "/values: more than a session holds (" +
                         std::to_string(kMaxSessionFrames) + " frames)";
                *exitCode = kExitUsage;
                return false;
            }
            runs[k].values[v].hold = kHeldValueFrames;
        }
    }
    *frames = patch.frames;
    // An instance fed by generators alone takes its length from the others': it is planned
    // after them (pass 1).
    const auto onlySignals = [&](size_t k) {
        // The test for emptiness is needed because all_of is true for an empty range: an instance
        // given only statuses would otherwise count as fed by generators.
        return !fromFile[k] && !runs[k].values.empty() &&
               std::all_of(runs[k].values.begin(), runs[k].values.end(),
                           [](const PinValues& values) { return !values.signal.empty(); });
    };
    // Two passes in one loop. With 3 instances, steps 0 to 2 are the first pass and steps 3 to 5
    // the second, so step 4 is instance 1 again. The condition below lets each fed instance
    // through exactly once: generator-only ones in the second pass, the others in the first.
    for (size_t step = 0; step < 2 * plans->size(); ++step) {
        const size_t k = step % plans->size();
        InstancePlan& plan = (*plans)[k];
        if (!plan.fed || onlySignals(k) != (step >= plans->size())) {
            continue;
        }
        RunOptions& run = runs[k];
        run.sample_rate = patch.sample_rate;
        run.rate_given = true;
        run.block = patch.block;
        // A generator-only instance gets the longest length found so far. If the patch gives no
        // length and the first pass found 44100 frames, it is planned for 44100. A length given in
        // the patch always wins, and with no length known the patch's -1 is passed on.
        run.frames = step < plans->size() || patch.frames > 0 || *frames <= 0
                         ? patch.frames
                         : static_cast<int32_t>(*frames);
        run.pin_count = patch.instances[k].pin_count;
        run.no_sleep = options.no_sleep;
        run.wired_pins = plan.wired;
        run.compact_inputs = true;  // the blocks' input samples are made as they are needed
        // A message that starts with "/" already names an input by its path, because those paths
        // were handed over with the values. Any other message gets the instance's path in front.
        // The exit code comes from the plan itself.
        if (!PlanSession(entries[k], run, &plan.plan, error)) {
            // A message about no input of the file names the instance.
            *error = options.file + ": " +
                     (error->rfind('/', 0) == 0 ? "" : patch.instances[k].path + ": ") + *error;
            *exitCode = plan.plan.exit_code;
            return false;
        }
        *frames = std::max<int64_t>(*frames, plan.plan.frames);
        // An audio input given no values, noted as `run` notes it (`run` itself notes those of an
        // instance given other values, which hold 0, and every non-audio one).
        const std::vector<PinInfo>& planned = plan.plan.inputs;
        // Notes only pins of this instance, and only when it has no values, column or signal on
        // any pin.
        for (const BoundInput* input : valueless) {
            if (input->pin.instance != k || fromFile[k] || !run.values.empty()) {
                continue;
            }
            // The planned inputs need not be numbered like the pins, so the pin is found by its
            // `index`. Position p then selects its samples in `pin_inputs`, where an empty entry
            // is reported as 0.
            for (size_t p = 0; p < planned.size(); ++p) {
                if (planned[p].index == input->pin.pin) {
                    std::fprintf(stderr,
                                 "modhost: note: %s: %s: input pin %d \"%s\" of instance \"%s\" "
                                 "is given no values: it holds %.9g\n",
                                 options.file.c_str(), patch.inputs[input->spec].path.c_str(),
                                 planned[p].index, planned[p].name.c_str(),
                                 patch.instances[k].name.c_str(),
                                 plan.plan.spec.pin_inputs[p].empty()
                                     ? 0.0
                                     : static_cast<double>(plan.plan.spec.pin_inputs[p][0]));
                }
            }
        }
    }
    // Reached with no positive length when the patch gives none and no planned instance supplied
    // one, for example when the patch has only wires.
    if (*frames <= 0) {
        *error = options.file +
                 ": the patch feeds no input of its own, so give its length (\"frames\" or "
                 "\"seconds\")";
        *exitCode = kExitUsage;
        return false;
    }
    // A shorter input holds its last value, as in `run`.
    for (InstancePlan& plan : *plans) {
        // This must wait until all instances are planned, since the last one may still raise the
        // length.
        ExtendInputs(&plan.plan, *frames);
    }
    return true;
}

// Each instance's table row.
struct StatsRow {
    std::string name;
    std::string library;
    engine::InstanceStats stats;
    // Processing time per second of audio: 0.05 s spent on 10 s of audio gives 5 ms. A length of
    // zero gives 0 instead of a division by zero.
    double MillisecondsPerSecond(double seconds) const {
        return seconds > 0.0 ? stats.process_seconds * 1000.0 / seconds : 0.0;
    }
};

// The widths in the heading and in the rows must be changed together. A name longer than 16
// characters is not cut; it pushes the rest of its row to the right.
void PrintStats(const std::vector<StatsRow>& rows, double seconds, FILE* to) {
    std::fprintf(to, "%-16s %10s %12s %12s %10s %10s %12s\n", "instance", "calls", "processed",
                 "slept", "received", "sent", "ms/s audio");
    for (const StatsRow& row : rows) {
        const engine::InstanceStats& s = row.stats;
        std::fprintf(to, "%-16s %10lld %12lld %12lld %10lld %10lld %12.3f\n", row.name.c_str(),
                     static_cast<long long>(s.calls), static_cast<long long>(s.frames_processed),
                     static_cast<long long>(s.frames_slept),
                     static_cast<long long>(s.events_received),
                     static_cast<long long>(s.events_sent), row.MillisecondsPerSecond(seconds));
    }
}

// `exitCode` is the code as it stands when the report is built, so RenderPatch compares with the
// golden file first. `rate` must not be zero, because the length in seconds is derived from it.
std::string StatsJson(const PatchOptions& options, const std::vector<StatsRow>& rows, double rate,
                      int64_t frames, int exitCode) {
    nlohmann::json report;
    report["patch"] = options.file;
    report["rate"] = rate;
    report["frames"] = frames;
    report["exit_code"] = exitCode;
    const double seconds = static_cast<double>(frames) / rate;
    // Made an array explicitly, so that it is written as [] and not null if there are no rows.
    nlohmann::json instances = nlohmann::json::array();
    for (const StatsRow& row : rows) {
        const engine::InstanceStats& s = row.stats;
        instances.push_back({{"name", row.name},
                             {"library", row.library},
                             {"calls", s.calls},
                             {"frames_processed", s.frames_processed},
                             {"frames_slept", s.frames_slept},
                             {"events_received", s.events_received},
                             {"events_sent", s.events_sent},
                             {"cpu_ms_per_audio_second", row.MillisecondsPerSecond(seconds)}});
    }
    report["instances"] = instances;
    return report.dump(2) + "\n";
}

// The child's part: bind, plan, render, write.
int RenderPatch(const PatchOptions& options, const PatchFile& patch,
                const std::vector<std::string>& libraries,
                const std::vector<ModuleEntry>& entries) {
    // Each library is first instantiated only to read its pins. The probe ends with its loop pass,
    // before the engine adds any instance, and BindPatch needs the pins of all instances at once.
    std::vector<InstancePins> pins(patch.instances.size());
    for (size_t k = 0; k < patch.instances.size(); ++k) {
        NoteInstance(patch.instances[k].name);  // a crash or a hang in main or describing names it
        host::HostedModule probe(entries[k]);
        if (!probe.Valid()) {
            std::fprintf(stderr, "modhost: %s: %s: main of %s returned null\n",
                         options.file.c_str(), patch.instances[k].path.c_str(),
                         libraries[k].c_str());
            return kExitFailure;
        }
        pins[k].described = ReadPins(probe);
        pins[k].host_pin_count = patch.instances[k].pin_count;
    }
    // Takes back the last probed instance's name, since what follows is modhost's own work.
    NoteInstance("");
    OwnWork work("binding the patch");  // what modhost's own failure names
    BoundPatch bound;
    PatchError mistake;
    if (!BindPatch(patch, pins, &bound, &mistake)) {
        std::fprintf(stderr, "modhost: %s\n", mistake.Text(options.file).c_str());
        return kExitUsage;
    }
    // Checked before rendering: a file that is no golden file costs nothing.
    io::GoldenStream golden(options.tolerance);
    std::string error;
    work.Name("reading --expect " + options.expect);
    if (!options.expect.empty() && !golden.Open(options.expect, &error)) {
        std::fprintf(stderr, "modhost: --expect: %s\n", error.c_str());
        return kExitUsage;
    }
    // `plans` must not be resized or moved after this is filled: FeedRecord's readers hold
    // references to the plans and their lanes until the last block is recorded.
    std::vector<InstancePlan> plans;
    int64_t frames = 0;
    int code = kExitSuccess;
    work.Name("planning the patch");
    if (!PlanInstances(options, patch, bound, entries, &plans, &frames, &error, &code)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return code;
    }

    // A WAV file that cannot hold the recording is refused before the first block.
    const std::string tooLarge =
        !options.output.empty() && HasSuffix(options.output, ".wav")
            ? WavTooLarge(static_cast<uint64_t>(frames), bound.record.size())
            : std::string();
    // This needs the planned length and the number of recorded pins, so it can come no earlier
    // than the planning.
    if (!tooLarge.empty()) {
        std::fprintf(stderr,
                     "modhost: %s: %s: the recorded pins, %s; record fewer pins or fewer frames, "
                     "or write CSV\n",
                     options.file.c_str(), WhatIsRecorded(patch, bound).c_str(), tooLarge.c_str());
        return kExitUsage;
    }

    // Each block's outputs are written as it is made.
    work.Name("rendering the patch" +
              (options.output.empty() ? "" : " and writing --output " + options.output));
    engine::EngineSettings settings;
    settings.sample_rate = patch.sample_rate;
    settings.block_size = patch.block;
    settings.largest_block = patch.block;
    settings.honour_sleep = !options.no_sleep;
    settings.name_instances = true;
    settings.expected_frames = 0;  // each block's samples are written and dropped
    engine::Engine host(settings);
    // Instances are added in the file's order, so index k means the same instance in the later
    // Connect, SetBlockInput, Stats and TakeRendering calls. The order of processing is set
    // separately by SetOrder.
    for (size_t k = 0; k < patch.instances.size(); ++k) {
        engine::InstanceSetup setup;
        setup.entry = entries[k];
        setup.label = patch.instances[k].name;
        setup.host_pin_count = patch.instances[k].pin_count;
        // Only the samples of recorded pins are kept: an output, or what feeds a recorded input.
        setup.keep_every_output = false;
        for (const PinRef& ref : bound.record) {
            // A recorded input that a wire feeds is traced back to the output at the other end. If
            // pin 0 of A feeds pin 1 of B and B's pin 1 is recorded, A must keep pin 0. FeedRecord
            // follows wires in the same way, so the two have to agree.
            const auto wire = std::find_if(bound.wires.begin(), bound.wires.end(),
                                           [&](const Wire& w) { return w.to == ref; });
            const PinRef source = wire != bound.wires.end() ? wire->from : ref;
            if (source.instance == k) {
                setup.kept_outputs.push_back(source.pin);
            }
        }
        host.AddInstance(std::move(setup));  // its events handed over block by block
    }
    for (const Wire& wire : bound.wires) {
        host.Connect(wire.from.instance, wire.from.pin, wire.to.instance, wire.to.pin);
    }
    // Puts every instance after those that feed it, so a block's inputs have been produced by the
    // time their receiver runs.
    host.SetOrder(bound.order);
    if (!host.Open(&error)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return kExitFailure;
    }
    // Each fed instance's inputs' timelines and events, made as the blocks come.
    std::vector<std::unique_ptr<PlanTimeline>> timelines(plans.size());
    // The entry of an instance that is not fed stays null. The loops below test for that, and
    // FeedRecord reads a timeline only where the plan is fed.
    for (size_t k = 0; k < plans.size(); ++k) {
        if (plans[k].fed) {
            timelines[k] = std::make_unique<PlanTimeline>(plans[k].plan);
        }
    }
    // Declared after the engine, the plans and the timelines it reads from, so it is destroyed
    // before them.
    RecordFeed feed(&host, settings.start_clock);
    // Must run before the first block: besides adding the tracks, it releases the readers of the
    // input file that no recorded pin uses, which would otherwise hold on to every row passed.
    if (!FeedRecord(options, patch, bound, pins, &plans, timelines, frames, &feed)) {
        return kExitUsage;
    }
    if (HasSuffix(options.output, ".wav")) {
        const size_t channels = feed.Layout().tracks.size();
        // The text is chosen before the test and printed only if the test fails. A missing channel
        // takes precedence over a fractional rate such as 44100.5.
        error = channels == 0 ? "--output: the patch records no pin"
                              : "--output: a WAV file holds a whole number of Hz";
        if (channels == 0 || patch.sample_rate != std::floor(patch.sample_rate)) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
            return kExitEnvironment;
        }
    }
    SessionOutputs outputs(options.output, options.plot,
                           options.expect.empty() ? nullptr : &golden);
    std::vector<std::string> names;
    for (const InstanceSpec& instance : patch.instances) {
        names.push_back(instance.name);
    }
    // The log is opened first, and Begin is skipped if that fails. From here on a failure clears
    // `written` instead of returning, so the engine is still closed and the statistics are still
    // printed.
    bool written = (options.log.empty() || feed.OpenLog(options.log, names, &error)) &&
                   feed.Begin(outputs.Sink(), patch.sample_rate, frames, &error);
    // Each fed instance's audio inputs, a block at a time.
    std::vector<std::unique_ptr<InputBlocks>> inputs(plans.size());
    for (size_t k = 0; k < plans.size(); ++k) {
        if (plans[k].fed) {
            inputs[k] = std::make_unique<InputBlocks>(plans[k].plan, patch.block);
        }
    }
    // The order within a pass is fixed: hand over samples and events, process, record, then drop
    // old changes.
    for (int32_t block : FixedBlocks(static_cast<int32_t>(frames), patch.block)) {
        if (!written) {
            break;
        }
        // Everything an instance needs for the block is handed over before ProcessBlock. At
        // position 512 with a block of 256, the samples start at 512 and the events are requested
        // with 768 as the bound.
        for (size_t k = 0; k < plans.size(); ++k) {
            for (size_t i = 0; inputs[k] != nullptr && i < inputs[k]->Count(); ++i) {
                host.SetBlockInput(k, i, inputs[k]->Block(i, host.Position(), block));
            }
            if (timelines[k] != nullptr && !timelines[k]->Finished()) {
                HandEvents(timelines[k].get(), host.Position() + block, plans[k].wired, &host, k);
            }
        }
        host.ProcessBlock(block);
        // Recording comes before Drop, because the feed's input tracks read their changes from the
        // same timelines.
        written = feed.Block(block, &error);
        for (const std::unique_ptr<PlanTimeline>& timeline : timelines) {
            if (timeline != nullptr && !timeline->Finished()) {
                timeline->Drop(host.Position());  // the record has read the block's changes
            }
        }
    }
    host.Close();
    written = written && feed.Finish(&error);
    // Checked only while nothing else has failed, so an earlier error keeps its message. Several
    // plans may share the file, but the first failure clears `written`, so the prefix is added
    // once.
    for (const InstancePlan& plan : plans) {
        const std::shared_ptr<io::InputFile>& file = plan.plan.input_file;
        if (written && file != nullptr && file->Failed(&error)) {
            error.insert(0, options.file + ": /input_file: ");  // read again, it changed
            written = false;
        }
    }

    // Gathered even when writing failed, so the table and the remarks still appear.
    std::vector<StatsRow> rows;
    for (size_t k = 0; k < patch.instances.size(); ++k) {
        rows.push_back({patch.instances[k].name, libraries[k], host.Stats(k)});
        PrintRemarks(host.TakeRendering(k), patch.instances[k].name);
    }
    // With "-" the recording itself goes to standard output, so the report moves to standard error
    // and does not mix with it.
    FILE* report = options.output == "-" ? stderr : stdout;
    // A recording that was cut short is not compared. The result becomes the exit code and must be
    // settled before the JSON report, which includes it.
    if (written && !options.expect.empty()) {
        code = ExitCodeOf(golden.Report(report));
    }
    // The length of the audio, not the time taken: 88200 frames at 44100 Hz are 2 seconds.
    const double seconds = static_cast<double>(frames) / patch.sample_rate;
    PrintStats(rows, seconds, report);
    if (written && !options.json.empty()) {
        work.Name("writing --json " + options.json);
        written = host::WriteFileAtomically(
            options.json, StatsJson(options, rows, patch.sample_rate, frames, code), &error);
    }
    // A failed write outranks the comparison: its exit code is returned even if the golden file
    // had already set another.
    if (!written) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return kExitEnvironment;
    }
    return code;
}

}  // namespace

// Reads the patch and finds one library file per instance. The exit code starts as a usage error,
// which covers an unreadable or mistaken patch, and changes only when a library is not found.
// After a failure, `patch` and `libraries` may be partly filled and should not be used.
bool LoadPatch(const PatchOptions& options, const std::string& extension,
               const std::string& programFolder, PatchFile* patch,
               std::vector<std::string>* libraries, std::string* error, int* exitCode) {
    *exitCode = kExitUsage;
    std::string text;
    // Tested ahead of the read so that a folder gets a message of its own.
    if (host::KindOfPath(options.file) == host::PathKind::kDirectory) {
        *error = options.file + ": a folder, not a patch file";
        return false;
    }
    if (!host::ReadWholeFile(options.file, &text, error)) {
        return false;
    }
    PatchError mistake;
    if (!ReadPatchFile(text, patch, &mistake)) {
        *error = mistake.Text(options.file);
        return false;
    }
    libraries->clear();
    for (const InstanceSpec& instance : patch->instances) {
        std::string path;
        if (!ResolveLibrary(instance.library, FolderOf(options.file), options.library_paths,
                            programFolder, extension, &path, error)) {
            *error = options.file + ": " + instance.path + "/library: " + *error;
            *exitCode = kExitEnvironment;
            return false;
        }
        // An instance adds its path even if another uses the same library, so `libraries[k]`
        // always belongs to instance k.
        libraries->push_back(path);
    }
    return true;
}

// Finds the libraries and checks the output paths before any library is hosted, then leaves the
// rest to RenderPatch in the child. A mistake found here therefore costs no child and touches no
// output.
int RunPatch(const PatchOptions& options, const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    const std::string extension = ".dll";
#else
    const std::string extension = ".so";
#endif
    PatchFile patch;
    std::vector<std::string> libraries;
    std::string error;
    int code = kExitUsage;
    OwnWork work("reading the patch file " + options.file);  // named if modhost fails in it
    if (!LoadPatch(options, extension, ProgramDirectory(), &patch, &libraries, &error, &code)) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        return code;
    }
    work.Name("");
    // An output on the patch's input file or on one of its libraries would replace what the
    // patch reads.
    std::vector<std::pair<std::string, std::string>> read;  // JSON path, file
    if (!patch.input_file.empty()) {
        read.emplace_back("/input_file", InputFilePath(options, patch));
    }
    // Paired with their JSON paths so that a refusal can say which entry of the patch an output
    // collides with.
    for (size_t k = 0; k < libraries.size(); ++k) {
        read.emplace_back(patch.instances[k].path + "/library", libraries[k]);
    }
    const std::vector<std::pair<const char*, std::string>> outputs = {{"--output", options.output},
                                                                      {"--log", options.log},
                                                                      {"--plot", options.plot},
                                                                      {"--json", options.json}};
    for (const auto& [option, path] : outputs) {
        for (const auto& [where, file] : read) {
            if (host::SameFile(path, file)) {
                std::fprintf(stderr, "modhost: %s and the patch's %s name the same file, %s\n",
                             option, where.c_str(), path.c_str());
                return kExitUsage;
            }
        }
    }
    // One label per library, in the same order, built like LoadPatch's own messages: file,
    // instance path, then "/library".
    std::vector<std::string> labels;
    for (const InstanceSpec& instance : patch.instances) {
        labels.push_back(options.file + ": " + instance.path + "/library");
    }
    // The callback captures this function's locals by reference, so it may only run while this
    // call is in progress. RenderPatch expects `entries` in the order of `libraries`, one per
    // instance.
    return HostLibrariesInChild(options.file, libraries, labels, arguments, options.timeout_seconds,
                                [&](const std::vector<ModuleEntry>& entries) {
                                    return RenderPatch(options, patch, libraries, entries);
                                });
}

}  // namespace modhost::patch
