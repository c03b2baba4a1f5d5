// A host that drives module instances through the binary interface only (main, the two entries
// of the descriptor, the callback) and checks on every step that each instance behaves as a
// small model of its queue and clock predicts.
//
// The model mirrors the framework's queue: the clock it should stand at, the events it holds in
// their order, and the time at which each event should be handled. Every observable effect of
// the instance is compared with the model as it happens:
//   - a status report (HOST_SET_PIN_STATUS) must belong to the next due status event, carry its
//     sample time and the status the input pin has then;
//   - a deferred call must run for the next due deferred event;
//   - a sleep request must come only while no event is queued;
//   - after a block every event due inside it has been handled, and the clock has advanced by
//     exactly the block's frames;
//   - the block's output frames are written and never NaN, no sample of a buffer outside
//     [offset, offset + frames) changes, nor the guard zones around the buffers;
//   - every answer of the dispatch entry is the documented one.
// The host owns the sample buffers (with guard zones), the event records and the deferred-call
// records it hands in, and may re-enter an instance from its callback with planned events, or
// close another instance from there.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/descriptor_registry.h"
#include "tools/hostlib/guarded_buffer.h"

namespace modelhost {

// Receives each violated expectation. The fuzzer aborts; tests record and go on.
typedef void (*ViolationHandler)(const std::string& what);

// True while control is inside one of the module's entries and not in the host's callback, so
// that an allocator can tell the module's allocations from the host's.
bool ModuleIsRunning();

// An event the host plans to add from inside its callback, stamped relative to the instance's
// clock at that moment.
struct PlannedEvent {
    int32_t delta;  // added to the clock; negative values give stamps in the past
    int32_t event_type;
    int32_t pin;
    int32_t status;
    int32_t value;
};

class ModelHost {
public:
    ModelHost(ModuleEntry entry, ViolationHandler onViolation);
    ~ModelHost();  // closes every instance still open
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    // Calls main. Returns the new instance's id, or -1 when main answered null.
    int Create(bool withCallback);
    void Close(int id);
    bool Alive(int id) const;
    // Ids of the living instances, in creation order.
    std::vector<int> Living() const;
    size_t LivingCount() const { return by_descriptor_.Size(); }

    // What the host answers to HOST_GET_SAMPLE_CLOCK and HOST_GET_PIN_COUNT.
    void SetHostClock(int id, uint32_t clock);
    void SetHostPinCount(int id, int32_t count);
    uint32_t HostClock(int id) const;

    // The clock the instance should stand at (its SampleClock()).
    uint32_t ModelClock(int id) const;
    size_t QueuedEvents(int id) const;
    bool Opened(int id) const;

    void Open(int id);
    void Resume(int id);
    void AddEvent(int id, uint32_t stamp, int32_t eventType, int32_t value1, int32_t value2,
                  int32_t pin);
    // An EVENT_DEFERRED_CALL: with a record whose function the host observes, with a record
    // without function, or with a null payload.
    enum class Deferred { kWithFunction, kWithoutFunction, kNullRecord };
    void AddDeferredCall(int id, uint32_t stamp, Deferred kind);
    void AddNullEvent(int id);
    // A block. frames <= 0 is allowed (the instance must ignore it). With buffers bound,
    // [offset, offset + frames) must lie inside both.
    void Process(int id, int32_t offset, int32_t frames);
    void SetSampleRate(int id, float rate);
    void SetBlockSize(int id, int32_t size);
    void DescribePin(int id, int32_t index, bool nullRecord);
    void DescribeModule(int id, bool nullRecord);
    void Query(int id, int32_t opcode, uint32_t pointer);
    void UnknownOpcode(int id, int32_t opcode, int32_t index, int32_t value, uint32_t pointer,
                       float option);
    void CheckIdle(int id);

    // Binds new buffers (length 0 binds null) to the input and output pins.
    void BindBuffers(int id, int32_t inputLength, int32_t outputLength);
    // The usable length of a block at offset 0: the shorter bound buffer, or 0 with none bound.
    int32_t BoundLength(int id) const;
    // Input samples, as bit patterns; the pattern repeats over the buffer.
    void FillInput(int id, const std::vector<uint32_t>& pattern);

    // Events to add from the next callbacks of this instance, one per callback.
    void PlanReentry(int id, const std::vector<PlannedEvent>& events);
    // Closes `victim` from inside the next callback of `id`.
    void PlanCloseFromCallback(int id, int victim);

    uint64_t Violations() const { return violations_; }
    uint64_t ReportsSeen() const { return reports_seen_; }
    uint64_t DeferredCallsSeen() const { return deferred_seen_; }
    uint64_t SleepRequestsSeen() const { return sleeps_seen_; }

private:
    struct Instance;
    struct ModelEvent {
        uint32_t stamp;
        int32_t type;
        int32_t value1;
        int32_t value2;
        int32_t pin;
        int32_t token;  // deferred calls with a function: the host's token, else -1
    };
    struct DeferredToken {
        ModelHost* host;
        int instance;
        int32_t token;
    };
    enum class Step { kObservable, kBlockEnd, kQueueEmpty };

    // Every living host; the callback finds the instance by its descriptor among them.
    static std::vector<ModelHost*>& Hosts();
    static int32_t SE_CDECL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* pointer, float option);
    static void SE_CDECL DeferredFunction(void* context);

    int32_t OnRequest(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                      uint32_t pointer, float option);
    void OnDeferredCall(const DeferredToken& token);
    void RunReentry(Instance& instance);
    int32_t Dispatch(Instance& instance, int32_t opcode, int32_t index, int32_t value,
                     void* pointer, float option);

    // The model of the framework's queue.
    void ModelAdd(Instance& instance, ModelEvent event);
    Step RunUntilObservable(Instance& instance);
    void HandleSilently(Instance& instance, const ModelEvent& event);
    bool IsObservable(const Instance& instance, const ModelEvent& event) const;
    bool PinExists(const Instance& instance, int32_t pin) const;
    void ModelAdoptClock(Instance& instance, uint32_t clock);
    void CheckBuffers(Instance& instance, int32_t offset, int32_t frames, bool written);

    Instance* Find(int id) const;
    void Fail(const Instance* instance, const std::string& what);

    ModuleEntry entry_;
    ViolationHandler on_violation_;
    std::vector<std::unique_ptr<Instance>> instances_;  // by id; null once closed
    host::DescriptorRegistry<Instance> by_descriptor_;
    std::deque<DeferredToken> tokens_;  // stable addresses, handed to the module as contexts
    uint64_t violations_ = 0;
    uint64_t reports_seen_ = 0;
    uint64_t deferred_seen_ = 0;
    uint64_t sleeps_seen_ = 0;
};

}  // namespace modelhost
