// Compares a rendering with its golden file block by block, reading the file again beside it.
#include "tools/modhost/io/golden_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/session_record.h"

namespace modhost::io {

namespace {

// Checks a rendering against its golden file while the session runs, with one CSV row or one block
// of WAV frames in memory at a time. Open checks the file and, for a CSV, reads the table through
// once to count its rows, then opens it again. Begin compares the file's shape with the session's
// layout; Add reads on beside the blocks, which must therefore come in order and without gaps;
// Report prints the outcome. A file from another session is no failure of these calls: the reason
// goes into `other_`, Add then does nothing, and Report tells it.
const char kStatusSuffix[] = " status";
// Outside the 32-bit range that ParseRow accepts, so it cannot collide with a status read from the
// file.
constexpr int64_t kNoStatus = INT64_MIN;

// The time column as the CSV writer prints it, read back.
double PrintedTime(int64_t frame, double sampleRate) {
    // CompareCsvRow tests the result for equality with the file's time, so the rounding to nine
    // digits has to happen here too: 1/3 becomes 0.333333333.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(frame) / sampleRate);
    return std::strtod(text, nullptr);
}

std::string JoinedFields(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ",") + CsvField(field);
    }
    return line;
}

// A tolerance of 0 leaves the bit test and the NaN rule, under which 0.0 and -0.0 differ. Equal
// infinities must match by their bits, because their difference is NaN.
bool Matches(float now, float before, double tolerance) {
    if (host::Bits(now) == host::Bits(before) || (std::isnan(now) && std::isnan(before))) {
        return true;
    }
    return tolerance > 0.0 &&
           std::fabs(static_cast<double>(now) - static_cast<double>(before)) <= tolerance;
}

// NaN against a number is told as inf. Two numbers are subtracted as doubles, so floats near the
// top of their range with opposite signs still give a finite difference.
double Difference(float now, float before) {
    if (std::isnan(now) != std::isnan(before)) {
        return std::numeric_limits<double>::infinity();
    }
    const double difference = std::fabs(static_cast<double>(now) - static_cast<double>(before));
    return std::isnan(difference) ? 0.0 : difference;
}

// A sample as the difference tells it: a non-audio pin's value as the integer it is.
std::string ValueText(const GoldenStream::Column& column, float value) {
    // An integer column's 3.0 is told as "3". NaN and the infinities are kept from the cast, whose
    // result for them is undefined, and go to FloatText.
    if (column.integer && std::isfinite(value) && value == std::nearbyint(value)) {
        return std::to_string(static_cast<long long>(value));
    }
    return FloatText(value);
}

std::string StatusText(int64_t status) {
    return status == kNoStatus ? std::string("none") : std::to_string(status);
}

std::string Plural(int64_t count, const char* one, const char* many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

// One data row of a golden table, checked: the sample, the time, each pin's sample and status.
struct GoldenRow {
    double time = 0.0;
    // Holds 0 where `none` marks an empty field, so `none` must be looked at before the value is
    // used.
    std::vector<float> samples;
    std::vector<char> none;  // an empty field: a non-audio pin with no value yet
    // kNoStatus stands both for an empty status field and for a pin without a status column.
    std::vector<int64_t> statuses;
};

// A rendering's header: sample, time, each track's column, then the status columns of the
// tracks that have one (not a host-delivered value's), in the tracks' order. Per track column,
// the index of its status column in the header, or 0 for none.
bool SplitHeader(const std::vector<std::string>& header, std::vector<size_t>* statusColumns) {
    const size_t width = header.size();
    if (width < 2 || header[0] != "sample" || header[1] != "time") {
        return false;
    }
    // Tries each possible number of tracks. There are at most as many statuses as tracks, so the
    // search starts at half of the remaining columns, rounded up. For sample, time, a, b, a status
    // the width is 5: with 2 tracks, column 4 matches a, b finds none, and `next` reaches 5, so
    // the result is {4, 0}. A status name that fits no track leaves `next` short of the width, and
    // a larger number is tried.
    for (size_t tracks = (width - 1) / 2; tracks <= width - 2; ++tracks) {
        std::vector<size_t> of(tracks, 0);
        size_t next = 2 + tracks;
        for (size_t t = 0; t < tracks && next < width; ++t) {
            if (header[next] == header[2 + t] + kStatusSuffix) {
                of[t] = next++;
            }
        }
        if (next == width) {
            *statusColumns = of;
            return true;
        }
    }
    return false;
}

// Needs as many fields as the header has, which ReadLine checks first, since the indexes here come
// from the header. `row` is the sample number expected in the first field.
bool ParseRow(const std::vector<CsvCell>& fields, const std::vector<std::string>& header,
              const std::vector<size_t>& statusColumns, int64_t row, const std::string& where,
              GoldenRow* out, std::string* error) {
    std::string why;
    const auto fieldError = [&](size_t column, const std::string& reason) {
        *error = where + "column " + std::to_string(column + 1);
        *error += " (" + header[column] + "), byte ";
        *error += std::to_string(fields[column].offset) + ": \"" + Shown(fields[column].text);
        *error += "\": " + reason;
        return false;
    };
    int64_t sample = 0;
    if (!host::ParseInteger(fields[0].text, 0, INT64_MAX, &sample, &why) || sample != row) {
        return fieldError(0, why.empty() ? "not the row's sample " + std::to_string(row) : why);
    }
    if (!host::ParseReal(fields[1].text, 0.0, std::numeric_limits<double>::max(), &out->time,
                         &why)) {
        return fieldError(1, why);
    }
    const size_t pins = statusColumns.size();
    out->samples.assign(pins, 0.0F);
    out->none.assign(pins, 0);
    out->statuses.resize(pins);
    for (size_t p = 0; p < pins; ++p) {
        // An empty field is accepted for any pin here, because the table does not say which pins
        // are audio. CompareCsvRow decides whether the session has a value at that sample.
        if (fields[2 + p].text.empty()) {
            out->none[p] = 1;
        } else if (!ParseSample(fields[2 + p].text, &out->samples[p], &why)) {
            return fieldError(2 + p, why);
        }
        out->statuses[p] = kNoStatus;
        // 0 can mean "no status column" because column 0 is the sample number.
        if (statusColumns[p] == 0) {
            continue;
        }
        const std::string& statusText = fields[statusColumns[p]].text;
        if (!statusText.empty() &&
            !host::ParseInteger(statusText, INT32_MIN, INT32_MAX, &out->statuses[p], &why)) {
            return fieldError(statusColumns[p], "not a status: " + why);
        }
    }
    return true;
}

// Reads and checks one line of a golden table: the header (line 1) or a row.
bool ReadLine(LineReader& lines, std::vector<std::string>* header,
              std::vector<size_t>* statusColumns, int64_t rows, GoldenRow* row, bool* ended,
              std::string* error) {
    std::string line;
    int64_t number = 0;
    size_t offset = 0;
    *ended = !lines.Next(&line, &number, &offset);
    // The end of the file gives true with `ended` set, so callers must look at both. A read error
    // also sets `ended`, but the comma expression stores the message and yields false.
    if (*ended) {
        return !lines.Failed() || (*error = lines.Where() + "cannot read", false);
    }
    const std::string where = lines.Where();
    if (line.empty()) {
        *error = where + "an empty line (a rendering writes none)";
        return false;
    }
    std::vector<CsvCell> fields;
    std::string why;
    if (!SplitCsvFields(line, offset, &fields, &why)) {
        *error = where + why;
        return false;
    }
    if (number == 1) {
        for (const CsvCell& field : fields) {
            header->push_back(field.text);
        }
        const bool rendering = SplitHeader(*header, statusColumns);
        if (!rendering) {
            *error = where +
                     "no header of a rendering (sample, time, each pin, each pin's status), but " +
                     Shown(JoinedFields(*header));
            return false;
        }
        return true;
    }
    // `rows` is the index of the row about to be read, so the last one allowed is
    // kMaxSessionFrames - 1.
    if (rows == kMaxSessionFrames) {
        *error = where + "more than " + std::to_string(kMaxSessionFrames) +
                 " rows: no session renders so many";
        return false;
    }
    if (fields.size() != header->size()) {
        *error = where + std::to_string(fields.size()) + " fields, but the header has " +
                 std::to_string(header->size());
        return false;
    }
    return ParseRow(fields, *header, *statusColumns, rows, where, row, error);
}

}  // namespace

// For a WAV file the comma expression takes over the frame count once the layout has passed its
// checks. A CSV table is checked to its last row here, so a malformed one is refused before any
// block is compared.
bool GoldenStream::Open(const std::string& path, std::string* error) {
    path_ = path;
    wav_ = HasSuffix(path, ".wav");
    if (wav_) {
        return wav_file_.Open(path, error) &&
               ReadWavLayout(wav_file_, kMaxSessionFrames, &wav_layout_, error) &&
               (rows_ = wav_layout_.frames, true);
    }
    if (!lines_.Open(path, error)) {
        return false;
    }
    int64_t line = 0;
    const int64_t nul = lines_.FindNul(&line);
    if (nul >= 0) {
        *error = path + ": byte " + std::to_string(nul) +
                 ": a NUL byte (not a CSV table; a WAV file's name ends in .wav)";
        return false;
    }
    // The whole table checked now, the rows counted and let go.
    ReadFile sized;
    // Used for the wording alone: an empty file and a lone header both end with no rows.
    const bool empty = sized.Open(path, error) && sized.Size() == 0;
    GoldenRow row;
    int64_t read = 0;  // lines: the header, then the rows
    for (bool ended = false;; ++read) {
        // The header takes the first turn, so the row index lags one behind `read`. With a header
        // and 3 rows, turns 1 to 3 expect samples 0 to 2, and turn 4 meets the end with `rows_` at
        // 3. The count must be set before the break.
        rows_ = std::max<int64_t>(read - 1, 0);
        if (!ReadLine(lines_, &header_, &status_columns_, rows_, &row, &ended, error)) {
            return false;
        }
        if (ended) {
            break;
        }
    }
    if (rows_ == 0) {
        *error = path + ": " + (empty ? "an empty file" : "a header and no rows");
        return false;
    }
    return lines_.Open(path, error);  // again from the start, for the comparison
}

// True does not mean that the file fits: another shape sets `other_` and still gives true, so the
// session goes on and Report has the last word. False is kept for a failed reading.
bool GoldenStream::Begin(const SessionLayout& layout, std::string* error) {
    layout_ = layout;
    tracks_.clear();
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        // `tracks_` maps a column k of the file to an index in the layout. With one input followed
        // by two outputs, a WAV file gets {1, 2} and a CSV table {0, 1, 2}.
        if (!wav_ || !layout.tracks[t].input) {  // a WAV file holds the outputs
            tracks_.push_back(t);
        }
    }
    if (wav_) {
        if (wav_layout_.channels != tracks_.size()) {
            other_ = path_ + " holds " +
                     Plural(static_cast<int64_t>(wav_layout_.channels), "channel", "channels") +
                     ", but this rendering has " +
                     Plural(static_cast<int64_t>(tracks_.size()), "audio output", "audio outputs");
            return true;
        }
        if (static_cast<double>(wav_layout_.sample_rate) != layout.sample_rate) {
            char text[160];
            std::snprintf(text, sizeof text, " was rendered at %u Hz, this rendering at %.9g Hz",
                          static_cast<unsigned>(wav_layout_.sample_rate), layout.sample_rate);
            other_ = path_ + text;
            return true;
        }
    } else {
        std::vector<std::string> header = {"sample", "time"};
        for (const TrackLayout& track : layout.tracks) {
            header.push_back(track.column.empty() ? track.name : track.column);
        }
        for (size_t t = 0; t < layout.tracks.size(); ++t) {
            if (layout.tracks[t].has_status) {
                header.push_back(header[2 + t] + kStatusSuffix);
            }
        }
        // The order counts as well as the names, since the samples are paired by position
        // afterwards.
        if (header != header_) {
            other_ = path_ + " has the columns " + JoinedFields(header_) +
                     ", but this rendering's are " + JoinedFields(header);
            return true;
        }
    }
    if (rows_ != layout.frames) {
        other_ = path_ + " holds " + Plural(rows_, "sample", "samples") +
                 ", but this rendering has " + Plural(layout.frames, "sample", "samples");
        return true;
    }
    samples_.clear();
    statuses_.clear();
    for (size_t t : tracks_) {
        const TrackLayout& track = layout.tracks[t];
        samples_.push_back({track.column.empty() ? track.name : track.column});
        samples_.back().integer = track.integer;
        if (!wav_ && track.has_status) {  // a host-delivered value's column has no status
            statuses_.push_back({track.name + kStatusSuffix, true});
        }
    }
    // The last status seen per track, kept from block to block: a status reported in one block
    // holds in the next until another replaces it.
    status_now_.assign(layout.tracks.size(), kNoStatus);
    if (!wav_) {  // past the header
        GoldenRow row;
        bool ended = false;
        std::vector<std::string> header;
        std::vector<size_t> statusColumns;
        return ReadLine(lines_, &header, &statusColumns, 0, &row, &ended, error);
    }
    (void)error;
    return true;
}

// Takes one pair of values for either form of file. The texts are made at the first mismatch
// alone, while the count and the largest difference go on growing.
void GoldenStream::Sample(Column& column, int64_t frame, float now, float before) {
    if (Matches(now, before, tolerance_)) {
        return;
    }
    if (column.count++ == 0) {
        column.first = frame;
        column.now = ValueText(column, now);
        column.before = ValueText(column, before);
    }
    column.largest = std::max(column.largest, Difference(now, before));
}

// Consumes exactly one line of the file per call, so it must be called once per sample in order,
// with `status_now_` already brought up to that sample. A wrong time ends the comparison through
// `other_`, not through false.
bool GoldenStream::CompareCsvRow(const SessionBlock& block, int32_t i, std::string* error) {
    GoldenRow row;
    bool ended = false;
    const int64_t frame = block.begin + i;
    if (!ReadLine(lines_, &header_, &status_columns_, frame, &row, &ended, error) || ended) {
        *error = ended ? path_ + ": shorter than when it was checked" : *error;
        return false;  // the file changed while the session ran
    }
    const double time = PrintedTime(frame, layout_.sample_rate);
    if (row.time != time) {
        char text[200];
        std::snprintf(text, sizeof text,
                      ": sample %lld is at %.9g s, but in this rendering at %.9g s (another "
                      "sample rate)",
                      static_cast<long long>(frame), row.time, time);
        other_ = path_ + text;
        return true;
    }
    // `statuses_` has entries just for tracks with a status, so it needs its own index. For tracks
    // a, b and c where b has none, c is at k = 2 but at status column 1.
    size_t statusColumn = 0;  // of the tracks that have one
    for (size_t k = 0; k < tracks_.size(); ++k) {
        const TrackBlock& track = block.tracks[tracks_[k]];
        // A non-audio track before its first value writes an empty field.
        const bool none = track.values != nullptr && frame < track.first;
        // With a value on both sides the samples are compared; with none on either side they
        // match. When one side alone is empty, the count goes up in the condition below, and the
        // first such mismatch of a column with no earlier one is told as "none" against the value,
        // with a largest difference of inf.
        if (!none && row.none[k] == 0) {
            Sample(samples_[k], frame, track.samples[i], row.samples[k]);
        } else if (none != (row.none[k] != 0) && samples_[k].count++ == 0) {
            samples_[k].first = frame;
            samples_[k].now = none ? "none" : ValueText(samples_[k], track.samples[i]);
            samples_[k].before = none ? ValueText(samples_[k], row.samples[k]) : "none";
            samples_[k].largest = std::numeric_limits<double>::infinity();
        }
        if (!layout_.tracks[tracks_[k]].has_status) {
            continue;
        }
        const int64_t status = status_now_[k];
        Column& column = statuses_[statusColumn++];
        if (status != row.statuses[k] && column.count++ == 0) {
            column.first = frame;
            column.now = StatusText(status);
            column.before = StatusText(row.statuses[k]);
        }
    }
    return true;
}

// A WAV file is read on from where the last block left it, and a CSV table line by line, so
// skipping or repeating a block would pair the wrong samples.
bool GoldenStream::Add(const SessionBlock& block, std::string* error) {
    if (!other_.empty()) {
        return true;
    }
    if (wav_) {
        if (!ReadWavFrames(wav_file_, wav_layout_, block.frames, &frames_, error)) {
            return false;
        }
        for (int32_t i = 0; i < block.frames; ++i) {
            for (size_t k = 0; k < tracks_.size(); ++k) {
                // The file's frames are interleaved: with 2 channels, channel 1 of frame 3 is at 3
                // * 2 + 1 = 7. Begin has made sure that the channels are as many as the tracks.
                Sample(samples_[k], block.begin + i, block.tracks[tracks_[k]].samples[i],
                       frames_[static_cast<size_t>(i) * tracks_.size() + k]);
            }
        }
        return true;
    }
    // The positions start again at 0, since each block brings its own list of reports, but the
    // frames in it count from the session's start: in a block beginning at 512, a report at 600
    // takes effect at i = 88.
    std::vector<size_t> next(tracks_.size(), 0);
    for (int32_t i = 0; i < block.frames && other_.empty(); ++i) {
        for (size_t k = 0; k < tracks_.size(); ++k) {
            const TrackBlock& track = block.tracks[tracks_[k]];
            while (next[k] < track.status_count && track.status[next[k]].first <= block.begin + i) {
                status_now_[k] = track.status[next[k]++].second;
            }
        }
        if (!CompareCsvRow(block, i, error)) {
            return false;
        }
    }
    return true;
}

bool GoldenStream::Finish(std::string* /*error*/) {
    return true;
}

// The sample columns come first, then the statuses, and those without a mismatch are left out.
std::vector<GoldenStream::Column> GoldenStream::Differences() const {
    std::vector<Column> differences;
    for (const auto* list : {&samples_, &statuses_}) {
        for (const Column& column : *list) {
            if (column.count > 0) {
                differences.push_back(column);
            }
        }
    }
    return differences;
}

// Another session is told on stderr and leaves `report` untouched; the caller gets a verdict and
// not an exit code.
GoldenStream::Verdict GoldenStream::Report(FILE* report) const {
    if (!other_.empty()) {
        std::fprintf(stderr, "modhost: --expect: %s: not a rendering of this session\n",
                     other_.c_str());
        return Verdict::kOtherSession;
    }
    const std::vector<Column> differences = Differences();
    const auto columns = static_cast<int64_t>(Compared());
    const int64_t frames = layout_.frames;
    char within[64];
    std::snprintf(within, sizeof within, "within %.9g", tolerance_);
    const std::string how = tolerance_ > 0.0 ? within : "bit for bit";
    if (differences.empty()) {
        std::fprintf(report, "the rendering matches %s %s: %s of %s\n", path_.c_str(), how.c_str(),
                     Plural(columns, "column", "columns").c_str(),
                     Plural(frames, "sample", "samples").c_str());
        return Verdict::kMatches;
    }
    std::fprintf(report, "the rendering differs from %s (compared %s) in %zu of %s:\n",
                 path_.c_str(), how.c_str(), differences.size(),
                 Plural(columns, "column", "columns").c_str());
    for (const Column& d : differences) {
        std::string line =
            "  " + d.name + ": " + Grouped(d.count) + " of " + Plural(frames, "sample", "samples") +
            (d.count == 1 ? " differs" : " differ") + ", the first at sample " +
            std::to_string(d.first) + ": " + d.now + " against " + d.before + " in the file";
        // For a status `largest` is never set, so printing it would claim a difference of 0.
        if (!d.status) {
            char largest[64];
            std::snprintf(largest, sizeof largest, "%.9g", d.largest);
            // A differing column whose largest difference is 0 holds 0.0 against -0.0, which fail
            // the bit test but subtract to 0.
            line += std::string("; the largest difference ") + largest +
                    (d.largest == 0.0 ? " (zeros of the other sign)" : "");
        }
        std::fprintf(report, "%s\n", line.c_str());
    }
    return Verdict::kDiffers;
}

}  // namespace modhost::io
