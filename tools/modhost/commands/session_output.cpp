// The sinks of a session's record, the exit code of its comparison and its remarks on stderr.
#include "tools/modhost/commands/session_output.h"

#include <cstdio>
#include <vector>

#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/stream_writers.h"
#include "tools/modhost/isolation/exit_codes.h"

namespace modhost {

// The sinks are joined in the order writer, plot, golden, and each is optional. The list is handed
// raw pointers: writer_ and plot_ belong to this object, while the golden stream stays the
// caller's and must outlive it. With none of the three the list is empty, yet Sink() still returns
// an object to write to.
SessionOutputs::SessionOutputs(const std::string& output, const std::string& plot,
                               io::GoldenStream* golden)
    : plot_(plot) {
    if (HasSuffix(output, ".wav")) {
        writer_ = std::make_unique<io::WavStreamWriter>(output);
    } else if (!output.empty()) {  // --expect without --output writes nothing
        writer_ = std::make_unique<io::CsvStreamWriter>(output);
    }
    std::vector<io::SessionSink*> sinks;
    if (writer_ != nullptr) {
        sinks.push_back(writer_.get());
    }
    // plot_ is constructed even for an empty name, so Mark() can be called without a plot; it
    // receives the session's record only when joined here.
    if (!plot.empty()) {
        sinks.push_back(&plot_);
    }
    if (golden != nullptr) {
        sinks.push_back(golden);
    }
    list_ = std::make_unique<io::SinkList>(sinks);
}

int ExitCodeOf(io::GoldenStream::Verdict verdict) {
    return verdict == io::GoldenStream::Verdict::kMatches   ? kExitSuccess
           : verdict == io::GoldenStream::Verdict::kDiffers ? kExitFailure
                                                            : kExitUsage;
}

void PrintRemarks(const Rendering& rendering, const std::string& instance) {
    for (const auto& list : {rendering.integrity, rendering.idle, rendering.stamps}) {
        for (const std::string& text : list) {
            std::fprintf(stderr, "modhost: warning: %s\n", text.c_str());
        }
    }
    // Idle and stamp warnings already begin with the instance's label, which the engine's
    // BlockContext puts there; notes get theirs here.
    const std::string named = instance.empty() ? "" : instance + ": ";
    for (const std::string& text : rendering.notes) {
        std::fprintf(stderr, "modhost: note: %s%s\n", named.c_str(), text.c_str());
    }
}

}  // namespace modhost
