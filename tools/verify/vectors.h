// Test-vector files: one sample per line, "0xINPUT 0xEXPECTED note...", '#' starts a comment.
//
// A file is a stream: its lines are fed to one fresh streaming instance in order, so each
// expected value already follows the change detection (a NaN expects the previous output, and
// carrier samples stand where an input would otherwise meet an equal last input).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verify {

struct Vector {
    uint32_t input;
    uint32_t expected;
    std::string note;
};

struct VectorFile {
    std::string path;
    std::vector<Vector> vectors;
};

// Reads a vector file strictly: a regular file whose every line is blank, a comment, or two
// words of 0x and 1 to 8 hex digits followed by an optional note of printable characters.
// False with `error` naming the file and line otherwise; `vectors` may then hold a part.
bool ReadVectors(const std::string& path, std::vector<Vector>* vectors, std::string* error);
// The text of a vector file: `header` (comment lines), then one line per vector.
std::string FormatVectors(const std::string& header, const std::vector<Vector>& vectors);

}  // namespace verify
