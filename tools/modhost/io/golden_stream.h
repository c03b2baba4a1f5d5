// `--expect` compared block by block: the golden file (the CSV table or WAV file a rendering
// wrote) is checked whole before the session is rendered, as ReadGoldenFile checks it but
// without holding it, and then read again a block at a time beside the rendering. The verdicts
// and messages are those of the comparison of a whole session (golden.h).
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

private:
    struct Column {
        std::string name;
        bool status = false;
        int64_t count = 0;
        int64_t first = -1;
        std::string now = {}, before = {};
        double largest = 0.0;
    };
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
