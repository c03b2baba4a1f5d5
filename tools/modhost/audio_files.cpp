/*
 * Moves audio samples between files and vectors of floats, as CSV text or as RIFF/WAVE with 32-bit
 * floats. Reading chooses the format by the name's ending: a WAV file is loaded whole, walked
 * chunk by chunk and yields its first channel, while text is parsed line by line. Both writers
 * take one vector per channel and interleave them frame by frame. The first vector sets the frame
 * count, so the others must be at least as long. No state is kept between calls.
 */
#include "tools/modhost/audio_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace modhost {

namespace {

// Assembled byte by byte, so the host's byte order and alignment don't matter. The caller must
// ensure that at + 3 lies inside the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

void Put32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}
void Put16(std::string* out, uint32_t value) {
    out->push_back(static_cast<char>(value & 0xFFU));
    out->push_back(static_cast<char>((value >> 8) & 0xFFU));
}

bool ReadWav(const std::string& path, std::vector<float>* samples, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        *error = path + " is not a RIFF/WAVE file";
        return false;
    }
    uint32_t format = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le32(b, at + 4);
        const size_t body = at + 8;
        // The loop condition guarantees body <= b.size(), so this subtraction cannot wrap. A chunk
        // claiming more bytes than remain ends the walk with the error below.
        if (size > b.size() - body) {
            break;
        }
        // The 16 bytes cover the bits field at offset 14. This chunk must come before the data
        // chunk, whose check otherwise still sees format 0 and refuses the file.
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            format = Le16(b, body);
            channels = Le16(b, body + 2);
            bits = Le16(b, body + 14);
            if (format == 0xFFFE && size >= 26) {
                format = Le16(b, body + 24);  // the extensible format's sub-format
            }
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            if (format != 3 || bits != 32 || channels == 0) {
                *error = path + ": only WAV files of 32-bit floats are read";
                return false;
            }
            // Division drops an incomplete last frame: 20 bytes of stereo give 20 / 8 = 2 frames,
            // read at offsets 0 and 8.
            const size_t frames = size / (4 * channels);
            samples->resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                const uint32_t word = Le32(b, body + i * 4 * channels);
                std::memcpy(&(*samples)[i], &word, sizeof word);
            }
            return true;
        }
        // Chunks are padded to even length, and the pad byte is not counted in size: a 5-byte body
        // advances by 6.
        at = body + size + (size & 1U);
    }
    *error = path + ": no fmt and data chunks";
    return false;
}

}  // namespace

bool HasSuffix(const std::string& path, const std::string& suffix) {
    if (path.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(),
                      path.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                          // tolower is undefined for negative values other than EOF, which a plain
                          // char can hold, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool ReadSamples(const std::string& path, std::vector<float>* samples, std::string* error) {
    samples->clear();
    if (HasSuffix(path, ".wav")) {
        return ReadWav(path, samples, error);
    }
    std::ifstream file(path);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        const size_t begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos || line[begin] == '#') {
            continue;
        }
        const char* text = line.c_str() + begin;
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        // Also skips the carriage return that getline leaves on lines ending in CR LF.
        while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r')) {
            ++end;
        }
        // A comma ends the value, so "0.5,0.7" yields 0.5 and later columns are ignored. Samples
        // from earlier lines stay in the vector on failure.
        if (end == text || end == nullptr || (*end != '\0' && *end != ',')) {
            *error = path;
            *error += ":" + std::to_string(number) + ": not a number: ";
            *error += line;
            return false;
        }
        samples->push_back(value);
    }
    return true;
}

bool WriteCsv(const std::string& path, const std::vector<std::vector<float>>& channels,
              std::string* error) {
    FILE* file = path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels.size(); ++c) {
            // Nine significant digits are enough to restore a finite 32-bit float exactly.
            std::fprintf(file, c == 0 ? "%.9g" : ",%.9g", static_cast<double>(channels[c][i]));
        }
        std::fputc('\n', file);
    }
    // stdout is flushed but left open, since the rest of the program may still use it.
    if (file == stdout) {
        return std::fflush(file) == 0;
    }
    return std::fclose(file) == 0;
}

bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              int sampleRate, std::string* error) {
    const auto count = static_cast<uint32_t>(channels.size());
    const auto frames = static_cast<uint32_t>(channels.empty() ? 0 : channels[0].size());
    const uint32_t dataBytes = frames * count * 4;
    std::string out = "RIFF";
    // Counts everything after this field: "WAVE", then the fmt, fact and data chunks with their
    // 8-byte headers. For 100 stereo frames that is 4 + 24 + 12 + 808 = 848, in a file of 856
    // bytes.
    Put32(&out, 4 + (8 + 16) + (8 + 4) + (8 + dataBytes));
    out += "WAVEfmt ";
    Put32(&out, 16);
    Put16(&out, 3);  // IEEE float
    Put16(&out, count);
    Put32(&out, static_cast<uint32_t>(sampleRate));
    Put32(&out, static_cast<uint32_t>(sampleRate) * count * 4);
    Put16(&out, count * 4);
    Put16(&out, 32);
    out += "fact";
    Put32(&out, 4);
    Put32(&out, frames);
    out += "data";
    Put32(&out, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            // Copies the bit pattern, so NaNs and infinities reach the file unchanged.
            uint32_t word;
            std::memcpy(&word, &channel[i], sizeof word);
            Put32(&out, word);
        }
    }
    std::ofstream file(path, std::ios::binary);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace modhost
