// A worker process (verify_worker, natively or under Wine) and the pipes to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace verify {

class WorkerProcess {
public:
    WorkerProcess() = default;
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Starts `argv` and waits for its ready word. A worker that sends nothing for
    // `timeoutSeconds` while it is expected to (starting, answering a message) counts as hung
    // and is killed. False with `error` set when it fails.
    bool Start(const std::vector<std::string>& argv, int timeoutSeconds, std::string* error);
    // Sends `blocks` blocks of input and reads the outputs back, in messages the protocol allows.
    // False with `error` saying how the worker ended when it does not answer.
    bool Convert(const uint32_t* input, uint32_t* output, size_t blocks, std::string* error);
    // Ends the worker and reaps it.
    void Stop();

private:
    enum class Wait { kDone, kClosed, kTimedOut };
    Wait Transfer(int fd, bool out, char* data, size_t bytes);
    Wait WriteAll(const void* data, size_t bytes);
    Wait ReadAll(void* data, size_t bytes);
    // Why the worker stopped answering: reaps it (killing it first when it hangs).
    std::string Ending(Wait wait);

    pid_t pid_ = -1;
    int to_worker_ = -1;
    int from_worker_ = -1;
    int timeout_ms_ = 0;
};

}  // namespace verify
