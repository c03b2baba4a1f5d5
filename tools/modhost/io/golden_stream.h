// Golden files: a rendering compared with what an earlier rendering wrote (`--expect FILE`), so
// that a changed sound is caught. The file is the CSV table (every pin's samples and status) or
// the WAV file (every output's samples) that `--output` writes; its form follows its name, as
// the output's does. It is checked whole before the session is rendered, without being held,
// then read again a block at a time beside the rendering. Samples match when their bits are
// equal (NaN matches NaN, whatever its payload, since the CSV cannot tell them apart) or, with a
// tolerance, when they differ by no more than it; statuses match when they are equal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/modhost/io/file_rows.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

class GoldenStream : public SessionSink {
public:
    explicit GoldenStream(double tolerance) : tolerance_(tolerance) {}
    // Reads the file through once: false, naming the file and the place, for a file that is
    // missing, empty, a folder, or no table or WAV file that a rendering wrote.
    bool Open(const std::string& path, std::string* error);
    // A file of another session (other columns or channels, another length or sample rate) is
    // no failure of the sink: Report tells it at the end.
    bool Begin(const SessionLayout& layout, std::string* error) override;
    bool Add(const SessionBlock& block, std::string* error) override;
    bool Finish(std::string* error) override;
    // Prints the result to `report` (a line when it matches; per differing column the count,
    // the first difference and the largest one) or, for another session, a line on stderr
    // ("modhost: --expect: ...: not a rendering of this session"); `run` exits 0, 1 or 4.
    enum class Verdict { kMatches, kDiffers, kOtherSession };
    Verdict Report(FILE* report) const;

    // A column compared: a track's samples, or in a table its status ("NAME status"); where it
    // differs, how often, the first difference and the values there (this rendering's and the
    // file's), and the largest difference of its samples (inf against NaN).
    struct Column {
        std::string name;
        bool status = false;
        int64_t count = 0;
        int64_t first = -1;
        std::string now = {}, before = {};
        double largest = 0.0;
        bool integer = false;  // a non-audio pin's values: told as integers
    };
    // After Finish, of a file of this session: the columns compared, and those that differ in
    // the order Report names them.
    size_t Compared() const { return samples_.size() + statuses_.size(); }
    std::vector<Column> Differences() const;

private:
    void Sample(Column& column, int64_t frame, float now, float before);
    bool CompareCsvRow(const SessionBlock& block, int32_t i, std::string* error);

    double tolerance_;
    std::string path_;
    bool wav_ = false;
    WavLayout wav_layout_;
    std::vector<std::string> header_;
    std::vector<size_t> status_columns_;  // CSV: per track column, its status column or 0
    int64_t rows_ = 0;
    SessionLayout layout_;
    std::string other_;                // why the file holds another session, once known
    std::vector<size_t> tracks_;       // the layout's tracks compared, in the file's order
    std::vector<Column> samples_;      // per compared track
    std::vector<Column> statuses_;     // CSV: per track
    std::vector<int64_t> status_now_;  // CSV: per track, the status in force
    LineReader lines_;
    ReadFile wav_file_;
    std::vector<float> frames_;  // a block of the WAV file's frames
};

}  // namespace modhost::io
