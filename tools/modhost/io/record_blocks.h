// A whole session's record (session_record.h) handed to a sink as one block: the whole-session
// CSV writer and plot are the streaming ones fed this way, so that a table or a picture is made
// by one piece of code however the session reaches it.
#pragma once

#include <string>

#include "tools/modhost/io/session_record.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

// The record's tracks as a layout: its inputs, then its outputs; the audio outputs are the
// channels of a WAV output.
SessionLayout LayoutOf(const SessionRecord& record);

// Begin, the whole record as one block, Finish; false with the sink's reason.
bool FeedWhole(const SessionRecord& record, SessionSink* sink, std::string* error);

}  // namespace modhost::io
