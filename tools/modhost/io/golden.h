// Golden files: a rendering compared with what an earlier rendering wrote (`--expect FILE`), so
// that a changed sound is caught. The file is the CSV table (every pin's samples and status) or
// the WAV file (every output's samples) that `--output` writes; its form follows its name, as
// the output's does. Samples match when their bits are equal (NaN matches NaN, whatever its
// payload, since the CSV cannot tell them apart) or, with a tolerance, when they differ by no
// more than it; statuses match when they are equal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/modhost/io/session_record.h"

namespace modhost {

struct GoldenFile {
    std::string path;
    bool wav = false;
    uint32_t sample_rate = 0;  // WAV
    // CSV: the header's column names; then per row its time, and per column its values.
    std::vector<std::string> header;
    std::vector<double> times;
    std::vector<std::vector<float>> samples;     // WAV: a channel per output; CSV: a column per pin
    std::vector<std::vector<int64_t>> statuses;  // CSV: a column per pin, kNoStatus where empty
    int64_t rows = 0;
    static constexpr int64_t kNoStatus = INT64_MIN;
};

// Reads and checks a golden file before anything is rendered: false, with the reason naming
// the file and the place, for a file that is missing, empty, a folder, or no table or WAV file
// that a rendering wrote.
bool ReadGoldenFile(const std::string& path, GoldenFile* golden, std::string* error);

// One pin's samples, or its status, that differ from the file's.
struct GoldenDifference {
    std::string column;  // the pin's name, or "NAME status"
    bool status = false;
    int64_t count = 0;
    int64_t first = -1;       // the first differing sample
    std::string now, before;  // the values there: this rendering's and the file's
    double largest = 0.0;     // samples: the largest absolute difference (inf against NaN)
};

struct GoldenComparison {
    int64_t frames = 0;
    size_t columns = 0;  // compared: pins, and for CSV their statuses
    std::vector<GoldenDifference> differences;
};

// Compares the rendering in `record` with the file. False, with the reason, when the file holds
// another session: other columns or channels, another length or sample rate.
bool CompareWithGolden(const GoldenFile& golden, const SessionRecord& record, double tolerance,
                       GoldenComparison* comparison, std::string* error);

// `--expect`: compares, prints the result to `report` (a line when it matches; per differing
// pin the count, the first difference and the largest one), and answers the exit code: 0 when
// it matches, 1 when it differs, 4 when the file holds another session (said on stderr).
int ExpectGolden(const GoldenFile& golden, const SessionRecord& record, double tolerance,
                 FILE* report);

}  // namespace modhost
