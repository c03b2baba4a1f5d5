// A live progress line on stderr, for runs on a terminal: it appears only once the run has
// taken more than a second, and never when stderr is not a terminal.
#pragma once

#include <chrono>
#include <string>

namespace modhost {

class Progress {
public:
    explicit Progress(bool enabled);
    // Shows `what` with the seconds the current step has taken.
    void Show(const std::string& what, double seconds);
    // Removes the line before ordinary output is printed.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Whether stderr is a terminal.
bool StderrIsTerminal();

}  // namespace modhost
