// A session's recorded tracks handed to the writers (io/session_sink.h) block by block as the
// engine renders them: an instance's output samples of the last block (dropped once handed on),
// its status reports and output values as they come, a planned input's samples and timeline.
// What a track holds is what the whole-session record holds (RecordOf, the patch's record).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/modhost/engine/engine.h"
#include "tools/modhost/io/request_log_stream.h"
#include "tools/modhost/io/session_sink.h"
#include "tools/modhost/io/stepped_lane.h"

namespace modhost {

class RecordFeed {
public:
    RecordFeed(engine::Engine* engine, uint32_t startClock) : engine_(engine), clock_(startClock) {}

    // The tracks, in the order of the table. An audio output: the instance's `output`-th
    // audio output, host pin `pin`.
    void AddOutput(const io::TrackLayout& layout, size_t instance, size_t output, int32_t pin);
    // A non-audio output's variable at its reports: the host pin its reports name, and the
    // described pin its values name (an extra pin's is the last described one).
    void AddValueOutput(const io::TrackLayout& layout, size_t instance, int32_t pin,
                        int32_t valuePin);
    // A value the host delivered to `pin`, held to the next (no status).
    void AddDelivered(const io::TrackLayout& layout, size_t instance, int32_t pin);
    // A planned input: its samples (or a non-audio input's values from `first` on) and its
    // status timeline, which outlives the feed: in time order, holding at least the changes
    // of each block when it comes (those before may be let go).
    using Samples = std::function<void(int64_t begin, int32_t frames, float* out)>;
    using Values = std::function<int32_t(int64_t frame)>;
    void AddInput(const io::TrackLayout& layout, Samples samples,
                  const std::vector<io::StatusAt>* status);
    void AddValueInput(const io::TrackLayout& layout, Values values, int64_t first,
                       const std::vector<io::StatusAt>* status);

    const io::SessionLayout& Layout() const { return layout_; }
    // The request log (`--log`; `instances` as RequestLogStream::Open takes them), written as
    // the blocks come. With or without one, each block's requests and host steps are dropped
    // once written and read.
    bool OpenLog(const std::string& path, const std::vector<std::string>& instances,
                 std::string* error);
    bool Begin(io::SessionSink* sink, double sampleRate, int64_t frames, std::string* error);
    // After each ProcessBlock: the block to the sink, then every instance's samples, status
    // reports and values dropped.
    bool Block(int32_t frames, std::string* error);
    // After the engine's Close: the rest of the log, and the sink finished.
    bool Finish(std::string* error);

private:
    bool WriteLog(std::string* error);
    enum class Kind { kOutput, kValueOutput, kDelivered, kInput, kValueInput };
    struct Track {
        Kind kind = Kind::kOutput;
        size_t instance = 0;
        size_t output = 0;
        int32_t pin = 0;
        int32_t value_pin = 0;
        Samples input = nullptr;
        Values values = nullptr;
        int64_t first = 0;
        const std::vector<io::StatusAt>* timeline = nullptr;  // a planned input's
        size_t next_request = 0;                              // among the instance's requests
        size_t next_value = 0;                                // among its values seen
        std::vector<io::StatusAt> status = {};  // reports not handed on yet, in time order
        io::SteppedLane lane = {};
        std::vector<int32_t> block_values = {};
        std::vector<float> block_samples = {};
    };
    void Add(const io::TrackLayout& layout, Track track);
    void Prepare(Track& track, int64_t begin, int32_t frames, bool last, io::TrackBlock* block);

    engine::Engine* engine_;
    uint32_t clock_;
    io::SessionLayout layout_;
    std::vector<Track> tracks_;
    std::vector<io::TrackBlock> blocks_;
    io::SessionSink* sink_ = nullptr;
    io::RequestLogStream log_;
    bool logging_ = false;
    int64_t position_ = 0;
};

}  // namespace modhost
