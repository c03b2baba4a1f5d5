// A check on the wire between the validator and its children: the options that change what the
// check does, as words of a child's command; and the result, as the outcome and seconds, then
// one line per message, and the warnings, the first failed comparison and the differences as
// lines marked by a prefix no message starts with.
#include <cstdlib>
#include <sstream>

#include "tools/modhost/validate/validator.h"

namespace modhost {

namespace {

// Warnings travel as lines of their own after the messages, marked by a prefix no message starts
// with; so do the first failed comparison and the messages that tell differences.
const char kWarningLine[] = "warning\t";
const char kComparisonLine[] = "comparison\t";
const char kDifferenceLine[] = "difference\t";

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> FlagWords(const CheckFlags& flags) {
    std::vector<std::string> words;
    for (const auto& [on, word] :
         {std::make_pair(flags.strict_nan, "--strict-nan"),
          std::make_pair(flags.strict, "--strict"),
          std::make_pair(flags.store_delivered, "--host-delivered=word32")}) {
        if (on) {
            words.emplace_back(word);
        }
    }
    return words;
}

bool ReadFlagWord(const std::string& word, CheckFlags* flags) {
    bool* flag = word == "--strict-nan"              ? &flags->strict_nan
                 : word == "--strict"                ? &flags->strict
                 : word == "--host-delivered=word32" ? &flags->store_delivered
                                                     : nullptr;
    if (flag == nullptr || *flag) {
        return false;
    }
    *flag = true;
    return true;
}

std::string SerializeResult(const CheckResult& result) {
    std::string text =
        std::string(OutcomeName(result.outcome)) + "\n" + std::to_string(result.seconds) + "\n";
    for (const std::string& message : result.messages) {
        text += OneLine(message) + "\n";
    }
    for (const std::string& warning : result.warnings) {
        text += kWarningLine + OneLine(warning) + "\n";
    }
    if (result.failed_comparison >= 0) {
        text += kComparisonLine + std::to_string(result.failed_comparison) + "\n";
    }
    for (const std::string& difference : result.differences) {
        text += kDifferenceLine + OneLine(difference) + "\n";
    }
    return text;
}

bool ParseResult(const std::string& text, CheckResult* result) {
    std::istringstream lines(text);
    std::string outcome;
    std::string seconds;
    if (!std::getline(lines, outcome) || !std::getline(lines, seconds)) {
        return false;
    }
    bool known = false;
    for (Outcome o : {Outcome::kPassed, Outcome::kFailed, Outcome::kCrashed, Outcome::kTimedOut,
                      Outcome::kSkipped}) {
        if (outcome == OutcomeName(o)) {
            result->outcome = o;
            known = true;
        }
    }
    result->seconds = std::atof(seconds.c_str());
    result->messages.clear();
    result->warnings.clear();
    result->failed_comparison = -1;
    result->differences.clear();
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kWarningLine, 0) == 0) {
            result->warnings.push_back(line.substr(sizeof kWarningLine - 1));
        } else if (line.rfind(kComparisonLine, 0) == 0) {
            result->failed_comparison = std::atoll(line.c_str() + sizeof kComparisonLine - 1);
        } else if (line.rfind(kDifferenceLine, 0) == 0) {
            result->differences.push_back(line.substr(sizeof kDifferenceLine - 1));
        } else {
            result->messages.push_back(line);
        }
    }
    return known;
}

}  // namespace modhost
