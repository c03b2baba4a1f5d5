/*
 * Runs the selected checks one after another, in this process or in a child, and turns their
 * results into text lines, reports and an exit code. Validate drives the loop: it resolves the
 * names, hands each check to RunHere or RunInChild, and rewrites the reports before and after it.
 * Both forms of RunInChild, for Windows and for POSIX, receive the result as text from
 * SerializeResult and read it with ParseResult, so those two must change together. A child that
 * dies, hangs or sends nothing readable becomes a crashed or timed-out result, and the loop goes
 * on to the next check.
 */
#include "tools/modhost/validator.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/modhost/progress.h"
#include "tools/modhost/reports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace modhost {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time set here replaces any the check filled in itself. Nothing guards the call: there is no
// timeout, and a crash in the check ends the process that called this.
CheckResult RunHere(const Check& check, const CheckContext& context) {
    const Clock::time_point start = Clock::now();
    CheckResult result = check.run(context);
    result.seconds = SecondsSince(start);
    return result;
}

// Makes the result of a check that delivered none of its own. Callers pass 0.0 seconds when the
// child never started.
CheckResult Broken(Outcome outcome, const std::string& why, double seconds) {
    CheckResult result;
    result.outcome = outcome;
    result.messages.push_back(why);
    result.seconds = seconds;
    return result;
}

// Called about four times a second while a child runs, with the seconds it has run.
using Waiting = std::function<void(double)>;

#if defined(_WIN32)

// The caller prints the hex code beside this name, so a code that falls to the default can still
// be told apart.
std::string ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "floating-point invalid operation";
        default:
            return "exception";
    }
}

std::string SelfPath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

// A child process of this program runs the hidden command "__child" and leaves its result in
// a temporary file.
CheckResult RunInChild(const Check& check, const CheckContext& context, double timeout,
                       const Waiting& waiting) {
    const Clock::time_point start = Clock::now();
    char directory[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    char resultPath[MAX_PATH];
    // With 0 as the unique number, the call also creates the file, which reserves the name. Each
    // return below therefore has to delete it.
    GetTempFileNameA(directory, "mhc", 0, resultPath);
    // The quotes keep paths with spaces in one argument. The check's name goes unquoted, so it
    // must not contain a space.
    std::string command = "\"" + SelfPath() + "\" __child " + check.name + " \"" +
                          context.library_path + "\" " + std::to_string(context.seed) + " \"" +
                          resultPath + "\"";
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // CreateProcessA takes a writable, null-terminated buffer, hence the copy of the string.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        DeleteFileA(resultPath);
        return Broken(Outcome::kCrashed, "could not start a child process", 0.0);
    }
    CloseHandle(process.hThread);
    DWORD wait = WAIT_TIMEOUT;
    // Waiting in slices of 250 ms lets `waiting` refresh the progress line. A child may overrun by
    // up to one slice: with a timeout of 60 s it is ended by about 60.25 s, and if it finishes
    // within that last slice its result still counts.
    while (wait == WAIT_TIMEOUT && SecondsSince(start) < timeout) {
        wait = WaitForSingleObject(process.hProcess, 250);
        waiting(SecondsSince(start));
    }
    CheckResult result;
    if (wait != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the ending. This wait makes sure the child is gone before
        // its result file is deleted below.
        WaitForSingleObject(process.hProcess, INFINITE);
        result = Broken(Outcome::kTimedOut,
                        "no result after " + std::to_string(static_cast<int>(timeout)) +
                            " s; the child process was ended",
                        SecondsSince(start));
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        std::ifstream file(resultPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // Both an exit code of 0 and a readable result are required. A failed parse may have
        // filled part of `result`, but the assignment below replaces it whole.
        if (code != 0 || !ParseResult(text.str(), &result)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
            // Codes from 0xC0000000 up are the system's error statuses: 0xC0000005 gives "died of
            // access violation (0xC0000005)", while 3 gives "exited with code 3 and no result".
            result = Broken(Outcome::kCrashed,
                            code >= 0xC0000000UL ? "the child process died of " +
                                                       ExceptionName(code) + " (" + hex + ")"
                                                 : "the child process exited with code " +
                                                       std::to_string(code) + " and no result",
                            SecondsSince(start));
        }
    }
    CloseHandle(process.hProcess);
    DeleteFileA(resultPath);
    return result;
}

#else

// A forked child runs the check and writes its result into a pipe; the parent waits for the
// pipe to close or the time to run out.
CheckResult RunInChild(const Check& check, const CheckContext& context, double timeout,
                       const Waiting& waiting) {
    const Clock::time_point start = Clock::now();
    int channel[2];
    if (pipe(channel) != 0) {
        return Broken(Outcome::kCrashed, "could not make a pipe", 0.0);
    }
    // Empties the stdio buffers before the fork. Otherwise the child would inherit a copy of the
    // pending text, which would appear twice if a check flushed its output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return Broken(Outcome::kCrashed, "could not fork", 0.0);
    }
    if (child == 0) {
        close(channel[0]);
        const std::string text = SerializeResult(RunHere(check, context));
        size_t done = 0;
        // write may take fewer bytes than offered, so the loop continues from where the last call
        // stopped.
        while (done < text.size()) {
            const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent. The exit also closes the child's end of the pipe, which the parent reads as the
        // end of the result.
        _exit(0);
    }
    // The parent must give up its own write end. While it stayed open, read would never report the
    // end of the data, and every check would run into the timeout.
    close(channel[1]);
    std::string text;
    bool open = true;
    bool late = false;
    // Reading while the child runs keeps a long result from filling the pipe and blocking the
    // child. The deadline is tested before each poll, so it also holds for a child that keeps
    // sending.
    while (open) {
        const double elapsed = SecondsSince(start);
        if (elapsed >= timeout) {
            late = true;
            break;
        }
        pollfd entry{channel[0], POLLIN, 0};
        // A closed pipe also makes poll answer above 0; the read then returns 0 and ends the loop.
        const int ready = poll(&entry, 1, 250);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(channel[0], buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            } else {
                open = false;
            }
        }
        waiting(SecondsSince(start));
    }
    close(channel[0]);
    if (late) {
        kill(child, SIGKILL);
    }
    int status = 0;
    // Reaps the child on both paths, killed or not, so that no zombie stays behind during a long
    // run.
    waitpid(child, &status, 0);
    const double seconds = SecondsSince(start);
    // Tested before the signal: a child killed for being late also reports SIGKILL and would
    // otherwise be called crashed.
    if (late) {
        return Broken(Outcome::kTimedOut,
                      "no result after " + std::to_string(static_cast<int>(timeout)) +
                          " s; the child process was killed",
                      seconds);
    }
    if (WIFSIGNALED(status)) {
        return Broken(Outcome::kCrashed,
                      std::string("the child process died of signal ") +
                          std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                          ")",
                      seconds);
    }
    CheckResult result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ParseResult(text, &result)) {
        return Broken(Outcome::kCrashed, "the child process ended without a result", seconds);
    }
    return result;
}

#endif

// An empty path turns that report off. A failed write is only announced on stderr; it changes
// neither the run nor its exit code.
void WriteReports(const ValidateOptions& options, const Report& report) {
    if (!options.json_path.empty() && !WriteTextFile(options.json_path, JsonReport(report))) {
        std::fprintf(stderr, "modhost: cannot write %s\n", options.json_path.c_str());
    }
    if (!options.junit_path.empty() && !WriteTextFile(options.junit_path, JUnitReport(report))) {
        std::fprintf(stderr, "modhost: cannot write %s\n", options.junit_path.c_str());
    }
}

}  // namespace

// The first line is the outcome's name, the second the seconds, and each further line one message.
// Line breaks inside a message become spaces, since they would split it in two: "a\nb" is sent as
// "a b".
std::string SerializeResult(const CheckResult& result) {
    std::string text =
        std::string(OutcomeName(result.outcome)) + "\n" + std::to_string(result.seconds) + "\n";
    for (std::string message : result.messages) {
        for (char& c : message) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        text += message + "\n";
    }
    return text;
}

// Answers false for fewer than two lines, as from a child that died before writing, and for an
// unknown outcome. In the latter case the seconds and messages are already overwritten, so
// `result` is usable only after true.
bool ParseResult(const std::string& text, CheckResult* result) {
    std::istringstream lines(text);
    std::string outcome;
    std::string seconds;
    if (!std::getline(lines, outcome) || !std::getline(lines, seconds)) {
        return false;
    }
    bool known = false;
    // An outcome absent from this list is refused by the parent, which then reports the check as
    // crashed. A new outcome that a child can send has to be added here.
    for (Outcome o : {Outcome::kPassed, Outcome::kFailed, Outcome::kCrashed, Outcome::kTimedOut,
                      Outcome::kSkipped}) {
        if (outcome == OutcomeName(o)) {
            result->outcome = o;
            known = true;
        }
    }
    result->seconds = std::atof(seconds.c_str());
    result->messages.clear();
    for (std::string line; std::getline(lines, line);) {
        result->messages.push_back(line);
    }
    return known;
}

// The exit code tells whether a result was written, not whether the check passed: a failed check
// still exits with 0, and its outcome travels in the file. Any other code makes the parent discard
// the file.
int RunChildCheck(const std::string& name, ModuleEntry entry, const std::string& library,
                  uint32_t seed, const std::string& resultPath) {
    const Check* check = FindCheck(name);
    if (check == nullptr) {
        return kExitUsage;
    }
    const CheckResult result = RunHere(*check, CheckContext{entry, library, seed});
    return WriteTextFile(resultPath, SerializeResult(result)) ? 0 : kExitEnvironment;
}

int Validate(const ValidateOptions& options, ModuleEntry entry) {
    std::vector<const Check*> selected;
    if (options.checks.empty()) {
        for (const Check& check : Catalogue()) {
            selected.push_back(&check);
        }
    }
    // Named checks run in the order given, and a name given twice runs twice. An unknown name ends
    // the call before any check has run.
    for (const std::string& name : options.checks) {
        const Check* check = FindCheck(name);
        if (check == nullptr) {
            std::fprintf(stderr, "modhost: no check named \"%s\" (see modhost list)\n",
                         name.c_str());
            return kExitUsage;
        }
        selected.push_back(check);
    }
    // With JSON on stdout the text goes to stderr, so that stdout stays machine-readable.
    FILE* text = options.json_stdout ? stderr : stdout;
    std::fprintf(text, "modhost validate %s\n  seed %u, timeout %g s per check, %s\n",
                 options.library.c_str(), static_cast<unsigned>(options.seed),
                 options.timeout_seconds,
                 options.in_process ? "in this process" : "each check in a child process");
    std::fflush(text);

    Progress progress(options.progress);
    Report report;
    report.library = options.library;
    report.seed = options.seed;
    const CheckContext context{entry, options.library, options.seed};
    int failed = 0;
    int broken = 0;
    // Indexed by the outcome's numeric value. The summary reads slots 0 to 4 as passed, failed,
    // crashed, timed out and skipped, so the enum must keep that order.
    int counts[5] = {};
    for (size_t i = 0; i < selected.size(); ++i) {
        const Check& check = *selected[i];
        // Entered as running and written out before the check starts, so that if it takes this
        // process down, the report names the check that was under way.
        report.entries.push_back({check.name, true, CheckResult()});
        WriteReports(options, report);
        char status[96];
        std::snprintf(status, sizeof status, "[%zu/%zu] %s", i + 1, selected.size(), check.name);
        progress.Show(status, 0.0);
        CheckResult result;
        // Without an entry nothing is run: "exports" carries the failure and the others are
        // skipped, which does not count against success.
        if (entry == nullptr) {
            result.outcome =
                std::string(check.name) == "exports" ? Outcome::kFailed : Outcome::kSkipped;
            result.messages.push_back(result.outcome == Outcome::kFailed
                                          ? options.missing_entry
                                          : "the library has no entry to host");
        } else if (options.in_process) {
            result = RunHere(check, context);
        } else {
            result = RunInChild(check, context, options.timeout_seconds,
                                [&](double seconds) { progress.Show(status, seconds); });
        }
        progress.Clear();
        report.entries.back().running = false;
        report.entries.back().result = result;
        WriteReports(options, report);

        ++counts[static_cast<int>(result.outcome)];
        failed += result.outcome == Outcome::kFailed ? 1 : 0;
        broken += result.outcome == Outcome::kCrashed || result.outcome == Outcome::kTimedOut;
        // Pads or cuts the name to 24 characters so that the outcomes line up: "exports" gets a
        // space and 16 dots.
        std::string dots(check.name);
        dots += ' ';
        dots.resize(24, '.');
        std::fprintf(text, "%s %-9s (%.2f s)\n", dots.c_str(), OutcomeName(result.outcome),
                     result.seconds);
        for (const std::string& message : result.messages) {
            std::fprintf(text, "    %s\n", message.c_str());
        }
        std::fflush(text);
        if (options.json_stdout) {
            std::printf("%s\n", JsonLine(report.entries.back()).c_str());
            std::fflush(stdout);
        }
    }
    // Set only after the last check, so a report left by an interrupted run stays marked as
    // unfinished.
    report.finished = true;
    WriteReports(options, report);
    const bool success = failed == 0 && broken == 0;
    if (options.json_stdout) {
        std::printf("%s\n", JsonSummaryLine(report).c_str());
    }
    std::fprintf(text,
                 "%s: %zu checks, %d passed, %d failed, %d crashed, %d timed out, %d skipped\n",
                 success ? "SUCCESS" : "FAILURE", selected.size(), counts[0], counts[1], counts[2],
                 counts[3], counts[4]);
    if (!success) {
        std::fprintf(text,
                     "replay one check here with: modhost validate %s --check NAME --seed %u "
                     "--in-process\n",
                     options.library.c_str(), static_cast<unsigned>(options.seed));
    }
    return broken > 0 ? kExitCrash : failed > 0 ? kExitFailure : kExitSuccess;
}

}  // namespace modhost
