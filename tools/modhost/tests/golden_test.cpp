// Golden files (`run --expect`): when a sample or a status matches the file's, and what a
// difference reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tools/hostlib/float_bits.h"
#include "tools/modhost/io/golden_stream.h"
#include "tools/modhost/io/record_blocks.h"
#include "tools/modhost/tests/test_files.h"

namespace modhost {
namespace {

// What a comparison found.
struct GoldenComparison {
    size_t columns = 0;
    std::vector<io::GoldenStream::Column> differences;
};
using GoldenDifference = io::GoldenStream::Column;

// The rendering in `record` compared with the file at `path`, fed whole.
bool Compared(const std::string& path, const SessionRecord& record, double tolerance,
              GoldenComparison* comparison, std::string* error) {
    io::GoldenStream golden(tolerance);
    if (!golden.Open(path, error) || !io::FeedWhole(record, &golden, error)) {
        return false;
    }
    comparison->columns = golden.Compared();
    comparison->differences = golden.Differences();
    return true;
}

// A rendering of one output pin "Out" at 44.1 kHz, compared with a CSV golden file's rows.
struct OneOutput {
    PinInfo pin{1, PIN_OUT, DATA_AUDIO, "Out"};
    std::vector<float> samples;
    SessionRecord record;

    OneOutput(std::vector<float> values, std::vector<std::pair<int64_t, int32_t>> status)
        : samples(std::move(values)) {
        record.sample_rate = 44100.0;
        record.frames = static_cast<int64_t>(samples.size());
        record.outputs.push_back({&pin, &samples, std::move(status)});
    }
    // `rows`: "SAMPLE,STATUS" of each row, without the sample number and the time.
    GoldenComparison Compare(const std::vector<std::string>& rows, double tolerance) {
        std::string text = "sample,time,Out,Out status\n";
        for (size_t i = 0; i < rows.size(); ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "%.9g", static_cast<double>(i) / 44100.0);
            text += std::to_string(i) + "," + time + "," + rows[i] + "\n";
        }
        const std::string path = TempPath("golden_test.csv");
        std::ofstream(path, std::ios::binary) << text;
        GoldenComparison comparison;
        std::string error;
        EXPECT_TRUE(Compared(path, record, tolerance, &comparison, &error)) << error;
        return comparison;
    }
};

struct SampleCase {
    const char* name;
    const char* golden;  // as the CSV holds it
    float now;
    double tolerance;
    bool matches;
    double largest;  // when it does not
};

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kOtherNaN = host::FromBits(0x7FC00001U);  // a payload the CSV cannot show
const float kAboveOne = std::nextafter(1.0F, 2.0F);

const SampleCase kSampleCases[] = {
    {"SameBits", "0.5", 0.5F, 0.0, true, 0.0},
    {"NaNMatchesNaN", "nan", kOtherNaN, 0.0, true, 0.0},
    {"InfinityMatchesInfinity", "-inf", -kInf, 0.0, true, 0.0},
    {"NextFloatDiffersBitwise", "1", kAboveOne, 0.0, false, kAboveOne - 1.0},
    {"NextFloatWithinTolerance", "1", kAboveOne, 1e-6, true, 0.0},
    {"NextFloatBeyondTolerance", "1", kAboveOne, 1e-8, false, kAboveOne - 1.0},
    {"OtherZeroDiffersBitwise", "0", -0.0F, 0.0, false, 0.0},
    {"OtherZeroWithinTolerance", "0", -0.0F, 1e-30, true, 0.0},
    {"NaNAgainstNumber", "1", kOtherNaN, 1e30, false, std::numeric_limits<double>::infinity()},
    {"InfinityAgainstLargest", "inf", 3.4028235e38F, 1e30, false,
     std::numeric_limits<double>::infinity()},
};

void PrintTo(const SampleCase& c, std::ostream* os) {
    *os << c.name;
}

class GoldenSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(GoldenSample, MatchesByBitsOrTolerance) {
    const SampleCase& c = GetParam();
    OneOutput rendering({0.25F, c.now}, {});
    const GoldenComparison comparison =
        rendering.Compare({"0.25,", std::string(c.golden) + ","}, c.tolerance);
    EXPECT_EQ(comparison.columns, 2U);  // Out and its status
    if (c.matches) {
        EXPECT_TRUE(comparison.differences.empty());
        return;
    }
    ASSERT_EQ(comparison.differences.size(), 1U);
    const GoldenDifference& d = comparison.differences[0];
    EXPECT_EQ(d.name, "Out");
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.first, 1);
    EXPECT_EQ(d.largest, c.largest);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenSample, ::testing::ValuesIn(kSampleCases),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                             return info.param.name;
                         });

// The status column holds the last report at or before each sample, empty before the first.
TEST(Golden, StatusDiffersWhereTheReportsDo) {
    OneOutput rendering({0, 0, 0, 0}, {{1, PIN_STREAMING}, {3, PIN_STATIC}});
    EXPECT_TRUE(rendering.Compare({"0,", "0,2", "0,2", "0,0"}, 0.0).differences.empty());
    const GoldenComparison late = rendering.Compare({"0,", "0,", "0,2", "0,2"}, 1.0);
    ASSERT_EQ(late.differences.size(), 1U);
    const GoldenDifference& d = late.differences[0];
    EXPECT_EQ(d.name, "Out status");
    EXPECT_TRUE(d.status);
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.first, 1);
    EXPECT_EQ(d.now, "2");
    EXPECT_EQ(d.before, "none");
}

// A non-audio pin's differing values are told as the integers they are, not as floats.
TEST(Golden, ValueDifferencesAreToldAsIntegers) {
    const PinInfo pin{1, PIN_OUT, DATA_INT16, "Level"};
    SessionRecord record;
    record.sample_rate = 44100.0;
    record.frames = 3;
    PinTrack track{&pin, nullptr, {{0, PIN_STREAMING}}};
    SetTrackValues({5, 5, 62}, 0, &track);
    record.outputs.push_back(track);
    const std::string path = TempPath("golden_values.csv");
    std::ofstream(path, std::ios::binary)
        << "sample,time,Level,Level status\n0,0,5,2\n1,2.2675737e-05,5,2\n2,4.53514739e-05,1,2\n";
    GoldenComparison comparison;
    std::string error;
    ASSERT_TRUE(Compared(path, record, 0.0, &comparison, &error)) << error;
    ASSERT_EQ(comparison.differences.size(), 1U);
    EXPECT_EQ(comparison.differences[0].now, "62");
    EXPECT_EQ(comparison.differences[0].before, "1");
}

// A golden file saved again by a spreadsheet or an editor on Windows, with a UTF-8 byte-order
// mark and CRLF line ends, is the same file; a mark anywhere else is no sample.
TEST(Golden, ByteOrderMarkAndWindowsLineEndsAreNoText) {
    OneOutput rendering({0.5F}, {{0, PIN_STATIC}});
    const std::string path = TempPath("golden_bom.csv");
    GoldenComparison comparison;
    std::string error;
    std::ofstream(path, std::ios::binary)
        << "\xEF\xBB\xBFsample,time,Out,Out status\r\n0,0,0.5,0\r\n";
    ASSERT_TRUE(Compared(path, rendering.record, 0.0, &comparison, &error)) << error;
    EXPECT_TRUE(comparison.differences.empty());

    std::ofstream(path, std::ios::binary) << "sample,time,Out,Out status\n0,0,\xEF\xBB\xBF"
                                             "0.5,0\n";
    EXPECT_FALSE(io::GoldenStream(0.0).Open(path, &error));
    EXPECT_NE(error.find("golden_bom.csv:2: column 3 (Out)"), std::string::npos) << error;
}

}  // namespace
}  // namespace modhost
