// Writes the validation reports as JSON, JSON Lines and JUnit XML, and reads the JSON back.
#include "tools/modhost/validate/reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/hostlib/files.h"
#include "tools/modhost/io/xml_text.h"

namespace modhost {

namespace {

// Keys in the order written, as readers of the earlier reports saw them.
using Json = nlohmann::ordered_json;

// Outcome counts over a report's entries. An entry that is still running counts in `running`
// alone, never under an outcome as well.
struct Tally {
    int passed = 0;
    int failed = 0;
    int crashed = 0;
    int timed_out = 0;
    int skipped = 0;
    int running = 0;
    size_t warnings = 0;
    double seconds = 0.0;
};

// Seconds and warnings are added before the test for a running entry, so they cover it too; its
// outcome is not read, since it has none yet.
Tally Count(const Report& report) {
    Tally tally;
    for (const ReportEntry& entry : report.entries) {
        tally.seconds += entry.result.seconds;
        tally.warnings += entry.result.warnings.size();
        if (entry.running) {
            ++tally.running;
            continue;
        }
        switch (entry.result.outcome) {
            case Outcome::kPassed:
                ++tally.passed;
                break;
            case Outcome::kFailed:
                ++tally.failed;
                break;
            case Outcome::kCrashed:
                ++tally.crashed;
                break;
            case Outcome::kTimedOut:
                ++tally.timed_out;
                break;
            case Outcome::kSkipped:
                ++tally.skipped;
                break;
        }
    }
    return tally;
}

// Rounds to milliseconds, so 1.23456 gives "1.235". snprintf cuts off a text longer than the
// buffer instead of writing past it.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

namespace {

// Builds the object shared by the stream and the full report, so both have the same keys. Texts go
// through ValidUtf8 because dump() throws by default on a string that is not UTF-8. Seconds are
// rounded to milliseconds, and a running entry gets the word RUNNING in place of its outcome,
// which ReportFromJson recognises.
Json EntryJson(const ReportEntry& entry) {
    Json messages = Json::array();
    for (const std::string& message : entry.result.messages) {
        messages.push_back(ValidUtf8(message));
    }
    Json warnings = Json::array();
    for (const std::string& warning : entry.result.warnings) {
        warnings.push_back(ValidUtf8(warning));
    }
    return Json{{"name", ValidUtf8(entry.name)},
                {"outcome", entry.running ? std::string("RUNNING")
                                          : std::string(OutcomeName(entry.result.outcome))},
                {"seconds", std::round(entry.result.seconds * 1000.0) / 1000.0},
                {"messages", messages},
                {"warnings", warnings}};
}

Json SummaryJson(const Report& report) {
    const Tally tally = Count(report);
    // Skipped checks and warnings do not spoil success: a finished report with 5 passed and 2
    // skipped succeeds. An unfinished one does not, even with no failure so far. `report.error`
    // plays no part here; JsonReports tests it separately.
    const bool success = report.finished && tally.failed + tally.crashed + tally.timed_out == 0;
    return Json{
        {"passed", tally.passed},       {"failed", tally.failed},      {"crashed", tally.crashed},
        {"timed_out", tally.timed_out}, {"skipped", tally.skipped},    {"running", tally.running},
        {"warnings", tally.warnings},   {"finished", report.finished}, {"success", success}};
}

}  // namespace

std::string JsonLine(const ReportEntry& entry) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // object stays on one line. The caller adds the line end.
    return EntryJson(entry).dump();
}

std::string JsonSummaryLine(const Report& report) {
    return SummaryJson(report).dump();
}

// `report.error` is not among the keys; JsonReports adds it to its own copy of this object.
std::string JsonReport(const Report& report) {
    Json checks = Json::array();
    for (const ReportEntry& entry : report.entries) {
        checks.push_back(EntryJson(entry));
    }
    const Json json{{"tool", "modhost validate"},
                    {"library", ValidUtf8(report.library)},
                    {"seed", report.seed},
                    {"checks", checks},
                    {"summary", SummaryJson(report)}};
    return json.dump(2) + "\n";
}

namespace {

// `counts` is the ready attribute text from Counts, with its leading space, and is inserted
// without escaping.
std::string JUnitSuite(const Report& report, const std::string& counts) {
    std::string xml =
        "  <testsuite name=\"modhost validate " + XmlEscape(report.library) + "\"" + counts + ">\n";
    xml += "    <properties><property name=\"seed\" value=\"" + std::to_string(report.seed) +
           "\"/></properties>\n";
    // A load error becomes a test case of its own. JUnitReports adds one to both tests and errors
    // for it, so the suite's attributes agree with its contents.
    if (!report.error.empty()) {
        xml +=
            "    <testcase classname=\"modhost\" name=\"load\" time=\"0.000\">\n"
            "      <error message=\"" +
            XmlEscape(report.error) + "\"/>\n    </testcase>\n";
    }
    for (const ReportEntry& entry : report.entries) {
        // The opening tag is left without its end here: each branch below must write ">" or "/>"
        // itself, depending on whether the element has contents.
        xml += "    <testcase classname=\"modhost\" name=\"" + XmlEscape(entry.name) +
               "\" time=\"" + Seconds(entry.result.seconds) + "\"";
        const std::string text = XmlEscape(Joined(entry.result.messages));
        const std::string first =
            entry.result.messages.empty() ? "" : XmlEscape(entry.result.messages[0]);
        // A warning is no JUnit outcome: it goes to the test case's output, where readers of
        // the report show it beside a passed test.
        std::string warnings;
        for (const std::string& warning : entry.result.warnings) {
            warnings += "warning: " + warning + "\n";
        }
        const std::string output =
            warnings.empty() ? "" : "      <system-out>" + XmlEscape(warnings) + "</system-out>\n";
        // JUnit has no state for an unfinished test, so it is shown as an error, and Counts adds
        // running entries to the errors to match.
        if (entry.running) {
            xml +=
                ">\n      <error message=\"still running when this report was written\"/>\n"
                "    </testcase>\n";
            continue;
        }
        switch (entry.result.outcome) {
            case Outcome::kPassed:
                xml += output.empty() ? "/>\n" : ">\n" + output + "    </testcase>\n";
                // This continues the loop over entries, not just the switch: a passed case has
                // already closed its element, and the shared ending below would close it twice.
                // The branches that break rely on that ending.
                continue;
            case Outcome::kFailed:
                xml += ">\n      <failure message=\"";
                xml += first + "\">";
                xml += text + "</failure>\n";
                break;
            case Outcome::kCrashed:
            // Both become an error element; the outcome's name at the start of the message tells
            // them apart.
            case Outcome::kTimedOut:
                xml += ">\n      <error message=\"";
                xml += std::string(OutcomeName(entry.result.outcome)) + ": ";
                xml += first + "\">";
                xml += text + "</error>\n";
                break;
            case Outcome::kSkipped:
                xml += ">\n      <skipped message=\"" + first + "\"/>\n";
                break;
        }
        xml += output + "    </testcase>\n";
    }
    return xml + "  </testsuite>\n";
}

// Folds the tally into JUnit's fewer categories: 1 crashed, 1 timed out, 1 running and 1 load
// error give errors="4". `tests` and `errors` are passed in because a load error is no entry and
// so is not in the tally.
std::string Counts(const Tally& tally, size_t tests, int errors) {
    return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(tally.failed) +
           "\" errors=\"" +
           std::to_string(tally.crashed + tally.timed_out + tally.running + errors) +
           "\" skipped=\"" + std::to_string(tally.skipped) + "\" time=\"" + Seconds(tally.seconds) +
           "\"";
}

}  // namespace

std::string JUnitReport(const Report& report) {
    return JUnitReports({report});
}

// The suites are built first because the root element's attributes need the totals over them. A
// report with a load error and no entries adds 1 to both tests and errors.
std::string JUnitReports(const std::vector<Report>& reports) {
    Tally total;
    size_t tests = 0;
    int errors = 0;
    std::string suites;
    for (const Report& report : reports) {
        const Tally tally = Count(report);
        const int loadErrors = report.error.empty() ? 0 : 1;
        suites += JUnitSuite(report, Counts(tally, report.entries.size() + loadErrors, loadErrors));
        // Warnings are not summed, as Counts does not write them.
        total.passed += tally.passed;
        total.failed += tally.failed;
        total.crashed += tally.crashed;
        total.timed_out += tally.timed_out;
        total.skipped += tally.skipped;
        total.running += tally.running;
        total.seconds += tally.seconds;
        tests += report.entries.size() + loadErrors;
        errors += loadErrors;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
           Counts(total, tests, errors) + ">\n" + suites + "</testsuites>\n";
}

std::string JsonReports(const std::vector<Report>& reports, bool finished) {
    Json libraries = Json::array();
    int succeeded = 0;
    for (const Report& report : reports) {
        // Parsing the one-library text back keeps the two formats alike; "tool" is removed because
        // the outer object carries it.
        Json one = Json::parse(JsonReport(report));
        one.erase("tool");
        if (!report.error.empty()) {
            one["error"] = ValidUtf8(report.error);
        }
        // The summary's own success ignores a load error, so both are tested.
        const bool success = report.error.empty() && one["summary"]["success"] == true;
        succeeded += success ? 1 : 0;
        libraries.push_back(one);
    }
    // `finished` speaks for the whole run, apart from each library's own flag. With no reports, a
    // finished run counts as a success, since 0 equals 0.
    const Json json{{"tool", "modhost validate"},
                    {"libraries", libraries},
                    {"summary",
                     {{"libraries", reports.size()},
                      {"succeeded", succeeded},
                      {"finished", finished},
                      {"success", finished && succeeded == static_cast<int>(reports.size())}}}};
    return json.dump(2) + "\n";
}

// Text that does not parse leaves `*report` untouched, but a later failure leaves it partly
// filled, so use it only after true.
bool ReportFromJson(const std::string& text, Report* report) {
    try {
        const Json json = Json::parse(text);
        *report = Report();
        report->library = json.at("library").get<std::string>();
        report->seed = json.at("seed").get<uint32_t>();
        report->finished = json.at("summary").at("finished").get<bool>();
        for (const Json& check : json.at("checks")) {
            ReportEntry entry;
            entry.name = check.at("name").get<std::string>();
            const std::string outcome = check.at("outcome").get<std::string>();
            entry.running = outcome == "RUNNING";
            bool known = entry.running;
            // Comparing with OutcomeName keeps the spelling the same as in EntryJson. A running
            // entry matches none of these and keeps its default outcome.
            for (Outcome o : {Outcome::kPassed, Outcome::kFailed, Outcome::kCrashed,
                              Outcome::kTimedOut, Outcome::kSkipped}) {
                if (outcome == OutcomeName(o)) {
                    entry.result.outcome = o;
                    known = true;
                }
            }
            if (!known) {
                return false;
            }
            entry.result.seconds = check.at("seconds").get<double>();
            entry.result.messages = check.at("messages").get<std::vector<std::string>>();
            // Warnings are optional: at() would throw on a missing key, so without this test a
            // report lacking them would be rejected.
            if (check.contains("warnings")) {
                entry.result.warnings = check.at("warnings").get<std::vector<std::string>>();
            }
            report->entries.push_back(entry);
        }
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::string error;
    return host::WriteFileAtomically(path, text, &error);
}

ReportWriter::ReportWriter(std::string jsonPath, std::string junitPath, std::string extraJsonPath)
    : json_path_(std::move(jsonPath)),
      junit_path_(std::move(junitPath)),
      extra_json_path_(std::move(extraJsonPath)) {}

// An empty path means that this report is not wanted, and counts as success.
bool ReportWriter::WriteOne(const std::string& path, const std::string& text) {
    std::string error;
    if (path.empty() || host::WriteFileAtomically(path, text, &error)) {
        return true;
    }
    // Write runs after each check, so the list of failed paths keeps the same complaint from being
    // printed every time.
    if (std::find(failed_paths_.begin(), failed_paths_.end(), path) == failed_paths_.end()) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        failed_paths_.push_back(path);
    }
    return false;
}

// One file's failure does not stop the others from being written. The result comes from
// `failed_paths_`, from which nothing is removed: once a path has failed, each later Write returns
// false even if that file is then written.
bool ReportWriter::Write(const Report& report) {
    if (!json_path_.empty() || !extra_json_path_.empty()) {
        const std::string json = JsonReport(report);
        WriteOne(json_path_, json);
        WriteOne(extra_json_path_, json);
    }
    if (!junit_path_.empty()) {
        WriteOne(junit_path_, JUnitReport(report));
    }
    return failed_paths_.empty();
}

}  // namespace modhost
