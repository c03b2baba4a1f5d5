// What the model host's files share: an instance as the host keeps it (its model included), and
// the mark of time spent inside the module's code. Private to tools/modelhost.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/guarded_buffer.h"
#include "tools/modelhost/model_host.h"

namespace modelhost {

// True while control is inside one of the module's entries (see ModuleIsRunning).
extern bool g_module_running;

// Marks the time spent inside the module's code, restoring the previous mark on exit.
class RunningScope {
public:
    explicit RunningScope(bool running) : saved_(g_module_running) { g_module_running = running; }
    ~RunningScope() { g_module_running = saved_; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    bool saved_;
};

inline std::string Number(uint32_t value) {
    return std::to_string(value);
}

struct ModelHost::Instance {
    enum class Call { kNone, kOpen, kResume, kProcess, kClose, kOther };

    int id = 0;
    ModuleDescriptor* descriptor = nullptr;
    bool with_callback = true;
    uint32_t host_clock = 0;
    int32_t host_pin_count = 0;

    // The model: the clock the instance stands at, its pins' statuses, its queue in order.
    uint32_t clock = 0;
    bool clock_adopted = false;  // the first MOD_OPEN has read the host's clock
    bool opened = false;
    std::vector<int32_t> pin_status;
    std::deque<ModelEvent> queue;

    // The host call in progress for this instance.
    Call call = Call::kNone;
    int depth = 0;
    bool asked_clock = false;
    bool asked_pins = false;
    uint32_t frames_left = 0;  // of the block being processed
    bool slept = false;        // a sleep request ended the block being processed

    std::unique_ptr<host::GuardedBuffer> input;
    std::unique_ptr<host::GuardedBuffer> output;
    std::vector<float> input_copy;  // the input as the host wrote it, guards included

    std::deque<PlannedEvent> reentry;
    int close_victim = -1;
};

}  // namespace modelhost
