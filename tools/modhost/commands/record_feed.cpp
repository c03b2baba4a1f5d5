// Hands a session's recorded tracks to the writers block by block, from the engine's rendering
// of the last block and the session's plan, and drops the samples once handed on.
#include "tools/modhost/commands/record_feed.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace modhost {

// Keeps the layout and the track at the same index. Block pairs tracks_ with blocks_ by that index
// too, and Begin sizes blocks_ from tracks_, so every track must be added before Begin.
void RecordFeed::Add(const io::TrackLayout& layout, Track track) {
    layout_.tracks.push_back(layout);
    tracks_.push_back(std::move(track));
}

// `output` picks the sample buffer in the instance's rendering, while `pin` only picks out its
// status reports among the requests.
void RecordFeed::AddOutput(const io::TrackLayout& layout, size_t instance, size_t output,
                           int32_t pin) {
    Track track{Kind::kOutput};
    track.instance = instance;
    track.output = output;
    track.pin = pin;
    Add(layout, std::move(track));
}

// Prepare matches `pin` against the requests' index and `valuePin` against the pin of the values
// seen; the two may differ.
void RecordFeed::AddValueOutput(const io::TrackLayout& layout, size_t instance, int32_t pin,
                                int32_t valuePin) {
    Track track{Kind::kValueOutput};
    track.instance = instance;
    track.pin = pin;
    track.value_pin = valuePin;
    Add(layout, std::move(track));
}

// Only value_pin is matched for this kind, because Prepare skips the status requests for delivered
// values.
void RecordFeed::AddDelivered(const io::TrackLayout& layout, size_t instance, int32_t pin) {
    Track track{Kind::kDelivered};
    track.instance = instance;
    track.pin = pin;
    track.value_pin = pin;
    Add(layout, std::move(track));
}

void RecordFeed::AddInput(const io::TrackLayout& layout, Samples samples,
                          const std::vector<io::StatusAt>* status) {
    Track track{Kind::kInput};
    track.input = std::move(samples);
    track.timeline = status;
    Add(layout, std::move(track));
}

void RecordFeed::AddValueInput(const io::TrackLayout& layout, Values values, int64_t first,
                               const std::vector<io::StatusAt>* status) {
    Track track{Kind::kValueInput};
    track.values = std::move(values);
    track.first = first;
    track.timeline = status;
    Add(layout, std::move(track));
}

// Keeps `sink` as a bare pointer that Block and Finish use, so it must live until Finish returns.
// `frames` is the session's length, by which late reports are capped and the last block is told.
bool RecordFeed::Begin(io::SessionSink* sink, double sampleRate, int64_t frames,
                       std::string* error) {
    sink_ = sink;
    layout_.sample_rate = sampleRate;
    layout_.frames = frames;
    blocks_.assign(tracks_.size(), io::TrackBlock());
    return sink_->Begin(layout_, error);
}

// Fills `block` with pointers into the track's own buffers, its timeline or the engine's
// rendering, without handing over ownership. They hold only until Block drops the samples and
// erases the reports, so the sink must be given the block before that.
void RecordFeed::Prepare(Track& track, int64_t begin, int32_t frames, bool last,
                         io::TrackBlock* block) {
    const int64_t end = begin + frames;
    *block = io::TrackBlock();
    // The last block also takes changes at or after its end, such as one stamped at the session's
    // very end, which no later block would carry.
    if (track.timeline != nullptr) {  // a planned input: its timeline's changes in the block
        const std::vector<io::StatusAt>& timeline = *track.timeline;
        const auto from = std::lower_bound(
            timeline.begin(), timeline.end(), begin,
            [](const io::StatusAt& change, int64_t time) { return change.first < time; });
        block->status = timeline.data() + (from - timeline.begin());
        for (auto it = from; it != timeline.end() && (last || it->first < end); ++it) {
            ++block->status_count;
        }
    }
    const auto fill = [&](const Values& values, int64_t first) {
        track.block_values.assign(static_cast<size_t>(frames), 0);
        track.block_samples.assign(static_cast<size_t>(frames), 0.0F);
        // With first 70, begin 64 and 32 frames, frames 0 to 5 stay 0 and values are asked for
        // from 6 on; in the next block 70 - 96 is clamped to 0, so the whole block is filled.
        const int64_t from = std::clamp<int64_t>(first - begin, 0, frames);  // none before
        for (auto i = static_cast<int32_t>(from); i < frames; ++i) {
            const int32_t value = values(begin + i);
            track.block_values[static_cast<size_t>(i)] = value;
            track.block_samples[static_cast<size_t>(i)] = static_cast<float>(value);
        }
    };
    switch (track.kind) {
        case Kind::kInput:
            track.block_samples.resize(static_cast<size_t>(frames));
            track.input(begin, frames, track.block_samples.data());
            block->samples = track.block_samples.data();
            return;
        case Kind::kValueInput:
            fill(track.values, track.first);
            block->samples = track.block_samples.data();
            block->values = track.block_values.data();
            block->first = track.first;
            return;
        default:
            break;
    }
    const Rendering& rendering = engine_->RenderingOf(track.instance);
    if (track.kind != Kind::kDelivered) {  // the status the module reported, as made
        const std::vector<host::HostRequest>& requests = engine_->Requests(track.instance);
        // next_request counts from the session's start, but the list holds only requests not yet
        // dropped. With 10 dropped and 3 held, it runs from 10 to 12 and reads entries 0 to 2.
        const size_t base = engine_->DroppedOf(track.instance).requests;
        for (; track.next_request < base + requests.size(); ++track.next_request) {
            const host::HostRequest& request = requests[track.next_request - base];
            if (request.opcode == HOST_SET_PIN_STATUS && request.index == track.pin) {
                // The report's clock less the start clock is its sample in the session. In a
                // session of 1000 frames, a report at 1200 is kept at 1000 and goes out with the
                // last block.
                const auto sample = static_cast<int64_t>(request.pointer - clock_);
                track.status.emplace_back(std::min(sample, layout_.frames), request.value);
            }
        }
        // Reports may be stamped out of time order, and the count below stops at the first one
        // past the block. A stable sort keeps reports of one sample in the order they were made.
        std::stable_sort(track.status.begin(), track.status.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        block->status = track.status.data();
        // Reports stamped later than this block stay in track.status for a later one; Block erases
        // just the number counted here.
        while (block->status_count < track.status.size() &&
               (last || track.status[block->status_count].first < end)) {
            ++block->status_count;
        }
    }
    // Points straight at the engine's buffer, with no copy made.
    if (track.kind == Kind::kOutput) {
        block->samples = rendering.outputs[track.output].data();
        return;
    }
    const std::vector<PinValue>& seen =
        track.kind == Kind::kDelivered ? rendering.delivered : rendering.output_values;
    for (; track.next_value < seen.size(); ++track.next_value) {
        const PinValue& value = seen[track.next_value];
        // Values stamped outside the session are passed over and never reach the lane.
        if (value.pin == track.value_pin && value.time >= 0 && value.time < layout_.frames) {
            track.lane.Seen(value.time, value.value);
        }
    }
    // The lane must have seen all the block's values before it fills the two buffers.
    track.lane.Block(begin, frames, &track.block_values, &track.block_samples);
    block->samples = track.block_samples.data();
    block->values = track.block_values.data();
    block->first = track.lane.First();
}

bool RecordFeed::Block(int32_t frames, std::string* error) {
    // The final block may run past the session: at position 960 of 1000, a block of 64 frames
    // reaches 1024 and counts as the last.
    const bool last = position_ + frames >= layout_.frames;
    for (size_t t = 0; t < tracks_.size(); ++t) {
        Prepare(tracks_[t], position_, frames, last, &blocks_[t]);
    }
    io::SessionBlock block;
    block.begin = position_;
    block.frames = frames;
    block.tracks = blocks_.data();
    // A failure is kept rather than returned at once, so the dropping below still happens.
    // WriteLog is then skipped, which leaves the sink's message in `error`.
    const bool added = sink_->Add(block, error);
    for (size_t t = 0; t < tracks_.size(); ++t) {
        // A planned input's timeline belongs to the caller, who lets go of its changes; only
        // reports gathered here are erased.
        if (tracks_[t].timeline == nullptr && tracks_[t].kind != Kind::kDelivered) {
            std::vector<io::StatusAt>& status = tracks_[t].status;
            status.erase(status.begin(),
                         status.begin() + static_cast<std::ptrdiff_t>(blocks_[t].status_count));
        }
    }
    for (size_t k = 0; k < engine_->InstanceCount(); ++k) {
        engine_->DropSamples(k);
        engine_->DropValues(k);
    }
    for (Track& track : tracks_) {
        track.next_value = 0;  // its list is empty again
    }
    position_ += frames;
    return added && WriteLog(error);
}

bool RecordFeed::OpenLog(const std::string& path, const std::vector<std::string>& instances,
                         std::string* error) {
    // If opening fails, logging_ stays false and WriteLog drops entries as it does without a log.
    logging_ = log_.Open(path, instances, clock_, error);
    return logging_;
}

// Within Block this must come after every Prepare: dropping requests a track has not read would
// put the base past its next_request, and the unsigned index would wrap.
bool RecordFeed::WriteLog(std::string* error) {
    for (size_t k = 0; k < engine_->InstanceCount(); ++k) {
        const engine::Engine::Dropped& dropped = engine_->DroppedOf(k);
        const Rendering& rendering = engine_->RenderingOf(k);
        if (!logging_) {  // the tracks have read the requests: nothing else needs them
            engine_->DropLogged(k, {SIZE_MAX, SIZE_MAX, 0});
            continue;
        }
        // Each list goes with the count already dropped from its front, since the lists no longer
        // start at the session's beginning.
        io::LogRecord record{&engine_->Requests(k), &rendering.host_actions, &rendering.pauses,
                             dropped.requests,      dropped.actions,         dropped.pauses};
        if (!log_.Write(k, record, error)) {
            return false;
        }
        const io::RequestLogStream::Position& written = log_.Written(k);
        // Drops only as far as the log says it has written, so anything beyond that position is
        // still there for the next call.
        engine_->DropLogged(k, {written.request, written.action, written.pause});
    }
    return true;
}

// WriteLog runs once more to pick up what the engine's Close added after the last block. If the
// log fails, the sink is left unfinished and false is returned.
bool RecordFeed::Finish(std::string* error) {
    if (logging_ && !(WriteLog(error) && log_.Finish(error))) {
        return false;
    }
    return sink_->Finish(error);
}

}  // namespace modhost
