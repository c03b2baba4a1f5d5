// Reads a golden file and compares a session's record with it, sample by sample and status by
// status.
#include "tools/modhost/io/golden.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "tools/hostlib/files.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/strict_parse.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"

#include "tools/modhost/isolation/exit_codes.h"

namespace modhost {

namespace {

// Loads an earlier rendering, a CSV table or a WAV file, into memory and holds a finished
// session's record against it. ReadGoldenFile picks the form by the name's ending and fills one
// sample column per pin or channel, plus the times and statuses of a CSV. CompareWithGolden first
// proves that columns or channels, rate and length agree, since the comparisons after it index
// both sides by position. These add one entry per differing column to the GoldenComparison, which
// ExpectGolden turns into text and an exit code.
const char kStatusSuffix[] = " status";

// The time column as the CSV writer prints it, read back.
double PrintedTime(int64_t frame, double sampleRate) {
    // Nine significant digits cannot hold a quotient such as 1/48000, so the unrounded quotient
    // would not equal the number in the file. Frame 1 at 48000 Hz prints as 2.08333333e-05, and
    // reading that text back gives a value that can be tested for equality.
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

bool ParseGoldenCsv(const std::string& path, const std::string& text, GoldenFile* golden,
                    std::string* error) {
    std::vector<CsvCell> fields;
    size_t width = 0;
    const bool read = ForEachCsvLine(
        path, text,
        [&](std::string& line, int64_t lineNumber, size_t lineOffset, const std::string& where) {
            std::string why;
            if (line.empty()) {
                *error = where + "an empty line (a rendering writes none)";
                return false;
            }
            if (!SplitCsvFields(line, lineOffset, &fields, &why)) {
                *error = where + why;
                return false;
            }
            if (lineNumber == 1) {
                for (const CsvCell& field : fields) {
                    golden->header.push_back(field.text);
                }
                width = fields.size();
                // The unsigned `width - 2` below wraps when the header has one field, but
                // `rendering` is false by then, so the loop does not run.
                bool rendering = width >= 2 && width % 2 == 0 && fields[0].text == "sample" &&
                                 fields[1].text == "time";
                // Each pin's name must return with the suffix `pins` places further on. For
                // sample, time, a, b, a status, b status the width is 6 and `pins` is 2, so column
                // 4 is checked against column 2 and column 5 against column 3.
                for (size_t k = 2, pins = (width - 2) / 2; rendering && k < 2 + pins; ++k) {
                    rendering = fields[k + pins].text == fields[k].text + kStatusSuffix;
                }
                if (!rendering) {
                    *error =
                        where +
                        "no header of a rendering (sample, time, each pin, each pin's status), "
                        "but " +
                        Shown(JoinedFields(golden->header));
                    return false;
                }
                golden->samples.assign((width - 2) / 2, {});
                golden->statuses.assign((width - 2) / 2, {});
                return true;
            }
            // Tested before the row is added: a table of exactly kMaxSessionFrames rows passes,
            // and one more line is refused.
            if (golden->rows == kMaxSessionFrames) {
                *error = where + "more than " + std::to_string(kMaxSessionFrames) +
                         " rows: no session renders so many";
                return false;
            }
            // The indexes below reach 2 + 2 * pins - 1, the header's last column, so a shorter row
            // must not get past here.
            if (fields.size() != width) {
                *error = where + std::to_string(fields.size()) + " fields, but the header has " +
                         std::to_string(width);
                return false;
            }
            const auto fieldError = [&](size_t column, const std::string& reason) {
                *error = where + "column " + std::to_string(column + 1);
                *error += " (" + golden->header[column] + "), byte ";
                *error +=
                    std::to_string(fields[column].offset) + ": \"" + Shown(fields[column].text);
                *error += "\": " + reason;
                return false;
            };
            int64_t sample = 0;
            // The sample column must count 0, 1, 2 and on, without gaps or repeats. A number that
            // parses but is out of step leaves `why` empty and gets its own reason: 7 in the row
            // after sample 4 is "not the row's sample 5".
            if (!host::ParseInteger(fields[0].text, 0, INT64_MAX, &sample, &why) ||
                sample != golden->rows) {
                return fieldError(
                    0, why.empty() ? "not the row's sample " + std::to_string(golden->rows) : why);
            }
            double time = 0.0;
            if (!host::ParseReal(fields[1].text, 0.0, std::numeric_limits<double>::max(), &time,
                                 &why)) {
                return fieldError(1, why);
            }
            golden->times.push_back(time);
            const size_t pins = golden->samples.size();
            for (size_t p = 0; p < pins; ++p) {
                float value = 0.0F;
                if (!ParseSample(fields[2 + p].text, &value, &why)) {
                    return fieldError(2 + p, why);
                }
                golden->samples[p].push_back(value);
                const std::string& statusText = fields[2 + pins + p].text;
                int64_t status = GoldenFile::kNoStatus;
                // An empty field keeps kNoStatus. That value lies outside the 32-bit range
                // accepted here, so no status written in the file can be mistaken for it.
                if (!statusText.empty() &&
                    !host::ParseInteger(statusText, INT32_MIN, INT32_MAX, &status, &why)) {
                    return fieldError(2 + pins + p, "not a status: " + why);
                }
                golden->statuses[p].push_back(status);
            }
            ++golden->rows;
            return true;
        });
    if (!read) {
        return false;
    }
    if (golden->rows == 0) {
        *error = path + ": " + (text.empty() ? "an empty file" : "a header and no rows");
        return false;
    }
    return true;
}

bool Matches(float now, float before, double tolerance) {
    if (host::Bits(now) == host::Bits(before) || (std::isnan(now) && std::isnan(before))) {
        return true;
    }
    return tolerance > 0.0 &&
           std::fabs(static_cast<double>(now) - static_cast<double>(before)) <= tolerance;
}

// NaN on one side alone counts as infinite, so it outranks finite differences in the report. The
// result is never NaN itself, which matters to the callers' std::max, where a NaN would make the
// outcome depend on the order of the arguments.
double Difference(float now, float before) {
    if (std::isnan(now) != std::isnan(before)) {
        return std::numeric_limits<double>::infinity();
    }
    const double difference = std::fabs(static_cast<double>(now) - static_cast<double>(before));
    return std::isnan(difference) ? 0.0 : difference;
}

// Folds a column into one entry: the count, the texts at the first mismatch and the largest
// difference. `columns` goes up even when nothing differs, since the report tells differing
// columns out of those compared.
void CompareSamples(const std::string& column, const std::vector<float>& now,
                    const std::vector<float>& before, double tolerance,
                    GoldenComparison* comparison) {
    GoldenDifference found{column, false, 0, -1, "", "", 0.0};
    for (size_t i = 0; i < now.size() && i < before.size(); ++i) {
        if (Matches(now[i], before[i], tolerance)) {
            continue;
        }
        if (found.count++ == 0) {
            found.first = static_cast<int64_t>(i);
            found.now = FloatText(now[i]);
            found.before = FloatText(before[i]);
        }
        found.largest = std::max(found.largest, Difference(now[i], before[i]));
    }
    ++comparison->columns;
    if (found.count > 0) {
        comparison->differences.push_back(found);
    }
}

std::string StatusText(int64_t status) {
    return status == GoldenFile::kNoStatus ? std::string("none") : std::to_string(status);
}

// The status column of a track as the CSV holds it: the last report at or before each sample.
void CompareStatus(const PinTrack& track, int64_t frames, const std::vector<int64_t>& before,
                   GoldenComparison* comparison) {
    GoldenDifference found{track.pin->name + kStatusSuffix, true, 0, -1, "", "", 0.0};
    // `next` passes through the reports once, which needs them in ascending order of frame. With
    // reports (0, 0) and (100, 5), samples 0 to 99 have status 0 and those from 100 on have 5.
    // When several reports fall on one sample, the while loop passes them all and the last one
    // counts.
    size_t next = 0;
    int64_t status = GoldenFile::kNoStatus;
    for (int64_t frame = 0; frame < frames; ++frame) {
        while (next < track.status.size() && track.status[next].first <= frame) {
            status = track.status[next++].second;
        }
        if (status == before[static_cast<size_t>(frame)]) {
            continue;
        }
        if (found.count++ == 0) {
            found.first = frame;
            found.now = StatusText(status);
            found.before = StatusText(before[static_cast<size_t>(frame)]);
        }
    }
    ++comparison->columns;
    if (found.count > 0) {
        comparison->differences.push_back(found);
    }
}

std::string Plural(int64_t count, const char* one, const char* many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

}  // namespace

namespace {

bool ReadGoldenBytes(const std::string& path, GoldenFile* golden, std::string* error) {
    *golden = GoldenFile();
    golden->path = path;
    std::string bytes;
    if (!host::ReadWholeFile(path, &bytes, error)) {
        return false;
    }
    golden->wav = HasSuffix(path, ".wav");
    if (!golden->wav) {
        const size_t nul = bytes.find('\0');
        if (nul != std::string::npos) {
            *error = path + ": byte " + std::to_string(nul) +
                     ": a NUL byte (not a CSV table; a WAV file's name ends in .wav)";
            return false;
        }
        return ParseGoldenCsv(path, bytes, golden, error);
    }
    SampleTable table;
    if (!ParseWav(path, bytes, &table, error)) {
        return false;
    }
    golden->sample_rate = table.sample_rate;
    golden->samples = std::move(table.columns);
    golden->rows = static_cast<int64_t>(golden->samples[0].size());
    return true;
}

}  // namespace

// Memory can run out while the bytes are read or while the columns grow; either becomes a refusal
// with a message. The partly filled columns are dropped before that message is built.
bool ReadGoldenFile(const std::string& path, GoldenFile* golden, std::string* error) {
    try {
        return ReadGoldenBytes(path, golden, error);
    } catch (const std::bad_alloc&) {
        // Fields enough to fill the memory of this 32-bit process, short of the row limit.
        *golden = GoldenFile();
        *error = path + ": too large to hold in memory (it holds too many fields)";
        return false;
    }
}

// False is returned before any column is compared, so `comparison` then has no differences, and a
// caller must not take that for a match.
bool CompareWithGolden(const GoldenFile& golden, const SessionRecord& record, double tolerance,
                       GoldenComparison* comparison, std::string* error) {
    *comparison = GoldenComparison();
    comparison->frames = record.frames;
    const std::string& path = golden.path;
    if (golden.wav) {
        if (golden.samples.size() != record.outputs.size()) {
            *error = path + " holds " +
                     Plural(static_cast<int64_t>(golden.samples.size()), "channel", "channels") +
                     ", but this rendering has " +
                     Plural(static_cast<int64_t>(record.outputs.size()), "audio output",
                            "audio outputs");
            return false;
        }
        // The file's rate is a whole number and the test is exact, so a session at 44100.5 Hz
        // agrees with no WAV file.
        if (static_cast<double>(golden.sample_rate) != record.sample_rate) {
            char text[160];
            std::snprintf(text, sizeof text, " was rendered at %u Hz, this rendering at %.9g Hz",
                          static_cast<unsigned>(golden.sample_rate), record.sample_rate);
            *error = path + text;
            return false;
        }
    } else {
        // Rebuilds the header this session's table would have: inputs, outputs, then the statuses
        // in the same order. Column k of the file is paired with track k of that order below, so
        // the lists must be equal.
        std::vector<std::string> header = {"sample", "time"};
        for (const auto* tracks : {&record.inputs, &record.outputs}) {
            for (const PinTrack& track : *tracks) {
                header.push_back(track.pin->name);
            }
        }
        for (size_t k = 2, pins = header.size(); k < pins; ++k) {
            header.push_back(header[k] + kStatusSuffix);
        }
        if (header != golden.header) {
            *error = path + " has the columns " + JoinedFields(golden.header) +
                     ", but this rendering's are " + JoinedFields(header);
            return false;
        }
    }
    if (golden.rows != record.frames) {
        *error = path + " holds " + Plural(golden.rows, "sample", "samples") +
                 ", but this rendering has " + Plural(record.frames, "sample", "samples");
        return false;
    }
    if (golden.wav) {
        for (size_t k = 0; k < record.outputs.size(); ++k) {
            CompareSamples(record.outputs[k].pin->name, *record.outputs[k].samples,
                           golden.samples[k], tolerance, comparison);
        }
        return true;
    }
    // A CSV table has no field for the sample rate, so the times reveal it. Sample 0 is at 0 for
    // any rate; sample 1 prints as 2.2675737e-05 at 44100 Hz but as 2.08333333e-05 at 48000 Hz.
    for (int64_t frame = 0; frame < record.frames; ++frame) {
        const double time = PrintedTime(frame, record.sample_rate);
        if (golden.times[static_cast<size_t>(frame)] != time) {
            char text[200];
            std::snprintf(text, sizeof text,
                          ": sample %lld is at %.9g s, but in this rendering at %.9g s (another "
                          "sample rate)",
                          static_cast<long long>(frame), golden.times[static_cast<size_t>(frame)],
                          time);
            *error = path + text;
            return false;
        }
    }
    std::vector<const PinTrack*> tracks;
    for (const auto* list : {&record.inputs, &record.outputs}) {
        for (const PinTrack& track : *list) {
            tracks.push_back(&track);
        }
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
        CompareSamples(tracks[k]->pin->name, *tracks[k]->samples, golden.samples[k], tolerance,
                       comparison);
    }
    // A second loop, so that the report lists the sample columns before the statuses. `columns`
    // ends at twice the number of pins.
    for (size_t k = 0; k < tracks.size(); ++k) {
        CompareStatus(*tracks[k], record.frames, golden.statuses[k], comparison);
    }
    return true;
}

int ExpectGolden(const GoldenFile& golden, const SessionRecord& record, double tolerance,
                 FILE* report) {
    GoldenComparison comparison;
    std::string error;
    if (!CompareWithGolden(golden, record, tolerance, &comparison, &error)) {
        std::fprintf(stderr, "modhost: --expect: %s: not a rendering of this session\n",
                     error.c_str());
        return kExitUsage;
    }
    char within[64];
    std::snprintf(within, sizeof within, "within %.9g", tolerance);
    // Uses the same condition as Matches, where a tolerance that is not above 0 leaves the bit
    // test alone.
    const std::string how = tolerance > 0.0 ? within : "bit for bit";
    if (comparison.differences.empty()) {
        std::fprintf(report, "the rendering matches %s %s: %s of %s\n", golden.path.c_str(),
                     how.c_str(),
                     Plural(static_cast<int64_t>(comparison.columns), "column", "columns").c_str(),
                     Plural(comparison.frames, "sample", "samples").c_str());
        return kExitSuccess;
    }
    std::fprintf(report, "the rendering differs from %s (compared %s) in %zu of %s:\n",
                 golden.path.c_str(), how.c_str(), comparison.differences.size(),
                 Plural(static_cast<int64_t>(comparison.columns), "column", "columns").c_str());
    for (const GoldenDifference& d : comparison.differences) {
        std::string line = "  " + d.column + ": " + Grouped(d.count) + " of " +
                           Plural(comparison.frames, "sample", "samples") +
                           (d.count == 1 ? " differs" : " differ") + ", the first at sample " +
                           std::to_string(d.first) + ": " + d.now + " against " + d.before +
                           " in the file";
        // A status entry's `largest` stays 0.0, which would otherwise be printed as zeros of the
        // other sign.
        if (!d.status) {
            char largest[64];
            // A largest difference of 0 in a differing column comes from 0.0 against -0.0 at
            // tolerance 0: other unequal numbers have a nonzero difference as doubles, and NaN
            // against a number gives inf.
            std::snprintf(largest, sizeof largest, "%.9g", d.largest);
            line += std::string("; the largest difference ") + largest +
                    (d.largest == 0.0 ? " (zeros of the other sign)" : "");
        }
        std::fprintf(report, "%s\n", line.c_str());
    }
    return kExitFailure;
}

}  // namespace modhost
