// Sample files for `modhost run`: CSV tables (a column per pin, an optional header row naming
// the columns) and WAV files of 32-bit floats (a channel per pin). Reading is strict: a value
// that is no number, a row of the wrong width, a NUL byte or a truncated chunk is an error that
// names the file and the place (line, column, byte offset).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modhost {

bool HasSuffix(const std::string& path, const std::string& suffix);  // case-insensitive

// A text from a file or an argument as a message shows it: control characters as "\r", "\t" or
// "\xNN", and a text beyond 80 bytes cut (at a character's start) with its length,
// "1111...1 ... (1048579 bytes)", so that a line of a megabyte makes no megabyte message.
std::string Shown(const std::string& text);

// A CSV column's empty fields: the rows before its first value (a non-audio pin is sent no value
// there yet) and the first empty field after a value, with its place, which no pin takes.
struct EmptyFields {
    int64_t leading = 0;
    bool valued = false;
    std::string late;
    void Note(bool empty, const std::string& place) {
        if (!empty) {
            valued = true;
        } else if (!valued) {
            ++leading;
        } else if (late.empty()) {
            late = place + "an empty field after a value (a value sent is held: give it again)";
        }
    }
};

// The note of an empty field (value_only's), for an audio pin's column.
inline std::string EmptyFieldNote(const std::string& place) {
    return place + "an empty field (no value sent yet)";
}

struct SampleTable {
    std::vector<std::string> names;  // the header's column names; empty without a header
    std::vector<std::vector<float>> columns;
    // CSV: each field as written, for the columns that feed non-audio pins, and per column
    // the first field that is a non-audio pin's value but no sample ("0x10", "true"; NaN in
    // `columns`), with its place, or empty.
    std::vector<std::vector<std::string>> texts;
    std::vector<std::string> value_only;
    std::vector<EmptyFields> empty;  // CSV: per column
    uint32_t sample_rate = 0;        // a WAV file's rate; 0 for CSV
};

// Reads a CSV file or, for a name ending in ".wav", a WAV file of 32-bit floats. CSV: fields
// separated by commas, spaces around them ignored; "nan", "inf" and "-inf" allowed; empty lines
// and everything after '#' skipped; an empty field is no value yet (NaN in `columns`, noted in
// `value_only` and `empty`: a non-audio pin's column may start with them); a first row with a field
// that does not start like a number (a digit, a sign or a point) is the header, naming pins (by
// name, or by index).
bool ReadSampleTable(const std::string& path, SampleTable* table, std::string* error);

// Parses CSV text (`name` labels the errors).
bool ParseCsvTable(const std::string& name, const std::string& text, SampleTable* table,
                   std::string* error);
bool ParseWav(const std::string& name, const std::string& bytes, SampleTable* table,
              std::string* error);

// A WAV file of 32-bit floats, one channel per column: the IEEE-float format with the extended
// fmt chunk (the extensible format beyond two channels) and a fact chunk.
std::string WavBytes(const std::vector<std::vector<float>>& channels, uint32_t sampleRate);
// Empty when a WAV file holds `channels` of `frames` samples; otherwise why not, in words
// ("4096 channels of 16777216 frames come to 256 GiB of samples, more than a WAV file holds
// (4 GiB)"), for a refusal before anything is rendered.
std::string WavTooLarge(uint64_t frames, uint64_t channels);
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              uint32_t sampleRate, std::string* error);

// A sample as CSV text: nine significant digits, which read back as the same float, or nan,
// inf, -inf (what ParseSample reads).
std::string SampleText(float value);

// One field of a CSV line, unquoted, and the offset of its first byte in the file.
struct CsvCell {
    std::string text;
    size_t offset;
};
// Splits a line (without its line end) into fields, spaces around them ignored; a field in
// double quotes may hold commas and "" for a quote. `lineOffset` places the line in the file.
bool SplitCsvFields(const std::string& line, size_t lineOffset, std::vector<CsvCell>* fields,
                    std::string* why);

// Calls `each` with every line of `text` (its line end and a trailing '\r' removed, and a UTF-8
// byte-order mark at the start of the text skipped), the line's number from 1, the offset of its
// first byte and "NAME:LINE: " for messages; stops, answering false, as soon as `each` does.
bool ForEachCsvLine(const std::string& name, const std::string& text,
                    const std::function<bool(std::string& line, int64_t number, size_t offset,
                                             const std::string& where)>& each);

// A CSV field: quoted when it holds a comma, a quote, a '#' or a line break, or starts or ends
// with a space.
std::string CsvField(const std::string& text);

}  // namespace modhost
