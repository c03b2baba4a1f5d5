// What sessions read and write: CSV and WAV sample files with their errors and limits, outputs
// through links and onto one file, the messages that show a file's text, and the block plans.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/io/session_record.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/monitor/pe_image.h"
#include "tools/modhost/tests/test_files.h"
#include "tools/modhost/validate/reports.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {
namespace {

// ----- sample files ------------------------------------------------------------------------

using host::Bits;

TEST(SampleFiles, CsvReadsValuesAndSaysWhereItFails) {
    SampleTable table;
    std::string error;
    ASSERT_TRUE(
        ParseCsvTable("good.csv", "# x\n0.5\n\nnan\n-inf\r\n1e-3 # a comment\n", &table, &error))
        << error;
    ASSERT_EQ(table.columns.size(), 1U);
    EXPECT_TRUE(table.names.empty());
    const std::vector<float>& samples = table.columns[0];
    ASSERT_EQ(samples.size(), 4U);
    EXPECT_EQ(samples[0], 0.5F);
    EXPECT_TRUE(std::isnan(samples[1]));
    EXPECT_TRUE(std::isinf(samples[2]) && samples[2] < 0);
    EXPECT_EQ(samples[3], 1e-3F);

    // A header names the columns; quotes hold commas and quotes.
    ASSERT_TRUE(
        ParseCsvTable("h.csv", "Input(s), \"a, \"\"b\"\"\"\n1,2\n 3 , 4 \n", &table, &error))
        << error;
    EXPECT_EQ(table.names, (std::vector<std::string>{"Input(s)", "a, \"b\""}));
    EXPECT_EQ(table.columns, (std::vector<std::vector<float>>{{1, 3}, {2, 4}}));

    // A UTF-8 byte-order mark at the start (a spreadsheet's CSV) is no part of the first row,
    // whether that is a header or samples.
    ASSERT_TRUE(ParseCsvTable("bom.csv", "\xEF\xBB\xBFInput(s)\r\n1\r\n", &table, &error)) << error;
    EXPECT_EQ(table.names, (std::vector<std::string>{"Input(s)"}));
    ASSERT_TRUE(ParseCsvTable("bom.csv",
                              "\xEF\xBB\xBF"
                              "0.5,2\n",
                              &table, &error))
        << error;
    EXPECT_TRUE(table.names.empty());
    EXPECT_EQ(table.columns, (std::vector<std::vector<float>>{{0.5F}, {2}}));

    // Each kind of bad text is refused with the line, the byte offset and the reason.
    struct Bad {
        std::string text;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {"1\nxy\n", "bad.csv:2: column 1, byte 2: \"xy\": not a number"},
        {"1\n1e999\n", "bad.csv:2: column 1, byte 2: \"1e999\": too large for a 32-bit float"},
        {"1e-50\n", "too small for a 32-bit float"},
        {std::string("1\n2\0003\n", 6), "bad.csv:2: byte 3: a NUL byte"},
        {"a,b\n1,2\n3\n", "bad.csv:3: byte 8: 1 fields, but the header has 2"},
        {"1,2\n3,4,5\n", "3 fields, but the first row has 2"},
        {"a,,b\n", "byte 2: an empty column name"},
        {"\"a\n", "a quote that is not closed"},
        {"1\n\xEF\xBB\xBF"
         "2\n",
         "bad.csv:2: column 1, byte 2: \"\xEF\xBB\xBF"
         "2\": not a number"},
        {"\xEF\xBB\xBF", "bad.csv: no samples (the file holds no data rows)"},
        // A field is shown with its control characters visible, a long one cut.
        {"0.1\r0.2\n", "bad.csv:1: column 1, byte 0: \"0.1\\r0.2\": not a number"},
        {"1" + std::string(100000, 'x') + "\n",
         "byte 0: \"1" + std::string(63, 'x') + "... (100001 bytes)\": not a number"},
        {"", "bad.csv: no samples (the file holds nothing)"},
        {"# only\n\nname\n", "bad.csv: no samples (the file holds no data rows)"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(ParseCsvTable("bad.csv", b.text, &table, &error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
    // A non-audio pin's value that is no sample is kept as written, its place noted for a
    // reader that would take it as a sample.
    ASSERT_TRUE(ParseCsvTable("v.csv", "Div\n0x10\ntrue\n-7\n", &table, &error)) << error;
    EXPECT_EQ(table.texts[0], (std::vector<std::string>{"0x10", "true", "-7"}));
    EXPECT_EQ(table.value_only[0],
              "v.csv:2: column 1, byte 4: \"0x10\": a non-audio pin's value, not a sample");
    // An empty field is no value yet: noted likewise (an audio input takes none), and counted
    // at a column's start; one after a value is noted with its place.
    ASSERT_TRUE(ParseCsvTable("e.csv", "1,\n2,5\n3,\n", &table, &error)) << error;
    EXPECT_EQ(table.value_only[1],
              "e.csv:1: column 2, byte 2: \"\": an empty field (no value sent yet)");
    EXPECT_TRUE(std::isnan(table.columns[1][0]));
    EXPECT_EQ(table.empty[1].leading, 1);
    EXPECT_EQ(table.empty[1].late.rfind("e.csv:3: column 2, byte 9: \"\": an empty field after", 0),
              0U)
        << table.empty[1].late;
    EXPECT_EQ(table.empty[0].leading, 0);
    EXPECT_TRUE(table.empty[0].late.empty());
}

// ----- Files the tools write -----------------------------------------------------------------

// One file by any spelling is one file: an output on it would replace another output or the
// input it is read from. Different files, "-" and an absent name are never the same.
TEST(Files, SameFileSeesEverySpellingOfOneFile) {
    const std::string folder = TempPath("same-file");
    std::filesystem::create_directories(std::filesystem::path(folder) / "sub");
    const std::string input = folder + "/in.csv";
    std::string error;
    ASSERT_TRUE(host::WriteFileAtomically(input, "0.1\n", &error)) << error;
    struct Pair {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Pair> pairs = {
        {input, input, true},
        {input, folder + "/./in.csv", true},
        {input, folder + "/sub/../in.csv", true},
        {folder + "/new.csv", folder + "/sub/../new.csv", true},  // neither exists yet
        {input, folder + "/other.csv", false},
        {input, folder + "/sub/in.csv", false},
        {"-", "-", false},
        {"", "", false},
        {input, "-", false},
#if defined(_WIN32)
        {folder + "/NEW.csv", folder + "/new.csv", true},  // one name to Windows
#endif
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(host::SameFile(p.a, p.b), p.same) << p.a << " / " << p.b;
    }
#if !defined(_WIN32)
    // A symbolic or a hard link to the input names the input.
    std::filesystem::remove(folder + "/link.csv");
    std::filesystem::remove(folder + "/hard.csv");
    std::filesystem::create_symlink("in.csv", folder + "/link.csv");
    std::filesystem::create_hard_link(input, folder + "/hard.csv");
    EXPECT_TRUE(host::SameFile(input, folder + "/link.csv"));
    EXPECT_TRUE(host::SameFile(folder + "/hard.csv", input));
#endif
}

#if !defined(_WIN32)
std::string ReadText(const std::string& path) {
    std::string text;
    std::string error;
    EXPECT_TRUE(host::ReadWholeFile(path, &text, &error)) << error;
    return text;
}

// An output written through a symbolic link replaces the file the link names and leaves the
// link as it was; a dangling link is replaced by the output. A file keeps its permissions.
TEST(Files, OutputThroughALinkReplacesTheFileItNames) {
    const std::string folder = TempPath("through-link");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(std::filesystem::path(folder) / "data");
    std::string error;
    ASSERT_TRUE(host::WriteFileAtomically(folder + "/data/old.csv", "previous\n", &error));
    std::filesystem::create_symlink("data/old.csv", folder + "/link.csv");
    ASSERT_TRUE(host::WriteFileAtomically(folder + "/link.csv", "new\n", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.csv"));
    EXPECT_EQ(ReadText(folder + "/data/old.csv"), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/data"),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it

    // The replacement keeps the permissions of the file it replaces: a private file stays so.
    const auto perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(folder + "/data/old.csv", perms);
    ASSERT_TRUE(host::WriteFileAtomically(folder + "/data/old.csv", "private\n", &error)) << error;
    EXPECT_EQ(std::filesystem::status(folder + "/data/old.csv").permissions(), perms);
    EXPECT_EQ(ReadText(folder + "/data/old.csv"), "private\n");

    std::filesystem::create_symlink("nowhere.csv", folder + "/dangling.csv");
    ASSERT_TRUE(host::WriteFileAtomically(folder + "/dangling.csv", "x\n", &error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(folder + "/dangling.csv"));
    EXPECT_EQ(ReadText(folder + "/dangling.csv"), "x\n");
}
#endif

// A file with more frames than any session plays is refused before its samples are held (a
// CSV file at its first row too many): it would fill the memory of this 32-bit process.
TEST(SampleFiles, FramesBeyondASessionAreRefused) {
    for (const uint32_t frames : {static_cast<uint32_t>(kMaxSessionFrames) + 1, 4U}) {
        const uint32_t bytes = frames * 4;
        std::string wav = "RIFF";
        const auto put32 = [&wav](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                wav += static_cast<char>((v >> (8 * i)) & 0xFFU);
            }
        };
        put32(36 + bytes);
        wav += "WAVEfmt ";
        put32(16);
        wav += std::string("\x03\x00\x01\x00", 4);  // float, one channel
        put32(44100);
        put32(44100 * 4);
        wav += std::string("\x04\x00\x20\x00", 4);  // 4-byte frames of 32 bits
        wav += "data";
        put32(bytes);
        wav.resize(wav.size() + bytes, '\0');
        const std::string path = TempPath("long.wav");
        std::ofstream(path, std::ios::binary) << wav;
        SampleTable table;
        std::string error;
        const bool read = ReadSampleTable(path, &table, &error);
        host::RemoveFile(path);
        if (frames > static_cast<uint32_t>(kMaxSessionFrames)) {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find("long.wav: byte 36: a data chunk of 16777217 frames, more than a "
                                 "session holds (16777216 frames)"),
                      std::string::npos)
                << error;
        } else {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(table.columns[0].size(), frames);
        }
    }
}

// What a message shows of a text: short texts as they are, control characters named, a long
// text cut at a character's start with its length.
TEST(SampleFiles, MessagesShowTextsVisiblyAndShort) {
    EXPECT_EQ(Shown("Input(s)"), "Input(s)");
    EXPECT_EQ(Shown(std::string("a\tb\r\x01\x7F", 6)), "a\\tb\\r\\x01\\x7F");
    EXPECT_EQ(Shown(std::string(80, 'y')), std::string(80, 'y'));
    EXPECT_EQ(Shown(std::string(81, 'y')), std::string(64, 'y') + "... (81 bytes)");
    std::string umlauts;
    for (int i = 0; i < 50; ++i) {
        umlauts += "\xC3\x84";  // two bytes each: the cut falls inside the 33rd
    }
    EXPECT_EQ(Shown(umlauts), umlauts.substr(0, 64) + "... (100 bytes)");
    EXPECT_EQ(Shown("x" + umlauts), "x" + umlauts.substr(0, 62) + "... (101 bytes)");
}

// A WAV file's sizes are 32-bit: the samples a recording may have end just below 4 GiB.
TEST(SampleFiles, WavSizeEndsBelowFourGiB) {
    EXPECT_EQ(WavTooLarge(0x3FFFFFC0, 1), "");
    EXPECT_EQ(WavTooLarge(0x3FFFFFC1, 1),
              "1 channel of 1073741761 frames comes to 4 GiB of samples, more than a WAV file "
              "holds (4 GiB)");
    EXPECT_EQ(WavTooLarge(0x1FFFFFE0, 2), "");
    EXPECT_NE(WavTooLarge(uint64_t{1} << 24, 4094).find("come to 256 GiB"), std::string::npos);
}

TEST(SampleFiles, WavKeepsEveryBit) {
    std::vector<float> channel = {0.0F, -0.0F, 1e-40F, 3.5F, -1.0F};
    float quietNan;
    const uint32_t nanBits = 0x7FC12345U;
    std::memcpy(&quietNan, &nanBits, sizeof quietNan);
    channel.push_back(quietNan);
    std::vector<float> other = channel;
    std::reverse(other.begin(), other.end());
    for (size_t count : {1U, 2U, 3U}) {  // the extensible format beyond two channels
        std::vector<std::vector<float>> channels = {channel, other, channel};
        channels.resize(count);
        const std::string path = TempPath("round.wav");
        std::string error;
        ASSERT_TRUE(WriteWav(path, channels, 48000, &error)) << error;
        SampleTable back;
        ASSERT_TRUE(ReadSampleTable(path, &back, &error)) << error;
        EXPECT_EQ(back.sample_rate, 48000U);
        ASSERT_EQ(back.columns.size(), count);
        for (size_t c = 0; c < count; ++c) {
            for (size_t i = 0; i < channel.size(); ++i) {
                EXPECT_EQ(Bits(back.columns[c][i]), Bits(channels[c][i])) << c << " " << i;
            }
        }
        const std::vector<uint8_t> bytes = ReadBytes(path);
        EXPECT_EQ(bytes[16] | bytes[17] << 8, count > 2 ? 40 : 18);  // the fmt chunk's size
        EXPECT_EQ(bytes[20] | bytes[21] << 8, count > 2 ? 0xFFFE : 3);
        EXPECT_EQ(bytes[22], count);
        EXPECT_EQ(bytes[24], 0x80);  // 48000 = 0xBB80
        EXPECT_EQ(bytes[25], 0xBB);
        const size_t fact = 20 + (count > 2 ? 40 : 18);
        EXPECT_EQ(std::string(bytes.begin() + fact, bytes.begin() + fact + 4), "fact");
        EXPECT_EQ(bytes[fact + 8], channel.size());  // frames
    }
}

TEST(SampleFiles, DamagedWavIsRefusedWithTheByteOffset) {
    const std::string good = WavBytes({{1.0F, 2.0F, 3.0F}}, 44100);
    const size_t data = good.find("data");
    std::string noFloat = good;
    noFloat[20] = 1;  // PCM
    // Three channels are written in the extensible format; its subformat made integer PCM.
    std::string extensiblePcm = WavBytes({{1.0F}, {2.0F}, {3.0F}}, 44100);
    ASSERT_EQ(extensiblePcm.compare(20, 2, "\xFE\xFF"), 0);
    extensiblePcm[44] = 1;
    std::string oddData = good;
    oddData[data + 4] = 11;  // 11 bytes: not whole frames
    // A block align that does not fit the channels: one channel, and two.
    std::string oneChannelAlign = good;
    oneChannelAlign[32] = 8;
    std::string twoChannelAlign = WavBytes({{1.0F}, {2.0F}}, 44100);
    twoChannelAlign[32] = 4;
    struct Bad {
        std::string bytes;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {oneChannelAlign, "a fmt chunk with 1 channel, block align 8 and rate 44100 Hz"},
        {twoChannelAlign, "a fmt chunk with 2 channels, block align 4 and rate 44100 Hz"},
        {good.substr(0, good.size() - 1),
         "x.wav: byte " + std::to_string(data) +
             ": the \"data\" chunk declares 12 bytes, but the file ends 11 bytes after its header "
             "(truncated)"},
        {good.substr(0, data + 5), "a chunk header cut short (5 of 8 bytes)"},
        {good.substr(0, data), "x.wav: no data chunk"},
        {good.substr(0, 12), "no fmt chunk and no data chunk"},
        {"RIFX" + good.substr(4), "not a RIFF/WAVE file"},
        {noFloat, "format 1 (integer PCM), with 32-bit samples: only 32-bit float WAV is read"},
        {extensiblePcm,
         "x.wav: byte 12: extensible format, subformat 1 (integer PCM), with 32-bit "
         "samples: only 32-bit float WAV is read"},
        {oddData, "a data chunk of 11 bytes, not a whole number of 1-channel frames"},
    };
    SampleTable table;
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(ParseWav("x.wav", b.bytes, &table, &error)) << b.message;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

// ----- block plans and inputs --------------------------------------------------------------

TEST(Plans, BlocksCoverTheSessionExactly) {
    std::mt19937 rng(7);
    for (int32_t total : {1, 17, 4096, 10007}) {
        for (const auto& blocks :
             {FixedBlocks(total, 256), FixedBlocks(total, 1), RandomBlocks(total, 700, rng)}) {
            int64_t sum = 0;
            for (int32_t frames : blocks) {
                EXPECT_GE(frames, 1);
                EXPECT_LE(frames, 700);
                sum += frames;
            }
            EXPECT_EQ(sum, total);
        }
    }
}

TEST(Plans, InputHoldsStillWhileThePinIsNotStreaming) {
    std::mt19937 rng(3);
    const std::vector<SeEvent> events = {PinStatusEvent(0, 0, PIN_STATIC),
                                         PinStatusEvent(100, 0, PIN_STREAMING),
                                         PinStatusEvent(200, 0, PIN_ONE_CHANGE)};
    const std::vector<float> input = InputForEvents(300, events, PIN_STATIC, rng);
    for (int i = 1; i < 100; ++i) {
        EXPECT_EQ(input[static_cast<size_t>(i)], input[0]);
    }
    for (int i = 201; i < 300; ++i) {
        EXPECT_EQ(input[static_cast<size_t>(i)], input[200]);
    }
    int changes = 0;
    for (int i = 101; i < 200; ++i) {
        changes += input[static_cast<size_t>(i)] != input[static_cast<size_t>(i - 1)];
    }
    EXPECT_GT(changes, 50);
    for (float value : input) {
        EXPECT_GT(value, 0.0F);
    }
}

}  // namespace
}  // namespace modhost
