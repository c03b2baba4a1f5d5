// The model host's instances and its callback: creating, finding and closing instances, and
// answering the module's requests against the model. The model of the queue is in
// queue_model.cpp, the host's calls into an instance in host_operations.cpp.
#include "tools/modelhost/model_host.h"

#include <algorithm>

#include "tools/modelhost/model_host_instance.h"

namespace modelhost {

bool g_module_running = false;

bool ModuleIsRunning() {
    return g_module_running;
}

// ---------------------------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------------------------

ModelHost::ModelHost(ModuleEntry entry, ViolationHandler onViolation)
    : entry_(entry), on_violation_(onViolation) {
    // Callback finds hosts through this list by address, so a host must not move while it is
    // registered.
    Hosts().push_back(this);
}

ModelHost::~ModelHost() {
    // Living returns a copy of the ids, so closing does not disturb the loop. The host stays
    // registered until the closing is done, because a request made during MOD_CLOSE must still
    // find it.
    for (const int id : Living()) {
        Close(id);
    }
    auto& hosts = Hosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

// An id is an index into instances_. A negative, too large or closed id gives null, and the public
// calls turn that into doing nothing or returning a neutral value.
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

// Counts the violation and hands it to the handler, then returns, so each caller decides how to go
// on. A null instance is allowed and leaves out the prefix.
void ModelHost::Fail(const Instance* instance, const std::string& what) {
    ++violations_;
    on_violation_(instance != nullptr ? "instance " + std::to_string(instance->id) + ": " + what
                                      : what);
}

// Returns the new id, or -1 when the module gives no descriptor, which is not counted as a
// violation. The instance still has to be opened with Open.
int ModelHost::Create(bool withCallback) {
    ModuleDescriptor* descriptor;
    {
        RunningScope running(true);
        // The descriptor is not registered yet during this call, so a request sent from here ends
        // as an unknown descriptor in Callback.
        descriptor = entry_(withCallback ? &ModelHost::Callback : nullptr);
    }
    if (descriptor == nullptr) {
        return -1;
    }
    auto instance = std::make_unique<Instance>();
    // Taken before the push_back, so the id equals the slot the instance is about to get.
    instance->id = static_cast<int>(instances_.size());
    instance->descriptor = descriptor;
    instance->with_callback = withCallback;
    if (descriptor->magic != MODULE_MAGIC || descriptor->dispatch_entry == nullptr ||
        descriptor->process_entry == nullptr || descriptor->instance == nullptr ||
        descriptor->reserved_40 != 1) {
        Fail(instance.get(), "main returned a malformed descriptor");
    }
    // The map keeps a plain pointer. It stays good when instances_ grows, because only the
    // unique_ptr moves and not the Instance.
    if (!by_descriptor_.Add(descriptor, instance.get())) {
        Fail(instance.get(), "main returned a descriptor that is still in use");
    }
    instances_.push_back(std::move(instance));
    return instances_.back()->id;
}

// The way into the module for its opcodes. Calls may nest through callbacks, so depth is a count
// and not a flag: it is back at 0 only when the outermost call has returned.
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
    // A nonzero depth means the instance is still running further up the stack, and the request to
    // close it is dropped without a report.
    if (instance == nullptr || instance->depth != 0) {
        return;
    }
    // No request is legal while closing, so OnRequest reports whatever arrives in this state.
    instance->call = Instance::Call::kClose;
    const int32_t answer = Dispatch(*instance, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    // Closing is confirmed with 1, unlike MOD_OPEN and MOD_RESUME, which answer 0.
    if (answer != 1) {
        Fail(instance, "MOD_CLOSE answered " + std::to_string(answer));
    }
    // The module's variables are gone with it; the buffers can go now.
    by_descriptor_.Remove(instance->descriptor, instance);
    // The slot is emptied but stays, so other ids keep their index and this one is not given out
    // again.
    instances_[static_cast<size_t>(id)].reset();
}

// Changes only what the host will answer. The model's clock follows when the module asks for it in
// MOD_OPEN or MOD_RESUME.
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

// Where the model stands in its run, as opposed to HostClock. An unknown id gives 0, which looks
// the same as a clock at 0; use Alive to tell them apart.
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
    // The module is on the stack, but host code runs from here on, so the running flag is switched
    // off for the length of the callback.
    RunningScope hostRunning(false);
    // Every instance of every host shares this callback; the descriptor tells them apart.
    for (ModelHost* host : Hosts()) {
        if (Instance* instance = host->by_descriptor_.Find(descriptor)) {
            return host->OnRequest(*instance, opcode, index, value,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)),
                                   option);
        }
    }
    // The host concerned cannot be told from an unknown descriptor, so the first one registered
    // reports it.
    if (!Hosts().empty()) {
        Hosts().front()->Fail(nullptr, "a request with an unknown descriptor (during main?)");
    }
    return 0;
}

std::vector<ModelHost*>& ModelHost::Hosts() {
    // Built on first use, so it is ready for whichever host is constructed first.
    static std::vector<ModelHost*> hosts;
    return hosts;
}

// Judges a request by the call the host is in, moves the model along with it and gives the answer.
// A request that does not fit is reported and, as answer starts at 0, answered with 0.
int32_t ModelHost::OnRequest(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                             uint32_t pointer, float option) {
    if (option != 0.0F) {
        Fail(&instance, "a request with a nonzero option");
    }
    const int id = instance.id;
    int32_t answer = 0;
    switch (instance.call) {
        case Instance::Call::kOpen:
            // MOD_OPEN must ask for the clock first and the pin count second, each once. The
            // asked_ flags enforce this, so a repeated request ends in the failure branch.
            if (opcode == HOST_GET_SAMPLE_CLOCK && !instance.asked_clock) {
                RunReentry(instance);  // stamped against the clock before MOD_OPEN
                instance.asked_clock = true;
                // Model and module get the same clock value, so events are due at the same moment
                // in both.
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
                // The model runs up to the next event that the host can notice. The queue's front
                // is read only if there is one, thanks to the order of the two tests.
                if (RunUntilObservable(instance) != Step::kObservable ||
                    instance.queue.front().type != EVENT_PIN_STATUS) {
                    Fail(&instance, "a status report at " + Number(pointer) +
                                        " that no due status event explains");
                    break;
                }
                // Copied, because pop_front destroys the entry that the checks below still need.
                const ModelEvent event = instance.queue.front();
                instance.queue.pop_front();
                auto& statuses = instance.pin_status;
                statuses[static_cast<size_t>(event.pin)] = event.value1;
                if (pointer != instance.clock) {
                    Fail(&instance, "status report stamped " + Number(pointer) +
                                        ", its event is due at " + Number(instance.clock));
                }
                // Reports are made for pin 1 and carry the status of pin 0. An event for pin 1
                // therefore leaves the expected value at what pin 0 last had.
                if (index != 1 || value != statuses[0]) {
                    Fail(&instance, "status report for pin " + std::to_string(index) +
                                        " with status " + std::to_string(value) +
                                        ", expected pin 1 with " + std::to_string(statuses[0]));
                }
                // A single change holds for one report and then falls back to static. This must
                // follow the comparison above, which expects the unreverted status.
                if (event.value1 == PIN_ONE_CHANGE) {
                    statuses[static_cast<size_t>(event.pin)] = PIN_STATIC;
                }
                RunReentry(instance);
            } else if (opcode == HOST_REQUEST_SLEEP) {
                ++sleeps_seen_;
                // Sleep is accepted once per block, and only when the model has no event left.
                if (instance.slept || RunUntilObservable(instance) != Step::kQueueEmpty) {
                    Fail(&instance, "a sleep request while events are queued or due");
                    break;
                }
                RunReentry(instance);  // the clock stands at the start of the last piece
                // The sleeping module lets the rest of the block pass: from clock 1000 with 40
                // frames left the model goes to 1040, and Process finds nothing more to add.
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
        // Cleared before Close, which enters the module again and could otherwise come back here
        // with the same victim.
        instance.close_victim = -1;
        Close(victim);
    }
    return answer;
}

void SE_CDECL ModelHost::DeferredFunction(void* context) {
    RunningScope hostRunning(false);
    // The context is the address of the tokens_ entry that AddDeferredCall put into the record.
    const auto* token = static_cast<const DeferredToken*>(context);
    token->host->OnDeferredCall(*token);
}

void ModelHost::OnDeferredCall(const DeferredToken& token) {
    ++deferred_seen_;
    Instance* instance = Find(token.instance);
    // The instance may be closed by now. Fail accepts the null pointer in that case.
    if (instance == nullptr || instance->call != Instance::Call::kProcess) {
        Fail(instance, "a deferred call outside its instance's process call");
        return;
    }
    // The call must belong to the very next event the model expects. Comparing tokens also catches
    // two calls due at the same time that ran in the wrong order.
    if (RunUntilObservable(*instance) != Step::kObservable ||
        instance->queue.front().token != token.token) {
        Fail(instance, "deferred call " + std::to_string(token.token) + " out of order");
        return;
    }
    // Taken off before the re-entry, so that a new event joins a queue without the one just
    // handled.
    instance->queue.pop_front();
    RunReentry(*instance);
}

// Sends one planned event per accepted callback, which tests adding events while the module is in
// the middle of a call.
void ModelHost::RunReentry(Instance& instance) {
    if (instance.reentry.empty()) {
        return;
    }
    const PlannedEvent planned = instance.reentry.front();
    // Removed before it is sent, so a nested callback would take the next plan and not repeat this
    // one.
    instance.reentry.pop_front();
    // The unsigned sum wraps, so a negative delta gives an earlier stamp: -5 at clock 100 gives
    // 95, and at clock 2 it gives 0xFFFFFFFD.
    AddEvent(instance.id, instance.clock + static_cast<uint32_t>(planned.delta), planned.event_type,
             planned.status, planned.value, planned.pin);
}

// Plans are appended, so several calls are played back in the order they were made.
void ModelHost::PlanReentry(int id, const std::vector<PlannedEvent>& events) {
    if (Instance* instance = Find(id)) {
        instance->reentry.insert(instance->reentry.end(), events.begin(), events.end());
    }
}

// The closing happens at the end of the next request OnRequest handles for this instance. A later
// plan replaces an earlier one, and naming the instance itself is ignored.
void ModelHost::PlanCloseFromCallback(int id, int victim) {
    Instance* instance = Find(id);
    if (instance != nullptr && victim != id) {
        instance->close_victim = victim;
    }
}

}  // namespace modelhost
