/*
 * Turns test-vector text into pairs of 32-bit words with notes, and such pairs back into text.
 * ReadVectors loads the whole file first, then takes it line by line; ReadWord consumes one hex
 * word and moves a cursor along the line, so what remains after the second word is the note. The
 * first bad line ends the read, with path and line number in the error. FormatVectors writes both
 * words with eight digits, a form ReadVectors accepts.
 */
#include "tools/verify/vectors.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/hostlib/files.h"

namespace verify {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A non-digit gives -1, which ReadWord can tell from the valid digit value 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "0x" and 1 to 8 hex digits at `at`, ending at a blank or the end of the line.
bool ReadWord(const std::string& line, size_t* at, uint32_t* word) {
    // The cursor is advanced on a copy, so a refused word leaves both `at` and `word` unchanged.
    size_t i = *at;
    // `at` may equal the line's length: compare then sees an empty string and fails the match, so
    // a missing second word is refused without an exception.
    if (line.compare(i, 2, "0x") != 0 && line.compare(i, 2, "0X") != 0) {
        return false;
    }
    i += 2;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < line.size() && !IsBlank(line[i]); ++i, ++digits) {
        const int digit = HexDigit(line[i]);
        // A ninth digit is refused even after leading zeros, so the shift below never pushes bits
        // out of the 32-bit value.
        if (digit < 0 || digits == 8) {
            return false;
        }
        // For "0x1F" the value goes from 0 to 1, then to 1 * 16 + 15 = 31.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    if (digits == 0) {
        return false;
    }
    *word = value;
    *at = i;
    return true;
}

}  // namespace

bool ReadVectors(const std::string& path, std::vector<Vector>* vectors, std::string* error) {
    const host::PathKind kind = host::KindOfPath(path);
    if (kind == host::PathKind::kMissing) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (kind != host::PathKind::kFile) {
        *error =
            path +
            (kind == host::PathKind::kDirectory ? " is a directory" : " is not a regular file") +
            ", not a vector file";
        return false;
    }
    std::string bytes;
    if (!host::ReadWholeFile(path, &bytes, error)) {
        return false;
    }
    std::istringstream file(bytes);
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        // getline keeps the carriage return of a CRLF line; it has to go before the control
        // character check, which would refuse it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                *error = where + "a control character";
                return false;
            }
        }
        size_t at = 0;
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        if (at == line.size() || line[at] == '#') {
            continue;
        }
        Vector v{0, 0, {}};
        bool ok = ReadWord(line, &at, &v.input);
        while (ok && at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        ok = ok && ReadWord(line, &at, &v.expected);
        if (!ok || (at < line.size() && !IsBlank(line[at]))) {
            *error = where + "expected two words of 0x and 1 to 8 hex digits";
            return false;
        }
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
        // With no note, `at` equals the line's length and substr gives an empty string.
        v.note = line.substr(at);
        while (!v.note.empty() && IsBlank(v.note.back())) {
            v.note.pop_back();
        }
        // Vectors are appended; what the caller already had in the list stays.
        vectors->push_back(std::move(v));
    }
    if (file.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

std::string FormatVectors(const std::string& header, const std::vector<Vector>& vectors) {
    std::string text = header;
    char words[32];
    for (const Vector& v : vectors) {
        std::snprintf(words, sizeof words, "0x%08" PRIX32 " 0x%08" PRIX32, v.input, v.expected);
        text += words;
        if (!v.note.empty()) {
            text += ' ';
            text += v.note;
        }
        text += '\n';
    }
    return text;
}

}  // namespace verify
