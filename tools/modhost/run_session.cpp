/*
 * Turns the options of a run into a session that can be rendered, and writes what came of it as
 * CSV files. PlanSession reads the module's pins, gathers samples and statuses for each audio
 * input, derives the status events and cuts the session into blocks. Its plan goes to the
 * renderer; RecordOf then joins plan and rendering into tracks for WriteSessionCsv, and
 * WriteRequestLog merges the requests with the host's steps. Inputs are addressed by their
 * position among the audio inputs, so the lists kept per input must stay in that one order.
 */
#include "tools/modhost/run_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/audio_files.h"
#include "tools/modhost/validator.h"

namespace modhost {

namespace {

constexpr float kDefaultValue = 0.1F;  // the input when none is given at all
// Frames per --input value when no hold is given; it is also the session's length for a module
// without audio inputs.
constexpr int32_t kDefaultHold = 1024;

// For comparing samples exactly, so that a NaN equals itself and 0 differs from -0.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Gives text such as: 0 "In", 2 "Time". It is used in error messages, where an empty list reads
// "none".
std::string PinList(const std::vector<PinInfo>& pins) {
    std::string list;
    for (const PinInfo& pin : pins) {
        list += (list.empty() ? "" : ", ") + std::to_string(pin.index) + " \"" + pin.name + "\"";
    }
    return list.empty() ? std::string("none") : list;
}

// The position among the audio inputs of the pin that `text` names by index or name.
bool FindInput(const std::string& text, const std::vector<PinInfo>& all,
               const std::vector<PinInfo>& inputs, size_t* position, std::string* error) {
    // Text that parses as a number from 0 up is taken as a pin index and not tried as a name, so a
    // pin named "2" can be reached only by its index.
    int64_t index = -1;
    std::string why;
    const bool byIndex = host::ParseInteger(text, 0, INT32_MAX, &index, &why);
    std::vector<const PinInfo*> named;
    // The search covers all pins, not just the audio inputs, so that the error can tell a pin that
    // does not exist from one that is no audio input.
    for (const PinInfo& pin : all) {
        if (byIndex ? pin.index == index : pin.name == text) {
            named.push_back(&pin);
        }
    }
    const std::string inputsText = "; the audio inputs are " + PinList(inputs);
    if (named.empty()) {
        *error =
            "the module has no pin " + (byIndex ? text : "named \"" + text + "\"") + inputsText;
        return false;
    }
    // Only names can repeat, since each index occurs once.
    if (named.size() > 1) {
        *error = "several pins are named \"" + text + "\": name the pin by its index" + inputsText;
        return false;
    }
    // Translates the pin index to a position: if pins 0 and 2 are audio inputs and pin 1 is not,
    // the text "2" gives position 1.
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k].index == named[0]->index) {
            *position = k;
            return true;
        }
    }
    *error = "pin " + std::to_string(named[0]->index) + " \"" + named[0]->name +
             "\" is no audio input" + inputsText;
    return false;
}

// The product is 64-bit so that callers can compare it with kMaxSessionFrames before any samples
// are allocated.
int64_t HeldLength(size_t values, int32_t hold) {
    return static_cast<int64_t>(values) * hold;
}

// Repeats each value for `hold` frames: 0.1 and 0.2 with a hold of 3 give six samples, three of
// each. `hold` must not be negative.
std::vector<float> Held(const std::vector<float>& values, int32_t hold) {
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(HeldLength(values.size(), hold)));
    for (float value : values) {
        samples.insert(samples.end(), static_cast<size_t>(hold), value);
    }
    return samples;
}

// Returns false so that a caller can set the exit code and the message and leave in one statement.
// `text` may be *error itself; assigning a string to itself keeps it.
bool Fail(SessionPlan* plan, int code, std::string* error, const std::string& text) {
    plan->exit_code = code;
    *error = text;
    return false;
}

// Fills the audio inputs from the file; `given` marks the inputs it fed.
bool InputsFromFile(const RunOptions& options, int32_t hold, const std::vector<PinInfo>& all,
                    SessionPlan* plan, std::vector<bool>* given, std::string* error) {
    // Columns find their inputs in one of three ways: by the names in a header row, by position
    // when there are as many columns as inputs, or, for a single column without a header, by
    // feeding all inputs.
    SampleTable table;
    if (!ReadSampleTable(options.input_file, &table, error)) {
        *error = "--input-file: " + *error;
        return false;
    }
    // A rate of 0 means the file states none. A rate given in the options wins over the file's.
    if (table.sample_rate != 0 && !options.rate_given) {
        plan->spec.sample_rate = static_cast<float>(table.sample_rate);
    }
    const size_t inputs = plan->inputs.size();
    std::vector<size_t> target;  // the input position of each column
    if (!table.names.empty()) {
        for (const std::string& name : table.names) {
            size_t position = 0;
            // The error text is wrapped after the call, so it names the file and the column as
            // well as FindInput's reason.
            if (!FindInput(name, all, plan->inputs, &position, error)) {
                *error = "--input-file " + options.input_file + ": the column \"" + name +
                         "\": " + *error;
                return false;
            }
            // Two headers can lead to the same input, for instance its index in one and its name
            // in the other, so positions are compared and not the header texts.
            if (std::find(target.begin(), target.end(), position) != target.end()) {
                *error = "--input-file " + options.input_file + ": two columns feed pin " +
                         std::to_string(plan->inputs[position].index);
                return false;
            }
            target.push_back(position);
        }
    } else if (table.columns.size() == inputs) {
        for (size_t k = 0; k < inputs; ++k) {
            target.push_back(k);
        }
    } else if (table.columns.size() != 1) {
        *error = "--input-file " + options.input_file + ": " +
                 std::to_string(table.columns.size()) + " columns, but the module has " +
                 std::to_string(inputs) + " audio inputs (" + PinList(plan->inputs) +
                 "): give one column per input, or a header row that names their pins";
        return false;
    }
    // Checked before Held builds the samples: 1000 rows with a hold of 64 would make 64000 frames.
    if (HeldLength(table.columns[0].size(), hold) > kMaxSessionFrames) {
        *error = "--input-file " + options.input_file + ": " +
                 std::to_string(table.columns[0].size()) + " rows of " + std::to_string(hold) +
                 " frames are more than a session holds (" + std::to_string(kMaxSessionFrames) +
                 " frames)";
        return false;
    }
    // An empty target list stands for "feed every input". A module with exactly one input does not
    // come this way: its single column matched by position above.
    if (target.empty()) {  // one column without a header: every input
        for (size_t k = 0; k < inputs; ++k) {
            plan->spec.pin_inputs[k] = Held(table.columns[0], hold);
            (*given)[k] = true;
        }
        return true;
    }
    for (size_t c = 0; c < target.size(); ++c) {
        plan->spec.pin_inputs[target[c]] = Held(table.columns[c], hold);
        (*given)[target[c]] = true;
    }
    return true;
}

}  // namespace

// On false `error` holds the message and plan->exit_code the code: kExitFailure when the module
// gives no instance, kExitUsage for options that do not fit it. On true the plan holds samples of
// equal length for the audio inputs, events in time order and the blocks to render.
bool PlanSession(ModuleEntry entry, const RunOptions& options, SessionPlan* plan,
                 std::string* error) {
    *plan = SessionPlan();
    RenderSpec& spec = plan->spec;
    spec.sample_rate = options.sample_rate;
    spec.block_size = options.block;
    spec.buffer_offset = options.buffer_offset;
    spec.start_clock = options.start_clock;
    spec.honour_sleep = !options.no_sleep;
    std::vector<PinInfo> all;
    {
        // This instance serves only to read the pins and ends with the block; the options can be
        // checked against the pins without opening the module or processing anything.
        host::HostedModule probe(entry);
        if (!probe.Valid()) {
            return Fail(plan, kExitFailure, error, "main returned null");
        }
        all = ReadPins(probe);
    }
    // Keeps the pins in index order, as PinBuffers does when it filters them, so position k in
    // plan->inputs and in spec.pin_inputs is the same input the renderer feeds as k.
    for (const PinInfo& pin : all) {
        if (pin.data_type == DATA_AUDIO) {
            (pin.direction == PIN_IN ? plan->inputs : plan->outputs).push_back(pin);
        }
    }
    const size_t inputs = plan->inputs.size();
    spec.pin_inputs.assign(inputs, {});
    std::vector<bool> given(inputs, false);
    const bool fromFile = !options.input_file.empty();
    // A row of a file lasts one frame unless a hold is given, while an --input value defaults to
    // kDefaultHold frames.
    if (fromFile &&
        !InputsFromFile(options, options.hold > 0 ? options.hold : 1, all, plan, &given, error)) {
        return Fail(plan, kExitUsage, error, *error);
    }

    // --input values: one pin's, or (without a pin) every input not otherwise fed.
    const int32_t hold = options.hold > 0 ? options.hold : kDefaultHold;
    // A copy from before the --input values are entered in `given`; it lets the message below tell
    // a clash with the file from a pin named twice.
    const std::vector<bool> fromTheFile = given;
    const PinValues* everyInput = nullptr;
    for (const PinValues& values : options.values) {
        if (HeldLength(values.values.size(), hold) > kMaxSessionFrames) {
            return Fail(plan, kExitUsage, error,
                        "--input: " + std::to_string(values.values.size()) + " values of " +
                            std::to_string(hold) + " frames are more than a session holds (" +
                            std::to_string(kMaxSessionFrames) + " frames)");
        }
        // Values without a pin are only remembered here and applied after the loop, so an input
        // named on its own keeps its values whichever option comes first.
        if (values.pin.empty()) {
            if (everyInput != nullptr) {
                return Fail(plan, kExitUsage, error,
                            "--input: values for every input are given twice");
            }
            everyInput = &values;
            continue;
        }
        size_t position = 0;
        if (!FindInput(values.pin, all, plan->inputs, &position, error)) {
            return Fail(plan, kExitUsage, error, "--input " + values.pin + "=...: " + *error);
        }
        if (given[position]) {
            return Fail(plan, kExitUsage, error,
                        "--input " + values.pin + "=...: pin " +
                            std::to_string(plan->inputs[position].index) + " is given values " +
                            (fromTheFile[position] ? "by --input-file already" : "twice"));
        }
        spec.pin_inputs[position] = Held(values.values, hold);
        given[position] = true;
    }
    // The default value is used only when neither a file nor --input is given. As soon as one
    // input has values, the others stay at 0 unless values for every input were given.
    const bool anyGiven = fromFile || !options.values.empty();
    for (size_t k = 0; k < inputs; ++k) {
        if (given[k]) {
            continue;
        }
        if (everyInput != nullptr || !anyGiven) {
            spec.pin_inputs[k] =
                Held(everyInput != nullptr ? everyInput->values : std::vector<float>{kDefaultValue},
                     hold);
        } else {
            // The samples stay empty here; the resize below fills them with 0.
            std::fprintf(stderr,
                         "modhost: note: input pin %d \"%s\" is given no values: it holds 0\n",
                         plan->inputs[k].index, plan->inputs[k].name.c_str());
        }
    }

    // The session's length: the longest input, or --frames; a shorter input holds its last value.
    int64_t frames = options.frames;
    // A negative count means that no length was asked for. With --input values of 3 and 5 entries
    // and a hold of 1024, the session has 5120 frames and the shorter input repeats its last value
    // from frame 3072 on.
    if (frames < 0) {
        frames = 0;
        for (const auto& samples : spec.pin_inputs) {
            frames = std::max<int64_t>(frames, static_cast<int64_t>(samples.size()));
        }
        if (inputs == 0) {
            frames = hold;
        }
    }
    if (frames == 0) {
        return Fail(plan, kExitUsage, error, "nothing to render (no input frames)");
    }
    // The resize works both ways: it extends a short input with its last value and cuts a long one
    // at the session's end. Afterwards all inputs have the same length, which the loops over
    // frames below rely on.
    for (auto& samples : spec.pin_inputs) {
        const float last = samples.empty() ? 0.0F : samples.back();
        samples.resize(static_cast<size_t>(frames), last);
    }
    // The rig measures the session by `input`; every pin has its own samples.
    spec.input.assign(static_cast<size_t>(frames), 0.0F);
    // A copy of the first input; without inputs it stays at zeros, and its size still gives the
    // session's length.
    if (inputs > 0) {
        spec.input = spec.pin_inputs[0];
    }

    // Each input's status timeline: the status at sample 0, the changes asked for, and a
    // status event wherever a non-streaming input changes its value (as a host tells a module
    // that a value which does not stream has changed).
    std::vector<int32_t> initial(inputs, PIN_STREAMING);
    // Two passes over the statuses: first those for all inputs, then those that name a pin. A
    // named status therefore wins even when it stands earlier among the options.
    for (const PinStatus& status : options.statuses) {
        if (status.pin.empty()) {
            std::fill(initial.begin(), initial.end(), status.status);
        }
    }
    std::vector<std::vector<std::pair<int64_t, int32_t>>> changes(inputs);
    for (const PinStatus& status : options.statuses) {
        size_t position = 0;
        if (status.pin.empty()) {
            continue;
        }
        if (!FindInput(status.pin, all, plan->inputs, &position, error)) {
            return Fail(plan, kExitUsage, error, "--status " + status.pin + "=...: " + *error);
        }
        initial[position] = status.status;
    }
    // Each list begins with the status at sample 0, so the timeline opens with an event there even
    // for an input whose status never changes.
    for (size_t k = 0; k < inputs; ++k) {
        changes[k].emplace_back(0, initial[k]);
    }
    for (const StatusChange& change : options.status_changes) {
        // The last sample a change can take is frames - 1; in a session of 1024 frames, 1024 is
        // refused.
        if (change.sample >= frames) {
            return Fail(plan, kExitUsage, error,
                        "--status-change " + std::to_string(change.sample) +
                            ":...: the session ends at sample " + std::to_string(frames - 1));
        }
        size_t position = 0;
        if (!change.pin.empty() && !FindInput(change.pin, all, plan->inputs, &position, error)) {
            return Fail(plan, kExitUsage, error,
                        "--status-change " + std::to_string(change.sample) + ":" + change.pin +
                            "=...: " + *error);
        }
        // A change without a pin goes to all inputs; `position` is then still 0 and is not looked
        // at, because the first half of the condition already holds.
        for (size_t k = 0; k < inputs; ++k) {
            if (change.pin.empty() || k == position) {
                changes[k].emplace_back(change.sample, change.status);
            }
        }
    }
    // Looks only at the time, and is generic because it sorts both status changes and events.
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (size_t k = 0; k < inputs; ++k) {
        // Stability matters for equal times: the initial status was added first and so stays ahead
        // of a change asked for at sample 0, and changes at one sample keep the order of the
        // options.
        std::stable_sort(changes[k].begin(), changes[k].end(), byTime);
        std::vector<std::pair<int64_t, int32_t>> timeline;
        const std::vector<float>& samples = spec.pin_inputs[k];
        size_t next = 0;
        int32_t status = initial[k];
        for (int64_t frame = 0; frame < frames; ++frame) {
            bool announced = false;
            // Takes all the changes due at this frame, so the last one given decides the status
            // that holds from here on.
            while (next < changes[k].size() && changes[k][next].first == frame) {
                status = changes[k][next++].second;
                timeline.emplace_back(frame, status);
                announced = true;
            }
            const auto at = static_cast<size_t>(frame);
            // A non-streaming input that steps gets its status repeated as an event at that
            // sample. Values 0.1 and 0.2 with a hold of 4 give events at 0 and 4; streaming, the
            // same input has only the one at 0. `announced` avoids a second event when a change
            // already falls on this frame.
            if (!announced && frame > 0 && status != PIN_STREAMING &&
                Bits(samples[at]) != Bits(samples[at - 1])) {
                timeline.emplace_back(frame, status);
            }
        }
        plan->input_status.push_back(timeline);
    }
    // Joins the inputs' timelines into the single ascending list that Render needs. The sort is
    // stable, so events at the same sample go out in pin order. The stamps are session time;
    // Render adds the start clock.
    std::vector<std::pair<int64_t, SeEvent>> events;
    for (size_t k = 0; k < inputs; ++k) {
        for (const auto& change : plan->input_status[k]) {
            events.emplace_back(change.first, PinStatusEvent(static_cast<uint32_t>(change.first),
                                                             plan->inputs[k].index, change.second));
        }
    }
    std::stable_sort(events.begin(), events.end(), byTime);
    for (const auto& event : events) {
        spec.events.push_back(event.second);
    }

    const auto total = static_cast<int32_t>(frames);
    // The random plan is the only one that draws from this generator, so the seed has no effect on
    // the other two.
    std::mt19937 rng(options.seed);
    switch (options.plan) {
        case BlockPlan::kFixed:
            spec.blocks = FixedBlocks(total, options.block);
            break;
        case BlockPlan::kRandom:
            spec.blocks = RandomBlocks(total, options.block, rng);
            break;
        case BlockPlan::kSingleFrames:
            // Each process call gets one frame, but spec.block_size still announces options.block
            // to the module as the largest block.
            spec.blocks = FixedBlocks(total, 1);
            break;
    }
    // Checked while planning, so that a session which cannot be written as a WAV file is refused
    // before it is rendered.
    if (HasSuffix(options.output, ".wav")) {
        if (plan->outputs.empty()) {
            return Fail(plan, kExitUsage, error,
                        "--output " + options.output + ": the module has no audio output to write");
        }
        // A rate with a fraction differs from its floor: 44100.5 is refused, 44100 passes.
        if (spec.sample_rate != std::floor(spec.sample_rate)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(spec.sample_rate));
            return Fail(plan, kExitUsage, error,
                        "--output " + options.output +
                            ": a WAV file holds a whole number of Hz, not " + text + " (--rate)");
        }
    }
    return true;
}

// The record points to the pins and samples in `plan` and `rendering` instead of copying them, so
// both must outlive it and stay unchanged while it is used.
SessionRecord RecordOf(const SessionPlan& plan, const Rendering& rendering) {
    SessionRecord record;
    record.sample_rate = plan.spec.sample_rate;
    record.frames = static_cast<int64_t>(plan.spec.input.size());
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        record.inputs.push_back({&plan.inputs[k], &plan.spec.pin_inputs[k], plan.input_status[k]});
    }
    // Outputs pair up by position, because the plan and the rendering both list the audio outputs
    // in pin order.
    for (size_t k = 0; k < plan.outputs.size() && k < rendering.outputs.size(); ++k) {
        PinTrack track{&plan.outputs[k], &rendering.outputs[k], {}};
        // The requests of the whole rendering are searched, so a status reported while the module
        // was opening counts as well as one from a process call.
        for (const host::HostRequest& request : rendering.requests) {
            if (request.opcode == HOST_SET_PIN_STATUS && request.index == plan.outputs[k].index) {
                const auto sample = static_cast<int64_t>(request.pointer - plan.spec.start_clock);
                // A time past the session's end becomes record.frames, one beyond the last row, so
                // WriteSessionCsv does not reach it.
                track.status.emplace_back(std::min(sample, record.frames), request.value);
            }
        }
        // Pieces may report out of time order. Among reports for the same sample the order of the
        // calls is kept, so the last one decides what the CSV shows.
        std::stable_sort(track.status.begin(), track.status.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        record.outputs.push_back(track);
    }
    return record;
}

// Writes one row per frame: sample, time in seconds, the values of inputs and outputs, then their
// statuses in the same order. Every track needs at least record.frames samples.
bool WriteSessionCsv(const std::string& path, const SessionRecord& record, std::string* error) {
    host::OutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::vector<const PinTrack*> tracks;
    for (const PinTrack& track : record.inputs) {
        tracks.push_back(&track);
    }
    for (const PinTrack& track : record.outputs) {
        tracks.push_back(&track);
    }
    std::string line = "sample,time";
    for (const PinTrack* track : tracks) {
        line += "," + CsvField(track->pin->name);
    }
    for (const PinTrack* track : tracks) {
        line += "," + CsvField(track->pin->name + " status");
    }
    file.Write(line + "\n");
    // One cursor per track into its sorted status list, so the lists are walked once in step with
    // the frames.
    std::vector<size_t> next(tracks.size(), 0);
    std::vector<std::string> status(tracks.size());  // empty until the first status
    char number[64];
    for (int64_t frame = 0; frame < record.frames; ++frame) {
        // The time comes from the frame number by one division in each row, so rounding errors do
        // not add up over a long session: frame 22050 at 44100 Hz is 0.5.
        std::snprintf(number, sizeof number, "%lld,%.9g", static_cast<long long>(frame),
                      static_cast<double>(frame) / record.sample_rate);
        line = number;
        for (const PinTrack* track : tracks) {
            line += ",";
            line += SampleText((*track->samples)[static_cast<size_t>(frame)]);
        }
        for (size_t t = 0; t < tracks.size(); ++t) {
            // Skips to the newest status at or before this frame. The text then stays in the
            // column until another one is due, so each row shows the status in force and not just
            // the changes.
            while (next[t] < tracks[t]->status.size() &&
                   tracks[t]->status[next[t]].first <= frame) {
                status[t] = std::to_string(tracks[t]->status[next[t]++].second);
            }
            line += "," + status[t];
        }
        line += "\n";
        // Stops at the first failed write; the function's result comes from Commit.
        if (!file.Write(line)) {
            break;
        }
    }
    return file.Commit(error);
}

bool WriteRequestLog(const std::string& path, const Rendering& rendering, uint32_t startClock,
                     std::string* error) {
    // Merges three lists into one sequence without comparing clocks, since many entries share a
    // clock value. Requests set the pace; a host action goes ahead of the request whose index it
    // recorded, and a pause ahead of the action whose index it recorded.
    host::OutputFile file;
    if (!file.Open(path, error, stderr)) {  // "-": beside the output on stdout
        return false;
    }
    file.Write("opcode,name,index,value,pointer,option,phase,host_clock,session_sample\n");
    char line[256];
    size_t pause = 0;
    // A pause of the process calls after a sleep request, before the host's next step; value:
    // the frames the host held the outputs for.
    const auto pauseRows = [&](size_t beforeAction) {
        // `pause` is kept between calls, so each pause is written once. One filed with host_action
        // 12 appears just before action 12, the step that ended it.
        for (;
             pause < rendering.pauses.size() && rendering.pauses[pause].host_action <= beforeAction;
             ++pause) {
            const SleepPause& p = rendering.pauses[pause];
            std::snprintf(line, sizeof line, ",pause,0,%lld,0,0,host,%u,%lld\n",
                          static_cast<long long>(p.until - p.from),
                          static_cast<unsigned>(startClock + static_cast<uint32_t>(p.from)),
                          static_cast<long long>(p.from));
            file.Write(line);
        }
    };
    size_t action = 0;
    // The host's clock wraps at 2^32; the session's sample is its distance from the start.
    const auto hostRows = [&](size_t beforeRequest) {
        // Writes the actions recorded before request number `beforeRequest` existed. An action
        // with before_request 5 comes after request 4 and ahead of request 5, which it may have
        // caused. `action` only moves forward.
        for (; action < rendering.host_actions.size() &&
               rendering.host_actions[action].before_request <= beforeRequest;
             ++action) {
            pauseRows(action);
            const HostAction& a = rendering.host_actions[action];
            // Unsigned subtraction carries over the wrap: a clock of 0x40 with a start of
            // 0xFFFFFF00 gives sample 320.
            const uint32_t sessionSample = a.host_clock - startClock;
            switch (a.kind) {
                case HostAction::kCall:
                    std::snprintf(line, sizeof line, "%d,%s,0,%d,0,0,host,%u,%u\n", a.opcode,
                                  ModuleOpcodeName(a.opcode), a.value,
                                  static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
                case HostAction::kEvent:
                    // The opcode column says how the event was sent, MOD_ADD_EVENT; the pointer
                    // column carries the event's time stamp on the host's clock, which may lie
                    // ahead of the row's own clock.
                    std::snprintf(line, sizeof line, "%d,%s %s,%d,%d,%u,0,host,%u,%u\n",
                                  MOD_ADD_EVENT, ModuleOpcodeName(MOD_ADD_EVENT),
                                  a.opcode == EVENT_PIN_STATUS ? "EVENT_PIN_STATUS" : "event",
                                  a.index, a.value, static_cast<unsigned>(a.time),
                                  static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
                case HostAction::kBlock:
                    // A block has no opcode, so the first column is empty. The index column holds
                    // the buffer offset and the value column the number of frames.
                    std::snprintf(line, sizeof line, ",process,%d,%d,0,0,host,%u,%u\n", a.index,
                                  a.value, static_cast<unsigned>(a.host_clock),
                                  static_cast<unsigned>(sessionSample));
                    break;
            }
            file.Write(line);
        }
    };
    for (size_t r = 0; r < rendering.requests.size(); ++r) {
        // The host's steps must be written first, because a request is made in answer to the step
        // before it.
        hostRows(r);
        const host::HostRequest& q = rendering.requests[r];
        const uint32_t sessionSample = q.host_clock - startClock;
        std::snprintf(line, sizeof line, "%d,%s,%d,%d,%u,%.9g,%s,%u,%u\n", q.opcode,
                      HostOpcodeName(q.opcode), q.index, q.value, static_cast<unsigned>(q.pointer),
                      static_cast<double>(q.option), host::PhaseName(q.phase),
                      static_cast<unsigned>(q.host_clock), static_cast<unsigned>(sessionSample));
        file.Write(line);
    }
    // Writes the steps that no request followed. MOD_CLOSE is among them: it was recorded with the
    // count of all kept requests, an index the loop above does not reach.
    hostRows(SIZE_MAX);
    // Picks up a pause filed behind the last action. In a rendering from Render MOD_CLOSE follows
    // the pauses, so they have been written by then.
    pauseRows(SIZE_MAX);
    return file.Commit(error);
}

}  // namespace modhost
