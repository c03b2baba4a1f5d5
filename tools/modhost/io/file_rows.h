// Reading a session's files a piece at a time, for inputs and golden files of any length: the
// lines of a CSV file as ForEachCsvLine gives them, and the header and frames of a WAV file of
// 32-bit floats, checked as ParseWav checks them. Nothing grows with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace modhost::io {

// An input file open for reading; closes itself.
class ReadFile {
public:
    ReadFile() = default;
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    // False for a missing file, a folder or one that cannot be opened, naming the path.
    bool Open(const std::string& path, std::string* error);
    FILE* Get() const { return file_; }
    const std::string& Path() const { return path_; }
    int64_t Size() const;
    bool Seek(int64_t offset);

private:
    FILE* file_ = nullptr;
    std::string path_;
};

// The lines of a CSV file in order, each without its line end or a trailing '\r', a UTF-8
// byte-order mark at the file's start skipped; `number` counts from 1, `offset` is the byte
// where the line starts.
class LineReader {
public:
    bool Open(const std::string& path, std::string* error);
    // False at the end of the file, or when it cannot be read (`Failed`).
    bool Next(std::string* line, int64_t* number, size_t* offset);
    bool Failed() const { return failed_; }
    // "NAME:LINE: " for the last line, as messages begin.
    std::string Where() const;
    // The first NUL byte's offset and line, or -1: a reading from the start to the end.
    int64_t FindNul(int64_t* line);

private:
    bool Fill();
    ReadFile file_;
    std::vector<char> chunk_;
    size_t begin_ = 0;  // within chunk_
    size_t end_ = 0;
    size_t consumed_ = 0;  // the file's bytes before chunk_[0]
    int64_t number_ = 0;
    bool started_ = false;
    bool eof_ = false;
    bool failed_ = false;
};

// A WAV file of 32-bit floats: its format and where its samples lie.
struct WavLayout {
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    int64_t data = 0;  // the first sample's byte
    int64_t frames = 0;
};

// Reads and checks the chunks up to the data chunk: the messages of ParseWav, for the same
// file, and its limit of kMaxSessionFrames.
bool ReadWavLayout(ReadFile& file, int64_t largestFrames, WavLayout* layout, std::string* error);

// Reads `frames` frames (every channel, interleaved) from the file's position.
bool ReadWavFrames(ReadFile& file, const WavLayout& layout, int64_t frames, std::vector<float>* out,
                   std::string* error);

}  // namespace modhost::io
