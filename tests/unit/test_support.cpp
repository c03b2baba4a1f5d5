/*
 * Counts destroyed recording modules and cuts the bare condition out of each collected assertion
 * report.
 */
#include "tests/unit/test_support.h"

namespace testing_support {

int RecordingModule::destroyed = 0;

RecordingModule::~RecordingModule() {
    ++destroyed;
}

std::vector<std::string> ReportCollector::Conditions() {
    const std::string prefix = "Assertion failed: ";
    const std::string suffix = ", file se_sdk\\SEModule_base, line ";
    std::vector<std::string> conditions;
    for (const std::string& report : Reports()) {
        const size_t end = report.find(suffix);
        // Searching backwards from position 0 matches only at the start. Other reports are kept
        // and marked, so they fail a comparison.
        if (report.rfind(prefix, 0) == 0 && end != std::string::npos) {
            conditions.push_back(report.substr(prefix.size(), end - prefix.size()));
        } else {
            conditions.push_back("malformed report: " + report);
        }
    }
    return conditions;
}

}  // namespace testing_support
