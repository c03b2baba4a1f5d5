// Reads an input file (CSV or WAV) row by row: checked once through, then read as the blocks ask.
#include "tools/modhost/io/input_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/session_record.h"

namespace modhost::io {

namespace {

// A line of only blanks and tabs gives an empty string; without the npos test, substr would throw
// on it.
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A data row: each column's sample (NaN for a value that is no sample) and text.
struct Row {
    // One entry per column. For a WAV row this is one frame's channels, and `texts` stays empty,
    // so only CSV rows may be asked for their text.
    std::vector<float> samples;
    std::vector<std::string> texts;
};

}  // namespace

// Shared by the InputFile and every FileColumn it hands out, so a column can still read after its
// InputFile is gone. The checking pass fills the notes; the second pass moves only the reader, the
// window and `failure`.
struct InputFile::State {
    std::string path;
    bool wav = false;
    WavLayout wav_layout;
    ReadFile wav_file;
    LineReader lines;
    std::vector<std::string> names;
    // For CSV, 0 means that no line with fields has been seen in this pass, which makes CsvLine
    // test the next one for a header.
    size_t width = 0;    // of the rows read so far
    size_t columns = 0;  // the file's, once checked
    int64_t rows = 0;
    std::vector<std::string> value_only, value_only_text;
    std::vector<EmptyFields> empty;
    // Per column and kind of pin (0: any, 1: bool), the first text ParseValue refuses and why.
    std::vector<std::string> bad_text[2], bad_why[2];
    std::vector<bool> bad[2];
    // Per column and kind of pin (0: int16, 1: bool), the first value the pin keeps less of.
    std::vector<char> cut[2];
    std::vector<int32_t> cut_value[2];
    // Sticky: once set, Ensure reads no more and columns answer 0 until the session asks Failed().
    std::string failure;

    // The rows read again: from `first` on, as far as the columns have asked.
    struct Wanted {
        size_t column;
        bool bool_pin;
        int64_t at = 0;  // the row it asked for last
    };
    // Pointers to the members of living FileColumns; each adds itself when built and takes itself
    // out when destroyed.
    std::vector<Wanted*> wanted;
    std::deque<Row> window;
    // The row number of the window's front. `first` plus the window's size is the next row to be
    // read from the file, also when the window is empty.
    int64_t first = 0;
    bool reread = false;
    std::vector<float> frames;  // WAV: frames read at once

    // Reads and checks one line of a CSV table: false with `error`; `*row` set for a data row.
    bool CsvLine(std::string& line, size_t offset, bool* isRow, Row* row, std::string* error);
    bool NextRow(Row* row, std::string* error);
    bool Ensure(int64_t row);
    void Let(int64_t row);
};

// Works for both passes: the check takes notes per column, while with `reread` set those notes,
// the names and the row count stay as they were. A comment, blank line or header returns true with
// `*isRow` false, so NextRow goes on to the next line. The comment is cut from the caller's `line`
// in place.
bool InputFile::State::CsvLine(std::string& line, size_t offset, bool* isRow, Row* row,
                               std::string* error) {
    *isRow = false;
    // A '#' outside quotes starts a comment.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // A doubled quote inside a quoted field flips the state twice and so leaves it as it was.
        // `1,"a#b" # x` is cut to `1,"a#b" `.
        quoted = line[i] == '"' ? !quoted : quoted;
        if (line[i] == '#' && !quoted) {
            line.resize(i);
            break;
        }
    }
    if (Trimmed(line).empty()) {
        return true;
    }
    std::vector<CsvCell> fields;
    std::string why;
    if (!SplitCsvFields(line, offset, &fields, &why)) {
        *error = lines.Where() + why;
        return false;
    }
    // The first line with fields fixes the width that every later row must have.
    if (width == 0) {
        width = fields.size();
        if (!reread) {
            value_only.assign(width, {});
            empty.assign(width, {});
            value_only_text.assign(width, {});
            for (int k = 0; k < 2; ++k) {
                bad_text[k].assign(width, {});
                bad_why[k].assign(width, {});
                bad[k].assign(width, false);
                cut[k].assign(width, 0);
                cut_value[k].assign(width, 0);
            }
        }
        // A header holds a name somewhere: a field that does not even start like a number.
        float ignored = 0.0F;
        // A first field that starts like a number but does not parse makes no header: the line is
        // then checked as data and the field is reported with its place. The parse comes last so
        // that a word ParseSample does take as a sample is data too.
        const bool header = std::any_of(fields.begin(), fields.end(), [&](const CsvCell& f) {
            return !f.text.empty() && std::strchr("0123456789+-.", f.text[0]) == nullptr &&
                   !ParseSample(f.text, &ignored, &why);
        });
        // The names were stored by the check; storing them again would double the list.
        if (header && reread) {
            return true;
        }
        if (header) {
            for (const CsvCell& field : fields) {
                if (field.text.empty()) {
                    *error = lines.Where() + "byte " + std::to_string(field.offset) +
                             ": an empty column name in the header";
                    return false;
                }
                names.push_back(field.text);
            }
            return true;
        }
    }
    // `rows` counts the rows before this one, so exactly kMaxSessionFrames rows pass and the next
    // is refused. When rereading, `rows` already holds the total, and the test would refuse the
    // first row of a full file.
    if (!reread && rows == kMaxSessionFrames) {
        // Rows that no session could play are not read on.
        *error = lines.Where() + "byte " + std::to_string(offset) + ": more than " +
                 std::to_string(kMaxSessionFrames) + " rows, more than a session holds (" +
                 std::to_string(kMaxSessionFrames) + " frames)";
        return false;
    }
    if (fields.size() != width) {
        *error = lines.Where() + "byte " + std::to_string(offset) + ": " +
                 std::to_string(fields.size()) + " fields, but " +
                 (names.empty() ? "the first row has " : "the header has ") + std::to_string(width);
        return false;
    }
    row->samples.resize(width);
    row->texts.resize(width);
    for (size_t c = 0; c < width; ++c) {
        const std::string& field = fields[c].text;
        float value = 0.0F;
        // Built only when a note or an error needs it, since most fields need no text. It must run
        // before the next line is read, because Where() tells the reader's current place.
        const auto placeOf = [&] {
            return lines.Where() + "column " + std::to_string(c + 1) + ", byte " +
                   std::to_string(fields[c].offset) + ": \"" + Shown(field) + "\": ";
        };
        // An empty field is no error here: it reads as NaN and is noted, and the caller decides
        // whether its pin can do with it.
        if (field.empty()) {
            value = std::numeric_limits<float>::quiet_NaN();
            if (!reread) {
                const std::string place = placeOf();
                empty[c].Note(true, place);
                if (value_only[c].empty()) {
                    value_only[c] = EmptyFieldNote(place);
                }
            }
        } else if (!ParseSample(field, &value, &why)) {
            const std::string place = placeOf();
            // These forms mean something to a non-audio pin only, so the row is kept with NaN as
            // its sample; any other text that is no sample fails the file.
            const bool valueForm = field.rfind("0x", 0) == 0 || field.rfind("0X", 0) == 0 ||
                                   field == "true" || field == "false";
            if (!valueForm) {
                *error = place + why;
                return false;
            }
            value = std::numeric_limits<float>::quiet_NaN();
            // Only the first such field of a column is noted. If an empty field came before it,
            // that note stays and value_only_text remains empty.
            if (value_only[c].empty()) {
                value_only[c] = place + "a non-audio pin's value, not a sample";
                value_only_text[c] = field;
            }
        }
        if (!reread && !field.empty()) {
            empty[c].valued = true;
        }
        row->samples[c] = value;
        row->texts[c] = field;
    }
    *isRow = true;
    return true;
}

// False has two meanings, told apart by `*error`: empty at the plain end of the file, filled when
// a line was refused or the reading failed.
bool InputFile::State::NextRow(Row* row, std::string* error) {
    std::string line;
    int64_t number = 0;
    size_t offset = 0;
    while (lines.Next(&line, &number, &offset)) {
        bool isRow = false;
        if (!CsvLine(line, offset, &isRow, row, error)) {
            return false;
        }
        if (isRow) {
            return true;
        }
    }
    *error = lines.Failed() ? path + ": cannot read" : std::string();
    return false;
}

// Reads on until `row` is in the window: with `first` 4 and two rows held, asking for row 7 reads
// rows 6 and 7. A row before `first` reads nothing and still gives true, so Reach tests for that
// itself.
bool InputFile::State::Ensure(int64_t row) {
    while (failure.empty() && first + static_cast<int64_t>(window.size()) <= row) {
        Row next;
        if (wav) {
            if (!ReadWavFrames(wav_file, wav_layout, 1, &frames, &failure)) {
                break;
            }
            // Copied rather than moved, so that `frames` keeps its storage for the next frame.
            next.samples = frames;
        } else if (!NextRow(&next, &failure)) {
            // NextRow leaves the reason empty at the end of the file, but the check counted more
            // rows than this, so the end is a failure here.
            failure = failure.empty() ? path + ": shorter than when it was checked" : failure;
            break;
        }
        window.push_back(std::move(next));
    }
    return failure.empty();
}

// The slowest reader decides: with readers at rows 10 and 7, rows from 6 on are kept. A column
// that never asks stays at 0 and holds every row read, unless it calls Pass.
void InputFile::State::Let(int64_t /*row*/) {
    int64_t least = std::numeric_limits<int64_t>::max();
    for (const Wanted* w : wanted) {
        least = std::min(least, w->at);
    }
    // One row behind each reader stays: it may compare a row with the one before.
    while (first < least - 1 && !window.empty()) {
        window.pop_front();
        ++first;
    }
}

namespace {

// One reader of one column. Its const methods move the shared window and its own position, so
// columns of one file must not be read from several threads at once.
class FileColumn : public Column {
public:
    FileColumn(std::shared_ptr<InputFile::State> state, size_t column, bool boolPin)
        : state_(std::move(state)), wanted_{column, boolPin, 0} {
        // Registered at row 0, so rows are held for it from the start. The list keeps the member's
        // address, which is why the class cannot be copied.
        state_->wanted.push_back(&wanted_);
    }
    ~FileColumn() override {
        auto& list = state_->wanted;
        list.erase(std::remove(list.begin(), list.end(), &wanted_), list.end());
    }
    FileColumn(const FileColumn&) = delete;
    FileColumn& operator=(const FileColumn&) = delete;
    int64_t Rows() const override { return state_->rows; }
    float Sample(int64_t row) const override {
        return Reach(row) ? state_->window[Place(row)].samples[wanted_.column] : 0.0F;
    }
    int32_t Value(int64_t row) const override {
        // Parsed as it is asked for: a column of samples asks for none.
        int32_t value = 0;
        std::string why;
        if (Reach(row)) {
            const Row& at = state_->window[Place(row)];
            // The verdict is not looked at: Open noted what a CSV column's pins refuse, and
            // ValuesParse tells it before the session.
            ParseValue(
                state_->wav ? SampleText(at.samples[wanted_.column]) : at.texts[wanted_.column],
                wanted_.bool_pin, &value, &why);
        }
        return value;
    }

    void Pass(int64_t row) const override {
        // Never moves a reader back, and reads nothing: the rows skipped are read once some column
        // asks for one at or beyond them.
        wanted_.at = std::max(wanted_.at, row);
        state_->Let(row);
    }

private:
    bool Reach(int64_t row) const {
        // Set before Let, so that this row and the one before it survive. It may step back by one,
        // as when a row is compared with its predecessor.
        wanted_.at = row;
        const bool reached = state_->Ensure(row);
        state_->Let(row);
        // Without this test Place would turn a negative distance into a huge index into the
        // window.
        if (reached && row < state_->first) {
            // A caller's fault, told once the session ends rather than read as a silent 0.
            state_->failure = state_->path + ": row " + std::to_string(row + 1) +
                              " was asked for after every reader had passed it";
            return false;
        }
        return reached;
    }
    size_t Place(int64_t row) const { return static_cast<size_t>(row - state_->first); }
    std::shared_ptr<InputFile::State> state_;
    mutable InputFile::State::Wanted wanted_;
};

}  // namespace

InputFile::InputFile() : state_(std::make_shared<State>()) {}
InputFile::~InputFile() = default;

bool InputFile::Open(const std::string& path, std::string* error) {
    State& s = *state_;
    s.path = path;
    s.wav = HasSuffix(path, ".wav");
    if (s.wav) {
        if (!s.wav_file.Open(path, error) ||
            !ReadWavLayout(s.wav_file, kMaxSessionFrames, &s.wav_layout, error)) {
            return false;
        }
        s.width = s.columns = s.wav_layout.channels;
        s.rows = s.wav_layout.frames;
        // ValueOnly and ValueOnlyText index this for WAV files too; the other notes stay unsized,
        // so their getters test `wav` before indexing.
        s.value_only.assign(s.width, {});
        return true;
    }
    if (!s.lines.Open(path, error)) {
        return false;
    }
    int64_t line = 0;
    const int64_t nul = s.lines.FindNul(&line);
    if (nul >= 0) {
        *error = path + ":" + std::to_string(line) + ": byte " + std::to_string(nul) +
                 ": a NUL byte (not a text file?)";
        return false;
    }
    Row row;
    // Rows are checked and dropped, one held at a time. The loop also ends on a failure, which the
    // test of `*error` after it tells from the end of the file.
    while (s.NextRow(&row, error)) {
        for (size_t c = 0; c < s.width; ++c) {
            // What any pin takes a bool pin takes too: the second parse only after a refusal.
            bool taken = false;
            for (int k = 0; k < 2 && !taken; ++k) {
                int32_t value = 0;
                std::string why;
                // A kind already refused in this column keeps its first text and reason; an empty
                // field is no value and is noted elsewhere.
                if (s.bad[k][c] || row.texts[c].empty()) {
                    continue;
                }
                taken = ParseValue(row.texts[c], k == 1, &value, &why);
                // A value both kinds read alike ("true" only a bool pin reads, as 0 or 1).
                const bool cuts[2] = {value != static_cast<int16_t>(value),
                                      value != 0 && value != 1};
                for (int kind = 0; kind < 2 && taken && k == 0; ++kind) {
                    if (cuts[kind] && s.cut[kind][c] == 0) {
                        s.cut[kind][c] = 1;
                        s.cut_value[kind][c] = value;
                    }
                }
                if (!taken) {
                    s.bad[k][c] = true;
                    s.bad_text[k][c] = row.texts[c];
                    s.bad_why[k][c] = why;
                }
            }
        }
        ++s.rows;
    }
    if (!error->empty()) {
        return false;
    }
    if (s.rows == 0) {
        ReadFile sized;
        // Tells a file of no bytes from one that holds only comments, blank lines or a header.
        const bool empty = sized.Open(path, error) && sized.Size() == 0;
        *error = path + ": no samples (the file holds " +
                 (empty ? std::string("nothing") : "no data rows") + ")";
        return false;
    }
    // Read again from the start for the rows: the header is recognised again, the notes kept.
    s.reread = true;
    s.columns = s.width;
    // Back to 0 so that the header is tested for again; `columns` keeps the count for Width().
    s.width = 0;
    const bool opened = s.lines.Open(path, error);
    return opened;
}

const std::string& InputFile::Path() const {
    return state_->path;
}
bool InputFile::IsWav() const {
    return state_->wav;
}
uint32_t InputFile::SampleRate() const {
    return state_->wav ? state_->wav_layout.sample_rate : 0;
}
const std::vector<std::string>& InputFile::Names() const {
    return state_->names;
}
size_t InputFile::Width() const {
    return state_->columns;
}
int64_t InputFile::Rows() const {
    return state_->rows;
}
const std::string& InputFile::ValueOnly(size_t column) const {
    return state_->value_only[column];
}
const EmptyFields& InputFile::Empty(size_t column) const {
    // Static because a reference to it is returned.
    static const EmptyFields kNone;
    return state_->wav ? kNone : state_->empty[column];
}

const std::string& InputFile::ValueOnlyText(size_t column) const {
    // A WAV file has no texts; its value_only entries are empty strings and stand in, since
    // value_only_text was never sized.
    return state_->wav ? state_->value_only[column] : state_->value_only_text[column];
}

bool InputFile::ValuesParse(size_t column, bool boolPin, std::string* text,
                            std::string* why) const {
    const int k = boolPin ? 1 : 0;
    if (state_->wav || !state_->bad[k][column]) {
        return true;
    }
    *text = state_->bad_text[k][column];
    *why = state_->bad_why[k][column];
    return false;
}

bool InputFile::FirstCut(size_t column, bool boolPin, int32_t* value) const {
    const int k = boolPin ? 1 : 0;
    if (state_->wav || state_->cut[k][column] == 0) {
        return false;
    }
    *value = state_->cut_value[k][column];
    return true;
}

std::shared_ptr<const Column> InputFile::ColumnOf(size_t column, bool boolPin) {
    // Each call makes a separate reader with its own position, even for the same column.
    return std::make_shared<FileColumn>(state_, column, boolPin);
}

bool InputFile::Failed(std::string* error) const {
    if (state_->failure.empty()) {
        return false;
    }
    *error = state_->failure;
    return true;
}

}  // namespace modhost::io
