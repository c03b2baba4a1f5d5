/*
 * Runs a job in a process of its own and turns its return, crash or timeout into a ChildResult.
 * Parent and child share a zeroed ChildBoard: the child records its current call, exit code and
 * finished flag, and the parent reads them after the end. RunChild repeats Update and
 * WaitForChildren until the end is known. POSIX forks and sends the payload through a pipe;
 * Windows starts this program again with a result file, so EnterChildProcess must run first and
 * the same RunChild call then runs the body in place. HostInChild wraps loading, use and unloading
 * of a library in such a job.
 */
#include "tools/modhost/isolation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"
#include "tools/modhost/alloc_counter.h"
#include "tools/modhost/validator.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace modhost {

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time can't shorten or stretch a timeout.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Shared between a child and its parent; the child writes, the parent reads after the end.
struct ChildBoard {
    host::CallTrace trace;
    volatile uint32_t loader_fault;  // Windows: the last fault raised while loading or unloading
    // Separates a returned body from library code that called exit: the latter leaves 0 here and
    // is reported as a crash, even with exit status 0.
    volatile int32_t finished;       // 1 once the body has returned
    volatile int32_t exit_code;      // the body's answer
};

// What a child's parent keeps on both targets.
struct ChildCommon {
    ChildResult result;
    // Counted from before the process is created, so its start-up uses up part of the timeout.
    Clock::time_point start = Clock::now();
    double timeout = 0.0;
    // Once true the result is final: Update returns at once and the destructor has no process left
    // to kill.
    bool done = false;
    ChildBoard* board = nullptr;
};

// Turns the last trace record into words. The trace must be read after the child has ended, or it
// could change between these reads.
std::string StageOf(const ChildBoard& board) {
    const auto call = static_cast<host::TracedCall>(board.trace.call);
    std::string name = host::TracedCallName(call, board.trace.opcode);
    if (board.trace.inside == 0) {
        return call == host::TracedCall::kNone ? "modhost, before the library was loaded"
                                               : "modhost, after " + name + " returned";
    }
#if defined(_WIN32)
    const char* initialisers = "the loader, DllMain, static initialisers";
    const char* finalisers = "static destructors, DllMain";
#else
    const char* initialisers = "static initialisers";
    const char* finalisers = "static destructors";
#endif
    if (call == host::TracedCall::kLoad) {
        return name + " (" + initialisers + ")";
    }
    if (call == host::TracedCall::kUnload) {
        return name + " (" + finalisers + ")";
    }
    if (board.trace.values_noted > 0) {
        // Values on non-audio pins are likely causes: those sent for the block are named.
        const int32_t sent = board.trace.values_noted;
        // The trace counts every value sent but has room for kNotedValues, so the loop stops there
        // and the rest is given as a number.
        const int32_t kept = std::min(sent, host::CallTrace::kNotedValues);
        name += " (non-audio values sent for it:";
        for (int32_t k = 0; k < kept; ++k) {
            char value[96];
            // The format has its own space after the separator, so the first value follows the
            // colon and later ones follow a comma. A value of -1 reads "-1 (0xFFFFFFFF)".
            std::snprintf(value, sizeof value, "%s %d (0x%08X) to input pin %d at sample %u",
                          k == 0 ? "" : ",", static_cast<int>(board.trace.value[k]),
                          static_cast<unsigned>(board.trace.value[k]),
                          static_cast<int>(board.trace.value_pin[k]),
                          static_cast<unsigned>(board.trace.value_time[k]));
            name += value;
        }
        name += sent > kept ? ", and " + std::to_string(sent - kept) + " more)" : ")";
    }
    return name;
}

void Finish(ChildResult* result, ChildEnd end, const ChildBoard& board, double seconds) {
    result->end = end;
    result->stage = StageOf(board);
    result->seconds = seconds;
    // For other ends the board may still hold the 0 it was cleared to, which would read as
    // success.
    if (end == ChildEnd::kFinished) {
        result->exit_code = board.exit_code;
    }
}

// The body of a job run here, in the child, with its end recorded for the parent.
int RunBody(const ChildJob& job, ChildChannel& channel, ChildBoard* board) {
    const int code = job.body(channel);
    // Buffered output has to go out here: a forked child leaves through _exit, which doesn't flush
    // stdio.
    std::fflush(nullptr);
    board->exit_code = code;
    // Set after the exit code, so that a parent that sees the flag also finds the answer.
    board->finished = 1;
    return code;
}

}  // namespace

// Uses the fields that fit the end: the exit code for a finished child, stage and cause for a
// crash, stage and limit for a timeout, the cause alone for one that didn't start. The limit is
// printed with %g, so 2.5 reads "2.5 s" and 10.0 reads "10 s".
std::string DescribeEnd(const ChildResult& result) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", result.timeout_seconds);
    switch (result.end) {
        case ChildEnd::kFinished:
            return "finished with exit code " + std::to_string(result.exit_code);
        case ChildEnd::kCrashed:
            return "crashed in " + result.stage + ": " + result.cause;
        case ChildEnd::kTimedOut:
            return std::string("did not finish within ") + seconds + " s (it was in " +
                   result.stage + ") and was ended";
        case ChildEnd::kNotStarted:
            return "could not be run: " + result.cause;
    }
    return result.cause;
}

#if defined(_WIN32)

namespace {

// Set in a child of this program: the record it shares with its parent, and its result file.
ChildBoard* g_board = nullptr;
std::string g_result_path;

// One argument as the command-line parser reads it back (the quoting is of ASCII characters
// only: a UTF-8 argument quoted and then made UTF-16 stays the argument).
std::string Quote(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows. Before a quote they are doubled and one
        // more escapes the quote: one backslash and a quote become three backslashes and a quote.
        // Before other characters the count stays.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    // The closing quote comes next, so trailing backslashes are doubled; otherwise a path ending
    // in one would escape that quote and run into the next argument.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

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
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        default:
            return "exception";
    }
}

// Ends a child that faulted with the fault's code, before any debugger or dialog is started.
LONG WINAPI ExitOnFault(EXCEPTION_POINTERS* fault) {
    // The fault code becomes the exit code, from which Update names the exception. The finished
    // flag stays 0, so the end counts as a crash.
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Sees every fault first, also those the loader catches around DllMain (LoadLibrary then fails
// with a plain error code, FreeLibrary goes on): a fault while loading or unloading is
// remembered, to be reported as a crash.
LONG WINAPI NoteLoadFault(EXCEPTION_POINTERS* fault) {
    const DWORD code = fault->ExceptionRecord->ExceptionCode;
    // Codes below 0xC0000000 don't have error severity, and with inside at 0 no traced call is
    // running. Neither is noted.
    if (g_board == nullptr || code < 0xC0000000UL || g_board->trace.inside == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto call = static_cast<host::TracedCall>(g_board->trace.call);
    if (call == host::TracedCall::kLoad || call == host::TracedCall::kUnload) {
        // Noted, not acted on, since the library may handle the fault itself. LoadModule clears it
        // after a successful load; EndOnLoaderFault acts on it after a failed load or an unload.
        g_board->loader_fault = code;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The child's side of the result file. If the file can't be opened, the object still exists and
// Send returns false.
class FileChannel : public ChildChannel {
public:
    explicit FileChannel(const std::string& path) : file_(host::OpenFile(path, "wb")) {}
    ~FileChannel() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    FileChannel(const FileChannel&) = delete;
    FileChannel& operator=(const FileChannel&) = delete;
    bool Send(const std::string& text) override {
        // Flushing on each call hands the text to the system, so what was sent before a crash can
        // still be read by the parent.
        return file_ != nullptr && std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
               std::fflush(file_) == 0;
    }

private:
    FILE* file_;
};

// Together with the process id this gives each child's shared memory a name of its own.
int g_children_started = 0;

}  // namespace

struct ChildProcess::State : ChildCommon {
    HANDLE mapping = nullptr;
    HANDLE process = nullptr;
    std::string result_path;
};

// A failure on the way sets the cause and marks the state done, so the first Update returns true
// and the destructor releases whatever was already created.
ChildProcess::ChildProcess(const ChildJob& job) : state_(new State) {
    State& s = *state_;
    s.timeout = job.timeout_seconds;
    s.result.timeout_seconds = job.timeout_seconds;
    const std::string name = "Local\\modhost-child-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++g_children_started);
    // Memory backed by the paging file, not by a file on disk. It has a name because the child
    // opens it by that name from its command line.
    s.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                   sizeof(ChildBoard), name.c_str());
    if (s.mapping != nullptr) {
        s.board = static_cast<ChildBoard*>(
            MapViewOfFile(s.mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ChildBoard)));
    }
    wchar_t directory[MAX_PATH];
    wchar_t resultPath[MAX_PATH];
    if (s.board == nullptr || GetTempPathW(MAX_PATH, directory) == 0 ||
        GetTempFileNameW(directory, L"mhc", 0, resultPath) == 0) {
        s.result.cause = "no shared memory or temporary file for a child process";
        s.done = true;
        return;
    }
    // Must come before the child starts: zero means not finished, no loader fault and no call
    // under way.
    std::memset(s.board, 0, sizeof(ChildBoard));
    s.result_path = host::Utf8Path(resultPath);
    // EnterChildProcess expects this order: the marker, the name of the shared memory, the result
    // file, then the job's own arguments.
    std::string command =
        Quote(host::ProgramPath()) + " __child " + Quote(name) + " " + Quote(s.result_path);
    for (const std::string& argument : job.arguments) {
        command += " " + Quote(argument);
    }
    // The child writes to the same standard streams as this process.
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Passing TRUE for inheritance to CreateProcessW isn't enough: a handle must also carry the
    // inherit flag to reach the child.
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // CreateProcessW may write into the command line, so it gets a modifiable buffer.
    std::wstring line = host::WidePath(command);
    // What this process has buffered goes out first, ahead of the child's output on the same
    // streams.
    std::fflush(nullptr);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        s.result.cause = "CreateProcess failed with error " + std::to_string(GetLastError());
        s.done = true;
        return;
    }
    CloseHandle(process.hThread);
    s.process = process.hProcess;
}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    if (s.process != nullptr) {
        if (!s.done) {
            TerminateProcess(s.process, 1);
            // Termination is asynchronous. The wait, limited to five seconds, lets the child's
            // handles close, since deleting its result file below can fail while it is open.
            WaitForSingleObject(s.process, 5000);
        }
        CloseHandle(s.process);
    }
    if (s.board != nullptr) {
        UnmapViewOfFile(s.board);
    }
    if (s.mapping != nullptr) {
        CloseHandle(s.mapping);
    }
    if (!s.result_path.empty()) {
        DeleteFileW(host::WidePath(s.result_path).c_str());
    }
}

bool ChildProcess::Update() {
    State& s = *state_;
    if (s.done) {
        return true;
    }
    // A wait of zero only asks whether the process has ended. The timeout is checked after that,
    // so a child that has ended is judged by its end even if the limit has passed.
    if (WaitForSingleObject(s.process, 0) != WAIT_OBJECT_0) {
        if (SecondsSince(s.start) < s.timeout) {
            return false;
        }
        TerminateProcess(s.process, 1);
        // The board is read next, so the child should have stopped writing to it.
        WaitForSingleObject(s.process, 5000);
        Finish(&s.result, ChildEnd::kTimedOut, *s.board, SecondsSince(s.start));
        s.done = true;
        return true;
    }
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    std::string unread;  // a child that wrote nothing leaves an empty payload
    host::ReadWholeFile(s.result_path, &s.result.payload, &unread);
    // The flag decides, not the exit code, because library code can call exit with any code, 0
    // included.
    const bool finished = s.board->finished != 0;
    Finish(&s.result, finished ? ChildEnd::kFinished : ChildEnd::kCrashed, *s.board,
           SecondsSince(s.start));
    if (!finished) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        // An exit code of 0xC0000005 gives "access violation (0xC0000005)"; 3 gives "it ended the
        // process with exit code 3".
        s.result.cause = code >= 0xC0000000UL
                             ? ExceptionName(code) + " (" + hex + ")"
                             : "it ended the process with exit code " + std::to_string(code) +
                                   " (exit or abort in module code)";
    }
    s.done = true;
    return true;
}

void WaitForChildren(const std::vector<ChildProcess*>& children, int milliseconds) {
    std::vector<HANDLE> handles;
    for (ChildProcess* child : children) {
        // One call can wait for at most MAXIMUM_WAIT_OBJECTS handles. Children beyond that don't
        // wake it, but their end is still found by their next Update.
        if (!child->state_->done && child->state_->process != nullptr &&
            handles.size() < MAXIMUM_WAIT_OBJECTS) {
            handles.push_back(child->state_->process);
        }
    }
    if (handles.empty()) {
        return;
    }
    // FALSE means that the first child to end wakes the caller, which then has to call Update to
    // learn which one it was.
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           static_cast<DWORD>(milliseconds));
}

// Returns false and leaves the arguments alone when this isn't a started child. Otherwise it must
// run before the arguments are interpreted, since it removes the ones meant for itself.
bool EnterChildProcess(std::vector<std::string>* arguments) {
    if (arguments->size() < 3 || (*arguments)[0] != "__child") {
        return false;
    }
    // Without this, a system error box in the child could wait for a click until the timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&ExitOnFault);
    AddVectoredExceptionHandler(1, &NoteLoadFault);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (*arguments)[1].c_str());
    if (mapping != nullptr) {
        g_board = static_cast<ChildBoard*>(
            MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ChildBoard)));
    }
    if (g_board == nullptr) {
        std::fprintf(stderr, "modhost: a child process without its parent's record\n");
        ExitProcess(kExitEnvironment);
    }
    host::TraceCallsInto(&g_board->trace);
    g_result_path = (*arguments)[2];
    // What remains is the job's own arguments, so the program carries on as for an ordinary
    // command until it reaches RunChild.
    arguments->erase(arguments->begin(), arguments->begin() + 3);
    return true;
}

namespace {

// In a child of this program the job runs here, and the parent reads its end.
bool RunInThisChild(const ChildJob& job, ChildResult* result) {
    // The board is set only in a started child, so this test tells the two apart. In such a child
    // RunChild doesn't start a further process.
    if (g_board == nullptr) {
        return false;
    }
    FileChannel channel(g_result_path);
    result->end = ChildEnd::kFinished;
    result->exit_code = RunBody(job, channel, g_board);
    return true;
}

}  // namespace

#else

namespace {

class PipeChannel : public ChildChannel {
public:
    explicit PipeChannel(int fd) : fd_(fd) {}
    bool Send(const std::string& text) override {
        size_t done = 0;
        // A write may take just part of the text, so it continues from where the last one stopped.
        // A parent that closed its end makes the write fail, and Send returns false.
        while (done < text.size()) {
            const ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

struct ChildProcess::State : ChildCommon {
    pid_t pid = -1;
    int fd = -1;  // the read end of the child's pipe, until it closes

    // Reads what is there without blocking; closes the pipe at its end.
    void Drain() {
        char buffer[4096];
        // Reads until the pipe is empty or closed, which relies on the descriptor being
        // non-blocking: a blocking read would hold up Update and its timeout check.
        while (fd >= 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                result.payload.append(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Zero means that the write end is closed everywhere. On an error, such as no data
                // at the moment, the pipe stays open for the next call.
                if (n == 0) {
                    close(fd);
                    fd = -1;
                }
                return;
            }
        }
    }
};

ChildProcess::ChildProcess(const ChildJob& job) : state_(new State) {
    State& s = *state_;
    s.timeout = job.timeout_seconds;
    s.result.timeout_seconds = job.timeout_seconds;
    // MAP_SHARED keeps this the same memory after fork. With a private mapping the child's records
    // would stay in its own copy.
    void* shared = mmap(nullptr, sizeof(ChildBoard), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int channel[2] = {-1, -1};
    if (shared == MAP_FAILED || pipe(channel) != 0) {
        if (shared != MAP_FAILED) {
            munmap(shared, sizeof(ChildBoard));
        }
        s.result.cause = "no shared memory or pipe for a child process";
        s.done = true;
        return;
    }
    s.board = static_cast<ChildBoard*>(shared);
    std::memset(s.board, 0, sizeof(ChildBoard));
    // Fork copies stdio buffers too; text still in them would be written by both processes.
    std::fflush(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        // A closed output makes a write fail, as it does in the parent, instead of ending the
        // child with a signal that would be taken for the module's crash.
        signal(SIGPIPE, SIG_IGN);
        close(channel[0]);
        host::TraceCallsInto(&s.board->trace);
        PipeChannel pipeChannel(channel[1]);
        // _exit runs no atexit handlers or static destructors and doesn't return into the caller's
        // frames copied by fork. The exit status holds just eight bits of the code; the board has
        // it whole.
        _exit(RunBody(job, pipeChannel, s.board));
    }
    // While the parent kept its own copy of the write end, Drain would not see the end of the
    // pipe.
    close(channel[1]);
    if (s.pid < 0) {
        close(channel[0]);
        s.result.cause = std::string("fork failed: ") + std::strerror(errno);
        s.done = true;
        return;
    }
    s.fd = channel[0];
    fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    fcntl(s.fd, F_SETFD, FD_CLOEXEC);
}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    // A child that is done has already been waited for, and its pid may belong to another process
    // by now, so it must not be signalled. One still running is killed and waited for, which
    // leaves no zombie.
    if (s.pid > 0 && !s.done) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    if (s.fd >= 0) {
        close(s.fd);
    }
    if (s.board != nullptr) {
        munmap(s.board, sizeof(ChildBoard));
    }
}

bool ChildProcess::Update() {
    State& s = *state_;
    if (s.done) {
        return true;
    }
    // Emptied before asking about the end: a child blocked on a full pipe couldn't finish until
    // somebody reads.
    s.Drain();
    int status = 0;
    pid_t ended = waitpid(s.pid, &status, WNOHANG);
    // waitpid gives 0 while the child runs, so one that has already ended isn't late, even if the
    // limit has passed.
    const bool late = ended == 0 && SecondsSince(s.start) >= s.timeout;
    if (ended == 0 && !late) {
        return false;
    }
    if (late) {
        kill(s.pid, SIGKILL);
        ended = waitpid(s.pid, &status, 0);
    }
    // Picks up what was written between the first drain and the end of the child.
    s.Drain();
    s.done = true;
    if (late) {
        Finish(&s.result, ChildEnd::kTimedOut, *s.board, SecondsSince(s.start));
        return true;
    }
    // Both are needed: exit called in library code leaves the flag at 0, and a signal after the
    // body returned still counts as a crash.
    const bool finished = ended == s.pid && s.board->finished != 0 && WIFEXITED(status);
    Finish(&s.result, finished ? ChildEnd::kFinished : ChildEnd::kCrashed, *s.board,
           SecondsSince(s.start));
    if (finished) {
        return true;
    }
    if (ended == s.pid && WIFSIGNALED(status)) {
        s.result.cause =
            "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else if (ended == s.pid && WIFEXITED(status)) {
        s.result.cause = "it ended the process with exit status " +
                         std::to_string(WEXITSTATUS(status)) + " (exit or abort in module code)";
    } else {
        // Reached when waitpid fails, for instance because the child was already waited for
        // elsewhere.
        s.result.cause = "the child process was lost";
    }
    return true;
}

void WaitForChildren(const std::vector<ChildProcess*>& children, int milliseconds) {
    std::vector<pollfd> pipes;
    int wait = milliseconds;
    for (ChildProcess* child : children) {
        const ChildProcess::State& s = *child->state_;
        if (s.done) {
            continue;
        }
        if (s.fd >= 0) {
            // Both new data and the closing of the pipe wake the poll.
            pipes.push_back({s.fd, POLLIN, 0});
        } else {
            wait = std::min(wait, 10);  // its pipe has closed: it ends any moment
        }
    }
    // Without pipes this is a plain sleep, which is why a child whose pipe has closed shortens the
    // wait to 10 ms.
    poll(pipes.data(), pipes.size(), wait);
}

bool EnterChildProcess(std::vector<std::string>* /*arguments*/) {
    return false;
}

namespace {

// Natively every child is forked: a job never runs in a process started for it.
bool RunInThisChild(const ChildJob& /*job*/, ChildResult* /*result*/) {
    return false;
}

}  // namespace

#endif

// Blocks until the job has ended. In a started Windows child the job has run by the time the first
// test returns, and neither the timeout nor the callback is used there; the parent keeps the time.
ChildResult RunChild(const ChildJob& job, const Waiting& waiting) {
    ChildResult here;
    if (RunInThisChild(job, &here)) {
        return here;
    }
    ChildProcess child(job);
    while (!child.Update()) {
        // The limit of 250 ms sets how late a timeout may be noticed and how often the callback is
        // called while nothing happens.
        WaitForChildren({&child}, 250);
        if (waiting) {
            waiting(child.Seconds());
        }
    }
    return child.Result();
}

// Keeps growing after the child has ended; the seconds in the result stay as Update recorded them.
double ChildProcess::Seconds() const {
    return SecondsSince(state_->start);
}

const ChildResult& ChildProcess::Result() const {
    return state_->result;
}

namespace {

// The loader catches a fault in DllMain or a static initialiser or destructor and goes on: in a
// child on Windows such a fault ends the process as the crash it is.
void EndOnLoaderFault(host::TracedCall call) {
#if defined(_WIN32)
    if (g_board != nullptr && g_board->loader_fault != 0) {
        // The call has returned by now, so StageOf would say "after ... returned". Marking it as
        // still running makes the report name the load or unload itself.
        g_board->trace.call = static_cast<int32_t>(call);
        g_board->trace.inside = 1;
        // With the noted fault as exit code, the parent reports it like a fault that ended the
        // process directly.
        TerminateProcess(GetCurrentProcess(), g_board->loader_fault);
    }
#else
    static_cast<void>(call);
#endif
}

void ForgetLoaderFault() {
#if defined(_WIN32)
    // Otherwise a fault that was dealt with during loading would be taken for a crash when the
    // library is unloaded.
    if (g_board != nullptr) {
        g_board->loader_fault = 0;
    }
#endif
}

}  // namespace

// Takes ownership so that the library is released here, before the check for a fault. Pointers
// into the library must not be used afterwards.
void UnloadModule(std::unique_ptr<host::ModuleLibrary> library) {
    library.reset();
    EndOnLoaderFault(host::TracedCall::kUnload);
}

std::unique_ptr<host::ModuleLibrary> LoadModule(const std::string& library, int* exitCode,
                                                std::string* missingEntry) {
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    std::unique_ptr<host::ModuleLibrary> loaded =
        host::ModuleLibrary::Load(library, &error, &detail);
    if (loaded != nullptr) {
        ForgetLoaderFault();  // one the library handled itself while loading
        return loaded;
    }
    // Comes before the message and the exit code: if a fault was noted, the child ends here as
    // crashed and the load error is not reported.
    EndOnLoaderFault(host::TracedCall::kLoad);
    // A missing entry or a failed initialisation is the library's own failure and gives
    // kExitFailure. Other load errors count as the environment's.
    const bool environment =
        error != host::LoadError::kNoEntry && error != host::LoadError::kInitFailed;
    std::fprintf(stderr, "modhost: %s: %s: %s (%s)\n", environment ? "environment" : "module",
                 library.c_str(), host::LoadErrorName(error), detail.c_str());
    *exitCode = environment ? kExitEnvironment : kExitFailure;
    // Filled in only for the library's own failures, and optional. A caller that passes a string
    // can tell from it that the library was found but gave no usable entry.
    if (!environment && missingEntry != nullptr) {
        *missingEntry = std::string(host::LoadErrorName(error)) + ": " + detail;
    }
    return nullptr;
}

// On Windows the arguments must lead the restarted program back to this call with an equivalent
// body, since the body itself can't be passed to another process.
int HostInChild(const std::string& library, const std::vector<std::string>& arguments,
                double timeoutSeconds, const std::function<int(ModuleEntry)>& body) {
    ChildJob job;
    job.arguments = arguments;
    job.timeout_seconds = timeoutSeconds;
    // Capturing by reference is enough, because RunChild doesn't return before the job has ended.
    job.body = [&](ChildChannel&) {
        int code = 0;
        std::unique_ptr<host::ModuleLibrary> loaded = LoadModule(library, &code);
        if (loaded == nullptr) {
            return code;
        }
        alloc::WatchLibrary(loaded->Handle());
        code = body(loaded->Entry());
        // The output is the child's: a reader that went away is a failed write, told here
        // (before unloading, which may crash), not a crash of the module.
        std::string error;
        // Replaces success only: a failure the body has already reported keeps its own code.
        if (!host::StdoutIsIntact(&error) && code == kExitSuccess) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
            code = kExitEnvironment;
        }
        // Done inside the job, before the finished flag is set, so a crash in a static destructor
        // is reported as a crash in the unload.
        UnloadModule(std::move(loaded));
        return code;
    };
    const ChildResult result = RunChild(job);
    // The child's code is passed on unchanged, including those LoadModule chose.
    if (result.end == ChildEnd::kFinished) {
        return result.exit_code;
    }
    std::fprintf(stderr, "modhost: %s: the module's child process %s\n", library.c_str(),
                 DescribeEnd(result).c_str());
    // A crash and a timeout both give kExitCrash. A child that couldn't be started says nothing
    // about the library and counts as the environment's failure.
    return result.end == ChildEnd::kNotStarted ? kExitEnvironment : kExitCrash;
}

}  // namespace modhost
