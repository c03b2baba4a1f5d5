/*
 * Carries the host's calls into a module and the module's requests back out. Each call marks its
 * phase, opens a trace scope, enters the module through a noexcept wrapper and afterwards throws
 * any failure that was kept while the module ran. Requests arrive at a static callback, which
 * finds their host by descriptor in a registry that all threads share under a lock, or through a
 * thread-local pointer while main runs. The constructor registers the descriptor and Close removes
 * it, after which further calls into the module do nothing.
 */
#include "tools/hostlib/hosted_module.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/descriptor_registry.h"

namespace host {

namespace {

// Instances may live on several threads at once (each on one thread at a time), so the
// registry is shared under a lock.
DescriptorRegistry<HostedModule>& Registry() {
    // Built on first use, under the language's own guard against two threads building it at once.
    static DescriptorRegistry<HostedModule> registry;
    return registry;
}
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// The host being constructed on this thread: main runs before the descriptor is known, so a
// request made from inside main is attributed to it.
thread_local HostedModule* g_constructing = nullptr;
// Requests carrying a descriptor that no host knows.
std::atomic<int> g_stray_requests{0};
// Atomic because instances on different threads count here without taking the registry's lock.
std::atomic<int64_t> g_instances{0};
std::atomic<int64_t> g_null_instances{0};
std::atomic<int64_t> g_process_calls{0};

// What the host's failure in answering a request (kept in RequestFailure) is thrown as.
[[noreturn]] void ThrowAsRequestFailure(const std::exception_ptr& failure, int32_t opcode,
                                        Phase phase) {
    std::string what = "an exception of no known kind";
    try {
        // An exception_ptr shows its type only when rethrown. The handler for std::bad_alloc has
        // to come before the one for std::exception, its base, or it would never be reached.
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        what = "out of memory (std::bad_alloc)";
    } catch (const std::exception& caught) {
        what = caught.what();
    } catch (...) {
    }
    const char* name = nullptr;
    switch (opcode) {
        case HOST_SET_PIN_STATUS:
            name = "HOST_SET_PIN_STATUS";
            break;
        case HOST_DELIVER_VALUE:
            name = "HOST_DELIVER_VALUE";
            break;
        case HOST_GET_SAMPLE_CLOCK:
            name = "HOST_GET_SAMPLE_CLOCK";
            break;
        case HOST_REQUEST_SLEEP:
            name = "HOST_REQUEST_SLEEP";
            break;
        case HOST_GET_PIN_COUNT:
            name = "HOST_GET_PIN_COUNT";
            break;
        default:
            break;
    }
    const std::string request =
        name != nullptr ? name : "with host opcode " + std::to_string(opcode);
    throw std::runtime_error(what + ", answering the module's request " + request + " in " +
                             PhaseName(phase));
}

class PhaseScope {
public:
    // saved_ takes the old phase before the body overwrites it, so scopes nest: a dispatch made
    // from on_request during a process call shows kDispatch, then kProcess again.
    PhaseScope(Phase& slot, Phase phase) : slot_(slot), saved_(slot) { slot_ = phase; }
    ~PhaseScope() { slot_ = saved_; }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    Phase& slot_;
    Phase saved_;
};

Phase PhaseOf(int32_t opcode) {
    switch (opcode) {
        case MOD_OPEN:
            return Phase::kOpen;
        case MOD_CLOSE:
            return Phase::kClose;
        case MOD_RESUME:
            return Phase::kResume;
        default:
            return Phase::kDispatch;
    }
}

// The calls into the module's code. A C++ exception that escapes one ends the process right
// here, where a host written in C would fail too, rather than unwinding through the host's
// frames: the call trace still names the call, and the report says the process was aborted.
ModuleDescriptor* CallMain(ModuleEntry entry, HostCallback callback) noexcept {
    return entry(callback);
}
int32_t CallDispatch(ModuleDescriptor* descriptor, int32_t opcode, int32_t index, int32_t value,
                     void* pointer, float option) noexcept {
    return descriptor->dispatch_entry(descriptor, opcode, index, value, pointer, option);
}
void CallProcess(ModuleDescriptor* descriptor, int32_t bufferOffset, int32_t frames) noexcept {
    descriptor->process_entry(descriptor, bufferOffset, frames);
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::kNone:
            return "outside any host call";
        case Phase::kMain:
            return "main";
        case Phase::kOpen:
            return "MOD_OPEN";
        case Phase::kClose:
            return "MOD_CLOSE";
        case Phase::kDispatch:
            return "dispatch";
        case Phase::kResume:
            return "MOD_RESUME";
        case Phase::kProcess:
            return "process";
    }
    return "?";
}

HostedModule::HostedModule(ModuleEntry entry, bool withCallback) {
    PhaseScope scope(phase_, Phase::kMain);
    // Put back after main rather than set to null, so that a host constructed while another is
    // being constructed on this thread does not take over the outer one's requests.
    HostedModule* const outer = g_constructing;
    g_constructing = this;
    const TracedCallScope traced(TracedCall::kMain);
    descriptor_ = CallMain(entry, withCallback ? &HostedModule::Callback : nullptr);
    g_constructing = outer;
    // Thrown before the descriptor is registered, so that no entry is left behind for an object
    // whose constructor did not finish.
    ThrowRequestFailure();
    ++g_instances;
    if (descriptor_ != nullptr) {
        const std::lock_guard<std::mutex> hold(RegistryLock());
        Registry().Add(descriptor_, this);
    } else {
        ++g_null_instances;
    }
}

HostedModule::~HostedModule() {
    if (descriptor_ != nullptr) {
        // A destructor is noexcept by default: an exception that left it would end the process.
        try {
            Close();
        } catch (const std::exception&) {
            // A failure answering a request in MOD_CLOSE: the instance is gone all the same.
        }
    }
}

void HostedModule::ThrowKeptFailure() {
    // The members are cleared before the throw, so that a caller who catches the exception can go
    // on using the instance without meeting the same failure at its next call.
    const RequestFailure kept = request_failure_;
    request_failure_ = RequestFailure();
    request_failed_ = false;
    ThrowAsRequestFailure(kept.failure, kept.opcode, kept.phase);
}

int32_t SE_CDECL HostedModule::Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                        int32_t value, void* pointer, float option) {
    HostedModule* self = nullptr;
    {
        // Held for the lookup alone. Answering may run on_request, which may close this instance
        // or create another, and both take this same lock, which is not recursive.
        const std::lock_guard<std::mutex> hold(RegistryLock());
        self = Registry().Find(descriptor);
    }
    if (self == nullptr) {
        self = g_constructing;  // a request during main, before the host knows the descriptor
    }
    if (self == nullptr) {
        ++g_stray_requests;
        return 0;
    }
    try {
        return self->Answer(opcode, index, value, pointer, option);
    } catch (...) {
        // The first failure is kept; the module is answered 0 and goes on to return.
        if (!self->request_failure_.failure) {
            // The phase is stored here because Close and Process have already restored phase_ by
            // the time they throw. If a nested call made by on_request threw, its scopes have
            // unwound, and this is the phase of the outer call.
            self->request_failure_ = {std::current_exception(), opcode, self->phase_};
            self->request_failed_ = true;
        }
        return 0;
    }
}

int32_t HostedModule::Answer(int32_t opcode, int32_t index, int32_t value, void* pointer,
                             float option) {
    // Only the low 32 bits of the pointer are recorded. The module's opcode is kept for
    // Phase::kDispatch alone: a request during MOD_RESUME records 0, although opcode_ holds
    // MOD_RESUME then.
    const HostRequest request{
        opcode, index,  value,      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)),
        option, phase_, host_clock, phase_ == Phase::kDispatch ? opcode_ : 0};
    requests.push_back(request);
    // The hook gets the local record, not the element in requests: a nested call may add requests
    // and move the vector's storage.
    if (on_request) {
        on_request(*this, request);
    }
    // The answer is read after the hook has run, so a hook that sets host_clock or host_pin_count
    // changes this answer, while the record keeps the clock as it was on arrival.
    switch (opcode) {
        case HOST_GET_SAMPLE_CLOCK:
            // A clock of 0x80000000 or more goes out as a negative number with the same bits.
            return static_cast<int32_t>(host_clock);
        case HOST_GET_PIN_COUNT:
            return host_pin_count;
        default:
            return 0;
    }
}

int32_t HostedModule::Dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                               float option) {
    if (descriptor_ == nullptr) {
        return 0;
    }
    // Close also takes the descriptor out of the registry, which a plain dispatch would not. The
    // other arguments are dropped, and MOD_CLOSE is sent with zeros.
    if (opcode == MOD_CLOSE) {
        return Close();
    }
    PhaseScope scope(phase_, PhaseOf(opcode));
    const TracedCallScope traced(TracedCall::kDispatch, opcode);
    const int32_t outerOpcode = opcode_;
    opcode_ = opcode;
    const int32_t answer = CallDispatch(descriptor_, opcode, index, value, pointer, option);
    // Restored before the check below, which may throw and would otherwise leave the inner opcode
    // in place for the outer dispatch.
    opcode_ = outerOpcode;
    ThrowRequestFailure();
    return answer;
}

int32_t HostedModule::Close() {
    if (descriptor_ == nullptr) {
        return 0;
    }
    ModuleDescriptor* descriptor = descriptor_;
    int32_t answer;
    {
        PhaseScope scope(phase_, Phase::kClose);
        const TracedCallScope traced(TracedCall::kDispatch, MOD_CLOSE);
        answer = CallDispatch(descriptor, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    }
    {
        // Removed only after MOD_CLOSE has returned, so that requests the module makes while
        // closing still find this host.
        const std::lock_guard<std::mutex> hold(RegistryLock());
        Registry().Remove(descriptor, this);
    }
    // Cleared before the check below: if that throws, the destructor finds null and does not close
    // a second time.
    descriptor_ = nullptr;
    ThrowRequestFailure();
    return answer;
}

bool HostedModule::DescribePin(int32_t index, PinDescription* record) {
    return Dispatch(MOD_DESCRIBE_PIN, index, 0, record) == 1;
}

bool HostedModule::DescribeModule(ModuleDescription* record) {
    return Dispatch(MOD_DESCRIBE_MODULE, 0, 0, record) == 1;
}

bool HostedModule::BindBuffer(int32_t pinIndex, float* buffer) {
    PinDescription record;
    // Zeroed so that variable reads as null, and the binding is refused, when the module leaves
    // that field alone.
    std::memset(&record, 0, sizeof record);
    if (!DescribePin(pinIndex, &record) || record.variable == nullptr) {
        return false;
    }
    // Copies the address held in buffer, not samples. The caller has to keep the buffer in place
    // for as long as the module uses it.
    std::memcpy(record.variable, &buffer, sizeof buffer);
    return true;
}

void HostedModule::AddEvent(const SeEvent& event) {
    // The module gets a pointer it can write through, so it is given a copy that lasts until this
    // call returns, and the caller's event stays as it was.
    SeEvent copy = event;
    Dispatch(MOD_ADD_EVENT, 0, 0, &copy);
}

void HostedModule::AddPinStatus(uint32_t time, int32_t pinIndex, int32_t status, int32_t value) {
    // The pin index travels as a number in a pointer field: pin 3 becomes the pointer value 3,
    // which is not an address to read from. The step through intptr_t widens it to a pointer's
    // size first.
    SeEvent event{time,
                  EVENT_PIN_STATUS,
                  status,
                  value,
                  reinterpret_cast<void*>(static_cast<intptr_t>(pinIndex)),
                  nullptr};
    AddEvent(event);
}

void HostedModule::Process(int32_t bufferOffset, int32_t frames) {
    if (descriptor_ == nullptr) {
        return;
    }
    {
        PhaseScope scope(phase_, Phase::kProcess);
        const TracedCallScope traced(TracedCall::kProcess);
        ++g_process_calls;
        CallProcess(descriptor_, bufferOffset, frames);
    }
    ThrowRequestFailure();
    // Advanced after the call, so requests made during the block see the clock of its start: with
    // the clock at 1000 and 64 frames they read 1000, and those of the next block 1064. A kept
    // failure is thrown before this and leaves the clock unchanged.
    if (frames > 0) {
        host_clock += static_cast<uint32_t>(frames);
    }
}

int HostedModule::StrayRequestCount() {
    return g_stray_requests;
}

HostingCounts HostedModule::Counts() {
    // The counters are read one after another, so the three need not belong to the same moment
    // while other threads are hosting.
    HostingCounts counts;
    counts.instances = g_instances;
    counts.null_instances = g_null_instances;
    counts.process_calls = g_process_calls;
    return counts;
}

std::vector<HostRequest> HostedModule::RequestsOf(int32_t opcode) const {
    std::vector<HostRequest> selected;
    for (const HostRequest& r : requests) {
        if (r.opcode == opcode) {
            selected.push_back(r);
        }
    }
    return selected;
}

}  // namespace host
