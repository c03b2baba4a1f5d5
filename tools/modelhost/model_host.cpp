#include "tools/modelhost/model_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/hostlib/float_bits.h"

namespace modelhost {

namespace {

// Sample times wrap modulo 2^32; a time lies ahead of the clock when it is less than half the
// range ahead of it. The framework orders its queue by this distance.
constexpr uint32_t kHalfRange = 0x80000000U;

bool NotBefore(uint32_t time, uint32_t reference) {
    return time - reference < kHalfRange;
}

uint32_t Ahead(uint32_t stamp, uint32_t clock) {
    const uint32_t distance = stamp - clock;
    return distance < kHalfRange ? distance : 0;
}

// The converter describes two pins. A host pin count this large cannot be allocated (each pin
// is at least 8 bytes), so the framework falls back to the described pins.
constexpr int32_t kDescribedPins = 2;
constexpr int32_t kUnallocatablePins = 0x7FFFFFFF / 8;

bool g_module_running = false;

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

std::string Number(uint32_t value) {
    return std::to_string(value);
}

}  // namespace

bool ModuleIsRunning() {
    return g_module_running;
}

// ---------------------------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------------------------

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

ModelHost::ModelHost(ModuleEntry entry, ViolationHandler onViolation)
    : entry_(entry), on_violation_(onViolation) {
    Hosts().push_back(this);
}

ModelHost::~ModelHost() {
    for (const int id : Living()) {
        Close(id);
    }
    auto& hosts = Hosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

ModelHost::Instance* ModelHost::Find(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= instances_.size()) {
        return nullptr;
    }
    return instances_[static_cast<size_t>(id)].get();
}

bool ModelHost::Alive(int id) const {
    return Find(id) != nullptr;
}

std::vector<int> ModelHost::Living() const {
    std::vector<int> ids;
    for (const auto& instance : instances_) {
        if (instance) {
            ids.push_back(instance->id);
        }
    }
    return ids;
}

void ModelHost::Fail(const Instance* instance, const std::string& what) {
    ++violations_;
    on_violation_(instance != nullptr ? "instance " + std::to_string(instance->id) + ": " + what
                                      : what);
}

int ModelHost::Create(bool withCallback) {
    ModuleDescriptor* descriptor;
    {
        RunningScope running(true);
        descriptor = entry_(withCallback ? &ModelHost::Callback : nullptr);
    }
    if (descriptor == nullptr) {
        return -1;
    }
    auto instance = std::make_unique<Instance>();
    instance->id = static_cast<int>(instances_.size());
    instance->descriptor = descriptor;
    instance->with_callback = withCallback;
    if (descriptor->magic != MODULE_MAGIC || descriptor->dispatch_entry == nullptr ||
        descriptor->process_entry == nullptr || descriptor->instance == nullptr ||
        descriptor->reserved_40 != 1) {
        Fail(instance.get(), "main returned a malformed descriptor");
    }
    if (!by_descriptor_.Add(descriptor, instance.get())) {
        Fail(instance.get(), "main returned a descriptor that is still in use");
    }
    instances_.push_back(std::move(instance));
    return instances_.back()->id;
}

int32_t ModelHost::Dispatch(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                            void* pointer, float option) {
    ++instance.depth;
    int32_t answer;
    {
        RunningScope running(true);
        answer = instance.descriptor->dispatch_entry(instance.descriptor, opcode, index, value,
                                                     pointer, option);
    }
    --instance.depth;
    return answer;
}

void ModelHost::Close(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr || instance->depth != 0) {
        return;
    }
    instance->call = Instance::Call::kClose;
    const int32_t answer = Dispatch(*instance, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    if (answer != 1) {
        Fail(instance, "MOD_CLOSE answered " + std::to_string(answer));
    }
    // The module's variables are gone with it; the buffers can go now.
    by_descriptor_.Remove(instance->descriptor, instance);
    instances_[static_cast<size_t>(id)].reset();
}

void ModelHost::SetHostClock(int id, uint32_t clock) {
    if (Instance* instance = Find(id)) {
        instance->host_clock = clock;
    }
}

void ModelHost::SetHostPinCount(int id, int32_t count) {
    if (Instance* instance = Find(id)) {
        instance->host_pin_count = count;
    }
}

uint32_t ModelHost::HostClock(int id) const {
    const Instance* instance = Find(id);
    return instance != nullptr ? instance->host_clock : 0;
}

uint32_t ModelHost::ModelClock(int id) const {
    const Instance* instance = Find(id);
    return instance != nullptr ? instance->clock : 0;
}

size_t ModelHost::QueuedEvents(int id) const {
    const Instance* instance = Find(id);
    return instance != nullptr ? instance->queue.size() : 0;
}

bool ModelHost::Opened(int id) const {
    const Instance* instance = Find(id);
    return instance != nullptr && instance->opened;
}

// ---------------------------------------------------------------------------------------------
// The callback
// ---------------------------------------------------------------------------------------------

int32_t SE_CDECL ModelHost::Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* pointer, float option) {
    RunningScope hostRunning(false);
    // Every instance of every host shares this callback; the descriptor tells them apart.
    for (ModelHost* host : Hosts()) {
        if (Instance* instance = host->by_descriptor_.Find(descriptor)) {
            return host->OnRequest(*instance, opcode, index, value,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)),
                                   option);
        }
    }
    if (!Hosts().empty()) {
        Hosts().front()->Fail(nullptr, "a request with an unknown descriptor (during main?)");
    }
    return 0;
}

std::vector<ModelHost*>& ModelHost::Hosts() {
    static std::vector<ModelHost*> hosts;
    return hosts;
}

int32_t ModelHost::OnRequest(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                             uint32_t pointer, float option) {
    if (option != 0.0F) {
        Fail(&instance, "a request with a nonzero option");
    }
    const int id = instance.id;
    int32_t answer = 0;
    switch (instance.call) {
        case Instance::Call::kOpen:
            if (opcode == HOST_GET_SAMPLE_CLOCK && !instance.asked_clock) {
                RunReentry(instance);  // stamped against the clock before MOD_OPEN
                instance.asked_clock = true;
                ModelAdoptClock(instance, instance.host_clock);
                answer = static_cast<int32_t>(instance.host_clock);
            } else if (opcode == HOST_GET_PIN_COUNT && instance.asked_clock &&
                       !instance.asked_pins) {
                RunReentry(instance);
                instance.asked_pins = true;
                answer = instance.host_pin_count;
            } else {
                Fail(&instance,
                     "MOD_OPEN sent request " + std::to_string(opcode) + " out of order");
            }
            break;
        case Instance::Call::kResume:
            if (opcode == HOST_GET_SAMPLE_CLOCK && !instance.asked_clock) {
                RunReentry(instance);
                instance.asked_clock = true;
                ModelAdoptClock(instance, instance.host_clock);
                answer = static_cast<int32_t>(instance.host_clock);
            } else {
                Fail(&instance, "MOD_RESUME sent request " + std::to_string(opcode));
            }
            break;
        case Instance::Call::kProcess:
            if (opcode == HOST_SET_PIN_STATUS) {
                ++reports_seen_;
                if (RunUntilObservable(instance) != Step::kObservable ||
                    instance.queue.front().type != EVENT_PIN_STATUS) {
                    Fail(&instance, "a status report at " + Number(pointer) +
                                        " that no due status event explains");
                    break;
                }
                const ModelEvent event = instance.queue.front();
                instance.queue.pop_front();
                auto& statuses = instance.pin_status;
                statuses[static_cast<size_t>(event.pin)] = event.value1;
                if (pointer != instance.clock) {
                    Fail(&instance, "status report stamped " + Number(pointer) +
                                        ", its event is due at " + Number(instance.clock));
                }
                if (index != 1 || value != statuses[0]) {
                    Fail(&instance, "status report for pin " + std::to_string(index) +
                                        " with status " + std::to_string(value) +
                                        ", expected pin 1 with " + std::to_string(statuses[0]));
                }
                if (event.value1 == PIN_ONE_CHANGE) {
                    statuses[static_cast<size_t>(event.pin)] = PIN_STATIC;
                }
                RunReentry(instance);
            } else if (opcode == HOST_REQUEST_SLEEP) {
                ++sleeps_seen_;
                if (instance.slept || RunUntilObservable(instance) != Step::kQueueEmpty) {
                    Fail(&instance, "a sleep request while events are queued or due");
                    break;
                }
                RunReentry(instance);  // the clock stands at the start of the last piece
                instance.clock += instance.frames_left;
                instance.frames_left = 0;
                instance.slept = true;
            } else {
                Fail(&instance, "process sent request " + std::to_string(opcode));
            }
            break;
        default:
            Fail(&instance, "request " + std::to_string(opcode) +
                                " outside MOD_OPEN, MOD_RESUME and process calls");
            break;
    }
    // The instance may have closed another one meanwhile, but never itself.
    if (Alive(id) && instance.close_victim >= 0) {
        const int victim = instance.close_victim;
        instance.close_victim = -1;
        Close(victim);
    }
    return answer;
}

void SE_CDECL ModelHost::DeferredFunction(void* context) {
    RunningScope hostRunning(false);
    const auto* token = static_cast<const DeferredToken*>(context);
    token->host->OnDeferredCall(*token);
}

void ModelHost::OnDeferredCall(const DeferredToken& token) {
    ++deferred_seen_;
    Instance* instance = Find(token.instance);
    if (instance == nullptr || instance->call != Instance::Call::kProcess) {
        Fail(instance, "a deferred call outside its instance's process call");
        return;
    }
    if (RunUntilObservable(*instance) != Step::kObservable ||
        instance->queue.front().token != token.token) {
        Fail(instance, "deferred call " + std::to_string(token.token) + " out of order");
        return;
    }
    instance->queue.pop_front();
    RunReentry(*instance);
}

void ModelHost::RunReentry(Instance& instance) {
    if (instance.reentry.empty()) {
        return;
    }
    const PlannedEvent planned = instance.reentry.front();
    instance.reentry.pop_front();
    AddEvent(instance.id, instance.clock + static_cast<uint32_t>(planned.delta), planned.event_type,
             planned.status, planned.value, planned.pin);
}

void ModelHost::PlanReentry(int id, const std::vector<PlannedEvent>& events) {
    if (Instance* instance = Find(id)) {
        instance->reentry.insert(instance->reentry.end(), events.begin(), events.end());
    }
}

void ModelHost::PlanCloseFromCallback(int id, int victim) {
    Instance* instance = Find(id);
    if (instance != nullptr && victim != id) {
        instance->close_victim = victim;
    }
}

// ---------------------------------------------------------------------------------------------
// The model of the queue
// ---------------------------------------------------------------------------------------------

bool ModelHost::PinExists(const Instance& instance, int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < instance.pin_status.size();
}

bool ModelHost::IsObservable(const Instance& instance, const ModelEvent& event) const {
    if (event.type == EVENT_PIN_STATUS) {
        return instance.with_callback && PinExists(instance, event.pin);
    }
    return event.type == EVENT_DEFERRED_CALL && event.token >= 0;
}

void ModelHost::HandleSilently(Instance& instance, const ModelEvent& event) {
    if (event.type == EVENT_PIN_STATUS && PinExists(instance, event.pin)) {
        const auto pin = static_cast<size_t>(event.pin);
        instance.pin_status[pin] = event.value1 == PIN_ONE_CHANGE ? PIN_STATIC : event.value1;
    }
}

// The framework's insertion: behind every queued event that is not further ahead.
void ModelHost::ModelAdd(Instance& instance, ModelEvent event) {
    if (instance.clock_adopted && !NotBefore(event.stamp, instance.clock)) {
        event.stamp = instance.clock;  // late: queued at the clock
    }
    const uint32_t ahead = Ahead(event.stamp, instance.clock);
    auto& queue = instance.queue;
    if (queue.empty() || Ahead(queue.back().stamp, instance.clock) <= ahead) {
        queue.push_back(event);
        return;
    }
    auto position = queue.begin();
    while (Ahead(position->stamp, instance.clock) <= ahead) {
        ++position;
    }
    queue.insert(position, event);
}

// Follows the framework's block loop from where the instance stands until the head is an event
// the host can observe being handled, the block's frames run out, or the queue is empty (the
// rest of the block then runs in one piece). Events handled without trace on the way are
// removed.
ModelHost::Step ModelHost::RunUntilObservable(Instance& instance) {
    for (;;) {
        if (instance.frames_left == 0) {
            return Step::kBlockEnd;
        }
        if (instance.queue.empty()) {
            return Step::kQueueEmpty;
        }
        ModelEvent& head = instance.queue.front();
        uint32_t ahead = head.stamp - instance.clock;
        if (ahead >= kHalfRange) {
            head.stamp = instance.clock;  // overdue: handled at once
            ahead = 0;
        }
        if (ahead != 0) {
            const uint32_t piece = std::min(ahead, instance.frames_left);
            instance.clock += piece;
            instance.frames_left -= piece;
            continue;
        }
        if (IsObservable(instance, head)) {
            return Step::kObservable;
        }
        const ModelEvent event = head;
        instance.queue.pop_front();
        HandleSilently(instance, event);
    }
}

// MOD_OPEN and MOD_RESUME: the queue goes in time order around the new clock (from half the
// range behind it), stably; the events behind it then move to it.
void ModelHost::ModelAdoptClock(Instance& instance, uint32_t clock) {
    instance.clock = clock;
    instance.clock_adopted = true;
    const auto around = [clock](const ModelEvent& e) { return e.stamp - clock + kHalfRange; };
    std::stable_sort(
        instance.queue.begin(), instance.queue.end(),
        [&around](const ModelEvent& a, const ModelEvent& b) { return around(a) < around(b); });
    for (ModelEvent& event : instance.queue) {
        if (!NotBefore(event.stamp, clock)) {
            event.stamp = clock;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Host operations
// ---------------------------------------------------------------------------------------------

void ModelHost::Open(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    instance->call = Instance::Call::kOpen;
    instance->asked_clock = instance->asked_pins = false;
    const int32_t answer = Dispatch(*instance, MOD_OPEN, 0, 0, nullptr, 0.0F);
    instance->call = Instance::Call::kNone;
    if (answer != 0) {
        Fail(instance, "MOD_OPEN answered " + std::to_string(answer));
    }
    int32_t hostPins = 0;
    if (instance->with_callback) {
        if (!instance->asked_clock || !instance->asked_pins) {
            Fail(instance, "MOD_OPEN did not ask for the sample clock and the pin count");
        }
        hostPins = instance->host_pin_count;
    } else {
        ModelAdoptClock(*instance, 0);
    }
    int32_t total = std::max(hostPins, kDescribedPins);
    if (hostPins > kUnallocatablePins) {
        total = kDescribedPins;
    }
    instance->opened = true;
    instance->pin_status.assign(static_cast<size_t>(total), PIN_STATIC);
}

void ModelHost::Resume(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    instance->call = Instance::Call::kResume;
    instance->asked_clock = false;
    const int32_t answer = Dispatch(*instance, MOD_RESUME, 0, 0, nullptr, 0.0F);
    instance->call = Instance::Call::kNone;
    if (answer != 0) {
        Fail(instance, "MOD_RESUME answered " + std::to_string(answer));
    }
    if (instance->with_callback && !instance->asked_clock) {
        Fail(instance, "MOD_RESUME did not ask for the sample clock");
    }
    if (!instance->with_callback) {
        ModelAdoptClock(*instance, 0);
    }
}

void ModelHost::AddEvent(int id, uint32_t stamp, int32_t eventType, int32_t value1, int32_t value2,
                         int32_t pin) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    // The host's record: its `next` is garbage that must be neither read nor written.
    SeEvent record{stamp,
                   eventType,
                   value1,
                   value2,
                   reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                   reinterpret_cast<SeEvent*>(static_cast<uintptr_t>(0xDEADBEE0U))};
    if (eventType == EVENT_DEFERRED_CALL) {
        record.payload = nullptr;  // only AddDeferredCall hands in records
    }
    const SeEvent copy = record;
    const int32_t answer = Dispatch(*instance, MOD_ADD_EVENT, 0, 0, &record, 0.0F);
    if (answer != 0 || std::memcmp(&copy, &record, sizeof record) != 0) {
        Fail(instance, "MOD_ADD_EVENT answered nonzero or changed the host's record");
    }
    ModelAdd(*instance, {stamp, eventType, value1, value2, pin, -1});
}

void ModelHost::AddDeferredCall(int id, uint32_t stamp, Deferred kind) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    int32_t token = -1;
    DeferredCall* call = nullptr;
    if (kind != Deferred::kNullRecord) {
        // Allocated with a single-object new: the framework deletes it.
        call = new DeferredCall{nullptr, nullptr};
        if (kind == Deferred::kWithFunction) {
            token = static_cast<int32_t>(tokens_.size());
            tokens_.push_back({this, id, token});
            call->context = &tokens_.back();
            call->function = &ModelHost::DeferredFunction;
        }
    }
    SeEvent record{stamp, EVENT_DEFERRED_CALL, 0, 0, call, nullptr};
    Dispatch(*instance, MOD_ADD_EVENT, 0, 0, &record, 0.0F);
    ModelAdd(*instance, {stamp, EVENT_DEFERRED_CALL, 0, 0, 0, token});
}

void ModelHost::AddNullEvent(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    if (Dispatch(*instance, MOD_ADD_EVENT, 0, 0, nullptr, 0.0F) != 0) {
        Fail(instance, "MOD_ADD_EVENT with a null record answered nonzero");
    }
}

void ModelHost::Process(int id, int32_t offset, int32_t frames) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    const uint32_t blockStart = instance->clock;
    instance->call = Instance::Call::kProcess;
    instance->frames_left = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    instance->slept = false;
    ++instance->depth;
    {
        RunningScope running(true);
        instance->descriptor->process_entry(instance->descriptor, offset, frames);
    }
    --instance->depth;
    instance->call = Instance::Call::kNone;
    if (frames <= 0) {
        if (instance->clock != blockStart) {
            Fail(instance, "the model's clock moved in an ignored block");
        }
        CheckBuffers(*instance, offset, 0, false);
        return;
    }
    // Whatever was due inside the block must have been handled by now.
    const Step step = RunUntilObservable(*instance);
    if (step == Step::kObservable) {
        Fail(instance,
             "an event due at " + Number(instance->clock) + " was not handled inside its block");
        instance->queue.pop_front();
        instance->clock = blockStart + static_cast<uint32_t>(frames);
    } else if (step == Step::kQueueEmpty) {
        instance->clock += instance->frames_left;
    }
    instance->frames_left = 0;
    const bool written = instance->opened && instance->input && instance->output;
    CheckBuffers(*instance, offset, frames, written);
}

void ModelHost::CheckBuffers(Instance& instance, int32_t offset, int32_t frames, bool written) {
    if (instance.output) {
        host::GuardedBuffer& out = *instance.output;
        const int32_t end = written ? offset + frames : offset;
        if (written) {
            for (int32_t i = offset; i < end; ++i) {
                if (std::isnan(out.At(i))) {
                    Fail(&instance, "output frame " + std::to_string(i) + " of block (" +
                                        std::to_string(offset) + ", " + std::to_string(frames) +
                                        ") is NaN or was not written");
                    break;
                }
            }
        }
        if (const auto changed = out.FirstChangedOutside(offset, end)) {
            // Samples of the leading guard count from -GuardedBuffer::kGuard.
            Fail(&instance, "output sample " + std::to_string(*changed) +
                                " changed outside block (" + std::to_string(offset) + ", " +
                                std::to_string(frames) + ")");
        }
        out.FillSentinel();
    }
    if (instance.input) {
        const std::vector<float>& storage = instance.input->Storage();
        if (std::memcmp(storage.data(), instance.input_copy.data(),
                        instance.input_copy.size() * sizeof(float)) != 0) {
            Fail(&instance, "the module wrote into its input buffer");
            instance.input->Restore(instance.input_copy);
        }
    }
}

void ModelHost::BindBuffers(int id, int32_t inputLength, int32_t outputLength) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    std::unique_ptr<host::GuardedBuffer> buffers[2];
    const int32_t lengths[2] = {inputLength, outputLength};
    for (int32_t pin = 0; pin < 2; ++pin) {
        PinDescription record;
        std::memset(&record, 0, sizeof record);
        if (Dispatch(*instance, MOD_DESCRIBE_PIN, pin, 0, &record, 0.0F) != 1 ||
            record.variable == nullptr) {
            Fail(instance, "pin " + std::to_string(pin) + " names no variable");
            return;
        }
        float* address = nullptr;
        if (lengths[pin] > 0) {
            buffers[pin] = std::make_unique<host::GuardedBuffer>(lengths[pin]);
            address = buffers[pin]->Frames();
        }
        // The old buffer goes only after the module holds the new address.
        std::memcpy(record.variable, &address, sizeof address);
    }
    instance->input = std::move(buffers[0]);
    instance->output = std::move(buffers[1]);
    if (instance->input) {
        instance->input_copy = instance->input->Storage();
    } else {
        instance->input_copy.clear();
    }
}

int32_t ModelHost::BoundLength(int id) const {
    const Instance* instance = Find(id);
    if (instance == nullptr) {
        return 0;
    }
    int32_t length = 0;
    for (const auto* buffer : {instance->input.get(), instance->output.get()}) {
        if (buffer != nullptr) {
            length = length == 0 ? buffer->Size() : std::min(length, buffer->Size());
        }
    }
    return length;
}

void ModelHost::FillInput(int id, const std::vector<uint32_t>& pattern) {
    Instance* instance = Find(id);
    if (instance == nullptr || !instance->input || pattern.empty()) {
        return;
    }
    float* data = instance->input->Frames();
    for (int32_t i = 0; i < instance->input->Size(); ++i) {
        data[i] = host::FromBits(pattern[static_cast<size_t>(i) % pattern.size()]);
    }
    instance->input_copy = instance->input->Storage();
}

void ModelHost::SetSampleRate(int id, float rate) {
    Instance* instance = Find(id);
    if (instance != nullptr && Dispatch(*instance, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate) != 0) {
        Fail(instance, "MOD_SET_SAMPLE_RATE answered nonzero");
    }
}

void ModelHost::SetBlockSize(int id, int32_t size) {
    Instance* instance = Find(id);
    if (instance != nullptr &&
        Dispatch(*instance, MOD_SET_BLOCK_SIZE, 0, size, nullptr, 0.0F) != 0) {
        Fail(instance, "MOD_SET_BLOCK_SIZE answered nonzero");
    }
}

void ModelHost::DescribePin(int id, int32_t index, bool nullRecord) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    // The host's record is larger than the four fields; everything past them stays the host's.
    uint8_t record[sizeof(PinDescription) + 16];
    std::memset(record, 0xA5, sizeof record);
    uint8_t before[sizeof record];
    std::memcpy(before, record, sizeof record);
    const int32_t answer =
        Dispatch(*instance, MOD_DESCRIBE_PIN, index, 0, nullRecord ? nullptr : record, 0.0F);
    const bool exists = !nullRecord && (index == 0 || index == 1);
    if (answer != (exists ? 1 : 0)) {
        Fail(instance,
             "MOD_DESCRIBE_PIN " + std::to_string(index) + " answered " + std::to_string(answer));
        return;
    }
    if (!exists) {
        if (std::memcmp(before, record, sizeof record) != 0) {
            Fail(instance, "MOD_DESCRIBE_PIN wrote a record for a pin it does not have");
        }
        return;
    }
    PinDescription fields;
    std::memcpy(&fields, record, sizeof fields);
    const char* name = index == 0 ? "Input(s)" : "OSC PITCH";
    if (fields.variable == nullptr || fields.direction != (index == 0 ? PIN_IN : PIN_OUT) ||
        fields.data_type != DATA_AUDIO || fields.name == nullptr ||
        std::strcmp(fields.name, name) != 0 ||
        std::memcmp(before + 16, record + 16, sizeof record - 16) != 0) {
        Fail(instance, "MOD_DESCRIBE_PIN " + std::to_string(index) + " filled a wrong record");
    }
}

void ModelHost::DescribeModule(int id, bool nullRecord) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    uint8_t record[sizeof(ModuleDescription) + 16];
    std::memset(record, 0x5A, sizeof record);
    const int32_t answer =
        Dispatch(*instance, MOD_DESCRIBE_MODULE, 0, 0, nullRecord ? nullptr : record, 0.0F);
    if (answer != (nullRecord ? 0 : 1)) {
        Fail(instance, "MOD_DESCRIBE_MODULE answered " + std::to_string(answer));
        return;
    }
    if (nullRecord) {
        return;
    }
    ModuleDescription fields;
    std::memcpy(&fields, record, sizeof fields);
    bool tailIntact = true;
    for (size_t i = sizeof fields; i < sizeof record; ++i) {
        tailIntact = tailIntact && record[i] == 0x5A;
    }
    if (fields.name == nullptr || std::strcmp(fields.name, "Dremo_Pulvane") != 0 ||
        fields.id == nullptr || std::strcmp(fields.id, "Pulvane_Dremo2003b") != 0 ||
        fields.about == nullptr || !tailIntact) {
        Fail(instance, "MOD_DESCRIBE_MODULE filled a wrong record");
    }
}

void ModelHost::Query(int id, int32_t opcode, uint32_t pointer) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    void* opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
    if (Dispatch(*instance, opcode, 0, 0, opaque, 0.0F) != 0) {
        Fail(instance, "query " + std::to_string(opcode) + " answered nonzero");
    }
}

void ModelHost::UnknownOpcode(int id, int32_t opcode, int32_t index, int32_t value,
                              uint32_t pointer, float option) {
    Instance* instance = Find(id);
    if (instance == nullptr || (opcode >= 0 && opcode <= MOD_LAST_OPCODE)) {
        return;
    }
    void* opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
    if (Dispatch(*instance, opcode, index, value, opaque, option) != 0) {
        Fail(instance, "unknown opcode " + std::to_string(opcode) + " answered nonzero");
    }
}

void ModelHost::CheckIdle(int id) {
    Instance* instance = Find(id);
    if (instance == nullptr) {
        return;
    }
    const int32_t answer = Dispatch(*instance, MOD_IS_IDLE, 0, 0, nullptr, 0.0F);
    if (answer != (instance->queue.empty() ? 1 : 0)) {
        Fail(instance, "MOD_IS_IDLE answered " + std::to_string(answer) + " with " +
                           std::to_string(instance->queue.size()) + " events queued");
    }
}

}  // namespace modelhost
