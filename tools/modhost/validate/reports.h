// Machine-readable validation reports: JSON and JUnit XML. Both are rewritten whole after each
// check, so the file on disk is always complete and well-formed; a check still running is
// listed as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/io/xml_text.h"
#include "tools/modhost/validate/checks.h"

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
    std::string error;  // set when the library could not be validated at all
};

std::string JsonReport(const Report& report);
std::string JUnitReport(const Report& report);
// Several libraries: JUnit with a test suite per library, JSON with a "libraries" list of the
// one-library objects (without "tool") and a summary over them.
std::string JUnitReports(const std::vector<Report>& reports);
std::string JsonReports(const std::vector<Report>& reports, bool finished);
// Reads back what JsonReport wrote; false for anything else.
bool ReportFromJson(const std::string& text, Report* report);
// JSON Lines for a stream: one object per finished check, then one with the summary.
std::string JsonLine(const ReportEntry& entry);
std::string JsonSummaryLine(const Report& report);

// Writes `text` to `path` (a temporary file renamed over it); false when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);

// Keeps the report files of a run up to date: each Write rewrites every file whole. A file that
// cannot be written is named on stderr once, with the reason.
class ReportWriter {
public:
    ReportWriter(std::string jsonPath, std::string junitPath, std::string extraJsonPath = "");
    bool Write(const Report& report);  // false if any file failed, now or before
    const std::vector<std::string>& FailedPaths() const { return failed_paths_; }

private:
    bool WriteOne(const std::string& path, const std::string& text);
    std::string json_path_;
    std::string junit_path_;
    std::string extra_json_path_;
    std::vector<std::string> failed_paths_;
};

}  // namespace modhost
