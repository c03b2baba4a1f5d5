// A session's recording handed on block by block: the tracks (a pin each, or a value the host
// delivered) are laid out before the first block, then each block's samples, values and status
// changes go to every sink as the block is made, so that nothing grows with the session's
// length. The sinks are the CSV and WAV writers, the golden comparison and the plot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace modhost::io {

// One recorded track, in the order the CSV table gives them: every input track, then every
// output track, each group in pin order.
struct TrackLayout {
    int32_t pin_index = 0;
    std::string type_name;   // the pin's data type ("int16"): the plot's title of a value track
    bool input = false;      // among the session's inputs (the plot's "input"), else its outputs
    std::string name;        // the pin's name: the status column is "NAME status"
    std::string column;      // the CSV column's name, when it is not `name`
    bool integer = false;    // a non-audio pin's values, written as integers
    bool has_status = true;  // whether the CSV gives the track a status column
    bool in_wav = false;     // a channel of the WAV output
};

struct SessionLayout {
    double sample_rate = 44100.0;
    int64_t frames = 0;  // the session's length, known before the first block
    std::vector<TrackLayout> tracks;
};

// A status change: the session sample it takes effect at, and the status.
using StatusAt = std::pair<int64_t, int32_t>;

// One track over one block.
struct TrackBlock {
    // The block's frames. An integer track's values as floats too (0 before `first`), for the
    // plot and the golden comparison.
    const float* samples = nullptr;
    const int32_t* values = nullptr;  // an integer track's values, the block's frames
    int64_t first = 0;                // an integer track has values from this session sample on
    // The track's status changes at samples before the block's end not handed on before, in
    // time order; the session's last block hands on the rest too (a report stamped at or past
    // the session's end, which the plot marks at its end and the table never shows). One that
    // lies before the block's start takes effect at the start.
    const StatusAt* status = nullptr;
    size_t status_count = 0;
};

struct SessionBlock {
    int64_t begin = 0;  // the block's first session sample
    int32_t frames = 0;
    const TrackBlock* tracks = nullptr;  // one per track of the layout
};

// Where a session's recording goes. Begin, then Add for each block in order (the blocks' frames
// adding up to the layout's), then Finish; the first that answers false, with the reason in
// `error` (naming the output), ends the session: the caller calls nothing more, and an output
// not finished is removed.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    virtual bool Begin(const SessionLayout& layout, std::string* error) = 0;
    virtual bool Add(const SessionBlock& block, std::string* error) = 0;
    virtual bool Finish(std::string* error) = 0;
};

// A sink that keeps nothing: a rendering measured without its writers.
class NullSink : public SessionSink {
public:
    bool Begin(const SessionLayout& /*layout*/, std::string* /*error*/) override { return true; }
    bool Add(const SessionBlock& /*block*/, std::string* /*error*/) override { return true; }
    bool Finish(std::string* /*error*/) override { return true; }
};

// Several sinks fed as one, in the order given; the first failure stops the rest.
class SinkList : public SessionSink {
public:
    explicit SinkList(std::vector<SessionSink*> sinks) : sinks_(std::move(sinks)) {}
    bool Begin(const SessionLayout& layout, std::string* error) override {
        for (SessionSink* sink : sinks_) {
            if (!sink->Begin(layout, error)) {
                return false;
            }
        }
        return true;
    }
    bool Add(const SessionBlock& block, std::string* error) override {
        for (SessionSink* sink : sinks_) {
            if (!sink->Add(block, error)) {
                return false;
            }
        }
        return true;
    }
    bool Finish(std::string* error) override {
        for (SessionSink* sink : sinks_) {
            if (!sink->Finish(error)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<SessionSink*> sinks_;
};

}  // namespace modhost::io
