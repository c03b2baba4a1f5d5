// A session's inputs made as the blocks need them: each input pin's samples (an audio input) or
// values (a non-audio input), its status timeline and the events the host sends it, from a list
// of values each held for some frames or from a column of an input file, the last value held to
// the session's end. The samples and events are those a plan of the whole session holds.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

// The rows of one input, asked for in order (a file reads them as they are asked for).
class Column {
public:
    virtual ~Column() = default;
    virtual int64_t Rows() const = 0;
    virtual float Sample(int64_t row) const = 0;
    virtual int32_t Value(int64_t row) const = 0;
};

// Values given in a list (--input, a patch's values).
class ListColumn : public Column {
public:
    explicit ListColumn(std::vector<float> samples) : samples_(std::move(samples)) {}
    explicit ListColumn(std::vector<int32_t> values) : values_(std::move(values)) {}
    int64_t Rows() const override {
        return static_cast<int64_t>(samples_.empty() ? values_.size() : samples_.size());
    }
    float Sample(int64_t row) const override { return samples_[static_cast<size_t>(row)]; }
    int32_t Value(int64_t row) const override { return values_[static_cast<size_t>(row)]; }

private:
    std::vector<float> samples_;
    std::vector<int32_t> values_;
};

struct InputSetup {
    int32_t pin = 0;    // the host's pin index
    bool audio = true;  // an audio input (samples); otherwise a value lane (events)
    // Its rows, each held for `hold` frames; none: an audio input holds 0, a value lane has no
    // values (its status events carry 0).
    std::shared_ptr<const Column> rows = nullptr;
    int32_t hold = 1;
    int32_t initial = PIN_STREAMING;  // the status at sample 0 (a value lane's: PIN_ONE_CHANGE)
    bool initial_given = false;       // a value lane: an event at 0 even without a value
    std::vector<StatusAt> changes;    // asked for, in any order: sorted stably by time here
};

// One input pin over the session.
class InputLane {
public:
    explicit InputLane(InputSetup setup);
    // The block's samples (a value lane's values as floats too, 0 before its first value),
    // appending its status changes (the record's timeline) and the events that carry them.
    void Block(int64_t begin, int32_t frames, std::vector<float>* samples,
               std::vector<int32_t>* values, std::vector<StatusAt>* status,
               std::vector<std::pair<int64_t, SeEvent>>* events);
    // A value lane has values from this sample on: 0 with rows, its first status change's
    // sample with status changes alone, -1 (never) with neither.
    int64_t First() const { return first_; }
    const InputSetup& Setup() const { return setup_; }

private:
    float SampleAt(int64_t frame) const;
    int32_t ValueAt(int64_t frame) const;
    InputSetup setup_;
    int64_t first_ = -1;
    int32_t status_;
    size_t next_ = 0;    // the next change asked for
    uint32_t last_ = 0;  // the previous frame's sample bits, or value
    bool started_ = false;
};

// Every input of an instance: the audio inputs in pin order, then the value lanes in pin
// order, as the plan lists them; the events of a block in time order (at one sample, the
// audio inputs' before the value lanes', each in that order).
class InputStream {
public:
    void Add(InputSetup setup) { lanes_.emplace_back(std::move(setup)); }
    size_t Count() const { return lanes_.size(); }
    const InputLane& Lane(size_t k) const { return lanes_[k]; }
    void Block(int64_t begin, int32_t frames);
    const std::vector<float>& Samples(size_t k) const { return samples_[k]; }
    const std::vector<int32_t>& Values(size_t k) const { return values_[k]; }
    const std::vector<StatusAt>& Status(size_t k) const { return status_[k]; }
    const std::vector<SeEvent>& Events() const { return events_; }

private:
    std::vector<InputLane> lanes_;
    std::vector<std::vector<float>> samples_;
    std::vector<std::vector<int32_t>> values_;
    std::vector<std::vector<StatusAt>> status_;
    std::vector<std::pair<int64_t, SeEvent>> timed_;
    std::vector<SeEvent> events_;
};

}  // namespace modhost::io
