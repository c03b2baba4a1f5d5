// Sample files for `modhost run`: CSV with one value per line (several outputs become
// comma-separated columns) and WAV files of 32-bit floats.
#pragma once

#include <string>
#include <vector>

namespace modhost {

bool HasSuffix(const std::string& path, const std::string& suffix);  // case-insensitive

// Reads a CSV file (one value per line; "nan", "inf" and "-inf" allowed; empty lines and
// lines starting with '#' skipped) or, for a name ending in ".wav", the first channel of a
// 32-bit float WAV file.
bool ReadSamples(const std::string& path, std::vector<float>* samples, std::string* error);

// Writes one column (or WAV channel) per output. "-" writes CSV to stdout.
bool WriteCsv(const std::string& path, const std::vector<std::vector<float>>& channels,
              std::string* error);
bool WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              int sampleRate, std::string* error);

}  // namespace modhost
