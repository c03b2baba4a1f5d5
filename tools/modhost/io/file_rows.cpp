// Reads CSV input lines and WAV chunks a piece at a time, checked as the whole-file readers do.
#include "tools/modhost/io/file_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/hostlib/files.h"

namespace modhost::io {

namespace {

// Reads CSV lines and WAV samples piece by piece, so that a long file need not fit in memory.
// ReadFile owns the handle and gives 64-bit seeking. LineReader cuts lines out of a buffer that
// Fill tops up. For WAV, ReadWavLayout checks the chunks and leaves the file at the first sample,
// and ReadWavFrames reads on from there, so the calls must come in that order. The byte helpers
// take a pointer and check no bounds.
uint32_t Le32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
uint32_t Le16(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
}

constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;
const char kFloatGuid[] = "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
// The bytes asked for in one read (65536). It does not limit a line's length, as LineReader's
// buffer grows until the line ends.
constexpr size_t kChunk = 1 << 16;

}  // namespace

// The object owns the handle; the test covers one that was not opened or whose Open failed.
ReadFile::~ReadFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// The kind of path is looked up before opening so that a missing file and a directory get messages
// of their own, instead of whatever errno the platform's open would give.
bool ReadFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    const host::PathKind kind = host::KindOfPath(path);
    if (kind == host::PathKind::kMissing) {
        *error = path + ": " + host::WhyMissing(path);  // as a file read whole tells it
        return false;
    }
    if (kind == host::PathKind::kDirectory) {
        *error = path + ": is a directory, not a file";
        return false;
    }
    file_ = host::OpenFile(path, "rb");
    if (file_ == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The 64-bit calls are needed because `long`, which plain fseek takes, has 32 bits on Windows and
// on 32-bit targets, too few for files beyond 2 GiB.
bool ReadFile::Seek(int64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file_, offset, SEEK_SET) == 0;
#else
    return fseeko64(file_, offset, SEEK_SET) == 0;
#endif
}

// Measures by seeking to the end, then puts the position back, so a read in progress is not
// disturbed. A failed tell gives -1, which ReadWavLayout refuses as shorter than 12 bytes.
int64_t ReadFile::Size() const {
#if defined(_WIN32)
    const int64_t at = _ftelli64(file_);
    _fseeki64(file_, 0, SEEK_END);
    const int64_t size = _ftelli64(file_);
    _fseeki64(file_, at, SEEK_SET);
#else
    const int64_t at = ftello64(file_);
    fseeko64(file_, 0, SEEK_END);
    const int64_t size = ftello64(file_);
    fseeko64(file_, at, SEEK_SET);
#endif
    return size;
}

bool LineReader::Open(const std::string& path, std::string* error) {
    chunk_.clear();
    begin_ = end_ = consumed_ = 0;
    number_ = 0;
    started_ = eof_ = failed_ = false;
    return file_.Open(path, error);
}

// `consumed_` is the file offset of the buffer's first byte, so `consumed_ + begin_` stays the
// offset of the next unread byte when the rest moves. With begin_ at 65000 of 65536 bytes, 536 are
// kept, consumed_ grows by 65000, and a full read makes end_ 66072.
bool LineReader::Fill() {
    // Keeps the unread rest, then reads another chunk after it.
    chunk_.erase(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(begin_));
    consumed_ += begin_;
    begin_ = 0;
    const size_t kept = chunk_.size();
    chunk_.resize(kept + kChunk);
    const size_t got = std::fread(chunk_.data() + kept, 1, kChunk, file_.Get());
    chunk_.resize(kept + got);
    end_ = chunk_.size();
    // No bytes means the end or a read error. Next can answer false for either, and `failed_`
    // tells them apart.
    if (got == 0) {
        failed_ = std::ferror(file_.Get()) != 0;
        eof_ = true;
    }
    return got > 0;
}

// Hands out the same lines, numbers and offsets as ForEachCsvLine, but when the caller asks for
// them. The line is copied out, so it stays valid when a later Fill moves the buffer.
bool LineReader::Next(std::string* line, int64_t* number, size_t* offset) {
    if (!started_) {
        started_ = true;
        // One read may bring fewer than 3 bytes, so it repeats until the mark can be compared or
        // the file ends. Nothing is dropped meanwhile, as begin_ is still 0. Skipping the mark
        // through begin_ keeps it in the offsets: the first line is then at 3.
        while (chunk_.size() < 3 && Fill()) {
        }
        if (chunk_.size() >= 3 && std::memcmp(chunk_.data(), "\xEF\xBB\xBF", 3) == 0) {
            begin_ = 3;
        }
    }
    size_t scan = begin_;
    while (true) {
        const char* from = chunk_.data() + scan;
        const auto* found = static_cast<const char*>(std::memchr(from, '\n', end_ - scan));
        if (found != nullptr) {
            const auto at = static_cast<size_t>(found - chunk_.data());
            line->assign(chunk_.data() + begin_, at - begin_);
            *offset = consumed_ + begin_;
            begin_ = at + 1;
            break;
        }
        // The bytes up to here hold no line feed, so the search resumes at the new ones and a long
        // line is not scanned again from its start.
        scan = end_;
        // Fill sets begin_ to 0, so the old value is saved to correct `scan`: with begin_ at 65000
        // and scan at 65536, the new bytes start at 536.
        const size_t before = begin_;
        if (!Fill()) {
            // Nothing left over means that the file ended with a line feed or was empty, and no
            // empty last line is made up.
            if (begin_ >= end_) {
                return false;
            }
            line->assign(chunk_.data() + begin_, end_ - begin_);  // the last line, unended
            *offset = consumed_ + begin_;
            begin_ = end_;
            break;
        }
        scan -= before;  // Fill moved the rest to the chunk's start
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    *number = ++number_;
    return true;
}

// Names the line that Next gave last, since number_ is raised as the line is handed out.
std::string LineReader::Where() const {
    return file_.Path() + ":" + std::to_string(number_) + ": ";
}

int64_t LineReader::FindNul(int64_t* line) {
    std::vector<char> chunk(kChunk);
    int64_t at = 0;
    *line = 1;
    for (size_t got; (got = std::fread(chunk.data(), 1, kChunk, file_.Get())) > 0;) {
        const char* nul = static_cast<const char*>(std::memchr(chunk.data(), '\0', got));
        // Line feeds are counted up to the NUL, not to the end of the piece, so that `line` is the
        // line holding it.
        const size_t upto = nul != nullptr ? static_cast<size_t>(nul - chunk.data()) : got;
        *line += std::count(chunk.data(), chunk.data() + upto, '\n');
        if (nul != nullptr) {
            file_.Seek(0);
            return at + static_cast<int64_t>(upto);
        }
        at += static_cast<int64_t>(got);
    }
    failed_ = std::ferror(file_.Get()) != 0;
    file_.Seek(0);
    return -1;
}

// Makes the checks of ParseWav while reading just the chunk headers and the fmt chunk; the rest is
// skipped by seeking. The frame limit comes from the caller.
bool ReadWavLayout(ReadFile& file, int64_t largestFrames, WavLayout* layout, std::string* error) {
    *layout = WavLayout();
    const std::string& name = file.Path();
    const int64_t size = file.Size();
    // Holds the largest part read at once, the 40 bytes of an extensible fmt chunk. It is reused,
    // so the id and size are copied out before the fmt chunk overwrites them.
    unsigned char head[40];
    if (size < 12 || !file.Seek(0) || std::fread(head, 1, 12, file.Get()) != 12 ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        *error = name + ": not a RIFF/WAVE file (no RIFF and WAVE tags in its first 12 bytes)";
        return false;
    }
    bool haveFormat = false;
    for (int64_t at = 12; at < size;) {
        const std::string where = name + ": byte " + std::to_string(at) + ": ";
        if (size - at < 8) {
            *error =
                where + "a chunk header cut short (" + std::to_string(size - at) + " of 8 bytes)";
            return false;
        }
        if (!file.Seek(at) || std::fread(head, 1, 8, file.Get()) != 8) {
            *error = where + "cannot read: " + std::strerror(errno);
            return false;
        }
        const std::string id(reinterpret_cast<const char*>(head), 4);
        const uint32_t chunk = Le32(head + 4);
        const int64_t body = at + 8;
        // `body` is at most `size`, since 8 bytes were found above, and the comparison is done in
        // 64 bits.
        if (chunk > size - body) {
            *error = where;
            *error += "the \"" + id;
            *error += "\" chunk declares " + std::to_string(chunk);
            *error += " bytes, but the file ends " + std::to_string(size - body);
            *error += " bytes after its header (truncated)";
            return false;
        }
        if (id == "fmt ") {
            if (chunk < 16) {
                *error = where + "a fmt chunk of " + std::to_string(chunk) + " bytes (at least 16)";
                return false;
            }
            // A longer fmt chunk is read up to 40 bytes, a shorter one to its end; the seek at the
            // top of the loop skips what remains. Bytes past a short chunk are stale, which is why
            // the extensible branch asks for 40.
            const size_t wanted = std::min<size_t>(chunk, sizeof head);
            if (std::fread(head, 1, wanted, file.Get()) != wanted) {
                *error = where + "cannot read: " + std::strerror(errno);
                return false;
            }
            uint32_t format = Le16(head);
            layout->channels = Le16(head + 2);
            layout->sample_rate = Le32(head + 4);
            const uint32_t align = Le16(head + 12);
            const uint32_t bits = Le16(head + 14);
            std::string named = "format " + std::to_string(format);
            if (format == kFormatExtensible && chunk >= 40) {
                // The subformat GUID starts with the format code; the rest is the common base.
                const uint32_t code = Le16(head + 24);
                const bool based = std::memcmp(head + 26, kFloatGuid + 2, 14) == 0;
                format = based ? code : 0;
                named = based ? "extensible format, subformat " + std::to_string(code)
                              : "extensible format with an unknown subformat";
            }
            if (format != kFormatFloat || bits != 32) {
                const char* kind = format == 1              ? " (integer PCM)"
                                   : format == kFormatFloat ? " (float)"
                                                            : "";
                *error = where + named + kind + ", with " + std::to_string(bits) +
                         "-bit samples: only 32-bit float WAV is read";
                return false;
            }
            if (layout->channels == 0 || align != 4 * layout->channels ||
                layout->sample_rate == 0) {
                *error = where + "a fmt chunk with " + std::to_string(layout->channels) +
                         " channels, block align " + std::to_string(align) + " and rate " +
                         std::to_string(layout->sample_rate) + " Hz";
                return false;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                *error = where + "a data chunk before any fmt chunk";
                return false;
            }
            // The divisor is not zero, because a fmt chunk with no channels was refused before
            // haveFormat was set.
            if (chunk % (4 * layout->channels) != 0) {
                *error = where + "a data chunk of " + std::to_string(chunk) +
                         " bytes, not a whole number of " + std::to_string(layout->channels) +
                         "-channel frames";
                return false;
            }
            layout->frames = chunk / (4 * layout->channels);
            if (layout->frames == 0) {
                *error = where + "an empty data chunk (no samples)";
                return false;
            }
            if (layout->frames > largestFrames) {
                *error = where + "a data chunk of " + std::to_string(layout->frames) +
                         " frames, more than a session holds (" + std::to_string(largestFrames) +
                         " frames)";
                return false;
            }
            // The offset is kept in the layout so that a caller can seek back to the first sample,
            // and the seek below leaves the file there for ReadWavFrames.
            layout->data = body;
            return file.Seek(body);
        }
        at = body + chunk + (chunk & 1U);
    }
    *error = name + ": " + (haveFormat ? "no data chunk" : "no fmt chunk and no data chunk");
    return false;
}

// Reads on from the current position, so calls in a row give frames in a row. The samples stay
// interleaved: 256 frames of two channels fill 512 floats. It does not compare `frames` with
// layout.frames, so the caller must keep count and ask for no more than is left.
bool ReadWavFrames(ReadFile& file, const WavLayout& layout, int64_t frames, std::vector<float>* out,
                   std::string* error) {
    const size_t count = static_cast<size_t>(frames) * layout.channels;
    out->resize(count);
    if (std::fread(out->data(), sizeof(float), count, file.Get()) != count) {
        *error = file.Path() + ": cannot read its samples: " +
                 (std::ferror(file.Get()) != 0 ? std::strerror(errno) : "the file got shorter");
        return false;
    }
    return true;  // little-endian words, as both targets keep floats
}

}  // namespace modhost::io
