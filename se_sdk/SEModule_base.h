// The base class of every module, and the object behind each descriptor the host holds.
//
// A module derives from SEModule_base, overrides what it needs (its pins, its description, its
// reaction to pin status, its block routine) and keeps the neutral default for everything else.
// The framework owns the host-facing mechanics: the descriptor and its two entries, opcode
// dispatch, the pin array, and a time-ordered event queue that cuts every block at the sample
// times of the events, so that each one takes effect exactly at its own sample.
//
// Call order, as the host drives it:
//   main -> constructor
//   any time:        MOD_DESCRIBE_MODULE, MOD_DESCRIBE_PIN, MOD_SET_SAMPLE_RATE, MOD_SET_BLOCK_SIZE
//   once:            MOD_OPEN (before anything that reaches a pin)
//   then:            MOD_ADD_EVENT, process calls, MOD_IS_IDLE, MOD_RESUME
//   last:            MOD_CLOSE -> Close, then the instance is destroyed
// Calls for one instance never overlap. The module calls the host only from inside MOD_OPEN,
// MOD_RESUME and process calls, so the host may re-enter the instance from its callback.
//
// Requirements on the host are checked and reported (se_assert.h); after a report the operation
// takes a safe path and never ends the process.
#pragma once

#include <cstdint>

#include "se_sdk/SEPin.h"
#include "se_sdk/se_abi.h"

class SEModule_base {
public:
    // A block routine processes frames [bufferOffset, bufferOffset + sampleFrames) of the pin
    // buffers; sampleFrames is at least 1 and SampleClock() is the time of the first frame.
    typedef void (SEModule_base::*BlockFunction)(int32_t bufferOffset, int32_t sampleFrames);

    // `callback` may be null: every request to the host then answers 0.
    explicit SEModule_base(HostCallback callback);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // ----- Virtual operations, each with a neutral default ---------------------------------

    // A pin's status and value were just applied (pin->status is the new status).
    virtual void PinStatusChanged(SEPin* pin);
    // Releases the pin array, any events still queued (without handling them) and the reserve.
    virtual ~SEModule_base();
    // Runs the block routine over [bufferOffset, bufferOffset + sampleFrames), cut at the
    // queued events, each handled with the clock at its own time. Advances the clock by
    // exactly sampleFrames.
    virtual void Process(int32_t bufferOffset, int32_t sampleFrames);
    // Turns one MOD_ opcode into an operation; the answer goes to the host.
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                             float option);
    // Reads the host's clock (queued events behind it move to it, as in Resume), then builds
    // and binds the pin array from DescribePin and the host's pin count. A derived Open calls
    // this one first.
    virtual void Open();
    // MOD_CLOSE, right before destruction. Does nothing.
    virtual void Close();
    virtual void SetSampleRate(float rate);   // stored unchanged, any value
    virtual void SetBlockSize(int32_t size);  // stored unchanged, any value
    virtual float GetSampleRate();            // 44100 until set
    virtual int32_t GetBlockSize();           // 1024 until set
    // Acts on one unlinked event; the clock stands at its time.
    virtual void HandleEvent(SeEvent* e);
    // Fills the host's record with the module's texts. Default: false, record untouched.
    virtual bool DescribeModule(ModuleDescription* description);
    // For a gapless run of indices from 0, fills the record's first four fields and answers
    // true; false for every other index, record untouched. Must answer the same every time.
    virtual bool DescribePin(int32_t pinIndex, PinDescription* description);
    virtual bool HostQuery5(void* pointer);  // default: false
    virtual bool HostQuery4(void* pointer);  // default: false
    // Re-reads the host's clock after a pause; events that fell due meanwhile move to it.
    virtual void Resume();
    // EVENT_DATA. Default: does nothing.
    virtual void OnDataEvent(uint32_t timeStamp, int32_t value1, int16_t value2);

    // ----- Services for modules -------------------------------------------------------------

    // Queues a copy of the host's event in time order, in a node of the reserve while one is
    // free (ReserveEvents), otherwise in a node of its own. After MOD_OPEN a stamp before the
    // clock is reported and queued at the clock; before it every stamp is kept as given.
    void AddEvent(const SeEvent* p_event);
    // The one way to the host. Answers 0 without calling when there is no callback. Inline, so
    // that a module's request from its block routine (the sleep request) is one call, the host's.
    int32_t AskHost(int32_t opcode, int32_t index, int32_t value, void* pointer, float option) {
        return host_callback != nullptr
                   ? host_callback(&descriptor, opcode, index, value, pointer, option)
                   : 0;
    }
    // A reserve of queue nodes, for a module that queues events while processing (a timer of
    // its own), where an allocation has no place. From this call on, every AddEvent, the
    // module's own and the host's, takes a free node of the reserve, and a handled event's node
    // goes back to it; when none is free, AddEvent allocates as without a reserve, so no event
    // is lost. Call it from the constructor or Open, with the most events the instance holds
    // queued at once, its own and the host's. It only grows: a count at or below the reserve's
    // size (0 and negative ones included) changes nothing. Answers false, with the reserve
    // unchanged, when the memory for it cannot be had.
    bool ReserveEvents(int32_t count);
    int32_t ReservedEvents() const { return reserved_events; }
    // How often AddEvent found the reserve without a free node and allocated one instead: 0
    // for a reserve sized right.
    uint32_t ReserveShortfalls() const { return reserve_shortfalls; }
    // The pin of that index, or null: before Open (reported) or outside the array.
    SEPin* GetPin(int32_t pinIndex);
    int32_t PinCount() const { return pin_count; }
    uint32_t SampleClock() const { return sample_clock; }
    bool IsIdle() const { return events == nullptr; }
    ModuleDescriptor* Descriptor() { return &descriptor; }

    // ----- The two entries held in the descriptor -------------------------------------------

    static int32_t SE_MODULE_ENTRY_ABI DispatchEntry(ModuleDescriptor* descriptor, int32_t opcode,
                                                     int32_t index, int32_t value, void* pointer,
                                                     float option) noexcept;
    // Natively not realigned, unlike the other entries: that would cost every block a stack
    // frame. Instead a module's block path realigns only where it keeps vectors on the stack (the
    // converter: in its converting routines), which the black-box test of every stack offset
    // checks, natively too.
    static void SE_CDECL ProcessEntry(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                      int32_t sampleFrames) noexcept;

protected:
    // The routine Process runs on every piece; a derived Open selects its own.
    BlockFunction block_function;

private:
    void DoNothing(int32_t bufferOffset, int32_t sampleFrames);
    // Process for every block that is not the common case (events queued, or no frames): out of
    // line, so that the common case saves no registers and sets up nothing it does not use.
    void ProcessCutAtEvents(int32_t bufferOffset, int32_t sampleFrames);
    // Distance of `stamp` ahead of the clock, 0 for a stamp behind it (already due).
    uint32_t Ahead(uint32_t stamp) const;
    // Orders stamps in time from half the range behind the clock to just under half ahead.
    uint32_t AroundClock(uint32_t stamp) const;
    void BuildPins(int32_t total, int32_t described, const PinDescription& last);
    void ReleasePins();
    SeEvent* NewNode();
    void ReleaseEvent(SeEvent* e);
    bool FromReserve(const SeEvent* e) const;
    void ReleaseReserve();
    void AdoptHostClock();
    void RestoreQueueOrder();

    HostCallback host_callback;
    ModuleDescriptor descriptor;
    float sample_rate;
    int32_t block_size;
    SEPin* m_pins;
    uint32_t sample_clock;
    SeEvent* events;       // head of the queue, ordered by distance ahead of the clock
    SeEvent* events_tail;  // last node, so that events arriving in order queue in O(1)
    int32_t pin_count;     // elements of m_pins
    bool clock_adopted;    // sample_clock is the host's: set by the first MOD_OPEN
    // The reserve: blocks of nodes (one per call of ReserveEvents that grew it), their free
    // nodes linked through `next`.
    struct ReserveBlock;
    ReserveBlock* reserve_blocks;
    SeEvent* free_nodes;
    int32_t reserved_events;
    uint32_t reserve_shortfalls;
};
