#include "reports.h"

#include <cstdio>

namespace modhost {

namespace {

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

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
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
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                    out += ' ';  // not allowed in XML 1.0
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string JsonLine(const ReportEntry& entry) {
    std::string json = "{\"name\": \"" + JsonEscape(entry.name) + "\", \"outcome\": \"";
    json += entry.running ? std::string("RUNNING") : OutcomeName(entry.result.outcome);
    json += "\", \"seconds\": " + Seconds(entry.result.seconds) + ", \"messages\": [";
    for (size_t m = 0; m < entry.result.messages.size(); ++m) {
        json += m == 0 ? "\"" : ", \"";
        json += JsonEscape(entry.result.messages[m]) + "\"";
    }
    return json + "]}";
}

std::string JsonSummaryLine(const Report& report) {
    const Tally tally = Count(report);
    const bool success = report.finished && tally.failed + tally.crashed + tally.timed_out == 0;
    return "{\"passed\": " + std::to_string(tally.passed) +
           ", \"failed\": " + std::to_string(tally.failed) +
           ", \"crashed\": " + std::to_string(tally.crashed) +
           ", \"timed_out\": " + std::to_string(tally.timed_out) +
           ", \"skipped\": " + std::to_string(tally.skipped) +
           ", \"running\": " + std::to_string(tally.running) +
           ", \"finished\": " + (report.finished ? "true" : "false") +
           ", \"success\": " + (success ? "true" : "false") + "}";
}

std::string JsonReport(const Report& report) {
    std::string json = "{\n  \"tool\": \"modhost validate\",\n";
    json += "  \"library\": \"" + JsonEscape(report.library) + "\",\n";
    json += "  \"seed\": " + std::to_string(report.seed) + ",\n";
    json += "  \"checks\": [";
    for (size_t i = 0; i < report.entries.size(); ++i) {
        json += i == 0 ? "\n    " : ",\n    ";
        json += JsonLine(report.entries[i]);
    }
    json += "\n  ],\n  \"summary\": " + JsonSummaryLine(report) + "\n}\n";
    return json;
}

std::string JUnitReport(const Report& report) {
    const Tally tally = Count(report);
    const int tests = static_cast<int>(report.entries.size());
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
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
        xml += "    <testcase classname=\"modhost\" name=\"" + XmlEscape(entry.name) +
               "\" time=\"" + Seconds(entry.result.seconds) + "\"";
        const std::string text = XmlEscape(Joined(entry.result.messages));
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

bool WriteTextFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace modhost
