#include "se_sdk/SEModule_base.h"

#include <cstring>
#include <new>

#include "se_sdk/se_assert.h"

namespace {

// Sample times wrap modulo 2^32. A time is "not before" another when it lies less than half the
// range ahead of it (serial-number arithmetic); without a wrap in between this is the plain
// unsigned comparison, and across a wrap it keeps events flowing.
constexpr uint32_t kHalfRange = 0x80000000U;

bool NotBefore(uint32_t time, uint32_t reference) {
    return time - reference < kHalfRange;
}

constexpr int32_t kMaxPins = 0x7FFFFFFF / static_cast<int32_t>(sizeof(SEPin));
constexpr int32_t kMaxReservedEvents = 0x7FFFFFFF / static_cast<int32_t>(sizeof(SeEvent));

}  // namespace

SEModule_base::SEModule_base(HostCallback callback)
    : block_function(&SEModule_base::DoNothing),
      host_callback(callback),
      descriptor(),
      sample_rate(44100.0F),
      block_size(1024),
      m_pins(nullptr),
      sample_clock(0),
      events(nullptr),
      events_tail(nullptr),
      pin_count(0),
      clock_adopted(false),
      reserve_blocks(nullptr),
      free_nodes(nullptr),
      reserved_events(0),
      reserve_shortfalls(0) {
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.magic = MODULE_MAGIC;
    descriptor.dispatch_entry = &SEModule_base::DispatchEntry;
    descriptor.instance = this;
    descriptor.reserved_40 = 1;
    descriptor.process_entry = &SEModule_base::ProcessEntry;
}

SEModule_base::~SEModule_base() {
    ReleasePins();
    while (events != nullptr) {
        SeEvent* e = events;
        events = e->next;
        ReleaseEvent(e);
    }
    events_tail = nullptr;
    ReleaseReserve();
}

// ---------------------------------------------------------------------------------------------
// The entries and dispatch
// ---------------------------------------------------------------------------------------------

int32_t SE_CDECL SEModule_base::DispatchEntry(ModuleDescriptor* descriptor, int32_t opcode,
                                              int32_t index, int32_t value, void* pointer,
                                              float option) noexcept {
    SEModule_base* module = descriptor->instance;
    if (opcode == MOD_CLOSE) {
        module->Dispatch(opcode, index, value, pointer, option);
        delete module;
        return 1;
    }
    return module->Dispatch(opcode, index, value, pointer, option);
}

void SE_CDECL SEModule_base::ProcessEntry(ModuleDescriptor* descriptor, int32_t bufferOffset,
                                          int32_t sampleFrames) noexcept {
    descriptor->instance->Process(bufferOffset, sampleFrames);
}

int32_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                float option) {
    if (static_cast<uint32_t>(opcode) > static_cast<uint32_t>(MOD_LAST_OPCODE)) {
        return 0;
    }
    switch (opcode) {
        case MOD_OPEN:
            Open();
            return 0;
        case MOD_CLOSE:
            Close();
            return 0;
        case MOD_SET_SAMPLE_RATE:
            SetSampleRate(option);
            return 0;
        case MOD_SET_BLOCK_SIZE:
            SetBlockSize(value);
            return 0;
        case MOD_QUERY_4:
            return HostQuery4(pointer) ? 1 : 0;
        case MOD_QUERY_5:
            return HostQuery5(pointer) ? 1 : 0;
        case MOD_DESCRIBE_PIN:
            // The host's record; a null one is not a pin description.
            return pointer != nullptr && DescribePin(index, static_cast<PinDescription*>(pointer))
                       ? 1
                       : 0;
        case MOD_ADD_EVENT:
            AddEvent(static_cast<const SeEvent*>(pointer));
            return 0;
        case MOD_RESUME:
            Resume();
            return 0;
        case MOD_DESCRIBE_MODULE:
            return pointer != nullptr && DescribeModule(static_cast<ModuleDescription*>(pointer))
                       ? 1
                       : 0;
        case MOD_IS_IDLE:
            return IsIdle() ? 1 : 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

void SEModule_base::PinStatusChanged(SEPin* /*pin*/) {}
void SEModule_base::Close() {}
void SEModule_base::SetSampleRate(float rate) {
    sample_rate = rate;
}
void SEModule_base::SetBlockSize(int32_t size) {
    block_size = size;
}
float SEModule_base::GetSampleRate() {
    return sample_rate;
}
int32_t SEModule_base::GetBlockSize() {
    return block_size;
}
bool SEModule_base::DescribeModule(ModuleDescription* /*description*/) {
    return false;
}
bool SEModule_base::DescribePin(int32_t /*pinIndex*/, PinDescription* /*description*/) {
    return false;
}
bool SEModule_base::HostQuery5(void* /*pointer*/) {
    return false;
}
bool SEModule_base::HostQuery4(void* /*pointer*/) {
    return false;
}
void SEModule_base::OnDataEvent(uint32_t /*timeStamp*/, int32_t /*value1*/, int16_t /*value2*/) {}
void SEModule_base::DoNothing(int32_t /*bufferOffset*/, int32_t /*sampleFrames*/) {}

// ---------------------------------------------------------------------------------------------
// Pins
// ---------------------------------------------------------------------------------------------

void SEModule_base::Open() {
    AdoptHostClock();

    // One record serves every DescribePin call of Open; only variable and data_type are read.
    PinDescription record;
    std::memset(&record, 0, sizeof record);
    int32_t described = 0;
    while (described < kMaxPins && DescribePin(described, &record)) {
        ++described;
    }
    int32_t total = AskHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0F);
    if (total < described) {
        total = described;
    }
    // A module without pins has nothing to copy extra host pins from.
    if (described == 0) {
        total = 0;
    }

    ReleasePins();  // a second MOD_OPEN replaces the array
    BuildPins(total, described, record);
}

void SEModule_base::BuildPins(int32_t total, int32_t described, const PinDescription& last) {
    if (total == 0) {
        return;
    }
    SEPin* pins =
        total <= kMaxPins ? new (std::nothrow) SEPin[static_cast<uint32_t>(total)] : nullptr;
    if (pins == nullptr && total > described) {
        // The host asked for more pins than memory allows: serve the described ones.
        total = described;
        pins = new (std::nothrow) SEPin[static_cast<uint32_t>(total)];
    }
    if (pins == nullptr) {
        return;  // no memory at all: the instance runs without pins
    }
    m_pins = pins;
    pin_count = total;

    // The second pass asks up to the first index that answers false, like the first one; a
    // module whose answers changed meanwhile binds no more than the array holds.
    PinDescription record = last;
    for (int32_t i = 0; DescribePin(i, &record) && i < described; ++i) {
        m_pins[i].Init(this, i, record.data_type, record.variable);
    }
    // Extra host pins are bound like the last described pin, and report under its index.
    DescribePin(described - 1, &record);
    for (int32_t i = described; i < total; ++i) {
        m_pins[i].Init(this, described - 1, record.data_type, record.variable);
    }
}

void SEModule_base::ReleasePins() {
    delete[] m_pins;
    m_pins = nullptr;
    pin_count = 0;
}

SEPin* SEModule_base::GetPin(int32_t pinIndex) {
    if (!se::Require(m_pins != nullptr, "m_pins != 0", __LINE__)) {
        return nullptr;
    }
    if (pinIndex < 0 || pinIndex >= pin_count) {
        return nullptr;
    }
    return &m_pins[pinIndex];
}

// ---------------------------------------------------------------------------------------------
// The event queue
// ---------------------------------------------------------------------------------------------

uint32_t SEModule_base::Ahead(uint32_t stamp) const {
    const uint32_t distance = stamp - sample_clock;
    return distance < kHalfRange ? distance : 0;
}

void SEModule_base::AddEvent(const SeEvent* p_event) {
    if (p_event == nullptr) {
        return;
    }
    uint32_t stamp = p_event->time_stamp;
    // Before the first MOD_OPEN the clock is not the host's yet, so no stamp can be late
    // against it: the stamp is kept, and MOD_OPEN treats it against the host's clock.
    if (clock_adopted && !se::Require(NotBefore(stamp, sample_clock),
                                      "p_event->time_stamp >= SampleClock()", __LINE__)) {
        stamp = sample_clock;  // late, but not lost
    }
    // The node is complete before any link changes, so a failed allocation leaves the queue
    // as it was. The host's record is copied, never kept; its `next` is not read.
    SeEvent* node = NewNode();
    if (node == nullptr) {
        return;
    }
    *node = SeEvent{stamp,           p_event->event_type, p_event->value1,
                    p_event->value2, p_event->payload,    nullptr};
    const uint32_t ahead = Ahead(stamp);
    if (events == nullptr) {
        events = events_tail = node;
        return;
    }
    // Events usually arrive in time order: append without walking.
    if (Ahead(events_tail->time_stamp) <= ahead) {
        events_tail->next = node;
        events_tail = node;
        return;
    }
    // Otherwise behind every queued event of the same or an earlier time. The tail is later
    // than the new event, so the walk ends before it.
    SeEvent** link = &events;
    while (Ahead((*link)->time_stamp) <= ahead) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

// The idiom for sample-accurate processing: run the block routine up to the next event's sample,
// handle the event with the clock at its time, and go on with the rest of the block. Events at or
// after the block's end wait for a later block. The head is read afresh after every piece and
// every handled event, because the block routine or a handler may queue new events through the
// host's callback.
void SEModule_base::Process(int32_t bufferOffset, int32_t sampleFrames) {
    if (events == nullptr && sampleFrames > 0) {  // the common case: one call, one store
        (this->*block_function)(bufferOffset, sampleFrames);
        sample_clock += static_cast<uint32_t>(sampleFrames);
        return;
    }
    ProcessCutAtEvents(bufferOffset, sampleFrames);
}

__attribute__((noinline)) void SEModule_base::ProcessCutAtEvents(int32_t bufferOffset,
                                                                 int32_t sampleFrames) {
    if (!se::Require(sampleFrames > 0, "sampleFrames > 0", __LINE__)) {
        return;
    }

    uint32_t framesLeft = static_cast<uint32_t>(sampleFrames);
    uint32_t offset = static_cast<uint32_t>(bufferOffset);
    for (;;) {
        SeEvent* head = events;
        if (head == nullptr) {
            (this->*block_function)(static_cast<int32_t>(offset), static_cast<int32_t>(framesLeft));
            sample_clock += framesLeft;
            return;
        }
        uint32_t ahead = head->time_stamp - sample_clock;
        if (!se::Require(ahead < kHalfRange, "next_event->time_stamp >= current_sample_clock",
                         __LINE__)) {
            head->time_stamp = sample_clock;  // overdue: handle it now
            ahead = 0;
        }
        if (ahead != 0) {
            const uint32_t piece = ahead < framesLeft ? ahead : framesLeft;
            (this->*block_function)(static_cast<int32_t>(offset), static_cast<int32_t>(piece));
            sample_clock += piece;
            framesLeft -= piece;
            if (framesLeft == 0) {
                return;
            }
            offset += piece;
            continue;
        }
        events = head->next;
        if (events == nullptr) {
            events_tail = nullptr;
        }
        HandleEvent(head);
        ReleaseEvent(head);
    }
}

void SEModule_base::HandleEvent(SeEvent* e) {
    se::Require(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()", __LINE__);
    switch (e->event_type) {
        case EVENT_PIN_STATUS: {
            SEPin* pin = GetPin(static_cast<int32_t>(reinterpret_cast<uintptr_t>(e->payload)));
            if (pin != nullptr) {
                pin->ApplyStatus(e->value1, e->value2);
            }
            break;
        }
        case EVENT_DATA:
            OnDataEvent(e->time_stamp, e->value1,
                        static_cast<int16_t>(static_cast<uint32_t>(e->value2) & 0xFFFFU));
            break;
        case EVENT_DEFERRED_CALL: {
            auto* call = static_cast<DeferredCall*>(e->payload);
            e->payload = nullptr;
            if (call != nullptr) {
                if (call->function != nullptr) {
                    call->function(call->context);
                }
                delete call;
            }
            break;
        }
        default:
            break;
    }
}

void SEModule_base::ReleaseEvent(SeEvent* e) {
    // A deferred call that was never made still owns its record.
    if (e->event_type == EVENT_DEFERRED_CALL) {
        delete static_cast<DeferredCall*>(e->payload);
    }
    if (reserve_blocks != nullptr && FromReserve(e)) {
        e->next = free_nodes;
        free_nodes = e;
        return;
    }
    delete e;
}

// ---------------------------------------------------------------------------------------------
// The reserve of queue nodes
// ---------------------------------------------------------------------------------------------

struct SEModule_base::ReserveBlock {
    ReserveBlock* next;
    SeEvent* nodes;
    int32_t count;
};

bool SEModule_base::ReserveEvents(int32_t count) {
    if (count <= reserved_events) {
        return true;
    }
    if (count > kMaxReservedEvents) {
        return false;
    }
    // The nodes already reserved may be queued, so they stay where they are: a new block holds
    // the difference.
    const int32_t extra = count - reserved_events;
    auto* nodes = new (std::nothrow) SeEvent[static_cast<uint32_t>(extra)];
    auto* block =
        nodes != nullptr ? new (std::nothrow) ReserveBlock{reserve_blocks, nodes, extra} : nullptr;
    if (block == nullptr) {
        delete[] nodes;
        return false;
    }
    reserve_blocks = block;
    reserved_events = count;
    for (int32_t i = extra - 1; i >= 0; --i) {
        nodes[i].next = free_nodes;
        free_nodes = &nodes[i];
    }
    return true;
}

SeEvent* SEModule_base::NewNode() {
    if (free_nodes != nullptr) {
        SeEvent* node = free_nodes;
        free_nodes = node->next;
        return node;
    }
    if (reserve_blocks != nullptr) {
        ++reserve_shortfalls;
    }
    return new (std::nothrow) SeEvent;
}

bool SEModule_base::FromReserve(const SeEvent* e) const {
    const auto address = reinterpret_cast<uintptr_t>(e);
    for (const ReserveBlock* block = reserve_blocks; block != nullptr; block = block->next) {
        const auto first = reinterpret_cast<uintptr_t>(block->nodes);
        if (address - first < static_cast<uintptr_t>(block->count) * sizeof(SeEvent)) {
            return true;
        }
    }
    return false;
}

// At destruction, after the queue: every node is back on the free list or was never reserved.
void SEModule_base::ReleaseReserve() {
    while (reserve_blocks != nullptr) {
        ReserveBlock* block = reserve_blocks;
        reserve_blocks = block->next;
        delete[] block->nodes;
        delete block;
    }
    free_nodes = nullptr;
    reserved_events = 0;
}

void SEModule_base::Resume() {
    AdoptHostClock();
}

// MOD_OPEN and MOD_RESUME. The host's clock becomes the instance's; the queue is put in time
// order around it, and the events behind it (they fell due during a pause, or were queued
// before MOD_OPEN for an earlier time) move to it, to be handled first, oldest first.
void SEModule_base::AdoptHostClock() {
    sample_clock = static_cast<uint32_t>(AskHost(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0F));
    clock_adopted = true;
    RestoreQueueOrder();
    for (SeEvent* e = events; e != nullptr; e = e->next) {
        if (!NotBefore(e->time_stamp, sample_clock)) {
            e->time_stamp = sample_clock;
        }
    }
}

uint32_t SEModule_base::AroundClock(uint32_t stamp) const {
    return stamp - sample_clock + kHalfRange;
}

// After a jump of the host's clock by more than half the time range, and for events queued
// before MOD_OPEN, the queue's order need not be the time order around the clock. Re-insert
// stably (equal stamps keep their arrival order); a no-op walk in every ordinary case.
void SEModule_base::RestoreQueueOrder() {
    bool ordered = true;
    for (SeEvent* e = events; e != nullptr && e->next != nullptr; e = e->next) {
        if (AroundClock(e->next->time_stamp) < AroundClock(e->time_stamp)) {
            ordered = false;
            break;
        }
    }
    if (ordered) {
        return;
    }
    SeEvent* pending = events;
    events = events_tail = nullptr;
    while (pending != nullptr) {
        SeEvent* node = pending;
        pending = node->next;
        node->next = nullptr;
        const uint32_t key = AroundClock(node->time_stamp);
        SeEvent** link = &events;
        while (*link != nullptr && AroundClock((*link)->time_stamp) <= key) {
            link = &(*link)->next;
        }
        node->next = *link;
        *link = node;
        if (node->next == nullptr) {
            events_tail = node;
        }
    }
}
