// Peak memory of a session written block by block: renders FRAMES frames of TRACKS tracks
// (each an input made from a held list of values, with its status events) in blocks of BLOCK
// frames to a WAV or CSV file and a plot, and prints what it wrote. Run it under
// `/usr/bin/time -v` for the peak resident size:
//   streaming_memory OUTPUT TRACKS FRAMES BLOCK [PLOT]
// (OUTPUT "wav:/dev/null": WAV bytes to a path without the suffix).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/modhost/commands/generated_inputs.h"
#include "tools/modhost/commands/plan_timeline.h"
#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/stream_writers.h"

int main(int argc, char** argv) {
    using namespace modhost;
    using namespace modhost::io;
    if (argc < 5) {
        std::fprintf(stderr, "usage: streaming_memory OUTPUT TRACKS FRAMES BLOCK [PLOT]\n");
        return 4;
    }
    // "wav:/dev/null" writes a WAV file's bytes to a path without the suffix.
    std::string output = argv[1];
    const bool wav = output.rfind("wav:", 0) == 0 ||
                     (output.size() > 4 && output.compare(output.size() - 4, 4, ".wav") == 0);
    output = output.rfind("wav:", 0) == 0 ? output.substr(4) : output;
    const auto tracks = static_cast<size_t>(std::atol(argv[2]));
    const int64_t frames = std::atoll(argv[3]);
    const int32_t block = std::atoi(argv[4]);
    SessionLayout layout;
    layout.sample_rate = 44100.0;
    layout.frames = frames;
    // A compact plan, as run and patch make them: the inputs' values as given, held.
    SessionPlan plan;
    plan.compact = true;
    plan.frames = frames;
    for (size_t t = 0; t < tracks; ++t) {
        TrackLayout track;
        track.pin_index = static_cast<int32_t>(t);
        track.name = "pin " + std::to_string(t);
        track.in_wav = true;
        layout.tracks.push_back(track);
        plan.inputs.push_back({static_cast<int32_t>(t), PIN_IN, DATA_AUDIO, track.name});
        plan.spec.pin_inputs.push_back({0.0F, 1.0F, -0.5F});
        plan.input_hold.push_back(1000 + static_cast<int32_t>(t));
        plan.input_changes.push_back({{0, PIN_STATIC}});
    }
    InputBlocks inputs(plan, block);
    PlanTimeline timeline(plan);
    std::unique_ptr<SessionSink> writer;
    if (wav) {
        writer = std::make_unique<WavStreamWriter>(output);
    } else {
        writer = std::make_unique<CsvStreamWriter>(output);
    }
    PlotEnvelope plot(argc > 5 ? argv[5] : "");
    SinkList sinks({writer.get(), &plot});
    std::string error;
    if (!sinks.Begin(layout, &error)) {
        std::fprintf(stderr, "streaming_memory: %s\n", error.c_str());
        return 4;
    }
    std::vector<TrackBlock> blocks(tracks);
    int64_t events = 0;
    for (int64_t begin = 0; begin < frames; begin += block) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - begin));
        timeline.Advance(begin + n);
        events += static_cast<int64_t>(timeline.TakeEvents().size());
        for (size_t t = 0; t < tracks; ++t) {
            blocks[t].samples = inputs.Block(t, begin, n);
            blocks[t].status = timeline.Changes(t).data();
            blocks[t].status_count = timeline.Changes(t).size();
        }
        SessionBlock piece;
        piece.begin = begin;
        piece.frames = n;
        piece.tracks = blocks.data();
        if (!sinks.Add(piece, &error)) {
            std::fprintf(stderr, "streaming_memory: %s\n", error.c_str());
            return 3;
        }
        timeline.Drop(begin + n);
    }
    if (!sinks.Finish(&error)) {
        std::fprintf(stderr, "streaming_memory: %s\n", error.c_str());
        return 3;
    }
    std::printf("%zu tracks of %lld frames in blocks of %d: %lld events, written to %s\n", tracks,
                static_cast<long long>(frames), block, static_cast<long long>(events),
                output.c_str());
    return 0;
}
