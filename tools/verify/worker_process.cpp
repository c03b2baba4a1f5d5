/*
 * Runs a worker program as a child process and exchanges 32-bit words with it over its stdin and
 * stdout. Start must succeed before Convert, which can then be called repeatedly on the same
 * child. Both move bytes through Transfer, and a result other than kDone goes to Ending, which
 * reaps the child and words the error. The pid and the two descriptors are -1 when nothing is
 * held, so Stop can run again after a failure or from the destructor.
 */
#include "tools/verify/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/verify/streaming_host.h"
#include "tools/verify/worker_protocol.h"

namespace verify {

WorkerProcess::~WorkerProcess() {
    Stop();
}

bool WorkerProcess::Start(const std::vector<std::string>& argv, int timeoutSeconds,
                          std::string* error) {
    timeout_ms_ = timeoutSeconds * 1000;
    // A worker that dies must show up as a failed write, not end the verifier.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC closes all four pipe ends at exec. The dup2 copies don't inherit the flag, so the
    // worker keeps just its stdin and stdout.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execvp finds the end of the list by this null pointer. The other entries point into argv's
    // strings.
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and Ending reads 127 as "could not be run".
        _exit(127);
    }
    // While the parent held the write end of fromChild, a dead worker would never show up as end
    // of file.
    close(toChild[0]);
    close(fromChild[1]);
    to_worker_ = toChild[1];
    from_worker_ = fromChild[0];
    uint32_t ready = 0;
    const Wait wait = ReadAll(&ready, sizeof ready);
    if (wait != Wait::kDone || ready != kWorkerReady) {
        std::string command;
        for (const std::string& a : argv) {
            command += (command.empty() ? "" : " ") + a;
        }
        *error = "the worker did not start (" + command +
                 "): " + (wait == Wait::kDone ? "it sent no ready word" : Ending(wait));
        // After a failed read, Ending has already reaped the worker and this just closes the
        // pipes. After a wrong ready word it also ends the worker.
        Stop();
        return false;
    }
    return true;
}

// Moves all `bytes` through `fd` (to the worker when `out`), each step within the timeout.
WorkerProcess::Wait WorkerProcess::Transfer(int fd, bool out, char* data, size_t bytes) {
    // A pipe may take or give fewer bytes than asked. Each pass polls with the full timeout again,
    // so it limits silence, not the total time.
    while (bytes > 0) {
        pollfd ready{fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
        const int polled = poll(&ready, 1, timeout_ms_);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return Wait::kTimedOut;
        }
        const ssize_t n = out ? write(fd, data, bytes) : read(fd, data, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Wait::kClosed;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return Wait::kDone;
}

WorkerProcess::Wait WorkerProcess::WriteAll(const void* data, size_t bytes) {
    return Transfer(to_worker_, true, const_cast<char*>(static_cast<const char*>(data)), bytes);
}

WorkerProcess::Wait WorkerProcess::ReadAll(void* data, size_t bytes) {
    return Transfer(from_worker_, false, static_cast<char*>(data), bytes);
}

std::string WorkerProcess::Ending(Wait wait) {
    std::string how;
    if (wait == Wait::kTimedOut) {
        kill(pid_, SIGKILL);
        how = "it sent nothing for " + std::to_string(timeout_ms_ / 1000) + " s and was killed";
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        // Keeps Stop from waiting for a child that is already reaped.
        pid_ = -1;
        if (wait == Wait::kTimedOut) {
            return how;
        }
        if (WIFEXITED(status)) {
            return "it ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                   (WEXITSTATUS(status) == 127 ? " (it could not be run)" : "");
        }
        if (WIFSIGNALED(status)) {
            return "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   strsignal(WTERMSIG(status)) + ")";
        }
    }
    return how.empty() ? "it stopped answering" : how;
}

bool WorkerProcess::Convert(const uint32_t* input, uint32_t* output, size_t blocks,
                            std::string* error) {
    // One message at a time: the worker answers each before it reads the next, so neither pipe
    // can fill up while the other side waits.
    while (blocks > 0) {
        // 150 blocks go out as 64, 64 and 22. With none left nothing is sent, as a count of 0
        // would end the worker.
        const auto count = static_cast<uint32_t>(std::min<size_t>(blocks, kMaxBlocksPerMessage));
        const size_t bytes = size_t{count} * kBlockFrames * sizeof(uint32_t);
        Wait wait = WriteAll(&count, sizeof count);
        // The first failure skips the remaining steps and is the one reported.
        wait = wait == Wait::kDone ? WriteAll(input, bytes) : wait;
        wait = wait == Wait::kDone ? ReadAll(output, bytes) : wait;
        if (wait != Wait::kDone) {
            *error = "the worker stopped answering: " + Ending(wait);
            return false;
        }
        input += size_t{count} * kBlockFrames;
        output += size_t{count} * kBlockFrames;
        blocks -= count;
    }
    return true;
}

void WorkerProcess::Stop() {
    if (to_worker_ >= 0) {
        const uint32_t end = 0;
        // The result is ignored because the worker may already be gone. This has to come before
        // waitpid, which blocks until the worker exits.
        WriteAll(&end, sizeof end);
        close(to_worker_);
        to_worker_ = -1;
    }
    if (from_worker_ >= 0) {
        close(from_worker_);
        from_worker_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

}  // namespace verify
