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

    // Starts `argv` and waits for its ready word; false with `error` set when it fails.
    bool Start(const std::vector<std::string>& argv, std::string* error);
    // Sends `blocks` blocks of input and reads the outputs back, in messages the protocol allows.
    bool Convert(const uint32_t* input, uint32_t* output, size_t blocks, std::string* error);
    // Ends the worker and reaps it.
    void Stop();

private:
    pid_t pid_ = -1;
    int to_worker_ = -1;
    int from_worker_ = -1;
};

}  // namespace verify
