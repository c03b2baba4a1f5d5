// Writes a session's CSV table or WAV file block by block through a temporary output.
#include "tools/modhost/io/stream_writers.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"

namespace modhost::io {

namespace {

// Turns session blocks into the bytes of a CSV table or a 32-bit float WAV file. Both writers
// append to the string that ChunkedOutput::Buffer lends them and call Flush after each row or
// frame, which passes the text to the output file once a chunk has gathered. Begin must come
// first, since it opens the output and writes the header, and Finish commits what is left. The WAV
// header is built before any sample exists, so its sizes rest on the layout's frame count, which
// Finish checks against the frames added.
void Put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}
void Put16(std::string* out, uint32_t value) {
    out->push_back(static_cast<char>(value & 0xFFU));
    out->push_back(static_cast<char>((value >> 8) & 0xFFU));
}

constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of IEEE float in the extensible format (its first two bytes are 3, 0).
const char kFloatGuid[] = "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

}  // namespace

bool ChunkedOutput::Open(const std::string& path, std::string* error, FILE* dash) {
    // The extra quarter leaves room for the row that carries the buffer past a chunk, as Flush
    // looks only between rows.
    buffer_.reserve(kChunk + kChunk / 4);
    return file_.Open(path, error, dash);
}

bool ChunkedOutput::Flush(std::string* error, bool now) {
    if (buffer_.size() < kChunk && !now) {
        return true;
    }
    // A failed write is told now, not at the end: Commit gives its reason.
    if (!file_.Write(buffer_)) {
        file_.Commit(error);
        return false;
    }
    buffer_.clear();
    return true;
}

bool ChunkedOutput::Commit(std::string* error) {
    // When the forced flush fails, it has already called the file's Commit for the reason, so the
    // second Commit is skipped.
    return Flush(error, true) && file_.Commit(error);
}

bool CsvStreamWriter::Begin(const SessionLayout& layout, std::string* error) {
    layout_ = layout;
    status_.assign(layout.tracks.size(), std::string());
    if (!out_.Open(path_, error)) {
        return false;
    }
    std::string& line = out_.Buffer();
    line += "sample,time";
    for (const TrackLayout& track : layout.tracks) {
        line += "," + CsvField(track.column.empty() ? track.name : track.column);
    }
    // Status columns follow all the value columns, so Add walks the tracks twice per row in this
    // same order.
    for (const TrackLayout& track : layout.tracks) {
        if (track.has_status) {
            line += "," + CsvField(track.name + " status");
        }
    }
    line += "\n";
    return out_.Flush(error);
}

bool CsvStreamWriter::Add(const SessionBlock& block, std::string* error) {
    const size_t count = layout_.tracks.size();
    // Starts at 0 for each block because a block hands on only new changes; the status in force
    // carries over in `status_`.
    std::vector<size_t> next(count, 0);  // each track's next status change in the block
    std::string& out = out_.Buffer();
    char number[64];
    for (int32_t i = 0; i < block.frames; ++i) {
        const int64_t frame = block.begin + i;
        std::snprintf(number, sizeof number, "%lld,%.9g", static_cast<long long>(frame),
                      static_cast<double>(frame) / layout_.sample_rate);
        out += number;
        for (size_t t = 0; t < count; ++t) {
            const TrackBlock& track = block.tracks[t];
            out += ',';
            if (!layout_.tracks[t].integer) {
                out += SampleText(track.samples[i]);
            } else if (frame >= track.first) {
                std::snprintf(number, sizeof number, "%d", static_cast<int>(track.values[i]));
                out += number;
            }
        }
        for (size_t t = 0; t < count; ++t) {
            if (!layout_.tracks[t].has_status) {
                continue;
            }
            const TrackBlock& track = block.tracks[t];
            // Takes every change due by this frame and keeps the last. In a block beginning at
            // 100, changes to 1 at 95 and to 2 at 100 make row 100 show 2.
            while (next[t] < track.status_count && track.status[next[t]].first <= frame) {
                status_[t] = std::to_string(track.status[next[t]++].second);
            }
            out += ',';
            out += status_[t];
        }
        out += '\n';
        if (!out_.Flush(error)) {
            return false;
        }
    }
    // Changes at samples past the block's frames (a report stamped beyond the session's end)
    // are never shown, as the whole table would not show them.
    return true;
}

bool CsvStreamWriter::Finish(std::string* error) {
    return out_.Commit(error);
}

bool WavHolds(size_t channels, int64_t frames, std::string* why) {
    // One text for every refusal of a WAV file too large: the one the plan checks give.
    *why = frames < 0 ? std::to_string(frames) + " frames: not a length a WAV file holds"
                      : WavTooLarge(static_cast<uint64_t>(frames), channels);
    return why->empty();
}

std::string WavHeader(uint32_t channels, uint32_t frames, uint32_t sampleRate) {
    // The product is 32-bit, so the caller must have had the size accepted by WavHolds, as
    // WavStreamWriter::Begin does.
    const uint32_t dataBytes = frames * channels * 4;
    const bool extensible = channels > 2;
    const uint32_t formatBytes = extensible ? 40 : 18;
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes. Two channels of 100 frames hold 800 data
    // bytes, giving 4 + 26 + 12 + 808 = 850 in a file of 858.
    Put32(&out, 4 + (8 + formatBytes) + (8 + 4) + (8 + dataBytes));
    out += "WAVEfmt ";
    Put32(&out, formatBytes);
    Put16(&out, extensible ? kFormatExtensible : kFormatFloat);
    Put16(&out, channels);
    Put32(&out, sampleRate);
    // Bytes per second, then bytes per frame: stereo at 44100 Hz gives 352800 and 8.
    Put32(&out, sampleRate * channels * 4);
    Put16(&out, channels * 4);
    Put16(&out, 32);
    if (extensible) {
        Put16(&out, 22);  // the extension's size
        Put16(&out, 32);  // valid bits per sample
        Put32(&out, 0);   // no speaker positions: the channels are pins
        // The length is given because the GUID contains zero bytes, at which a plain string append
        // would stop.
        out.append(kFloatGuid, 16);
    } else {
        Put16(&out, 0);  // no extension
    }
    out += "fact";
    Put32(&out, 4);
    Put32(&out, frames);
    out += "data";
    Put32(&out, dataBytes);
    return out;
}

bool WavStreamWriter::Begin(const SessionLayout& layout, std::string* error) {
    channels_.clear();
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        if (layout.tracks[t].in_wav) {
            channels_.push_back(t);
        }
    }
    frames_ = layout.frames;
    std::string why;
    // Checked before the output is opened, so a refused session creates no file; it also makes the
    // narrowing of the frame count below lossless.
    if (!WavHolds(channels_.size(), frames_, &why)) {
        *error = "cannot write " + path_ + ": " + why;
        return false;
    }
    if (layout.sample_rate != static_cast<double>(static_cast<uint32_t>(layout.sample_rate))) {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g", layout.sample_rate);
        *error = "cannot write " + path_ + ": a WAV file holds a whole number of Hz, not " + text;
        return false;
    }
    if (!out_.Open(path_, error)) {
        return false;
    }
    out_.Buffer() =
        WavHeader(static_cast<uint32_t>(channels_.size()), static_cast<uint32_t>(frames_),
                  static_cast<uint32_t>(layout.sample_rate));
    return out_.Flush(error);
}

bool WavStreamWriter::Add(const SessionBlock& block, std::string* error) {
    std::string& out = out_.Buffer();
    for (int32_t i = 0; i < block.frames; ++i) {
        for (size_t channel : channels_) {
            uint32_t word;
            // Copies the float's bits unchanged, and Put32 then writes them low byte first
            // whatever the host's byte order.
            std::memcpy(&word, &block.tracks[channel].samples[i], sizeof word);
            Put32(&out, word);
        }
        if (!out_.Flush(error)) {
            return false;
        }
    }
    written_ += block.frames;
    return true;
}

bool WavStreamWriter::Finish(std::string* error) {
    if (written_ != frames_) {  // the header's sizes would not match the data
        *error = "cannot write " + path_ + ": " + std::to_string(written_) + " of the " +
                 std::to_string(frames_) + " frames its header announces were rendered";
        return false;
    }
    return out_.Commit(error);
}

}  // namespace modhost::io
