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

namespace modhost::io {

// The rows of one input, asked for in order (a file reads them as they are asked for).
class Column {
public:
    virtual ~Column() = default;
    virtual int64_t Rows() const = 0;
    virtual float Sample(int64_t row) const = 0;
    virtual int32_t Value(int64_t row) const = 0;
    // Its reader asks for no row before `row` again (one that looks at none for a while).
    virtual void Pass(int64_t /*row*/) const {}
};

class InputFile {
public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False, naming the file and the place, for a file that cannot be read or is no table of
    // samples (CSV) or WAV file of 32-bit floats, or has more rows than a session holds.
    bool Open(const std::string& path, std::string* error);
    const std::string& Path() const;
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
    // CSV: that field's text, or empty.
    const std::string& ValueOnlyText(size_t column) const;
    // CSV: whether every field of `column` is a value a pin takes (ParseValue; `boolPin` takes
    // true and false); false with the first that is not and why.
    bool ValuesParse(size_t column, bool boolPin, std::string* text, std::string* why) const;
    // CSV: the first value of `column` that an int16 pin (a bool pin: `boolPin`) keeps less of
    // (one beyond 16 bits; one that is neither 0 nor 1), found in the check; false for none.
    bool FirstCut(size_t column, bool boolPin, int32_t* value) const;

    // The column's rows, read as they are asked for: samples, or values parsed for a pin (a WAV
    // sample's value is that of its shortest text). Every column is asked for before the first
    // row is read, and each asks for its rows in order (the same row again, or the one before
    // the last, is fine): a row every column has passed by two is let go, and asking for it
    // again is a fault of the caller, which reads as 0 and makes Failed() tell.
    std::shared_ptr<const Column> ColumnOf(size_t column, bool boolPin);
    // Whether reading the rows again failed (the file changed or went away): the reason.
    bool Failed(std::string* error) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace modhost::io
