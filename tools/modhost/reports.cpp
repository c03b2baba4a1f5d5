/*
 * Turns a Report into JSON lines, a JSON document or JUnit XML, and writes text to a file. Count
 * makes the one tally from which both the JSON summary and the JUnit counts are taken, so the
 * formats agree on the numbers. Names and messages may hold arbitrary bytes, so they pass through
 * ValidUtf8 on the way to JSON and through XmlEscape, which calls ValidUtf8 itself, on the way to
 * XML. The report functions only build strings; WriteTextFile is the one that touches the disk.
 */
#include "tools/modhost/reports.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace modhost {

namespace {

// Keys in the order written, as readers of the earlier reports saw them.
using Json = nlohmann::ordered_json;

// Each entry adds to one of these counts at most; seconds sums over all entries, the running ones
// included.
struct Tally {
    int passed = 0;
    int failed = 0;
    int crashed = 0;
    int timed_out = 0;
    int skipped = 0;
    int running = 0;
    double seconds = 0.0;
};

Tally Count(const Report& report) {
    Tally tally;
    for (const ReportEntry& entry : report.entries) {
        tally.seconds += entry.result.seconds;
        // The outcome of a running entry is not looked at, so it cannot be counted as passed or
        // failed as well.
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

// Copies well-formed UTF-8 unchanged and writes each byte that belongs to no such sequence as
// visible text, \xC3 for instance. The JSON library's dump throws on invalid UTF-8 by default, so
// strings have to come through here first.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The length of a well-formed sequence that starts here, 0 if none does.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
        // below from reading past the end.
        if (length > text.size() - at) {
            length = 0;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            const bool second = k == 1;
            // Some leads narrow the range of the second byte: after E0 and F0 a lower one would be
            // an overlong form, after ED a higher one would be a surrogate, and after F4 a higher
            // one would lie beyond U+10FFFF.
            const unsigned char low = second && lead == 0xE0   ? 0xA0
                                      : second && lead == 0xF0 ? 0x90
                                                               : 0x80;
            const unsigned char high = second && lead == 0xED   ? 0x9F
                                       : second && lead == 0xF4 ? 0x8F
                                                                : 0xBF;
            if (next < low || next > high) {
                length = 0;
                break;
            }
        }
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(lead));
            out += escaped;
            // Only the lead is skipped, so the bytes after it get their own chance: C3 28 becomes
            // \xC3 followed by an ordinary opening parenthesis.
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

// Makes text fit for both element content and quoted attributes. It walks single bytes, which
// works because the special characters are all ASCII and no byte of a longer UTF-8 sequence is.
std::string XmlEscape(const std::string& text) {
    const std::string valid = ValidUtf8(text);
    std::string out;
    for (size_t at = 0; at < valid.size(); ++at) {
        const char c = valid[at];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // As references, so that they survive in attribute values too.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Not a character of XML 1.0, not even as a reference: shown as text.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
                    out += escaped;
                } else if (valid.compare(at, 2, "\xEF\xBF") == 0 && at + 2 < valid.size() &&
                           (valid[at + 2] == '\xBE' || valid[at + 2] == '\xBF')) {
                    out += valid[at + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";  // not XML either
                    // Together with the loop's own step this passes all three bytes of the
                    // character.
                    at += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

// The time is rounded to milliseconds, so 1.23456 becomes 1.235. A running entry is written as
// RUNNING whatever its outcome field holds.
Json EntryJson(const ReportEntry& entry) {
    Json messages = Json::array();
    for (const std::string& message : entry.result.messages) {
        messages.push_back(ValidUtf8(message));
    }
    return Json{{"name", ValidUtf8(entry.name)},
                {"outcome", entry.running ? std::string("RUNNING")
                                          : std::string(OutcomeName(entry.result.outcome))},
                {"seconds", std::round(entry.result.seconds * 1000.0) / 1000.0},
                {"messages", messages}};
}

Json SummaryJson(const Report& report) {
    const Tally tally = Count(report);
    // Skipped checks do not prevent success, but an unfinished report does, even if nothing has
    // failed so far.
    const bool success = report.finished && tally.failed + tally.crashed + tally.timed_out == 0;
    return Json{{"passed", tally.passed},      {"failed", tally.failed},
                {"crashed", tally.crashed},    {"timed_out", tally.timed_out},
                {"skipped", tally.skipped},    {"running", tally.running},
                {"finished", report.finished}, {"success", success}};
}

}  // namespace

// Without an indent dump writes everything on one line, and line breaks inside messages come out
// as \n escapes. The caller adds the line end.
std::string JsonLine(const ReportEntry& entry) {
    return EntryJson(entry).dump();
}

std::string JsonSummaryLine(const Report& report) {
    return SummaryJson(report).dump();
}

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

std::string JUnitReport(const Report& report) {
    const Tally tally = Count(report);
    const int tests = static_cast<int>(report.entries.size());
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The same attributes serve the outer and the inner element, as there is one suite. Errors
    // cover crashed, timed-out and running checks, matching the entries that get an error element
    // below: 2 crashed, 1 timed out and 1 running give 4.
    const std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" +
                               std::to_string(tally.failed) + "\" errors=\"" +
                               std::to_string(tally.crashed + tally.timed_out + tally.running) +
                               "\" skipped=\"" + std::to_string(tally.skipped) + "\" time=\"" +
                               Seconds(tally.seconds) + "\"";
    xml += "<testsuites" + counts + ">\n";
    xml +=
        "  <testsuite name=\"modhost validate " + XmlEscape(report.library) + "\"" + counts + ">\n";
    xml += "    <properties><property name=\"seed\" value=\"" + std::to_string(report.seed) +
           "\"/></properties>\n";
    for (const ReportEntry& entry : report.entries) {
        // The start tag is left open here; each branch below closes it in its own way. Passed and
        // running entries finish the whole element themselves and continue, while the others share
        // the end tag after the switch.
        xml += "    <testcase classname=\"modhost\" name=\"" + XmlEscape(entry.name) +
               "\" time=\"" + Seconds(entry.result.seconds) + "\"";
        const std::string text = XmlEscape(Joined(entry.result.messages));
        // The message attribute gets just the first message; for failures and errors the element's
        // content holds them all.
        const std::string first =
            entry.result.messages.empty() ? "" : XmlEscape(entry.result.messages[0]);
        if (entry.running) {
            xml +=
                ">\n      <error message=\"still running when this report was written\"/>\n"
                "    </testcase>\n";
            continue;
        }
        switch (entry.result.outcome) {
            case Outcome::kPassed:
                xml += "/>\n";
                continue;
            case Outcome::kFailed:
                xml += ">\n      <failure message=\"";
                xml += first + "\">";
                xml += text + "</failure>\n";
                break;
            case Outcome::kCrashed:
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
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

// Replaces an existing file. Binary mode keeps line ends as they are on Windows too. A false
// result can leave an incomplete file behind.
bool WriteTextFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result matters
    // as well, because buffered data may reach the disk only then and a full disk may show up only
    // here.
    return std::fclose(file) == 0 && written;
}

}  // namespace modhost
