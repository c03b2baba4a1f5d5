#include "tests/common/test_support.h"

namespace testing_support {

int RecordingModule::destroyed = 0;

RecordingModule::~RecordingModule() {
    ++destroyed;
}

std::vector<std::string> ReportCollector::Conditions() {
    std::vector<std::string> conditions;
    for (const Report& report : Reports()) {
        conditions.push_back(report.condition);
    }
    return conditions;
}

}  // namespace testing_support
