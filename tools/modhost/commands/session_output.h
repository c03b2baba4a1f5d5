// Where run and patch write a session's record as the blocks come, as the options ask: the
// writer of --output (WAV by the name's suffix, CSV otherwise, none for an empty name), the plot
// of --plot and the comparison with --expect; and what they report of a rendering at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/golden_stream.h"
#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost {

class SessionOutputs {
public:
    // `golden`: the opened comparison with --expect, or null without one.
    SessionOutputs(const std::string& output, const std::string& plot, io::GoldenStream* golden);
    io::SessionSink* Sink() { return list_.get(); }
    // Marks a session sample in the plot (--mark).
    void Mark(int64_t sample) { plot_.Mark(sample); }

private:
    std::unique_ptr<io::SessionSink> writer_;
    io::PlotEnvelope plot_;
    std::unique_ptr<io::SinkList> list_;
};

// The exit code of the comparison with --expect: 0 when it matches, 1 when it differs, 4 for a
// golden file of another session.
int ExitCodeOf(io::GoldenStream::Verdict verdict);

// The rendering's warnings and notes on stderr; a note names `instance` when it is not empty.
void PrintRemarks(const Rendering& rendering, const std::string& instance);

}  // namespace modhost
