#include "tools/verify/vectors.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace verify {

bool ReadVectors(const std::string& path, std::vector<Vector>* vectors, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        unsigned long input = 0;
        unsigned long expected = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str() + start, "%lx %lx %n", &input, &expected, &consumed) < 2) {
            *error = path + ":" + std::to_string(lineNumber) + ": expected two hex words";
            return false;
        }
        std::string note = line.substr(start + static_cast<size_t>(consumed));
        while (!note.empty() && (note.back() == '\r' || note.back() == ' ')) {
            note.pop_back();
        }
        vectors->push_back(
            {static_cast<uint32_t>(input), static_cast<uint32_t>(expected), std::move(note)});
    }
    return true;
}

bool WriteVectors(const std::string& path, const std::string& header,
                  const std::vector<Vector>& vectors, std::string* error) {
    std::ofstream file(path);
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    file << header;
    char text[32];
    for (const Vector& v : vectors) {
        std::snprintf(text, sizeof text, "0x%08" PRIX32 " 0x%08" PRIX32, v.input, v.expected);
        file << text;
        if (!v.note.empty()) {
            file << ' ' << v.note;
        }
        file << '\n';
    }
    if (!file.flush()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace verify
