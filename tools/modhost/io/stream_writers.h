// The CSV and WAV outputs of a session, written block by block as the session is rendered: the
// same bytes as a table or a WAV file written whole at the end, with memory for one block. The
// output goes to a temporary file renamed over the target when finished (host::OutputFile); a
// write that fails (a full device) fails the block at once, naming the output, and the
// temporary file is removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

// Text handed to an OutputFile in pieces of about `kChunk` bytes.
class ChunkedOutput {
public:
    static constexpr size_t kChunk = 1 << 16;
    bool Open(const std::string& path, std::string* error, FILE* dash = stdout);
    std::string& Buffer() { return buffer_; }
    // Writes the buffer once it holds a chunk (or always, with `now`).
    bool Flush(std::string* error, bool now = false);
    bool Commit(std::string* error);

private:
    host::OutputFile file_;
    std::string buffer_;
};

// CSV with a header: sample, time in seconds, each track, each track's status (where it has
// one); a sample as nine significant digits (or nan, inf, -inf), a value as an integer, empty
// before a track's first value or status.
class CsvStreamWriter : public SessionSink {
public:
    explicit CsvStreamWriter(std::string path) : path_(std::move(path)) {}
    bool Begin(const SessionLayout& layout, std::string* error) override;
    bool Add(const SessionBlock& block, std::string* error) override;
    bool Finish(std::string* error) override;

private:
    std::string path_;
    SessionLayout layout_;
    ChunkedOutput out_;
    std::vector<std::string> status_;  // per track, the status in force, as text
};

// Whether a WAV file holds `channels` channels of `frames` frames of 32-bit floats: its sizes
// are 32-bit, so its data stays within 4 GiB. False with the size in words, as WavTooLarge
// gives it ("300 channels of 16777216 frames come to 18.8 GiB of samples, more than a WAV file
// holds (4 GiB)").
bool WavHolds(size_t channels, int64_t frames, std::string* why);

// The header of a WAV file of 32-bit floats, `channels` of `frames` frames: the IEEE-float
// format with the extended fmt chunk (the extensible format beyond two channels), a fact chunk
// and the data chunk's header. The samples follow it, frame by frame.
std::string WavHeader(uint32_t channels, uint32_t frames, uint32_t sampleRate);

// The tracks marked `in_wav` as channels of a WAV file. The header, which holds the sizes, is
// written first, from the layout's frame count; Begin refuses a session too long for the
// format (WavHolds), and a rate that is not a whole number of Hz.
class WavStreamWriter : public SessionSink {
public:
    explicit WavStreamWriter(std::string path) : path_(std::move(path)) {}
    bool Begin(const SessionLayout& layout, std::string* error) override;
    bool Add(const SessionBlock& block, std::string* error) override;
    bool Finish(std::string* error) override;

private:
    std::string path_;
    std::vector<size_t> channels_;  // the layout's tracks written, in order
    int64_t frames_ = 0;
    int64_t written_ = 0;
    ChunkedOutput out_;
};

}  // namespace modhost::io
