// Hands a whole session's record to a sink as one block.
#include "tools/modhost/io/record_blocks.h"

#include <vector>

#include "tools/modhost/io/request_log.h"

namespace modhost::io {

// Turns a finished record into the Begin, Add and Finish calls a sink expects. LayoutOf and
// FeedWhole both walk the inputs and then the outputs, and that order must stay the same in both,
// since a sink may pair a block's tracks with the layout's by position.
SessionLayout LayoutOf(const SessionRecord& record) {
    SessionLayout layout;
    layout.sample_rate = record.sample_rate;
    layout.frames = record.frames;
    for (const auto* list : {&record.inputs, &record.outputs}) {
        for (const PinTrack& track : *list) {
            TrackLayout t;
            t.pin_index = track.pin->index;
            t.type_name = DataTypeName(track.pin->data_type);
            t.input = list == &record.inputs;
            t.name = track.pin->name;
            t.column = track.column;
            // Having a value list is what makes a track an integer one; such an output is kept out
            // of the WAV channels.
            t.integer = track.values != nullptr;
            t.has_status = track.has_status;
            t.in_wav = !t.input && !t.integer;
            layout.tracks.push_back(t);
        }
    }
    return layout;
}

bool FeedWhole(const SessionRecord& record, SessionSink* sink, std::string* error) {
    if (!sink->Begin(LayoutOf(record), error)) {
        return false;
    }
    std::vector<TrackBlock> tracks;
    for (const auto* list : {&record.inputs, &record.outputs}) {
        for (const PinTrack& track : *list) {
            TrackBlock block;
            // Only pointers are taken, so the record must stay unchanged until Finish returns.
            block.samples = track.samples->data();
            block.values = track.values != nullptr ? track.values->data() : nullptr;
            block.first = track.first;
            block.status = track.status.data();
            block.status_count = track.status.size();
            tracks.push_back(block);
        }
    }
    SessionBlock block;
    block.frames = static_cast<int32_t>(record.frames);
    block.tracks = tracks.data();
    // An empty session skips Add but still finishes.
    return (record.frames == 0 || sink->Add(block, error)) && sink->Finish(error);
}

}  // namespace modhost::io
