// POSIX: a child is a forked copy of this process; it shares an anonymous mapping with its
// parent and sends its payload through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/isolation_child.h"

namespace modhost {

using isolation::ChildBoard;
using isolation::ChildCommon;
using isolation::Finish;
using isolation::g_board;
using isolation::RunBody;
using isolation::SecondsSince;

namespace {

// Writes out what `stream` still holds in its buffer, with async-signal-safe calls only.
void WriteOutBuffered(FILE* stream, int fd) {
#if defined(__GLIBC__)
    const char* pending = stream->_IO_write_base;
    while (pending != nullptr && pending < stream->_IO_write_ptr) {
        const ssize_t n = write(fd, pending, static_cast<size_t>(stream->_IO_write_ptr - pending));
        if (n <= 0) {
            return;
        }
        pending += n;
    }
#else
    static_cast<void>(stream);
    static_cast<void>(fd);
#endif
}

// A fault signal in a child whose check collects the module's output: what the module printed
// last may still lie in the C runtime's buffers or in the collector's pipe. It is written out,
// and the collector is given a moment to read it, before the child ends with the signal.
void KeepOutputAndEnd(int signal) {
    if (g_board != nullptr && g_board->collecting != 0) {
        WriteOutBuffered(stdout, 1);
        WriteOutBuffered(stderr, 2);
        for (int waited = 0; waited < 500; ++waited) {
            int unread1 = 0;
            int unread2 = 0;
            if (ioctl(1, FIONREAD, &unread1) != 0 || ioctl(2, FIONREAD, &unread2) != 0 ||
                unread1 + unread2 == 0) {
                break;
            }
            const timespec millisecond = {0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        const timespec settle = {0, 20000000};  // the collector takes in what it last read
        nanosleep(&settle, nullptr);
    }
    raise(signal);  // the default action again (SA_RESETHAND): the parent sees the signal
}

// Arms KeepOutputAndEnd for the signals of a crash, on a stack of its own so that a stack
// overflow reaches it too.
void KeepOutputOnFault() {
    static char stack[64 * 1024];
    stack_t alternate = {};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action = {};
    action.sa_handler = &KeepOutputAndEnd;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(fault, &action, nullptr);
    }
}

class PipeChannel : public ChildChannel {
public:
    explicit PipeChannel(int fd) : fd_(fd) {}
    bool Send(const std::string& text) override {
        size_t done = 0;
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

// The children running now, for the interrupt handler below.
struct LiveChild {
    volatile pid_t pid;
    ChildBoard* volatile board;
};
constexpr int kLiveChildren = 64;
LiveChild g_live[kLiveChildren];
struct sigaction g_before_int;
struct sigaction g_before_term;
bool g_interrupts_caught = false;

// SIGINT or SIGTERM in a parent: every child still running is ended and the temporary files of
// its outputs are removed, and so are this process's own; then the process ends as the signal
// would have ended it. Async-signal-safe calls only.
void EndOnInterrupt(int number) {
    for (LiveChild& child : g_live) {
        const pid_t pid = child.pid;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            host::RemoveListedTemporaries(&child.board->temporaries);
        }
    }
    host::RemoveListedTemporaries(host::ListedTemporaries());
    signal(number, SIG_DFL);
    raise(number);
}

// Lists a child as running (`pid` > 0) or takes it off the list; the first one installs the
// handler, unless the signal was ignored when this program started (nohup, a background job).
void ListLive(pid_t pid, ChildBoard* board, pid_t ended) {
    if (!g_interrupts_caught) {
        g_interrupts_caught = true;
        struct sigaction action = {};
        action.sa_handler = &EndOnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, nullptr, &g_before_int);
        sigaction(SIGTERM, nullptr, &g_before_term);
        if (g_before_int.sa_handler != SIG_IGN) {
            sigaction(SIGINT, &action, nullptr);
        }
        if (g_before_term.sa_handler != SIG_IGN) {
            sigaction(SIGTERM, &action, nullptr);
        }
    }
    for (LiveChild& child : g_live) {
        if (pid > 0 && child.pid == 0) {
            child.board = board;
            child.pid = pid;
            return;
        }
        if (pid <= 0 && child.pid == ended) {
            child.pid = 0;
            return;
        }
    }
}

}  // namespace

struct ChildProcess::State : ChildCommon {
    pid_t pid = -1;
    int fd = -1;  // the read end of the child's pipe, until it closes

    // Reads what is there without blocking; closes the pipe at its end.
    void Drain() {
        char buffer[4096];
        while (fd >= 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                result.payload.append(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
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
    std::fflush(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        // A closed output makes a write fail, as it does in the parent, instead of ending the
        // child with a signal that would be taken for the module's crash.
        signal(SIGPIPE, SIG_IGN);
        // An interrupt ends the child as it would have (its parent cleans up after it).
        if (g_interrupts_caught) {
            sigaction(SIGINT, &g_before_int, nullptr);
            sigaction(SIGTERM, &g_before_term, nullptr);
        }
        close(channel[0]);
        g_board = s.board;
        host::ListTemporariesIn(&s.board->temporaries);
        KeepOutputOnFault();
        host::TraceCallsInto(&s.board->trace);
        PipeChannel pipeChannel(channel[1]);
        _exit(RunBody(job, pipeChannel, s.board));
    }
    close(channel[1]);
    if (s.pid < 0) {
        close(channel[0]);
        s.result.cause = std::string("fork failed: ") + std::strerror(errno);
        s.done = true;
        return;
    }
    ListLive(s.pid, s.board, 0);
    s.fd = channel[0];
    fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    fcntl(s.fd, F_SETFD, FD_CLOEXEC);
}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    if (s.pid > 0 && !s.done) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
        ListLive(0, nullptr, s.pid);
        host::RemoveListedTemporaries(&s.board->temporaries);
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
    s.Drain();
    int status = 0;
    pid_t ended = waitpid(s.pid, &status, WNOHANG);
    const bool late = ended == 0 && SecondsSince(s.start) >= s.timeout;
    if (ended == 0 && !late) {
        return false;
    }
    if (late) {
        kill(s.pid, SIGKILL);
        ended = waitpid(s.pid, &status, 0);
    }
    s.Drain();
    s.done = true;
    ListLive(0, nullptr, s.pid);
    if (late) {
        Finish(&s.result, ChildEnd::kTimedOut, *s.board, SecondsSince(s.start));
        return true;
    }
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
            pipes.push_back({s.fd, POLLIN, 0});
        } else {
            wait = std::min(wait, 10);  // its pipe has closed: it ends any moment
        }
    }
    poll(pipes.data(), pipes.size(), wait);
}

double ChildProcess::Seconds() const {
    return SecondsSince(state_->start);
}

const ChildResult& ChildProcess::Result() const {
    return state_->result;
}

bool EnterChildProcess(std::vector<std::string>* /*arguments*/) {
    return false;
}

namespace isolation {

const char* const kLoadingCode = "static initialisers";
const char* const kUnloadingCode = "static destructors";

// Natively every child is forked: a job never runs in a process started for it.
bool RunInThisChild(const ChildJob& /*job*/, ChildResult* /*result*/) {
    return false;
}

// The loader of a shared object catches no fault: one in a static initialiser or destructor
// ends the child by itself.
void EndOnLoaderFault(host::TracedCall /*call*/) {}

void ForgetLoaderFault() {}

}  // namespace isolation

}  // namespace modhost
