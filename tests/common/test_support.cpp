#include "tests/common/test_support.h"

#include <algorithm>

#include "tools/hostlib/float_bits.h"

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

std::vector<uint32_t> RunBlock(host::HostedModule& hosted, std::vector<float>& in,
                               const std::vector<float>& out, const std::vector<float>& values) {
    std::copy(values.begin(), values.end(), in.begin());
    hosted.Process(0, static_cast<int32_t>(values.size()));
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < values.size(); ++i) {
        bits.push_back(host::Bits(out[i]));
    }
    return bits;
}

}  // namespace testing_support
