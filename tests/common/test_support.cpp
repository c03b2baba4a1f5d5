/*
 * Keeps the helpers' state in statics that outlast a single test and drives modules and libraries
 * for them: the destroyed count goes on growing, while the reports start empty with each new
 * collector.
 */
#include "tests/common/test_support.h"

#include <algorithm>
#include <cstdio>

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
    // Nothing is checked here: in and out must each hold at least values.size() samples, and
    // samples of in beyond them keep their old contents.
    std::copy(values.begin(), values.end(), in.begin());
    hosted.Process(0, static_cast<int32_t>(values.size()));
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < values.size(); ++i) {
        bits.push_back(host::Bits(out[i]));
    }
    return bits;
}

int RunTestsOnLibrary(int argc, char** argv, const char* what,
                      std::unique_ptr<host::ModuleLibrary>* library) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own flags out of argv, so the first argument left is the
    // library.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <%s> [gtest flags]\n", argv[0], what);
        return 2;
    }
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    *library = host::ModuleLibrary::Load(argv[1], &error, &detail);
    if (!*library) {
        std::fprintf(stderr, "cannot load %s: %s (%s)\n", argv[1], host::LoadErrorName(error),
                     detail.c_str());
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    library->reset();
    return result;
}

}  // namespace testing_support
