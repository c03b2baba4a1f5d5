// A render spec said as `modhost run`'s input CSV and options, and the session run makes of
// them: the same sorting of pins, status timelines and event order as run's session plan
// (commands/run_session.cpp), which the replay tests hold to the real program.
#include "tools/modhost/io/replay_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"

namespace modhost::io {

namespace {

constexpr int32_t kLargestBlock = 1 << 20;        // as --block and --offset take it
constexpr double kLargestRate = 10000000.0;       // as --rate takes it
constexpr size_t kLongestRepeatedBlockList = 64;  // a longer plan is listed whole

// Comparing bit patterns rather than floats tells 0.0 from -0.0 and finds a NaN equal to itself;
// with != a held NaN would count as a change at each sample.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The session's input pins as run sorts them: the audio inputs, and a value lane for every
// non-audio input and every extra pin kept past a described input.
struct Lane {
    PinInfo pin;
    bool extra = false;
};
// The lists keep the order of the pins. The position in audio_inputs and audio_outputs also picks
// the samples, as the k-th audio input reads pin_inputs[k] and the k-th audio output outputs[k],
// so the order must not change.
struct Roles {
    std::vector<PinInfo> audio_inputs;
    std::vector<Lane> lanes;
    std::vector<PinInfo> audio_outputs;
    std::vector<PinInfo> value_outputs;
};

Roles RolesOf(const std::vector<PinInfo>& pins, int32_t pinCount) {
    Roles roles;
    for (const PinInfo& pin : pins) {
        if (pin.data_type == DATA_AUDIO) {
            (pin.direction == PIN_IN ? roles.audio_inputs : roles.audio_outputs).push_back(pin);
        } else if (pin.direction == PIN_IN) {
            roles.lanes.push_back({pin, false});
        } else {
            roles.value_outputs.push_back(pin);
        }
    }
    if (pins.empty() || pins.back().direction != PIN_IN) {
        return roles;
    }
    // A pin's index is taken to be its place in pins, so the extras start at pins.size(). Three
    // described pins ending in an input Gain and a pin count of 5 give lanes 3 and 4, the first
    // named "Gain (extra pin 3)". They copy the data type too, so an extra lane may be audio,
    // which later code has to ask about. A pin count of 0 adds none.
    for (auto index = static_cast<int32_t>(pins.size()); index < pinCount; ++index) {
        PinInfo extra = pins.back();
        extra.index = index;
        extra.name = pins.back().name + " (extra pin " + std::to_string(index) + ")";
        roles.lanes.push_back({extra, true});
    }
    return roles;
}

// A sample as run reads it back from the CSV: nine significant digits give every float back
// exactly, but every NaN is read as the one quiet NaN.
float AsRead(float sample) {
    return std::isnan(sample) ? std::numeric_limits<float>::quiet_NaN() : sample;
}

// A name the CSV's header can hold for the pin, which run finds again by name: one no other
// pin has, that reads as no number or index and needs no quoting.
bool NameWillDo(const std::string& name, const std::vector<PinInfo>& pins) {
    float ignored = 0.0F;
    std::string why;
    // A first character that could begin a number or an index rules the name out, so "2nd gain" is
    // headed by its index instead. The characters looked for at the end would break the header or
    // need quoting in it.
    if (name.empty() || std::strchr("0123456789+-. \t", name.front()) != nullptr ||
        std::strchr(" \t", name.back()) != nullptr || ParseSample(name, &ignored, &why) ||
        name.find_first_of(",\"#\r\n") != std::string::npos) {
        return false;
    }
    return std::count_if(pins.begin(), pins.end(),
                         [&](const PinInfo& pin) { return pin.name == name; }) == 1;
}

}  // namespace

std::vector<int32_t> ShortestBlockList(const std::vector<int32_t>& blocks, int64_t frames) {
    // Prefixes are tried from the shortest, and the first that ListedBlocks expands to the whole
    // plan is taken. For 10, 20, 10, 20, 10 the prefix 10 gives seven tens and fails, then 10, 20
    // repeated and cut at 70 frames matches. The cap keeps the search short for long irregular
    // plans, which come back whole, as does a plan whose blocks do not add up to the frame count.
    for (size_t length = 1; length < blocks.size() && length <= kLongestRepeatedBlockList;
         ++length) {
        std::vector<int32_t> list(blocks.begin(),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(length));
        if (ListedBlocks(static_cast<int32_t>(frames), list) == blocks) {
            return list;
        }
    }
    return blocks;
}

namespace {

struct ValueEvent {
    int64_t sample;
    int32_t status;
    int32_t value;
};

}  // namespace

// Translates a session into run's options and columns; RunSpecOf is the way back. It sorts the
// events by pin, turns audio inputs and then value lanes into columns, and orders the result at
// the end. The out parameter is reset first, so a refused session leaves it empty. A pin's index
// must be its place in pins, as names are looked up by it.
bool RunInputsOf(const std::vector<PinInfo>& pins, const RenderSpec& spec, RunInputs* out,
                 std::string* error) {
    *out = RunInputs();
    RunInputs& in = *out;
    int64_t frames = 0;
    for (int32_t block : spec.blocks) {
        if (block <= 0) {
            *error = "a block of " + std::to_string(block) + " frames";
            return false;
        }
        frames += block;
    }
    if (frames == 0 || frames > kMaxSessionFrames) {
        *error = "a session of " + std::to_string(frames) + " frames (run renders 1 to " +
                 std::to_string(kMaxSessionFrames) + ")";
        return false;
    }
    const bool settingsFit = std::isfinite(spec.sample_rate) && spec.sample_rate >= 1.0F &&
                             spec.sample_rate <= kLargestRate && spec.block_size >= 1 &&
                             spec.block_size <= kLargestBlock && spec.buffer_offset >= 0 &&
                             spec.buffer_offset <= kLargestBlock && spec.host_pin_count <= kMaxPins;
    if (!settingsFit) {
        *error = "a rate, block size, buffer offset or pin count beyond what run takes";
        return false;
    }
    in.sample_rate = spec.sample_rate;
    in.block = spec.block_size;
    in.blocks = ShortestBlockList(spec.blocks, frames);
    in.clock = spec.start_clock;
    in.offset = spec.buffer_offset;
    in.pin_count = spec.host_pin_count;
    in.store_delivered = spec.store_delivered;
    in.no_sleep = !spec.honour_sleep;
    in.frames = frames;

    const Roles roles = RolesOf(pins, spec.host_pin_count);
    std::map<int32_t, std::vector<ValueEvent>> audioEvents;  // by pin
    std::map<int32_t, std::vector<ValueEvent>> laneEvents;   // by pin, one per sample
    const auto audioInput = [&](int32_t pin) {
        return std::any_of(roles.audio_inputs.begin(), roles.audio_inputs.end(),
                           [&](const PinInfo& p) { return p.index == pin; });
    };
    const auto lane = [&](int32_t pin) {
        return std::any_of(roles.lanes.begin(), roles.lanes.end(),
                           [&](const Lane& l) { return l.pin.index == pin; });
    };
    // A stable sort by time keeps events at one sample in the order they were given. The code
    // below depends on time order: it compares with the last entry of a list, and takes the first
    // entry as the first event.
    std::vector<SeEvent> events = spec.events;
    std::stable_sort(events.begin(), events.end(), [](const SeEvent& a, const SeEvent& b) {
        return a.time_stamp < b.time_stamp;
    });
    for (const SeEvent& event : events) {
        const int64_t sample = event.time_stamp;
        if (sample >= frames) {
            continue;  // after the session's end: never sent
        }
        if (event.event_type == EVENT_PIN_STATUS) {
            const int32_t pin = EventPin(event);
            if (audioInput(pin)) {
                // An audio input keeps several events at one sample, unlike a lane, and their
                // value is replaced by 0.
                audioEvents[pin].push_back({sample, event.value1, 0});
            } else if (lane(pin)) {
                std::vector<ValueEvent>& list = laneEvents[pin];
                if (!list.empty() && list.back().sample == sample) {
                    list.pop_back();  // run sends one event per sample: the last
                }
                list.push_back({sample, event.value1, event.value2});
            }  // an output's, or a pin the host does not keep: run cannot send it
        } else if (event.event_type != EVENT_DEFERRED_CALL) {
            in.events.push_back({sample, event.event_type, event.value1, event.value2});
        }
    }

    for (size_t k = 0; k < roles.audio_inputs.size(); ++k) {
        const PinInfo& pin = roles.audio_inputs[k];
        RunColumn column{pin.index, "", true, {}, {}};
        const std::vector<float>& given =
            k < spec.pin_inputs.size() ? spec.pin_inputs[k] : spec.input;
        column.samples.resize(static_cast<size_t>(frames), 0.0F);
        for (size_t f = 0; f < column.samples.size() && f < given.size(); ++f) {
            column.samples[f] = AsRead(given[f]);
        }
        in.columns.push_back(std::move(column));
        bool first = true;
        for (const ValueEvent& event : audioEvents[pin.index]) {
            // run gives an audio input one status at sample 0, so the first event there becomes
            // the --status and any later one a --status-change. Events at 0, 0 and 50 give one
            // status and changes at 0 and 50. Without an event at 0 no status is stored, and
            // RunSpecOf assumes streaming.
            if (first && event.sample == 0) {
                in.statuses.push_back({pin.index, event.status});
            } else {
                in.changes.push_back({event.sample, pin.index, event.status});
            }
            first = false;
        }
    }
    // Without a header the columns feed the described inputs in pin order: then every one of
    // them has a column, and an extra pin's values are not given (its events carry 0).
    bool named = false;
    for (const RunColumn& column : in.columns) {
        // One usable name is enough for a header; columns whose names will not do are then headed
        // by their index.
        named = named || NameWillDo(pins[static_cast<size_t>(column.pin)].name, pins);
    }
    for (const Lane& l : roles.lanes) {
        const std::vector<ValueEvent>& list = laneEvents[l.pin.index];
        const bool values = l.pin.data_type != DATA_AUDIO && !list.empty();
        named = named || (values && !l.extra && NameWillDo(l.pin.name, pins));
    }
    in.header = named;
    for (const Lane& l : roles.lanes) {
        const std::vector<ValueEvent>& list = laneEvents[l.pin.index];
        const bool described = !l.extra;
        // With a header a lane needs a column just when it has events. Without one, columns are
        // matched by position, so a described lane without events still gets a column of empty
        // fields to keep those after it in place, and an extra lane gets none. An audio lane,
        // which is an extra pin here, has no values to list.
        const bool values = l.pin.data_type != DATA_AUDIO && (in.header || described) &&
                            (!list.empty() || (!in.header && described));
        if (!values) {  // status changes alone, each event carrying 0
            for (const ValueEvent& event : list) {
                in.changes.push_back({event.sample, l.pin.index, event.status});
            }
            continue;
        }
        // Empty fields before the first event (none at all without one), which run sends at
        // the first value's row; each later value from its event on.
        RunColumn column{l.pin.index, "", false, {}, {}};
        // This is the first row with a value; the frame count means that there is none, and the
        // whole column is then written empty.
        column.from = list.empty() ? frames : list[0].sample;
        column.values.assign(static_cast<size_t>(frames), 0);
        // Each event fills to the end and a later one overwrites its tail: 5 at sample 10 and 7 at
        // 20 leave 5 in rows 10 to 19 and 7 from 20 on.
        if (!list.empty()) {
            std::fill(column.values.begin() + static_cast<std::ptrdiff_t>(column.from),
                      column.values.end(), list[0].value);
        }
        // PIN_ONE_CHANGE is what a lane has unless told otherwise, as in RunSpecOf, so a lane that
        // begins with it needs no option.
        int32_t status = list.empty() ? PIN_ONE_CHANGE : list[0].status;
        if (status != PIN_ONE_CHANGE && column.from == 0) {
            in.statuses.push_back({l.pin.index, status});
        } else if (status != PIN_ONE_CHANGE) {  // --status would send an event at sample 0
            in.changes.push_back({column.from, l.pin.index, status});
        }
        for (size_t e = 1; e < list.size(); ++e) {
            const ValueEvent& event = list[e];
            std::fill(column.values.begin() + static_cast<std::ptrdiff_t>(event.sample),
                      column.values.end(), event.value);
            // run sends an event by itself where the value changes, with the status then in force.
            // A change is needed for what that misses: a new status, or an event that repeats the
            // value. With one-change events of 5 at 10, 5 at 20 and 7 at 30, just 20 needs one.
            if (event.status != status || event.value == list[e - 1].value) {
                in.changes.push_back({event.sample, l.pin.index, event.status});
            }
            status = event.status;
        }
        in.columns.push_back(std::move(column));
    }
    std::stable_sort(in.columns.begin(), in.columns.end(),
                     [](const RunColumn& a, const RunColumn& b) { return a.pin < b.pin; });
    for (RunColumn& column : in.columns) {
        const bool described = column.pin < static_cast<int32_t>(pins.size());
        const std::string name = described ? pins[static_cast<size_t>(column.pin)].name : "";
        column.name =
            in.header && described && NameWillDo(name, pins) ? name : std::to_string(column.pin);
    }
    // RunSpecOf walks a pin's changes by sample, so they must be in time order; stability keeps
    // several at one sample in sequence, where the last one sets the status.
    std::stable_sort(
        in.changes.begin(), in.changes.end(),
        [](const RunChangeOption& a, const RunChangeOption& b) { return a.sample < b.sample; });
    return true;
}

// Plays the options back as run does: events are gathered pin by pin, audio inputs first, then
// lanes, then the other events, and one stable sort by sample at the end gives run's order among
// events at one sample. This has to stay in step with RunInputsOf, which leaves out what is filled
// in here.
RenderSpec RunSpecOf(const std::vector<PinInfo>& pins, const RunInputs& in) {
    RenderSpec spec;
    spec.sample_rate = in.sample_rate;
    spec.block_size = in.block;
    spec.start_clock = in.clock;
    spec.host_pin_count = in.pin_count;
    spec.buffer_offset = in.offset;
    spec.store_delivered = in.store_delivered;
    spec.honour_sleep = !in.no_sleep;
    const auto frames = static_cast<size_t>(in.frames);
    const Roles roles = RolesOf(pins, in.pin_count);
    const auto columnOf = [&](int32_t pin) -> const RunColumn* {
        for (const RunColumn& column : in.columns) {
            if (column.pin == pin) {
                return &column;
            }
        }
        return nullptr;
    };
    const auto changesOf = [&](int32_t pin) {
        std::vector<std::pair<int64_t, int32_t>> changes;
        for (const RunChangeOption& change : in.changes) {
            if (change.pin == pin) {
                changes.emplace_back(change.sample, change.status);
            }
        }
        return changes;
    };
    // The given flag is set but never cleared, so the caller starts it at false. It tells a stated
    // status from the default, which for a lane decides whether there is an event at sample 0.
    const auto statusOf = [&](int32_t pin, int32_t otherwise, bool* given) {
        for (const RunStatusOption& status : in.statuses) {
            if (status.pin == pin) {
                *given = true;
                return status.status;
            }
        }
        return otherwise;
    };
    std::vector<std::pair<int64_t, SeEvent>> events;
    // An audio input: its status at sample 0, each change asked for, and an event wherever a
    // non-streaming input's sample changes with no change asked for there.
    for (const PinInfo& pin : roles.audio_inputs) {
        const RunColumn* column = columnOf(pin.index);
        std::vector<float> samples =
            column != nullptr ? column->samples : std::vector<float>(frames, 0.0F);
        samples.resize(frames, samples.empty() ? 0.0F : samples.back());
        bool given = false;
        int32_t status = statusOf(pin.index, PIN_STREAMING, &given);
        // The status at the start is put in front as a change at sample 0, so the loop sends it
        // like the others and each audio input has an event there.
        std::vector<std::pair<int64_t, int32_t>> changes = {{0, status}};
        for (const auto& change : changesOf(pin.index)) {
            changes.push_back(change);
        }
        size_t next = 0;
        for (size_t f = 0; f < frames; ++f) {
            const auto frame = static_cast<int64_t>(f);
            bool announced = false;
            // All changes at this frame are sent in turn. The index moves past a change just when
            // its frame comes up, so one out of time order would block those after it.
            while (next < changes.size() && changes[next].first == frame) {
                status = changes[next++].second;
                events.emplace_back(
                    frame, PinStatusEvent(static_cast<uint32_t>(frame), pin.index, status));
                announced = true;
            }
            // The samples changed without a change asked for, so the status in force is sent
            // again: a static input with samples 0, 0, 1, 1 gets an event at 2. Streaming data may
            // change at any sample and needs none.
            if (!announced && f > 0 && status != PIN_STREAMING &&
                Bits(samples[f]) != Bits(samples[f - 1])) {
                events.emplace_back(
                    frame, PinStatusEvent(static_cast<uint32_t>(frame), pin.index, status));
            }
        }
        spec.pin_inputs.push_back(std::move(samples));
    }
    // A value lane: an event at sample 0 when it has a status given, at its first value's row
    // (after the empty fields), at each change asked for (one per sample, the last status) and
    // at each new value; each carries the value (0 before the first).
    for (const Lane& lane : roles.lanes) {
        const RunColumn* column = columnOf(lane.pin.index);
        bool initialGiven = false;
        int32_t status = statusOf(lane.pin.index, PIN_ONE_CHANGE, &initialGiven);
        const std::vector<std::pair<int64_t, int32_t>> changes = changesOf(lane.pin.index);
        const bool valued = column != nullptr && !column->audio && column->from < in.frames;
        const int64_t from = valued ? column->from : 0;
        size_t next = 0;
        for (size_t f = 0; f < frames; ++f) {
            const auto frame = static_cast<int64_t>(f);
            bool announced = (f == 0 && initialGiven) || (valued && frame == from);
            // A lane sends one event per sample, so several changes here set the status in turn
            // and the last one goes out.
            while (next < changes.size() && changes[next].first == frame) {
                status = changes[next++].second;
                announced = true;
            }
            // The comparison starts after the first value's row, because the row before it is an
            // empty field and not a value; this also keeps f - 1 from going below 0. Values of 5
            // from 10 and 7 from 20 give events at 10 and 20.
            if (announced ||
                (valued && frame > from && column->values[f] != column->values[f - 1])) {
                events.emplace_back(
                    frame, PinStatusEvent(static_cast<uint32_t>(frame), lane.pin.index, status,
                                          valued ? column->values[f] : 0));
            }
        }
    }
    for (const RunEventOption& other : in.events) {
        events.emplace_back(other.sample, SeEvent{static_cast<uint32_t>(other.sample), other.type,
                                                  other.value1, other.value2, nullptr, nullptr});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& event : events) {
        spec.events.push_back(event.second);
    }
    // The single signal follows the first audio input; without audio inputs it is silence of the
    // session's length.
    spec.input = spec.pin_inputs.empty() ? std::vector<float>(frames, 0.0F) : spec.pin_inputs[0];
    spec.blocks = ListedBlocks(static_cast<int32_t>(in.frames), in.blocks);
    return spec;
}

std::string InputCsvText(const RunInputs& in) {
    if (in.columns.empty()) {
        return std::string();
    }
    std::string text;
    if (in.header) {
        for (size_t c = 0; c < in.columns.size(); ++c) {
            text += (c == 0 ? "" : ",") + in.columns[c].name;
        }
        text += "\n";
    }
    // A lone column's empty field is quoted: a blank line would be no row.
    const char* const empty = in.columns.size() == 1 ? "\"\"" : "";
    for (size_t f = 0; f < static_cast<size_t>(in.frames); ++f) {
        for (size_t c = 0; c < in.columns.size(); ++c) {
            const RunColumn& column = in.columns[c];
            text += c == 0 ? "" : ",";
            // Of two lanes, one with 1 from row 0 and one with 5 from row 2, the rows are "1,",
            // "1," and "1,5". Each column must have an entry for every frame.
            text += column.audio                            ? SampleText(column.samples[f])
                    : static_cast<int64_t>(f) < column.from ? empty
                                                            : std::to_string(column.values[f]);
        }
        text += "\n";
    }
    return text;
}

std::vector<std::string> RunWords(const RunInputs& in, const std::string& input,
                                  const std::string& output) {
    char rate[32];
    // Nine significant digits give the float back exactly, and a plain rate stays short: 44100
    // prints as 44100.
    std::snprintf(rate, sizeof rate, "%.9g", static_cast<double>(in.sample_rate));
    std::vector<std::string> words;
    if (!in.columns.empty()) {
        words.insert(words.end(), {"--input-file", input});
    } else {
        words.insert(words.end(), {"--frames", std::to_string(in.frames)});
    }
    std::string blocks;
    for (int32_t block : in.blocks) {
        blocks += (blocks.empty() ? "" : ",") + std::to_string(block);
    }
    words.insert(words.end(),
                 {"--rate", rate, "--block", std::to_string(in.block), "--blocks", blocks});
    if (in.clock != 0) {
        words.insert(words.end(), {"--clock", std::to_string(in.clock)});
    }
    if (in.offset != 0) {
        words.insert(words.end(), {"--offset", std::to_string(in.offset)});
    }
    if (in.pin_count != 0) {
        words.insert(words.end(), {"--pin-count", std::to_string(in.pin_count)});
    }
    if (in.store_delivered) {
        words.insert(words.end(), {"--host-delivered", "word32"});
    }
    // A status by name where it has one, by number otherwise.
    const auto status = [](int32_t value) {
        return value == PIN_STATIC || value == PIN_ONE_CHANGE || value == PIN_STREAMING
                   ? StatusText(value)
                   : std::to_string(value);
    };
    for (const RunStatusOption& s : in.statuses) {
        words.insert(words.end(), {"--status", std::to_string(s.pin) + "=" + status(s.status)});
    }
    for (const RunChangeOption& c : in.changes) {
        words.insert(words.end(),
                     {"--status-change", std::to_string(c.sample) + ":" + std::to_string(c.pin) +
                                             "=" + status(c.status)});
    }
    for (const RunEventOption& e : in.events) {
        words.insert(words.end(),
                     {"--event", std::to_string(e.sample) + ":" + std::to_string(e.type) + "," +
                                     std::to_string(e.value1) + "," + std::to_string(e.value2)});
    }
    if (in.no_sleep) {
        words.emplace_back("--no-sleep");
    }
    if (!output.empty()) {
        words.insert(words.end(), {"--output", output});
    }
    return words;
}

void MakeReplayRecord(const std::vector<PinInfo>& pins, const RenderSpec& spec,
                      const Rendering* rendering, ReplayRecord* out) {
    // The tracks made below point into out->spec and out->pins, and into the rendering, so the
    // spec is copied first and read through s from here on; out must stay in place and the
    // rendering must live as long as the record is used.
    out->spec = spec;
    out->pins.clear();
    out->record = SessionRecord();
    const RenderSpec& s = out->spec;
    int64_t frames = 0;
    for (int32_t block : s.blocks) {
        frames += block;
    }
    SessionRecord& record = out->record;
    record.sample_rate = s.sample_rate;
    record.frames = frames;
    const Roles roles = RolesOf(pins, s.host_pin_count);
    const auto statusOf = [&](int32_t pin) {
        std::vector<std::pair<int64_t, int32_t>> status;
        for (const SeEvent& event : s.events) {
            if (event.event_type == EVENT_PIN_STATUS && EventPin(event) == pin) {
                status.emplace_back(event.time_stamp, event.value1);
            }
        }
        return status;
    };
    for (size_t k = 0; k < roles.audio_inputs.size(); ++k) {
        out->pins.push_back(roles.audio_inputs[k]);
        const std::vector<float>* samples = k < s.pin_inputs.size() ? &s.pin_inputs[k] : &s.input;
        record.inputs.push_back(
            {&out->pins.back(), samples, statusOf(roles.audio_inputs[k].index)});
    }
    for (const Lane& lane : roles.lanes) {
        std::vector<std::pair<int64_t, int32_t>> status = statusOf(lane.pin.index);
        if (lane.pin.data_type == DATA_AUDIO || (lane.extra && status.empty())) {
            continue;  // an extra pin sharing an audio buffer, or sent nothing
        }
        out->pins.push_back(lane.pin);
        const PinInfo* pin = &out->pins.back();
        // The values each event carried, held to the next.
        std::vector<int32_t> values(static_cast<size_t>(frames), 0);
        for (const SeEvent& event : s.events) {
            if (event.event_type == EVENT_PIN_STATUS && EventPin(event) == pin->index &&
                event.time_stamp < frames) {
                // A later event overwrites the tail of an earlier one, so the spec's events must
                // be in time order.
                std::fill(values.begin() + static_cast<std::ptrdiff_t>(event.time_stamp),
                          values.end(), event.value2);
            }
        }
        PinTrack track{pin, nullptr, status};
        // The values count from the first event; a lane that was sent nothing gets the end of the
        // session as its start.
        SetTrackValues(std::move(values), status.empty() ? frames : status.front().first, &track);
        record.inputs.push_back(track);
        // What was delivered for this pin is a second track under a column of its own. It has no
        // status, and InstancesPatch refuses a layout with it. Without a rendering it is made from
        // an empty list.
        if (pin->data_type == DATA_HOST_DELIVERED) {
            static const std::vector<PinValue> kNone;
            PinTrack delivered =
                SteppedTrack(pin, rendering != nullptr ? rendering->delivered : kNone, frames);
            delivered.column = pin->name + " delivered";
            delivered.has_status = false;
            record.inputs.push_back(delivered);
        }
    }
    const auto byPin = [](const PinTrack& a, const PinTrack& b) {
        return a.pin->index < b.pin->index;
    };
    // Audio inputs were added before the lanes. The delivered track has its pin's index and stays
    // right after it because the sort is stable.
    std::stable_sort(record.inputs.begin(), record.inputs.end(), byPin);
    if (rendering == nullptr) {
        return;
    }
    for (size_t k = 0; k < roles.audio_outputs.size() && k < rendering->outputs.size(); ++k) {
        out->pins.push_back(roles.audio_outputs[k]);
        record.outputs.push_back(
            {&out->pins.back(), &rendering->outputs[k],
             ReportedStatus(*rendering, roles.audio_outputs[k].index, s.start_clock, frames)});
    }
    for (const PinInfo& pin : roles.value_outputs) {
        out->pins.push_back(pin);
        PinTrack track = SteppedTrack(&out->pins.back(), rendering->output_values, frames);
        track.status = ReportedStatus(*rendering, pin.index, s.start_clock, frames);
        record.outputs.push_back(track);
    }
    std::stable_sort(record.outputs.begin(), record.outputs.end(), byPin);
}

}  // namespace modhost::io
