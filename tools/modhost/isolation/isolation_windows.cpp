// Windows (and Wine): a child is this program started again with the hidden "__child" command;
// it shares a named mapping with its parent and sends its payload through a temporary file.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/isolation_child.h"

namespace modhost {

using isolation::ChildBoard;
using isolation::ChildCommon;
using isolation::Finish;
using isolation::g_board;
using isolation::SecondsSince;

namespace {

// Set in a child of this program: its result file.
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
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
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
// While a check collects the module's output, what the module printed last may still lie in
// the C runtime's buffers: it is written out and the collector given a moment to read it.
LONG WINAPI ExitOnFault(EXCEPTION_POINTERS* fault) {
    if (g_board != nullptr && g_board->collecting != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        Sleep(100);
    }
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Sees every fault first, also those the loader catches around DllMain (LoadLibrary then fails
// with a plain error code, FreeLibrary goes on): a fault while loading or unloading is
// remembered, to be reported as a crash.
LONG WINAPI NoteLoadFault(EXCEPTION_POINTERS* fault) {
    const DWORD code = fault->ExceptionRecord->ExceptionCode;
    if (g_board == nullptr || code < 0xC0000000UL || g_board->trace.inside == 0) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto call = static_cast<host::TracedCall>(g_board->trace.call);
    if (call == host::TracedCall::kLoad || call == host::TracedCall::kUnload) {
        g_board->loader_fault = code;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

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
        return file_ != nullptr && std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
               std::fflush(file_) == 0;
    }

private:
    FILE* file_;
};

int g_children_started = 0;

// The children running now, for the console handler below.
struct LiveChild {
    HANDLE volatile process;
    ChildBoard* volatile board;
};
constexpr int kLiveChildren = 64;
LiveChild g_live[kLiveChildren];

// Ctrl+C, Ctrl+Break or the console closing, in a parent: every child still running is ended
// and the temporary files of its outputs are removed, and so are this process's own; then the
// next handler (the default one) ends the process. It runs on a thread of its own.
BOOL WINAPI EndOnControl(DWORD /*event*/) {
    for (LiveChild& child : g_live) {
        const HANDLE process = child.process;
        if (process != nullptr) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            host::RemoveListedTemporaries(&child.board->temporaries);
        }
    }
    host::RemoveListedTemporaries(host::ListedTemporaries());
    return FALSE;
}

// Lists a child as running (`process` not null) or takes `ended` off the list; the first one
// installs the handler.
void ListLive(HANDLE process, ChildBoard* board, HANDLE ended) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(&EndOnControl, TRUE);
    }
    for (LiveChild& child : g_live) {
        if (process != nullptr && child.process == nullptr) {
            child.board = board;
            child.process = process;
            return;
        }
        if (process == nullptr && child.process == ended) {
            child.process = nullptr;
            return;
        }
    }
}

}  // namespace

struct ChildProcess::State : ChildCommon {
    HANDLE mapping = nullptr;
    HANDLE process = nullptr;
    std::string result_path;
};

ChildProcess::ChildProcess(const ChildJob& job) : state_(new State) {
    State& s = *state_;
    s.timeout = job.timeout_seconds;
    s.result.timeout_seconds = job.timeout_seconds;
    const std::string name = "Local\\modhost-child-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++g_children_started);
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
    std::memset(s.board, 0, sizeof(ChildBoard));
    s.result_path = host::Utf8Path(resultPath);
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
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    std::wstring line = host::WidePath(command);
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
    ListLive(s.process, s.board, nullptr);
}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    if (s.process != nullptr) {
        ListLive(nullptr, nullptr, s.process);
        if (!s.done) {
            TerminateProcess(s.process, 1);
            WaitForSingleObject(s.process, 5000);
            host::RemoveListedTemporaries(&s.board->temporaries);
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
    if (WaitForSingleObject(s.process, 0) != WAIT_OBJECT_0) {
        if (SecondsSince(s.start) < s.timeout) {
            return false;
        }
        TerminateProcess(s.process, 1);
        WaitForSingleObject(s.process, 5000);
        ListLive(nullptr, nullptr, s.process);
        Finish(&s.result, ChildEnd::kTimedOut, *s.board, SecondsSince(s.start));
        s.done = true;
        return true;
    }
    ListLive(nullptr, nullptr, s.process);
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    std::string unread;  // a child that wrote nothing leaves an empty payload
    host::ReadWholeFile(s.result_path, &s.result.payload, &unread);
    const bool finished = s.board->finished != 0;
    Finish(&s.result, finished ? ChildEnd::kFinished : ChildEnd::kCrashed, *s.board,
           SecondsSince(s.start));
    if (!finished) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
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
        if (!child->state_->done && child->state_->process != nullptr &&
            handles.size() < MAXIMUM_WAIT_OBJECTS) {
            handles.push_back(child->state_->process);
        }
    }
    if (handles.empty()) {
        return;
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           static_cast<DWORD>(milliseconds));
}

double ChildProcess::Seconds() const {
    return SecondsSince(state_->start);
}

const ChildResult& ChildProcess::Result() const {
    return state_->result;
}

bool EnterChildProcess(std::vector<std::string>* arguments) {
    if (arguments->size() < 3 || (*arguments)[0] != "__child") {
        return false;
    }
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
    host::ListTemporariesIn(&g_board->temporaries);
    g_result_path = (*arguments)[2];
    arguments->erase(arguments->begin(), arguments->begin() + 3);
    return true;
}

namespace isolation {

const char* const kLoadingCode = "the loader, DllMain, static initialisers";
const char* const kUnloadingCode = "static destructors, DllMain";

// In a child of this program the job runs here, and the parent reads its end.
bool RunInThisChild(const ChildJob& job, ChildResult* result) {
    if (g_board == nullptr) {
        return false;
    }
    FileChannel channel(g_result_path);
    result->end = ChildEnd::kFinished;
    result->exit_code = RunBody(job, channel, g_board);
    return true;
}

void EndOnLoaderFault(host::TracedCall call) {
    if (g_board != nullptr && g_board->loader_fault != 0) {
        g_board->trace.call = static_cast<int32_t>(call);
        g_board->trace.inside = 1;
        TerminateProcess(GetCurrentProcess(), g_board->loader_fault);
    }
}

void ForgetLoaderFault() {
    if (g_board != nullptr) {
        g_board->loader_fault = 0;
    }
}

}  // namespace isolation

}  // namespace modhost
