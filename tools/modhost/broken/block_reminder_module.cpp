// A legal module for the validator's own tests, written straight against the binary interface:
// its block routine queues an event of its own, a reminder due at the end of the stretch it has
// just run, into a queue of fixed size, so queuing allocates nothing. MOD_IS_IDLE answers 0 while
// a reminder waits, which is nearly always. It passes its input through and reports its output's
// status as its input's, at the host's event.
#include <cstdint>
#include <cstring>

#include "se_sdk/se_abi.h"
#include "se_sdk/se_entry.h"

namespace {

constexpr int32_t kReminder = 1000;  // the type of its own events
constexpr int kQueueSize = 256;

class BlockReminder {
public:
    explicit BlockReminder(HostCallback callback) : host_(callback) {
        std::memset(&descriptor_, 0, sizeof descriptor_);
        descriptor_.magic = MODULE_MAGIC;
        descriptor_.dispatch_entry = &DispatchEntry;
        descriptor_.instance = reinterpret_cast<SEModule_base*>(this);
        descriptor_.reserved_40 = 1;
        descriptor_.process_entry = &ProcessEntry;
    }
    ModuleDescriptor* Descriptor() { return &descriptor_; }

private:
    static BlockReminder* Self(ModuleDescriptor* d) {
        return reinterpret_cast<BlockReminder*>(d->instance);
    }
    static int32_t SE_CDECL DispatchEntry(ModuleDescriptor* d, int32_t opcode, int32_t index,
                                          int32_t /*value*/, void* pointer, float /*option*/) {
        BlockReminder* self = Self(d);
        switch (opcode) {
            case MOD_CLOSE:
                delete self;
                return 1;
            case MOD_OPEN:
            case MOD_RESUME:
                self->clock_ = static_cast<uint32_t>(self->Ask(HOST_GET_SAMPLE_CLOCK, 0, 0));
                if (opcode == MOD_OPEN) {
                    self->Ask(HOST_GET_PIN_COUNT, 0, 0);
                }
                // Whatever fell due meanwhile is due now, in its order.
                for (int i = 0; i < self->count_; ++i) {
                    if (static_cast<int32_t>(self->queue_[i].time_stamp - self->clock_) < 0) {
                        self->queue_[i].time_stamp = self->clock_;
                    }
                }
                return 0;
            case MOD_DESCRIBE_PIN:
                return self->DescribePin(index, static_cast<PinDescription*>(pointer)) ? 1 : 0;
            case MOD_ADD_EVENT:
                self->Queue(*static_cast<const SeEvent*>(pointer));
                return 0;
            case MOD_IS_IDLE:
                return self->count_ == 0 ? 1 : 0;
            default:
                return 0;
        }
    }
    static void SE_CDECL ProcessEntry(ModuleDescriptor* d, int32_t offset, int32_t frames) {
        Self(d)->Process(offset, frames);
    }

    int32_t Ask(int32_t opcode, int32_t index, int32_t value, uint32_t time = 0) {
        return host_ != nullptr ? host_(&descriptor_, opcode, index, value,
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(time)), 0.0F)
                                : 0;
    }

    bool DescribePin(int32_t index, PinDescription* pin) {
        if (index < 0 || index > 1) {
            return false;
        }
        pin->variable = index == 0 ? &in_ : &out_;
        pin->direction = index == 0 ? PIN_IN : PIN_OUT;
        pin->data_type = DATA_AUDIO;
        pin->name = index == 0 ? "In" : "Out";
        return true;
    }

    // In time order, behind the events of the same time; a full queue drops the event.
    void Queue(const SeEvent& event) {
        if (count_ == kQueueSize) {
            return;
        }
        int at = count_++;
        for (; at > 0 && queue_[at - 1].time_stamp > event.time_stamp; --at) {
            queue_[at] = queue_[at - 1];
        }
        queue_[at] = event;
    }

    void Run(int32_t offset, int32_t frames) {
        std::memcpy(out_ + offset, in_ + offset, sizeof(float) * static_cast<size_t>(frames));
        if (!reminding_) {
            // Due at the end of this stretch: the first sample the module has not run yet.
            reminding_ = true;
            Queue(
                SeEvent{clock_ + static_cast<uint32_t>(frames), kReminder, 0, 0, nullptr, nullptr});
        }
    }

    void Process(int32_t offset, int32_t frames) {
        while (frames > 0) {
            int32_t run = frames;
            if (count_ > 0 && queue_[0].time_stamp - clock_ < static_cast<uint32_t>(frames)) {
                run = static_cast<int32_t>(queue_[0].time_stamp - clock_);
            }
            if (run > 0) {
                Run(offset, run);
                offset += run;
                frames -= run;
                clock_ += static_cast<uint32_t>(run);
                continue;
            }
            const SeEvent event = queue_[0];
            std::memmove(&queue_[0], &queue_[1], sizeof(SeEvent) * static_cast<size_t>(--count_));
            if (event.event_type == kReminder) {
                reminding_ = false;
            } else if (event.event_type == EVENT_PIN_STATUS && event.payload == nullptr) {
                Ask(HOST_SET_PIN_STATUS, 1, event.value1, clock_);  // pin 0, the input
            }
        }
    }

    HostCallback host_;
    ModuleDescriptor descriptor_;
    float* in_ = nullptr;
    float* out_ = nullptr;
    uint32_t clock_ = 0;
    SeEvent queue_[kQueueSize];
    int count_ = 0;
    bool reminding_ = false;
};

}  // namespace

SE_MODULE_ENTRY(BlockReminder);
