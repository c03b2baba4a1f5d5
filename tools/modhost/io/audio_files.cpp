// Reads and writes CSV tables and 32-bit float WAV files of samples, strictly, naming the place
// of each error.
#include "tools/modhost/io/audio_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "tools/hostlib/files.h"
#include "tools/modhost/engine/pin_values.h"
#include "tools/modhost/io/session_record.h"
#include "tools/modhost/io/stream_writers.h"

namespace modhost {

namespace {

// Loads sample files into a SampleTable, one float column per CSV column or WAV channel, and turns
// samples back into CSV text or WAV bytes. ReadSampleTable picks a parser by the file name:
// ParseCsvTable takes its lines from ForEachCsvLine and cuts them with SplitCsvFields, while
// ParseWav walks the RIFF chunks. Both parsers start by resetting the table, stop at the first
// error and leave its place in `*error`. Le32 and Le16 check no bounds, so ParseWav compares sizes
// before it reads. In the other direction, WriteWav asks WavTooLarge before WavBytes builds the
// file in memory.
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended where char is
// signed: the bytes FE FF give 0xFFFE.
uint32_t Le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

// Appends the low byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void Put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of IEEE float in the extensible format (its first two bytes are 3, 0).
const char kFloatGuid[] = "\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

// Strips spaces and tabs, no other whitespace. A text of nothing else returns early, because
// `begin` would be npos and substr would throw.
std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

// Each pass reads one field and stops at its comma or at the line's end, so a line yields at least
// one field, even an empty line. For `1, "a,b" ,` the fields are "1", "a,b" and an empty one, at
// offsets 0, 3 and 10 from `lineOffset`. On failure `fields` keeps what was cut so far.
bool SplitCsvFields(const std::string& line, size_t lineOffset, std::vector<CsvCell>* fields,
                    std::string* why) {
    fields->clear();
    size_t at = 0;
    while (true) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        // The offset is taken after the leading blanks, so a message points at the field itself,
        // or at the opening quote of a quoted one.
        CsvCell field{"", lineOffset + at};
        if (at < line.size() && line[at] == '"') {
            ++at;
            bool closed = false;
            while (at < line.size()) {
                if (line[at] == '"') {
                    // A doubled quote has to be tested before the closing one; otherwise `"a""b"`
                    // would end after a and be refused for the text behind it.
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        field.text += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    closed = true;
                    break;
                }
                field.text += line[at++];
            }
            if (!closed) {
                *why = "byte " + std::to_string(field.offset) + ": a quote that is not closed";
                return false;
            }
            // Blanks after the closing quote are skipped, so only a comma or the line's end may
            // follow. Blanks inside the quotes stay in the text.
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
                ++at;
            }
            if (at < line.size() && line[at] != ',') {
                *why = "byte " + std::to_string(lineOffset + at) + ": text after a quoted field";
                return false;
            }
        } else {
            // find answers npos for the last field, and min turns that into the line's length.
            const size_t end = std::min(line.find(',', at), line.size());
            field.text = Trimmed(line.substr(at, end - at));
            at = end;
        }
        fields->push_back(field);
        // The end is tested after the field is stored and before the comma is stepped over. So
        // "a," goes round once more and yields a second, empty field.
        if (at >= line.size()) {
            return true;
        }
        ++at;  // the comma
    }
}

// The length test keeps `path.end() - suffix.size()` inside the string. The casts to unsigned char
// are needed because tolower is undefined for negative values other than EOF.
bool HasSuffix(const std::string& path, const std::string& suffix) {
    if (path.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(),
                      path.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// Escaping works on the kept bytes, so the result can be longer than 64 bytes. A text of 80 bytes
// is kept whole; one of 100 bytes keeps at most 64 and ends in "... (100 bytes)".
std::string Shown(const std::string& text) {
    constexpr size_t kLongest = 80;
    constexpr size_t kKept = 64;
    size_t kept = text.size();
    if (text.size() > kLongest) {
        kept = kKept;
        // text[kept] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
        // would split a character, so it moves back to that character's first byte, which is then
        // dropped too.
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0U) == 0x80U) {
            --kept;  // not inside a UTF-8 sequence
        }
    }
    std::string shown;
    for (size_t i = 0; i < kept; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20U || byte == 0x7FU) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    if (kept < text.size()) {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

// NaN and infinity are spelled out here because printf's text for them differs between C
// libraries. Nine digits tell any two floats apart: 0.1F is written as 0.100000001.
std::string SampleText(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// The '#' forces quotes because ParseCsvTable would otherwise cut the line there as a comment.
// Inner quotes are doubled, as SplitCsvFields undoes them: a"b becomes "a""b".
std::string CsvField(const std::string& text) {
    const bool plain = text.find_first_of(",\"#\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' '));
    if (plain) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// The line is passed as a copy that the callback may change, which ParseCsvTable uses to cut
// comments off. Blank lines are passed on and counted too, so the numbers match those of a text
// editor.
bool ForEachCsvLine(const std::string& name, const std::string& text,
                    const std::function<bool(std::string& line, int64_t number, size_t offset,
                                             const std::string& where)>& each) {
    int64_t number = 0;
    // A UTF-8 byte-order mark, which spreadsheets write at the start of a CSV file, is no text.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // `begin` moves past the line feed, so a text ending in one gives no extra empty line: "a\n"
    // is one line. Offsets count from the start of `text`, so after a byte-order mark the first
    // line is at offset 3.
    for (size_t begin = start; begin < text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        std::string line = text.substr(begin, end - begin);
        const size_t offset = begin;
        begin = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!each(line, number, offset, name + ":" + std::to_string(number) + ": ")) {
            return false;
        }
    }
    return true;
}

// The first line that is not blank fixes the width and decides whether there is a header; every
// later row must have that width. `columns` and `texts` grow together, so an index means the same
// row in both. On an error the table may hold the rows read before it.
bool ParseCsvTable(const std::string& name, const std::string& text, SampleTable* table,
                   std::string* error) {
    *table = SampleTable();
    // The whole text is searched before any line is parsed, so a NUL is reported even when an
    // earlier line has an error of its own. The line is one more than the line feeds before it;
    // the byte offset counts from 0.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto line =
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        *error = name + ":" + std::to_string(line) + ": byte " + std::to_string(nul) +
                 ": a NUL byte (not a text file?)";
        return false;
    }
    std::vector<CsvCell> fields;
    // Zero stands for "no row seen yet", which works because SplitCsvFields yields at least one
    // field.
    size_t width = 0;  // columns, once the first row is known
    const bool read = ForEachCsvLine(
        name, text,
        [&](std::string& line, int64_t /*number*/, size_t lineOffset, const std::string& where) {
            // A '#' outside quotes starts a comment.
            bool quoted = false;
            for (size_t i = 0; i < line.size(); ++i) {
                // A doubled quote flips the flag twice and leaves it as it was, so in `"a""#b"`
                // the '#' is still inside the quotes and stays.
                quoted = line[i] == '"' ? !quoted : quoted;
                if (line[i] == '#' && !quoted) {
                    line.resize(i);
                    break;
                }
            }
            // A line holding just a comment is empty by now, so it is skipped like a blank one and
            // cannot become the header or the first row.
            if (Trimmed(line).empty()) {
                return true;
            }
            std::string why;
            if (!SplitCsvFields(line, lineOffset, &fields, &why)) {
                *error = where + why;
                return false;
            }
            if (width == 0) {
                width = fields.size();
                table->columns.assign(width, {});
                table->texts.assign(width, {});
                table->value_only.assign(width, {});
                table->empty.assign(width, {});
                // A header holds a name somewhere: a field that does not even start like a number.
                float ignored = 0.0F;
                // ParseSample gets a say because "nan" and "inf" begin with a letter yet are
                // samples: a first row of "nan,0.5" is data. "gain,0.5" is a header, and then
                // "0.5" is taken as a column name.
                const bool header =
                    std::any_of(fields.begin(), fields.end(), [&](const CsvCell& f) {
                        return !f.text.empty() &&
                               std::strchr("0123456789+-.", f.text[0]) == nullptr &&
                               !ParseSample(f.text, &ignored, &why);
                    });
                if (header) {
                    for (const CsvCell& field : fields) {
                        if (field.text.empty()) {
                            *error = where + "byte " + std::to_string(field.offset) +
                                     ": an empty column name in the header";
                            return false;
                        }
                        table->names.push_back(field.text);
                    }
                    // The header adds no row, but its width stays in force for the rows below.
                    return true;
                }
            }
            // Rows are added one at a time, so testing for equality is enough to catch the first
            // row beyond the limit. The header does not count towards it.
            if (table->columns[0].size() == static_cast<size_t>(kMaxSessionFrames)) {
                // Rows that no session could play are not held (a file of 100 million rows
                // would exhaust the memory of this 32-bit process).
                *error = where + "byte " + std::to_string(lineOffset) + ": more than " +
                         std::to_string(kMaxSessionFrames) + " rows, more than a session holds (" +
                         std::to_string(kMaxSessionFrames) + " frames)";
                return false;
            }
            if (fields.size() != width) {
                *error = where + "byte " + std::to_string(lineOffset) + ": " +
                         std::to_string(fields.size()) + " fields, but " +
                         (table->names.empty() ? "the first row has " : "the header has ") +
                         std::to_string(width);
                return false;
            }
            for (size_t c = 0; c < width; ++c) {
                float value = 0.0F;
                // Built for every field, valid or not, because Note and `value_only` may need the
                // place as well as the error does.
                const std::string place = where + "column " + std::to_string(c + 1) + ", byte " +
                                          std::to_string(fields[c].offset) + ": \"" +
                                          Shown(fields[c].text) + "\": ";
                const std::string& field = fields[c].text;
                const bool valueForm = field.rfind("0x", 0) == 0 || field.rfind("0X", 0) == 0 ||
                                       field == "true" || field == "false";
                // Note depends on the rows arriving in order. For a column of "", "", "1", "" it
                // counts two leading empty fields and keeps the place of the fourth, which comes
                // after a value.
                table->empty[c].Note(field.empty(), place);
                if (field.empty()) {
                    value = std::numeric_limits<float>::quiet_NaN();
                    if (table->value_only[c].empty()) {
                        table->value_only[c] = EmptyFieldNote(place);
                    }
                } else if (!ParseSample(field, &value, &why)) {
                    // ParseSample is tried first, and the value forms excuse a field that it
                    // refuses. Such a field is no error yet, since the parser does not know which
                    // kind of pin the column feeds; its NaN and the note in `value_only` leave
                    // that to the caller.
                    if (!valueForm) {
                        *error = place + why;
                        return false;
                    }
                    value = std::numeric_limits<float>::quiet_NaN();
                    // The first note is kept, whether an empty field or a value form caused it, so
                    // a message names the earliest place.
                    if (table->value_only[c].empty()) {
                        table->value_only[c] = place + "a non-audio pin's value, not a sample";
                    }
                }
                table->columns[c].push_back(value);
                table->texts[c].push_back(field);
            }
            return true;
        });
    if (!read) {
        return false;
    }
    // `columns` is empty when no line held a field. With a header alone the columns exist but have
    // no rows, so both cases are tested.
    if (table->columns.empty() || table->columns[0].empty()) {
        *error = name + ": no samples (the file holds " +
                 (text.empty() ? std::string("nothing") : "no data rows") + ")";
        return false;
    }
    return true;
}

// Walks the chunks from byte 12, skips unknown ids and returns at the first data chunk, so what
// follows that chunk is not examined. A fmt chunk must come first, because the data is split by
// its channel count.
bool ParseWav(const std::string& name, const std::string& b, SampleTable* table,
              std::string* error) {
    *table = SampleTable();
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        *error = name + ": not a RIFF/WAVE file (no RIFF and WAVE tags in its first 12 bytes)";
        return false;
    }
    bool haveFormat = false;
    uint32_t channels = 0;
    for (size_t at = 12; at < b.size();) {
        const std::string where = name + ": byte " + std::to_string(at) + ": ";
        if (b.size() - at < 8) {
            *error = where + "a chunk header cut short (" + std::to_string(b.size() - at) +
                     " of 8 bytes)";
            return false;
        }
        const std::string id = b.substr(at, 4);
        const uint32_t size = Le32(b, at + 4);
        const size_t body = at + 8;
        // Compared by subtraction because `body + size` could wrap in a 32-bit size_t. The check
        // above guarantees 8 header bytes, so `b.size() - body` cannot go below zero.
        if (size > b.size() - body) {
            *error = where;
            *error += "the \"" + id;
            *error += "\" chunk declares " + std::to_string(size);
            *error += " bytes, but the file ends " + std::to_string(b.size() - body);
            *error += " bytes after its header (truncated)";
            return false;
        }
        if (id == "fmt ") {
            // The fields read below end at byte 16 of the chunk. The extensible branch reads up to
            // byte 40, hence its own size test.
            if (size < 16) {
                *error = where + "a fmt chunk of " + std::to_string(size) + " bytes (at least 16)";
                return false;
            }
            uint32_t format = Le16(b, body);
            channels = Le16(b, body + 2);
            table->sample_rate = Le32(b, body + 4);
            const uint32_t align = Le16(b, body + 12);
            const uint32_t bits = Le16(b, body + 14);
            std::string named = "format " + std::to_string(format);
            if (format == kFormatExtensible && size >= 40) {
                // The subformat GUID starts with the format code; the rest is the common base.
                const uint32_t code = Le16(b, body + 24);
                // The length is given explicitly because the GUID holds zero bytes, at which a
                // plain C string would end.
                const bool based = b.compare(body + 26, 14, std::string(kFloatGuid + 2, 14)) == 0;
                // An unknown base becomes format 0, which the float test below refuses, whatever
                // code it carried.
                format = based ? code : 0;
                named = based ? "extensible format, subformat " + std::to_string(code)
                              : "extensible format with an unknown subformat";
            }
            if (format != kFormatFloat || bits != 32) {
                const char* kind = format == 1              ? " (integer PCM)"
                                   : format == kFormatFloat ? " (float)"
                                                            : "";
                *error = where + named + kind + ", with " + std::to_string(bits) +
                         "-bit samples: only 32-bit float WAV is read";
                return false;
            }
            // Frames must be packed without padding: two channels of 4-byte samples need a block
            // align of 8. Refusing zero channels here also keeps the data branch from dividing by
            // zero.
            if (channels == 0 || align != 4 * channels || table->sample_rate == 0) {
                *error = where + "a fmt chunk with " + std::to_string(channels) +
                         (channels == 1 ? " channel" : " channels") + ", block align " +
                         std::to_string(align) + " and rate " + std::to_string(table->sample_rate) +
                         " Hz";
                return false;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                *error = where + "a data chunk before any fmt chunk";
                return false;
            }
            // With two channels a frame takes 8 bytes, so 24 bytes make 3 frames and 20 bytes are
            // refused.
            if (size % (4 * channels) != 0) {
                *error = where + "a data chunk of " + std::to_string(size) +
                         " bytes, not a whole number of " + std::to_string(channels) +
                         "-channel frames";
                return false;
            }
            const size_t frames = size / (4 * channels);
            if (frames == 0) {
                *error = where + "an empty data chunk (no samples)";
                return false;
            }
            if (frames > static_cast<size_t>(kMaxSessionFrames)) {
                *error = where + "a data chunk of " + std::to_string(frames) +
                         " frames, more than a session holds (" +
                         std::to_string(kMaxSessionFrames) + " frames)";
                return false;
            }
            // The size limits are checked before this allocation, so a header cannot ask for more
            // frames than a session holds.
            table->columns.assign(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    // Samples lie frame by frame: with two channels, channel 1 of frame 1 is word
                    // 3, at byte 12 of the chunk. Le32 and memcpy keep the bit pattern, NaNs
                    // included, and need no alignment.
                    const uint32_t word = Le32(b, body + (i * channels + c) * 4);
                    std::memcpy(&table->columns[c][i], &word, sizeof word);
                }
            }
            return true;
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count: after a chunk
        // of 5 bytes the next header is 6 bytes past `body`. If the pad byte is absent at the
        // file's end, the loop just ends.
        at = body + size + (size & 1U);
    }
    *error = name + ": " + (haveFormat ? "no data chunk" : "no fmt chunk and no data chunk");
    return false;
}

// The name alone decides the format, in any letter case; everything not ending in ".wav" is read
// as CSV. The path also serves as the name in messages.
bool ReadSampleTable(const std::string& path, SampleTable* table, std::string* error) {
    try {
        std::string bytes;
        if (!host::ReadWholeFile(path, &bytes, error)) {
            return false;
        }
        return HasSuffix(path, ".wav") ? ParseWav(path, bytes, table, error)
                                       : ParseCsvTable(path, bytes, table, error);
    } catch (const std::bad_alloc&) {
        // Fields enough to fill the memory of this 32-bit process, short of the row limit.
        *table = SampleTable();
        *error = path + ": too large to hold in memory (it holds too many fields)";
        return false;
    }
}

// Interleaves the columns frame by frame, the reverse of ParseWav's loop. The frame count comes
// from the first channel, so the others must be at least as long. The 32-bit sizes do not wrap for
// what WavTooLarge accepts, so a direct caller has to ask it first.
std::string WavBytes(const std::vector<std::vector<float>>& channels, uint32_t sampleRate) {
    const auto count = static_cast<uint32_t>(channels.size());
    const auto frames = static_cast<uint32_t>(channels.empty() ? 0 : channels[0].size());
    const uint32_t dataBytes = frames * count * 4;
    std::string out = io::WavHeader(count, frames, sampleRate);
    out.reserve(out.size() + dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            uint32_t word;
            std::memcpy(&word, &channel[i], sizeof word);
            Put32(&out, word);
        }
    }
    return out;
}

// Works in double because the product of two 64-bit counts could wrap and look small. The limit
// leaves 255 bytes below 4 GiB for the headers: one channel may have 1073741760 frames.
std::string WavTooLarge(uint64_t frames, uint64_t channels) {
    // The RIFF size field counts the data and the chunks before it in 32 bits.
    const double bytes = static_cast<double>(frames) * static_cast<double>(channels) * 4.0;
    if (bytes <= static_cast<double>(0xFFFFFF00ULL)) {
        return std::string();
    }
    char size[32];
    std::snprintf(size, sizeof size, "%.3g GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    return std::to_string(channels) + (channels == 1 ? " channel of " : " channels of ") +
           std::to_string(frames) + (channels == 1 ? " frames comes to " : " frames come to ") +
           size + " of samples, more than a WAV file holds (4 GiB)";
}

// The size is checked before WavBytes runs, as that holds the whole file in memory and counts it
// in 32 bits.
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              uint32_t sampleRate, std::string* error) {
    const uint64_t frames = channels.empty() ? 0 : channels[0].size();
    const std::string tooLarge = WavTooLarge(frames, channels.size());
    if (!tooLarge.empty()) {
        *error = "cannot write " + path + ": " + tooLarge;
        return false;
    }
    return host::WriteFileAtomically(path, WavBytes(channels, sampleRate), error);
}

}  // namespace modhost
