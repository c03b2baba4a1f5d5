#include "tools/verify/worker_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/verify/streaming_host.h"
#include "tools/verify/worker_protocol.h"

namespace verify {

namespace {

bool WriteAll(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t bytes) {
    auto* p = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t n = read(fd, p, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

WorkerProcess::~WorkerProcess() {
    Stop();
}

bool WorkerProcess::Start(const std::vector<std::string>& argv, std::string* error) {
    // A worker that dies must show up as a failed write, not end the verifier.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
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
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_worker_ = toChild[1];
    from_worker_ = fromChild[0];
    uint32_t ready = 0;
    if (!ReadAll(from_worker_, &ready, sizeof ready) || ready != kWorkerReady) {
        *error = "worker did not start: " + argv[0] + (argv.size() > 1 ? " " + argv[1] : "");
        Stop();
        return false;
    }
    return true;
}

bool WorkerProcess::Convert(const uint32_t* input, uint32_t* output, size_t blocks,
                            std::string* error) {
    // One message at a time: the worker answers each before it reads the next, so neither pipe
    // can fill up while the other side waits.
    while (blocks > 0) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(blocks, kMaxBlocksPerMessage));
        const size_t bytes = size_t{count} * kBlockFrames * sizeof(uint32_t);
        if (!WriteAll(to_worker_, &count, sizeof count) || !WriteAll(to_worker_, input, bytes) ||
            !ReadAll(from_worker_, output, bytes)) {
            *error = "the worker stopped answering";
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
        WriteAll(to_worker_, &end, sizeof end);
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
