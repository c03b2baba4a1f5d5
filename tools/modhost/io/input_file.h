// An input file (`--input-file`, a patch's input_file) read as the blocks need it: checked
// through once before the session (the messages of ReadSampleTable, the rows counted, nothing
// held but the header and a few notes per column), then read again row by row, each column an
// io::Column whose rows are asked for in order; rows every column has passed are let go.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/file_rows.h"
#include "tools/modhost/io/input_stream.h"

namespace modhost::io {

class InputFile {
public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False, naming the file and the place, for a file that cannot be read or is no table of
    // samples (CSV) or WAV file of 32-bit floats, or has more rows than a session holds.
    bool Open(const std::string& path, std::string* error);
    bool IsWav() const;
    uint32_t SampleRate() const;                    // a WAV file's; 0 for CSV
    const std::vector<std::string>& Names() const;  // the header's; empty without one
    size_t Width() const;
    int64_t Rows() const;
    // CSV: the first field of `column` that is a non-audio pin's value but no sample ("0x10",
    // "true"), with its place and why, or empty.
    const std::string& ValueOnly(size_t column) const;
    // CSV: the empty fields of `column` (no value yet), as ReadSampleTable notes them.
    const EmptyFields& Empty(size_t column) const;
    // CSV: whether every field of `column` is a value a pin takes (ParseValue; `boolPin` takes
    // true and false); false with the first that is not and why.
    bool ValuesParse(size_t column, bool boolPin, std::string* text, std::string* why) const;

    // The column's rows, read as they are asked for: samples, or values parsed for a pin.
    // Every column is asked for before the first row is read.
    std::shared_ptr<const Column> ColumnOf(size_t column, bool boolPin);
    // Whether reading the rows again failed (the file changed or went away): the reason.
    bool Failed(std::string* error) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace modhost::io
