// The session plan of modhost run: each pin's samples and value lanes from the options and
// the input file, the block plan, and the record of the rendering for the writers.
#include "tools/modhost/commands/run_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/commands/run_inputs.h"
#include "tools/modhost/commands/value_lanes.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/request_log.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"

namespace modhost {

using run_inputs::FindPin;
using run_inputs::HeldLength;
using run_inputs::InputFromColumn;
using run_inputs::InputsFromFile;
using run_inputs::SetAudio;
using run_inputs::SetLane;
using run_inputs::Target;
using run_inputs::TargetOf;

namespace {

constexpr float kDefaultValue = 0.1F;  // the input when none is given at all
// Stands in when no positive hold is given. It applies to --input values and to the default input,
// while input file columns fall back to 1 frame per row instead.
constexpr int32_t kDefaultHold = 1024;

// Returns false in all cases, so a caller can set the exit code, set the message and leave in one
// return statement. `text` may be *error itself, as when the input file is refused; assigning a
// string to itself leaves it unchanged.
bool Fail(SessionPlan* plan, int code, std::string* error, const std::string& text) {
    plan->exit_code = code;
    *error = text;
    return false;
}

// What the module's pins of this session are: the audio inputs and outputs, a value lane for
// every non-audio input and for every extra pin the host keeps past a described input.
void SortPins(const std::vector<PinInfo>& all, int32_t pinCount, SessionPlan* plan,
              std::vector<PinInfo>* everyInput) {
    // Walks the pins once, so each list keeps pin order and a pin's position in `inputs` or
    // `value_inputs` is fixed from here on. Later steps address inputs by that position, not by
    // pin index.
    for (const PinInfo& pin : all) {
        if (pin.direction == PIN_IN) {
            everyInput->push_back(pin);
        }
        if (pin.data_type == DATA_AUDIO) {
            (pin.direction == PIN_IN ? plan->inputs : plan->outputs).push_back(pin);
        } else if (pin.direction == PIN_IN) {
            // The -1 means that no value is sent yet; the empty braces are the values and the
            // status events. The members not listed keep their defaults, such as a hold of 1.
            plan->value_inputs.push_back({pin, {}, -1, {}, false});
        } else {
            plan->value_outputs.push_back(pin);
        }
    }
    const auto described = static_cast<int32_t>(all.size());
    // Extra pins are modelled on the last described pin, so they get lanes only if that pin is an
    // input. After an output, or with no pins described, nothing is added.
    if (all.empty() || all.back().direction != PIN_IN) {
        return;
    }
    // With 3 described pins and a pin count of 5, this adds pins 3 and 4; a count of 3 or less
    // adds none. An extra pin goes to the value lanes even when the pin it copies is audio, so a
    // lane's data type can be DATA_AUDIO.
    for (int32_t index = described; index < pinCount; ++index) {
        PinInfo extra = all.back();
        extra.index = index;
        extra.name = all.back().name + " (extra pin " + std::to_string(index) + ")";
        everyInput->push_back(extra);
        plan->value_inputs.push_back({extra, {}, -1, {}, true});
    }
}

}  // namespace

// Works in stages that build on each other: read the pins, take the file's values, then --input,
// then defaults, fix the length, and only then place statuses, events and blocks, which are
// checked against that length. Any failure returns at once and leaves the plan partly filled, so a
// caller should use only exit_code and the message then.
bool PlanSession(ModuleEntry entry, const RunOptions& options, SessionPlan* plan,
                 std::string* error) {
    *plan = SessionPlan();
    // A reference into *plan, so what is set through it lands in the plan. The reset has to come
    // before these assignments, or it would wipe them.
    RenderSpec& spec = plan->spec;
    spec.sample_rate = options.sample_rate;
    spec.block_size = options.block;
    spec.buffer_offset = options.buffer_offset;
    spec.start_clock = options.start_clock;
    spec.honour_sleep = !options.no_sleep;
    spec.host_pin_count = options.pin_count;
    spec.store_delivered = options.store_delivered;
    std::vector<PinInfo> all;
    {
        // The probe lives only in this scope: the module instance is destroyed once its pins are
        // read, and the rest of the planning works from the copies in `all`.
        host::HostedModule probe(entry);
        if (!probe.Valid()) {
            // The one failure here that is not a usage error, since the module and not the command
            // line caused it.
            return Fail(plan, kExitFailure, error, "main returned null");
        }
        all = ReadPins(probe);
    }
    std::vector<PinInfo> everyInput;  // described inputs and extra pins, in pin order
    SortPins(all, options.pin_count, plan, &everyInput);
    // With 3 described pins, a pin count of 4 gives "pin 3 is" and a count of 6 gives "pins 3 to 5
    // are". A smaller or equal count, or a module without pins, prints nothing.
    if (options.pin_count > static_cast<int32_t>(all.size()) && !all.empty()) {
        const std::string extra = options.pin_count == static_cast<int32_t>(all.size()) + 1
                                      ? "pin " + std::to_string(all.size()) + " is"
                                      : "pins " + std::to_string(all.size()) + " to " +
                                            std::to_string(options.pin_count - 1) + " are";
        std::fprintf(stderr,
                     "modhost: note: HOST_GET_PIN_COUNT answers %d; the module describes %zu "
                     "pins, so %s bound like %s%s\n",
                     options.pin_count, all.size(), extra.c_str(), PinLabel(all.back()).c_str(),
                     all.back().direction == PIN_IN ? "" : " and take no events");
    }
    // The number of audio inputs, which does not change after this. The per-input vectors
    // (pin_inputs, input_hold, initial, changes) all have this size and share the index k.
    const size_t inputs = plan->inputs.size();
    spec.pin_inputs.assign(inputs, {});
    plan->compact = options.compact_inputs;
    plan->input_hold.assign(inputs, 1);
    // Per pin index: whether values were given, 1 by the file, 2 by --input.
    std::vector<int32_t> given(
        static_cast<size_t>(std::max<int32_t>(options.pin_count, static_cast<int32_t>(all.size()))),
        0);
    const bool fromFile = !options.input_file.empty();
    // The file goes first, so that `given` already marks its pins with 1 and the --input loop can
    // refuse to feed one of them again.
    if (fromFile && !InputsFromFile(options, options.hold > 0 ? options.hold : 1, all, everyInput,
                                    plan, &given, error)) {
        return Fail(plan, kExitUsage, error, *error);
    }

    // --input values: one pin's, or (without a pin) every audio input not otherwise fed.
    const int32_t hold = options.hold > 0 ? options.hold : kDefaultHold;
    bool everyAudioGiven = false;  // values without a pin, in everyAudioSamples
    std::vector<float> everyAudioSamples;
    const PinValues* everyAudioSignal = nullptr;  // or a generator without a pin
    engine::Signal everyAudioWave;
    const PinValues* firstSignal = nullptr;  // for the message when the session has no length
    for (const PinValues& values : options.values) {
        const std::string option =
            values.origin.empty()
                ? "--input " + (values.pin.empty() ? "" : values.pin + "=") + "...: "
                : values.origin + ": ";
        // A hold set on the values themselves wins over the session's hold.
        const int32_t held = values.hold > 0 ? values.hold : hold;
        const ValueTexts& texts = values.kept != nullptr ? *values.kept : values.values;
        const size_t count =
            values.file != nullptr ? static_cast<size_t>(values.file->Rows()) : texts.size();
        // Checked before any value is parsed or held out, so an oversized request fails before
        // memory is spent on it. 3 values held 1024 frames count as 3072. A generator without
        // texts counts 0 and passes.
        if (HeldLength(count, held) > kMaxSessionFrames) {
            return Fail(plan, kExitUsage, error,
                        (values.origin.empty() ? "--input" : values.origin) + ": " +
                            std::to_string(count) + " values of " + std::to_string(held) +
                            " frames are more than a session holds (" +
                            std::to_string(kMaxSessionFrames) + " frames)");
        }
        const PinInfo* pin = nullptr;
        if (!values.pin.empty() && !FindPin(values.pin, all, everyInput, &pin, error)) {
            return Fail(plan, kExitUsage, error, option + *error);
        }
        // A pin takes its values from one source only; the stored mark (1 or 2) selects which
        // message is shown. The index fits because `given` covers both the described pins and the
        // pin count.
        if (pin != nullptr && given[static_cast<size_t>(pin->index)] != 0) {
            return Fail(plan, kExitUsage, error,
                        option + "pin " + std::to_string(pin->index) + " is given values " +
                            (given[static_cast<size_t>(pin->index)] == 1 ? "by --input-file already"
                                                                         : "twice"));
        }
        // Without a pin the target counts as audio, and SIZE_MAX is a position that must not be
        // used as an index. The branches below keep to this by leaving with `continue` or an error
        // before they touch to.position when `pin` is null.
        const Target to = pin != nullptr ? TargetOf(*plan, *pin) : Target{true, SIZE_MAX};
        std::string why;
        if (values.file != nullptr && pin != nullptr) {
            if (!InputFromColumn(values, *pin, held, plan, &why)) {
                return Fail(plan, kExitUsage, error, option + why);
            }
        } else if (!values.signal.empty() && (to.audio || texts.empty())) {
            // For an audio target a signal takes precedence over any texts. A value lane comes
            // here only if it has no texts; otherwise its texts are parsed as plain values further
            // down.
            engine::Signal signal;
            if (!ParseInputSignal(values, pin, to.audio, spec.sample_rate, &signal, &why)) {
                return Fail(plan, kExitUsage, error, option + why);
            }
            firstSignal = firstSignal != nullptr ? firstSignal : &values;
            // Generators and plain values without a pin share everyAudioGiven, so giving one of
            // each is refused just like giving two of a kind.
            if (pin == nullptr && (everyAudioGiven || inputs == 0)) {
                return Fail(plan, kExitUsage, error,
                            option + (inputs == 0 ? "the module has no audio input"
                                                  : "values for every input are given twice"));
            }
            if (pin == nullptr) {
                // Only remembered here, because a later --input may still name a pin of its own.
                // The loop after this one hands the signal to the audio inputs that are left.
                everyAudioGiven = true;
                everyAudioSignal = &values;
                everyAudioWave = signal;
                continue;
            }
            // Only the signal is recorded, with no samples stored for this input.
            plan->generated.emplace_back(to.position, signal);
        } else if (to.audio) {
            std::vector<float> samples;
            samples.reserve(texts.size());
            for (const std::string& text : texts) {
                float sample = 0.0F;
                // One bad text fails the whole plan; the message quotes it ahead of the reason.
                if (!ParseSample(text, &sample, &why)) {
                    why.insert(0, "\"" + Shown(text) + "\": ");
                    return Fail(plan, kExitUsage, error, option + why);
                }
                samples.push_back(sample);
            }
            if (pin == nullptr) {
                if (everyAudioGiven) {
                    return Fail(plan, kExitUsage, error,
                                "--input: values for every input are given twice");
                }
                if (inputs == 0) {
                    return Fail(plan, kExitUsage, error,
                                option +
                                    "values without a pin go to every audio input, and the "
                                    "module has none: name the pin (PIN=V,...)");
                }
                // Kept back for the same reason as a generator without a pin: which inputs remain
                // unfed is known only after the last --input.
                everyAudioGiven = true;
                everyAudioSamples = samples;
                continue;
            }
            SetAudio(plan, to.position, std::move(samples), held);
        } else {
            // The reference stays valid because value_inputs no longer grows once SortPins has
            // run.
            ValueLane& lane = plan->value_inputs[to.position];
            std::vector<int32_t> parsed;
            int64_t leading = 0;
            // The lane is asked first whether it takes values at all, so the texts are parsed only
            // for one that does, and `why` holds the reason of whichever check failed.
            if (!TakesValues(lane, &why) ||
                !ParseLaneValues(texts, lane.pin, &parsed, &leading, &why)) {
                return Fail(plan, kExitUsage, error, option + why);
            }
            SetLane(*plan, &lane, parsed, held, leading);
        }
        // `pin` is not null here: the paths without a pin have already continued or returned.
        given[static_cast<size_t>(pin->index)] = 2;
    }
    // Values for any pin count, even for a value lane. Feeding just a gain pin therefore turns off
    // the 0.1 default, and the unfed audio inputs hold 0 with a note.
    const bool anyGiven = fromFile || !options.values.empty();
    for (size_t k = 0; k < inputs; ++k) {
        // Inputs with values of their own or a wire keep them; what was given without a pin fills
        // only the rest.
        if (given[static_cast<size_t>(plan->inputs[k].index)] != 0 ||
            IsWired(options, plan->inputs[k].index)) {
            continue;
        }
        if (everyAudioSignal != nullptr) {
            plan->generated.emplace_back(k, everyAudioWave);
        } else if (everyAudioGiven || !anyGiven) {
            // The default is a single value of 0.1 held `hold` frames. It is used only if neither
            // a file nor any --input was given.
            SetAudio(plan, k,
                     everyAudioGiven ? everyAudioSamples : std::vector<float>{kDefaultValue}, hold);
        } else {
            std::fprintf(stderr,
                         "modhost: note: input pin %d \"%s\" is given no values: it holds 0\n",
                         plan->inputs[k].index, plan->inputs[k].name.c_str());
        }
    }
    for (const ValueLane& lane : plan->value_inputs) {
        NoteWhatIsKept(lane);
    }

    // The session's length: the longest input, or --frames; a shorter input holds its last value.
    int64_t frames = options.frames;
    // A negative count means that no length was asked for, so the longest input decides: 3 values
    // held 1024 frames (3072) beside a lane of 5 rows held 1000 (5000) give 5000 frames. An
    // explicit 0 skips this and fails below.
    if (frames < 0) {
        frames = 0;
        for (size_t k = 0; k < inputs; ++k) {
            frames = std::max<int64_t>(
                frames, HeldLength(static_cast<size_t>(InputRows(*plan, k)), plan->input_hold[k]));
        }
        for (const ValueLane& lane : plan->value_inputs) {
            frames = std::max<int64_t>(frames,
                                       HeldLength(static_cast<size_t>(LaneRows(lane)), lane.hold));
        }
        // Covers a module with no audio input for the default value to go to, such as one with
        // outputs only: it still renders one hold, 1024 frames unless set otherwise.
        if (frames == 0 && !anyGiven) {
            frames = hold;
        }
    }
    if (frames == 0) {
        // If a generator was among the inputs, the message is about the first one; otherwise it is
        // the general text.
        return Fail(plan, kExitUsage, error,
                    firstSignal != nullptr ? NoLengthForSignal(*firstSignal)
                                           : "nothing to render (no input frames)");
    }
    ExtendInputs(plan, frames);
    for (ValueLane& lane : plan->value_inputs) {
        // Outside a compact plan a lane has one value per frame, so resize both extends and cuts:
        // with --frames 3, a lane of 5 values loses the last two. An empty lane stays empty, as
        // there is no last value to repeat.
        if (!lane.values.empty() && !plan->compact) {
            const int32_t last = lane.values.back();
            lane.values.resize(static_cast<size_t>(frames), last);
        }
    }
    // The rig measures the session by `input`; every pin has its own samples.
    plan->frames = frames;
    if (!plan->compact) {
        // The zeros matter when the module has no audio input: the buffer then still carries the
        // session's length. Otherwise input 0's samples replace them, which is why this follows
        // ExtendInputs.
        spec.input.assign(static_cast<size_t>(frames), 0.0F);
        if (inputs > 0) {
            spec.input = spec.pin_inputs[0];
        }
    }

    // Each input's status timeline: the status at sample 0, the changes asked for, and a
    // status event wherever a non-streaming input changes its value (as a host tells a module
    // that a value which does not stream has changed). Without a pin, --status and
    // --status-change apply to every audio input.
    // A generated input streams, but for a static generator (dc, silence).
    std::vector<int32_t> initial(inputs, PIN_STREAMING);
    for (const auto& [position, signal] : plan->generated) {
        initial[position] = engine::SignalStreams(signal) ? PIN_STREAMING : PIN_STATIC;
    }
    // Statuses without a pin are applied in a pass of their own, before the named ones. A status
    // for one pin therefore wins over a general one wherever it stands on the command line, and
    // both override what the generator suggested.
    for (const PinStatus& status : options.statuses) {
        if (status.pin.empty()) {
            std::fill(initial.begin(), initial.end(), status.status);
        }
    }
    std::vector<std::vector<std::pair<int64_t, int32_t>>>& changes = plan->input_changes;
    changes.assign(inputs, {});
    for (const PinStatus& status : options.statuses) {
        const PinInfo* pin = nullptr;
        if (status.pin.empty()) {
            continue;
        }
        if (!FindPin(status.pin, all, everyInput, &pin, error)) {
            return Fail(
                plan, kExitUsage, error,
                (status.origin.empty() ? "--status " + status.pin + "=..." : status.origin) + ": " +
                    *error);
        }
        const Target to = TargetOf(*plan, *pin);
        if (to.audio) {
            initial[to.position] = status.status;
        } else {
            plan->value_inputs[to.position].initial = status.status;
            // Tells a status that was asked for from the lane's default one, so that an event goes
            // out at sample 0 even if the lane has no value there.
            plan->value_inputs[to.position].initial_given = true;
        }
    }
    for (size_t k = 0; k < inputs; ++k) {
        // Entered before the requested changes, so that after the stable sort the initial status
        // still comes ahead of a change asked for at sample 0.
        changes[k].emplace_back(0, initial[k]);
    }
    for (const StatusChange& change : options.status_changes) {
        const std::string option = change.origin.empty()
                                       ? "--status-change " + std::to_string(change.sample) + ":" +
                                             (change.pin.empty() ? "" : change.pin + "=") + "...: "
                                       : change.origin + ": ";
        // Needs the final length: a session of 3072 frames accepts samples 0 to 3071.
        if (change.sample >= frames) {
            return Fail(plan, kExitUsage, error,
                        option + "the session ends at sample " + std::to_string(frames - 1));
        }
        const PinInfo* pin = nullptr;
        if (!change.pin.empty() && !FindPin(change.pin, all, everyInput, &pin, error)) {
            return Fail(plan, kExitUsage, error, option + *error);
        }
        const Target to = pin != nullptr ? TargetOf(*plan, *pin) : Target{true, SIZE_MAX};
        // Only a named pin can lead here; a change without a pin counts as audio and leaves the
        // value lanes alone.
        if (!to.audio) {
            plan->value_inputs[to.position].changes.emplace_back(change.sample, change.status);
            continue;
        }
        for (size_t k = 0; k < inputs; ++k) {
            // The null test comes first, so a change without a pin reaches every audio input and
            // its SIZE_MAX position is never compared.
            if (pin == nullptr || k == to.position) {
                changes[k].emplace_back(change.sample, change.status);
            }
        }
    }
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    for (size_t k = 0; k < inputs; ++k) {
        // A stable sort keeps changes at the same sample in the order they were given.
        std::stable_sort(changes[k].begin(), changes[k].end(), byTime);
    }
    for (ValueLane& lane : plan->value_inputs) {
        std::stable_sort(lane.changes.begin(), lane.changes.end(), byTime);
        // Runs after the sort, since front() has to be the earliest change. Lanes of audio type,
        // which extra pins can be, keep `first` as it is.
        if ((lane.initial_given || !lane.changes.empty()) && lane.pin.data_type != DATA_AUDIO) {
            // Status events before the first value (or without values) carry 0, from the
            // first one on.
            const int64_t status = lane.initial_given ? 0 : lane.changes.front().first;
            // With a first value at 2048 and a change at 500, sending starts at 500; a status
            // given for sample 0 makes it 0. A lane without values (-1) takes the status sample
            // directly, because min would keep the -1.
            lane.first = lane.first < 0 ? status : std::min(lane.first, status);
        }
    }
    // Events that are no pin status, after the pins' own at the same sample.
    for (const OtherEvent& other : options.events) {
        if (other.sample >= frames) {
            return Fail(plan, kExitUsage, error,
                        "--event " + std::to_string(other.sample) +
                            ":...: the session ends at "
                            "sample " +
                            std::to_string(frames - 1));
        }
        plan->other_events.push_back(
            SeEvent{other.sample, other.type, other.value1, other.value2, nullptr, nullptr});
    }
    // Stable again, so events at one sample go out in the order in which the options list them.
    std::stable_sort(
        plan->other_events.begin(), plan->other_events.end(),
        [](const SeEvent& a, const SeEvent& b) { return a.time_stamp < b.time_stamp; });
    NoteUnfedLanes(plan->value_inputs, options);
    if (!plan->compact) {  // the whole session's timelines and events
        // Built only now because it reads the plan: values, lengths and sorted changes have to be
        // final. A compact plan skips this, and RunSession advances its own timeline block by
        // block.
        PlanTimeline timeline(*plan);
        timeline.Advance(frames);
        // The timeline counts the audio inputs first and the value lanes after them. With 2 audio
        // inputs and 3 lanes, k = 0 and 1 append to input_status and k = 2 to 4 fill lanes 0 to 2.
        for (size_t k = 0; k < timeline.Count(); ++k) {
            (k < inputs ? plan->input_status.emplace_back()
                        : plan->value_inputs[k - inputs].status) = timeline.Changes(k);
        }
        spec.events = timeline.TakeEvents();
    }

    // The block plans are made from a 32-bit length, so `frames` has to fit in int32_t here.
    const auto total = static_cast<int32_t>(frames);
    // Starts from the seed in the options, so a random block plan can be repeated; the other plans
    // draw nothing from it.
    std::mt19937 rng(options.seed);
    switch (options.plan) {
        case BlockPlan::kFixed:
            spec.blocks = FixedBlocks(total, options.block);
            break;
        case BlockPlan::kRandom:
            spec.blocks = RandomBlocks(total, options.block, rng);
            break;
        case BlockPlan::kSingleFrames:
            // Only the blocks shrink to 1 frame; spec.block_size still announces the size from the
            // options.
            spec.blocks = FixedBlocks(total, 1);
            break;
        // The list must not be empty, because the result of max_element is dereferenced at once.
        case BlockPlan::kListed: {
            // A host never gives a module more frames than the block size it announced.
            const int32_t largest =
                *std::max_element(options.block_list.begin(), options.block_list.end());
            // For a list of 64, 256, 128 without --block, the announced size becomes 256. With
            // --block 128 the same list is refused, and with --block 512 it passes and 512 stays
            // announced.
            if (!options.block_given) {
                spec.block_size = largest;
            } else if (largest > options.block) {
                return Fail(plan, kExitUsage, error,
                            "--blocks: a listed block of " + std::to_string(largest) +
                                " frames is larger than the block size --block announces (" +
                                std::to_string(options.block) +
                                "): a host never gives a module more frames than that");
            }
            spec.blocks = ListedBlocks(total, options.block_list);
            break;
        }
    }
    // These checks concern WAV output alone; any other output name passes without them.
    if (HasSuffix(options.output, ".wav")) {
        if (plan->outputs.empty()) {
            return Fail(plan, kExitUsage, error,
                        "--output " + options.output + ": the module has no audio output to write");
        }
        // A rate of 48000 passes and 44100.5 is refused. Nine significant digits in the message
        // keep the fraction visible.
        if (spec.sample_rate != std::floor(spec.sample_rate)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(spec.sample_rate));
            return Fail(plan, kExitUsage, error,
                        "--output " + options.output +
                            ": a WAV file holds a whole number of Hz, not " + text + " (--rate)");
        }
    }
    // exit_code is still 0 from the reset at the top, as only Fail changes it here.
    return true;
}

}  // namespace modhost
