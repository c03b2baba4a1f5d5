// Machine-readable validation reports: JSON and JUnit XML. Both are rewritten whole after each
// check, so the file on disk is always complete and well-formed; a check still running is
// listed as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/checks.h"

namespace modhost {

struct ReportEntry {
    std::string name;
    bool running = false;  // started but not finished
    CheckResult result;
};

struct Report {
    std::string library;
    uint32_t seed = 0;
    bool finished = false;
    std::vector<ReportEntry> entries;
};

std::string JsonReport(const Report& report);
std::string JUnitReport(const Report& report);
// JSON Lines for a stream: one object per finished check, then one with the summary.
std::string JsonLine(const ReportEntry& entry);
std::string JsonSummaryLine(const Report& report);
// Text as well-formed UTF-8: a byte that starts no valid sequence is written as \xNN.
std::string ValidUtf8(const std::string& text);
// Text for XML character data and attribute values, from ValidUtf8.
std::string XmlEscape(const std::string& text);

// Writes `text` to `path`; false when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace modhost
