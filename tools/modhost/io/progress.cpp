// The live progress line on stderr.
#include "tools/modhost/io/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace modhost {

// Keeps one terminal line rewritten in place, with the shown flag telling Clear whether there is
// anything to erase.
bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void Progress::Show(const std::string& what, double seconds) {
    if (!enabled_) {
        return;
    }
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Measured from construction, not from the current step.
    if (total < 1.0) {
        return;
    }
    if (seconds > 0.0) {
        // Returns to the line's start and erases it, so a shorter text leaves no tail of the
        // longer one before.
        std::fprintf(stderr, "\r\033[K%s  %.1f s", what.c_str(), seconds);
    } else {
        std::fprintf(stderr, "\r\033[K%s", what.c_str());
    }
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Clear() {
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }
}

}  // namespace modhost
