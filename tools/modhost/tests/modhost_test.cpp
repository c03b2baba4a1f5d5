// Unit tests of the validator's parts that the end-to-end runs cannot pin down: the PE reader
// and the Wine environment check on damaged copies of the real DLL, the report formats, the
// child result wire form, the sample files and the block plans.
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
#include "tools/modhost/alloc_counter.h"
#include "tools/modhost/audio_files.h"
#include "tools/modhost/call_monitor.h"
#include "tools/modhost/heap_fill.h"
#include "tools/modhost/isolation.h"
#include "tools/modhost/pe_image.h"
#include "tools/modhost/reports.h"
#include "tools/modhost/rig.h"
#include "tools/modhost/session.h"
#include "tools/modhost/validator.h"
#include "tools/modhost/wine_env.h"

namespace modhost {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + name;
}

// ----- PE images and the Wine environment ---------------------------------------------------

// The real Module.dll: in the Windows build the one beside the tests, natively the one of the
// Windows build tree when it has been built.
std::string ModuleDll() {
    const std::string path = WINDOWS_MODULE_DLL;
    return ReadBytes(path).empty() ? "" : path;
}

TEST(PeImage, ReadsTheModuleDll) {
    const std::string dll = ModuleDll();
    if (dll.empty()) {
        GTEST_SKIP() << "no Windows build of Module.dll at " << WINDOWS_MODULE_DLL;
    }
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(dll, &image, &error)) << error;
    EXPECT_EQ(image.machine, kMachineI386);
    EXPECT_TRUE(image.pe32);
    EXPECT_TRUE(image.dll);
    EXPECT_EQ(image.export_name, "Module.dll");
    EXPECT_EQ(image.exports, std::vector<std::string>{"main"});
    EXPECT_NE(std::find(image.imports.begin(), image.imports.end(), "KERNEL32.dll"),
              image.imports.end());
}

TEST(PeImage, RejectsFilesThatAreNoPeImage) {
    const std::string text = TempPath("not_a_dll.dll");
    WriteBytes(text, {'M', 'Z', 0, 0, 1, 2, 3});
    PeImage image;
    std::string error;
    EXPECT_FALSE(IsPeFile(text));
    EXPECT_FALSE(ReadPeImage(text, &image, &error));
    EXPECT_NE(error.find("not a PE image"), std::string::npos);
    EXPECT_FALSE(ReadPeImage(TempPath("missing.dll"), &image, &error));
    EXPECT_NE(error.find("no such file"), std::string::npos);
}

// The import directory's address (data directory 1 of the PE32 optional header) moved far past
// the end of the file.
std::vector<uint8_t> WithImportsOutside(std::vector<uint8_t> image) {
    const size_t pe = image[0x3C] | (image[0x3D] << 8);
    image[pe + 24 + 96 + 8 + 3] = 0x7F;
    return image;
}

#if defined(_WIN32)
// The Windows host loads a damaged image only in a child: whatever the loader does with it, the
// run ends, as the module's crash or as a library that cannot be loaded.
TEST(PeImage, DamagedImageEndsTheRun) {
    const std::string dll = ModuleDll();
    const std::string path = TempPath("imports_outside.dll");
    WriteBytes(path, WithImportsOutside(ReadBytes(dll)));
    const std::string program = WinePath(MODHOST_PROGRAM);
    const intptr_t code = _spawnl(_P_WAIT, program.c_str(), program.c_str(), "describe",
                                  path.c_str(), "--timeout", "20", nullptr);
    EXPECT_TRUE(code == kExitCrash || code == kExitEnvironment) << "exit code " << code;
}

// An argument that is not valid UTF-16 (a lone surrogate) can name no path: it is refused as a
// usage error, not looked for under some other name.
TEST(CommandLine, LoneSurrogateIsRefused) {
    const std::wstring program = host::WidePath(WinePath(MODHOST_PROGRAM));
    const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'.', L'd', L'l', L'l', L'\0'};
    const intptr_t code =
        _wspawnl(_P_WAIT, program.c_str(), program.c_str(), L"describe", lone, nullptr);
    EXPECT_EQ(code, kExitUsage);
}
#endif

#if !defined(_WIN32)
// Damaged copies of the real DLL, each with the finding the environment check must make.
TEST(WineEnvironment, TellsWhatIsBroken) {
    const std::string dll = ModuleDll();
    if (dll.empty()) {
        GTEST_SKIP() << "no Windows build of Module.dll at " << WINDOWS_MODULE_DLL;
    }
    const std::vector<uint8_t> original = ReadBytes(dll);
    const size_t pe = original[0x3C] | (original[0x3D] << 8);
    std::vector<uint8_t> wrongMachine = original;
    wrongMachine[pe + 4] = 0x64;  // 0x8664: x86-64
    wrongMachine[pe + 5] = 0x86;
    const std::vector<uint8_t> importsOutside = WithImportsOutside(original);
    // A copy cut short: the last sections' data lies past its end.
    const std::vector<uint8_t> truncated(
        original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    std::vector<uint8_t> missingImport = original;
    const std::string kernel = "KERNEL32.dll";
    auto at = std::search(missingImport.begin(), missingImport.end(), kernel.begin(), kernel.end());
    ASSERT_NE(at, missingImport.end());
    std::memcpy(&*at, "KERNEL99.dll", kernel.size());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* finding;
    };
    const Case cases[] = {
        {"intact.dll", original, nullptr},
        {"wrong_machine.dll", wrongMachine, "wrong architecture"},
        {"missing_import.dll", missingImport, "missing import: "},
        {"elf.dll", ReadBytes(MODULE_LIBRARY), "not a PE image"},
        {"imports_outside.dll", importsOutside, "the import directory (RVA 0x7F"},
        {"truncated.dll", truncated, "lies past the end of the file"},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        WriteBytes(path, c.bytes);
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        // The Windows host is given, so that only the DLL and Wine are judged.
        CheckWineEnvironment(path, dll, &setup, &problems, &notes);
        std::string all;
        for (const std::string& p : problems) {
            all += p + "\n";
        }
        if (c.finding == nullptr) {
            EXPECT_TRUE(problems.empty()) << c.name << ":\n" << all;
        } else {
            EXPECT_NE(all.find(c.finding), std::string::npos) << c.name << ":\n" << all;
        }
    }
    WineSetup setup;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    CheckWineEnvironment(TempPath("nowhere.dll"), dll, &setup, &problems, &notes);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("missing file"), std::string::npos);
}

TEST(WineEnvironment, MissingWineIsReported) {
    // A wrong MODHOST_WINE is named as such; without it, a PATH without wine.
    const char* const path_now = std::getenv("PATH");
    const std::string saved_path = path_now != nullptr ? path_now : "";
    const struct {
        const char* wine_override;
        const char* path;
        const char* finding;
    } cases[] = {
        {"/nonexistent/wine", saved_path.c_str(), "MODHOST_WINE names \"/nonexistent/wine\""},
        {nullptr, "/nonexistent", "wine is not installed"},
    };
    for (const auto& c : cases) {
        if (c.wine_override != nullptr) {
            setenv("MODHOST_WINE", c.wine_override, 1);
        }
        setenv("PATH", c.path, 1);
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        CheckWineEnvironment(TempPath("x.dll"), "", &setup, &problems, &notes);
        unsetenv("MODHOST_WINE");
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_FALSE(problems.empty()) << c.finding;
        EXPECT_NE(problems[0].find(c.finding), std::string::npos) << problems[0];
    }
}

TEST(WineEnvironment, PathsBecomeDriveZ) {
    EXPECT_EQ(WinePath("/work/a b/Module.dll"), "Z:\\work\\a b\\Module.dll");
    EXPECT_EQ(WinePath("relative/Module.dll"), "relative/Module.dll");
    EXPECT_EQ(WinePath("--seed"), "--seed");
}
#endif

// ----- reports and the child's result ------------------------------------------------------

Report SampleReport() {
    Report report;
    report.library = "lib \"x\" <&>";
    report.seed = 42;
    CheckResult failed;
    failed.outcome = Outcome::kFailed;
    failed.messages = {"sample 3: \"a\" < b & c\n", "tab\there \x01"};
    CheckResult crashed;
    crashed.outcome = Outcome::kCrashed;
    crashed.messages = {"signal 11"};
    CheckResult skipped;
    skipped.outcome = Outcome::kSkipped;
    skipped.messages = {"why"};
    report.entries = {{"a", false, CheckResult()},
                      {"b", false, failed},
                      {"c", false, crashed},
                      {"d", false, skipped},
                      {"e", true, CheckResult()}};
    return report;
}

TEST(Reports, JsonEscapesAndCounts) {
    Report report = SampleReport();
    const nlohmann::json json = nlohmann::json::parse(JsonReport(report));
    EXPECT_EQ(json["library"], "lib \"x\" <&>");
    EXPECT_EQ(json["checks"][1]["messages"][0], "sample 3: \"a\" < b & c\n");
    EXPECT_EQ(json["checks"][1]["messages"][1], "tab\there \x01");
    EXPECT_EQ(json["checks"][4]["outcome"], "RUNNING");
    EXPECT_EQ(json["summary"], nlohmann::json::parse(R"({"passed": 1, "failed": 1, "crashed": 1,
        "timed_out": 0, "skipped": 1, "running": 1, "warnings": 0, "finished": false,
        "success": false})"));
    // The keys keep the order that readers of earlier reports saw.
    const std::string text = JsonReport(report);
    EXPECT_LT(text.find("\"tool\""), text.find("\"library\""));
    EXPECT_LT(text.find("\"checks\""), text.find("\"summary\""));
    EXPECT_EQ(nlohmann::json::parse(JsonLine(report.entries[1]))["outcome"], "FAILED");
    EXPECT_EQ(nlohmann::json::parse(JsonSummaryLine(report))["crashed"], 1);
    report.entries = {report.entries[0], report.entries[3]};
    report.finished = true;
    EXPECT_EQ(nlohmann::json::parse(JsonReport(report))["summary"]["success"], true);
}

// Paths and module texts come as any bytes (a code page's, a module's own): the reports stay
// well-formed and show what was not UTF-8.
TEST(Reports, AnyBytesMakeWellFormedReports) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5",
         "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"C:\\M\xFCnchen\\Module.dll", "C:\\M\\xFCnchen\\Module.dll"},  // a code-page byte
        {"\xC3", "\\xC3"},                                              // cut short
        {"\xC0\xAF", "\\xC0\\xAF"},                                     // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                            // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                   // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidUtf8(c.bytes), c.utf8) << c.bytes;
        Report report = SampleReport();
        report.library = c.bytes;
        report.entries[1].result.messages.push_back(c.bytes);
        const nlohmann::json json = nlohmann::json::parse(JsonReport(report));
        EXPECT_EQ(json["library"], c.utf8);
        const std::string xml = JUnitReport(report);
        EXPECT_NE(xml.find(XmlEscape(c.utf8)), std::string::npos);
        EXPECT_EQ(ValidUtf8(xml), xml);
    }
    // Characters XML cannot hold at all, and the ones an attribute value would lose.
    EXPECT_EQ(XmlEscape("a\x01"
                        "b\x1F\xEF\xBF\xBF"),
              "a\\x01b\\x1F\\uFFFF");
    EXPECT_EQ(XmlEscape("1\n2\t3\r'"), "1&#10;2&#9;3&#13;&apos;");
}

TEST(Reports, JUnitClassifiesEachOutcome) {
    const std::string xml = JUnitReport(SampleReport());
    EXPECT_NE(xml.find(R"(tests="5" failures="1" errors="2" skipped="1")"), std::string::npos);
    EXPECT_NE(xml.find(R"(<testcase classname="modhost" name="a" time="0.000"/>)"),
              std::string::npos);
    EXPECT_NE(xml.find(R"(<failure message="sample 3: &quot;a&quot; &lt; b &amp; c)"),
              std::string::npos);
    EXPECT_NE(xml.find(R"(<error message="CRASHED: signal 11">)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<skipped message="why"/>)"), std::string::npos);
    EXPECT_NE(xml.find("still running"), std::string::npos);
    EXPECT_EQ(xml.find('\x01'), std::string::npos);  // not allowed in XML
}

// A warning belongs to a check that passed (or failed for another reason): every report carries
// it apart from the messages, and a reader of the JSON report gets it back.
TEST(Reports, CarryWarningsAsSuch) {
    Report report;
    report.library = "lib";
    report.finished = true;
    CheckResult warned;
    warned.messages = {"a note"};
    warned.warnings = {"output pin 1 \"Out\": 3 subnormal samples"};
    CheckResult failed;
    failed.outcome = Outcome::kFailed;
    failed.messages = {"broken"};
    failed.warnings = {"second <warning>"};
    report.entries = {{"passes", false, warned}, {"fails", false, failed}};

    const nlohmann::json json = nlohmann::json::parse(JsonReport(report));
    EXPECT_EQ(json["checks"][0]["outcome"], "PASSED");
    EXPECT_EQ(json["checks"][0]["messages"], nlohmann::json::array({"a note"}));
    EXPECT_EQ(json["checks"][0]["warnings"][0], "output pin 1 \"Out\": 3 subnormal samples");
    EXPECT_EQ(json["summary"]["warnings"], 2);
    EXPECT_EQ(json["summary"]["passed"], 1);

    const std::string xml = JUnitReport(report);
    EXPECT_NE(xml.find(R"(tests="2" failures="1" errors="0" skipped="0")"), std::string::npos);
    EXPECT_NE(xml.find("name=\"passes\" time=\"0.000\">\n      <system-out>warning: output pin 1 "
                       "&quot;Out&quot;: 3 subnormal samples&#10;</system-out>\n    </testcase>"),
              std::string::npos);
    EXPECT_NE(xml.find("</failure>\n      <system-out>warning: second &lt;warning&gt;&#10;"),
              std::string::npos);

    Report back;
    ASSERT_TRUE(ReportFromJson(JsonReport(report), &back));
    EXPECT_EQ(back.entries[0].result.warnings, warned.warnings);
    EXPECT_EQ(back.entries[1].result.warnings, failed.warnings);
    // A report written before warnings existed reads back without them.
    nlohmann::json earlier = json;
    earlier["checks"][0].erase("warnings");
    ASSERT_TRUE(ReportFromJson(earlier.dump(), &back));
    EXPECT_TRUE(back.entries[0].result.warnings.empty());
}

TEST(ChildResult, SurvivesTheWire) {
    CheckResult result;
    result.outcome = Outcome::kTimedOut;
    result.seconds = 1.5;
    result.messages = {"first\nline", "second", "warning: a message all the same"};
    result.warnings = {"subnormal\nsamples"};
    result.failed_comparison = 12;
    result.differences = {"second"};
    CheckResult back;
    ASSERT_TRUE(ParseResult(SerializeResult(result), &back));
    EXPECT_EQ(back.failed_comparison, 12);
    EXPECT_EQ(back.differences, std::vector<std::string>{"second"});
    EXPECT_EQ(back.outcome, Outcome::kTimedOut);
    EXPECT_DOUBLE_EQ(back.seconds, 1.5);
    EXPECT_EQ(back.messages, (std::vector<std::string>{"first line", "second",
                                                       "warning: a message all the same"}));
    EXPECT_EQ(back.warnings, std::vector<std::string>{"subnormal samples"});
    EXPECT_FALSE(ParseResult("", &back));
    EXPECT_FALSE(ParseResult("EXPLODED\n0\n", &back));
}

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
        {"1,\n", "bad.csv:1: column 2, byte 2: \"\": not a number"},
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

#if !defined(_WIN32)
// An exception of modhost's own in a child (out of memory reading an input file) ends the child
// with the environment's exit code, reported as finished: it is not unwound into the parent's
// frames that the fork copied, nor reported as the module ending the process.
TEST(Isolation, AnExceptionOfModhostsOwnIsTheEnvironments) {
    for (const bool throws : {true, false}) {
        ChildJob job;
        job.body = [throws](ChildChannel&) -> int {
            if (throws) {
                throw std::bad_alloc();
            }
            return kExitSuccess;
        };
        ChildProcess child(job);
        while (!child.Update()) {
            WaitForChildren({&child}, 100);
        }
        EXPECT_EQ(child.Result().end, ChildEnd::kFinished) << DescribeEnd(child.Result());
        EXPECT_EQ(child.Result().exit_code, throws ? kExitEnvironment : kExitSuccess);
    }
}
#endif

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
    struct Bad {
        std::string bytes;
        std::string message;
    };
    const std::vector<Bad> bad = {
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

// What the no-allocation and leak checks rest on: the module's own allocations are seen, the
// creation of an instance allocates and its MOD_CLOSE releases as much.
TEST(AllocationCounter, SeesTheModulesOwnAllocations) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS)
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#endif
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    auto library = host::ModuleLibrary::Load(MODULE_LIBRARY, &error, &detail);
    ASSERT_NE(library, nullptr) << detail;
    ASSERT_TRUE(alloc::WatchLibrary(library->Handle()));
    ASSERT_TRUE(alloc::WatchLibrary(library->Handle()));  // a second time changes nothing
    ASSERT_TRUE(alloc::Available());
    alloc::Arm();
    ModuleDescriptor* descriptor = library->Entry()(nullptr);
    const alloc::Counts created = alloc::Disarm();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_GE(created.allocations, 1U);
    alloc::Arm();
    descriptor->dispatch_entry(descriptor, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    const alloc::Counts closed = alloc::Disarm();
    EXPECT_EQ(closed.releases, created.allocations);
}

// realloc allocates its new block and releases the old one: a module that grows a buffer with
// realloc and frees it at the end has released all it allocated. (On Windows the same counting
// applies to the module's imports; the realloc-at-open test module shows it there.)
TEST(AllocationCounter, ReallocReleasesTheBlockItReplaces) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own realloc is counted";
#else
    void* (*volatile reallocate)(void*, size_t) = &std::realloc;
    struct Case {
        size_t first;   // 0: start from null
        size_t second;  // 0: realloc to size 0 (a release)
        uint64_t allocations;
        uint64_t releases;
    };
    const Case cases[] = {{0, 64, 1, 0}, {16, 4096, 2, 1}, {4096, 16, 2, 1}};
    for (const Case& c : cases) {
        alloc::Arm();
        void* block = c.first == 0 ? nullptr : reallocate(nullptr, c.first);
        block = reallocate(block, c.second);
        std::free(block);
        const alloc::Counts counts = alloc::Disarm();
        EXPECT_EQ(counts.allocations, c.allocations) << c.first << " -> " << c.second;
        EXPECT_EQ(counts.releases, c.releases + 1) << c.first << " -> " << c.second;
        EXPECT_EQ(counts.allocations, counts.releases);
    }
#endif
}

// What the heap probe rests on, natively: with heap fill on, a new block holds the pattern in
// every byte, but calloc's zeroes and the kept part of a reallocated block stay as they were;
// only a grown tail is filled.
TEST(HeapFill, FillsOnlyWhatNoCallPromises) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own allocator fills";
#else
    void* (*volatile allocate)(size_t) = &std::malloc;
    void* (*volatile zeroed)(size_t, size_t) = &std::calloc;
    void* (*volatile reallocate)(void*, size_t) = &std::realloc;
    void* (*volatile make)(size_t) = &::operator new;  // what new T ends in
    // Reads bytes no one wrote, on purpose: what the allocator left there is the point.
    const auto holds = [](const void* block, size_t from, size_t to, uint8_t byte) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        for (size_t i = from; i < to; ++i) {
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
            if (bytes[i] != byte) {
                return false;
            }
        }
        return true;
    };
    heapfill::Start(0x40);
    void* fresh = allocate(100);
    void* made = make(32);
    void* cleared = zeroed(25, 4);
    void* written = allocate(16);
    std::memset(written, 0x11, 16);
    void* grown = reallocate(written, 4096);
    void* grownFromZero = reallocate(zeroed(25, 4), 4096);
    void* aligned = nullptr;
    const int alignedAnswer = posix_memalign(&aligned, 64, 100);
    heapfill::Stop();
    void* after = allocate(100);
    std::memset(after, 0x22, 100);
    std::free(after);
    void* unfilled = allocate(100);
    EXPECT_TRUE(holds(fresh, 0, 100, 0x40));
    EXPECT_TRUE(holds(made, 0, 32, 0x40));
    EXPECT_TRUE(holds(cleared, 0, 100, 0x00));
    EXPECT_TRUE(holds(grown, 0, 16, 0x11));
    EXPECT_TRUE(holds(grown, 4000, 4096, 0x40));
    EXPECT_TRUE(holds(grownFromZero, 0, 100, 0x00));
    EXPECT_TRUE(holds(grownFromZero, 4000, 4096, 0x40));
    ASSERT_EQ(alignedAnswer, 0);
    EXPECT_TRUE(holds(aligned, 0, 100, 0x40));
    EXPECT_FALSE(holds(unfilled, 0, 100, 0x40));  // stopped: nothing is filled
    for (void* block : {fresh, cleared, grown, grownFromZero, aligned, unfilled}) {
        std::free(block);
    }
    ::operator delete(made);
#endif
}

// What realtime-safety rests on, natively: the program's own definitions record the calls of
// the armed thread only, not while suspended (modhost answering a request), and not the
// framework's report of a violated requirement, which is written as its text and a newline.
TEST(CallMonitor, RecordsTheArmedThreadOutsideSuspensionsAndReports) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own functions are watched";
#else
    size_t count = 0;
    const monitor::Watched* watched = monitor::Functions(&count);
    const auto callsOf = [&](const monitor::Tally& tally, const std::string& name) {
        for (size_t i = 0; i < count; ++i) {
            if (name == watched[i].name) {
                return tally.calls[i];
            }
        }
        ADD_FAILURE() << name << " is not watched";
        return 0U;
    };
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    struct Case {
        const char* what;
        std::function<void()> calls;
        uint32_t fopens;
        uint32_t fputs;
        uint32_t fputcs;
    };
    const auto openAndClose = [] {
        if (FILE* file = std::fopen("/dev/null", "r")) {
            std::fclose(file);
        }
    };
    const Case cases[] = {
        {"on the armed thread", openAndClose, 1, 0, 0},
        {"on another thread", [&] { std::thread(openAndClose).join(); }, 0, 0, 0},
        {"suspended",
         [&] {
             const monitor::Suspension suspended;
             openAndClose();
         },
         0, 0, 0},
        {"a line of the module's",
         [&] {
             std::fputs(std::string("Assertion failed: my own").c_str(), sink);
             std::fputc('\n', sink);
         },
         0, 1, 1},
        {"the framework's report",
         [&] {
             // Formatted at run time, as the framework does: a constant text becomes an fwrite.
             const std::string report =
                 "Assertion failed: m_pins != 0, file se_sdk\\SEModule_base, line 215";
             std::fputs(report.c_str(), sink);
             std::fputc('\n', sink);
             std::fputc('\n', sink);  // a second newline is the module's again
         },
         0, 0, 1},
    };
    for (const Case& c : cases) {
        monitor::Arm();
        c.calls();
        const monitor::Tally tally = monitor::Disarm();
        EXPECT_EQ(callsOf(tally, "fopen"), c.fopens) << c.what;
        EXPECT_EQ(callsOf(tally, "fputs"), c.fputs) << c.what;
        EXPECT_EQ(callsOf(tally, "fputc"), c.fputcs) << c.what;
    }
    std::fclose(sink);
#endif
}

}  // namespace
}  // namespace modhost

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
