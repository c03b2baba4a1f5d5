// The validator's report formats (JSON, JSON Lines, JUnit) on any bytes, their warnings, and
// the child's result on its way to the parent.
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
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/monitor/pe_image.h"
#include "tools/modhost/validate/reports.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {
namespace {

// ----- reports and the child's result ------------------------------------------------------

Report SampleReport() {
    // The entries cover a passed, a failed, a crashed, a skipped and a still running check, and
    // the tests pick them by position. The texts hold quotes, angle brackets, an ampersand, a
    // newline, a tab and the byte 0x01, so JSON and XML both have something to escape.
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
    // The second member marks a check as still running. Entry "e" has the same default result as
    // the passed "a", so only this flag keeps it out of the passed count.
    report.entries = {{"a", false, CheckResult()},
                      {"b", false, failed},
                      {"c", false, crashed},
                      {"d", false, skipped},
                      {"e", true, CheckResult()}};
    return report;
}

TEST(Reports, JsonEscapesAndCounts) {
    Report report = SampleReport();
    // parse throws on malformed text, so getting past this line already shows that the report is
    // JSON.
    const nlohmann::json json = nlohmann::json::parse(JsonReport(report));
    EXPECT_EQ(json["library"], "lib \"x\" <&>");
    EXPECT_EQ(json["checks"][1]["messages"][0], "sample 3: \"a\" < b & c\n");
    EXPECT_EQ(json["checks"][1]["messages"][1], "tab\there \x01");
    EXPECT_EQ(json["checks"][4]["outcome"], "RUNNING");
    // Comparing whole objects also catches a missing or an extra key. Each of the five entries
    // falls into one count, and a report that is not finished is no success.
    EXPECT_EQ(json["summary"], nlohmann::json::parse(R"({"passed": 1, "failed": 1, "crashed": 1,
        "timed_out": 0, "skipped": 1, "running": 1, "warnings": 0, "finished": false,
        "success": false})"));
    // The keys keep the order that readers of earlier reports saw.
    const std::string text = JsonReport(report);
    // nlohmann::json sorts the keys of a parsed object, so their written order can only be checked
    // on the text.
    EXPECT_LT(text.find("\"tool\""), text.find("\"library\""));
    EXPECT_LT(text.find("\"checks\""), text.find("\"summary\""));
    EXPECT_EQ(nlohmann::json::parse(JsonLine(report.entries[1]))["outcome"], "FAILED");
    EXPECT_EQ(nlohmann::json::parse(JsonSummaryLine(report))["crashed"], 1);
    // A passed and a skipped check remain. Once the report is finished these make a success, so a
    // skip does not count against it.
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
    // Each byte that is not part of valid UTF-8 turns into a backslash, an x and two upper-case
    // hex digits, on its own even in a longer bad sequence: C0 AF gives \xC0\xAF. Backslashes
    // already in the text are not doubled, as the path shows.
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
        // The bytes go through both a report field and a check's message, since either could spoil
        // the document.
        report.entries[1].result.messages.push_back(c.bytes);
        // The parser refuses ill-formed UTF-8 inside strings as well as bad syntax.
        const nlohmann::json json = nlohmann::json::parse(JsonReport(report));
        EXPECT_EQ(json["library"], c.utf8);
        const std::string xml = JUnitReport(report);
        EXPECT_NE(xml.find(XmlEscape(c.utf8)), std::string::npos);
        // ValidUtf8 leaves valid text as it is, so a document it does not change is UTF-8
        // throughout.
        EXPECT_EQ(ValidUtf8(xml), xml);
    }
    // Characters XML cannot hold at all, and the ones an attribute value would lose.
    EXPECT_EQ(XmlEscape("a\x01"
                        "b\x1F\xEF\xBF\xBF"),
              "a\\x01b\\x1F\\uFFFF");
    // An XML parser turns a raw newline or tab in an attribute value into a space. Written as
    // character references they survive the reading.
    EXPECT_EQ(XmlEscape("1\n2\t3\r'"), "1&#10;2&#9;3&#13;&apos;");
}

TEST(Reports, JUnitClassifiesEachOutcome) {
    const std::string xml = JUnitReport(SampleReport());
    // The two errors are the crashed check and the one still running; only the check whose outcome
    // is kFailed counts as a failure.
    EXPECT_NE(xml.find(R"(tests="5" failures="1" errors="2" skipped="1")"), std::string::npos);
    EXPECT_NE(xml.find(R"(<testcase classname="modhost" name="a" time="0.000"/>)"),
              std::string::npos);
    // The pattern stops before the newline that ends the message, so it does not fix how that is
    // written.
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
    // The outcome stays at its default, which the report must show as PASSED although there is a
    // warning.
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
    // Warnings are summed over the checks whatever their outcome: one from the passed check and
    // one from the failed check make 2, and the passed count stays at 1.
    EXPECT_EQ(json["summary"]["warnings"], 2);
    EXPECT_EQ(json["summary"]["passed"], 1);

    const std::string xml = JUnitReport(report);
    EXPECT_NE(xml.find(R"(tests="2" failures="1" errors="0" skipped="0")"), std::string::npos);
    // With a warning, a passed check is no longer a self-closing element: the warning goes into
    // its system-out, ended by an escaped newline.
    EXPECT_NE(xml.find("name=\"passes\" time=\"0.000\">\n      <system-out>warning: output pin 1 "
                       "&quot;Out&quot;: 3 subnormal samples&#10;</system-out>\n    </testcase>"),
              std::string::npos);
    // For a failed check the system-out follows the failure element, so the warning does not mix
    // with the reason for the failure.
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
    // back still held the warning from the first read, so this also shows that ReportFromJson
    // replaces the entries instead of adding to them.
    EXPECT_TRUE(back.entries[0].result.warnings.empty());
}

TEST(ChildResult, SurvivesTheWire) {
    CheckResult result;
    result.outcome = Outcome::kTimedOut;
    result.seconds = 1.5;
    // A newline inside a text comes back as a space, so "first\nline" returns as "first line". The
    // last message looks like a warning but must stay a message, so the two lists cannot be told
    // apart by their wording.
    result.messages = {"first\nline", "second", "warning: a message all the same"};
    result.warnings = {"subnormal\nsamples"};
    result.failed_comparison = 12;
    // The text is also one of the messages, and it must come back in both lists.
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
    // Neither an empty text nor an unknown outcome word may pass as a result.
    EXPECT_FALSE(ParseResult("", &back));
    EXPECT_FALSE(ParseResult("EXPLODED\n0\n", &back));
}

}  // namespace
}  // namespace modhost
