// A host for one module instance, driven through the binary interface only.
//
// It answers the module's requests (sample clock, pin count), records every request with the
// phase of the host call it came from, and offers the host-side steps by name: open, bind a
// buffer to a pin, queue an event, process a block, resume, close. Tests, the reference host
// and the verification tools build on it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"

namespace host {

// The host call during which a request reached the host.
enum class Phase { kNone, kMain, kOpen, kClose, kDispatch, kResume, kProcess };

const char* PhaseName(Phase phase);

struct HostRequest {
    int32_t opcode;
    int32_t index;
    int32_t value;
    uint32_t pointer;  // the pointer argument as a number (a sample time for SET_PIN_STATUS)
    float option;
    Phase phase;
    uint32_t host_clock;    // the host's clock when the request arrived
    int32_t module_opcode;  // for Phase::kDispatch: the opcode the host was dispatching
};

// What instances of a module were asked for, since the process started: calls of main and how
// many of them answered null, and process calls. A check that hosted nothing can tell.
struct HostingCounts {
    int64_t instances = 0;
    int64_t null_instances = 0;
    int64_t process_calls = 0;
};

class HostedModule {
public:
    // Creates an instance through `entry`. With `withCallback` false the module gets a null
    // callback.
    explicit HostedModule(ModuleEntry entry, bool withCallback = true);
    ~HostedModule();  // closes the instance if it is still open
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    bool Valid() const { return descriptor_ != nullptr; }
    ModuleDescriptor* Descriptor() const { return descriptor_; }

    // What the host answers: HOST_GET_SAMPLE_CLOCK and HOST_GET_PIN_COUNT.
    uint32_t host_clock = 0;
    int32_t host_pin_count = 0;
    // Every request, in order; cleared only by the caller.
    std::vector<HostRequest> requests;
    // Runs after each request is recorded; it may call back into the instance.
    std::function<void(HostedModule&, const HostRequest&)> on_request;

    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                     float option = 0.0F);
    void Open() { Dispatch(MOD_OPEN); }
    // MOD_CLOSE; the instance is gone afterwards. Answers what DispatchEntry answered.
    int32_t Close();
    bool DescribePin(int32_t index, PinDescription* record);
    bool DescribeModule(ModuleDescription* record);
    // Writes the buffer's address into the variable that the pin's description names.
    bool BindBuffer(int32_t pinIndex, float* buffer);
    void AddEvent(const SeEvent& event);
    void AddPinStatus(uint32_t time, int32_t pinIndex, int32_t status, int32_t value = 0);
    void Resume() { Dispatch(MOD_RESUME); }
    bool IsIdle() { return Dispatch(MOD_IS_IDLE) == 1; }
    // One block; the host's clock advances by `frames` afterwards, as a host's would.
    void Process(int32_t bufferOffset, int32_t frames);

    // Requests of one opcode, in order.
    std::vector<HostRequest> RequestsOf(int32_t opcode) const;
    Phase CurrentPhase() const { return phase_; }
    // Requests (since the process started) whose descriptor belonged to no host; requests made
    // from inside main are attributed to the host being constructed, with Phase::kMain.
    static int StrayRequestCount();
    static HostingCounts Counts();

private:
    // The module's way to the host. A failure of the host's own in answering (an exception)
    // answers 0 and is thrown as std::runtime_error, naming the request, once the module's call
    // into which the request came has returned.
    static int32_t SE_CDECL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* pointer, float option);
    int32_t Answer(int32_t opcode, int32_t index, int32_t value, void* pointer, float option);
    // The failure kept while the module's call ran, if any: checked after every call, in line.
    void ThrowRequestFailure() {
        if (request_failed_) {
            ThrowKeptFailure();
        }
    }
    void ThrowKeptFailure();
    bool request_failed_ = false;  // whether request_failure_ holds one
    struct RequestFailure {
        std::exception_ptr failure;
        int32_t opcode = 0;
        Phase phase = Phase::kNone;
    };
    RequestFailure request_failure_;
    ModuleDescriptor* descriptor_ = nullptr;
    Phase phase_ = Phase::kNone;
    int32_t opcode_ = 0;  // the opcode of the dispatch under way
};

}  // namespace host
