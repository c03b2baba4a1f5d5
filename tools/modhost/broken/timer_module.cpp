// A module with a timer of its own, written on the framework as an author would, for the
// validator's own tests: a sampler that takes its input every kPeriod frames and holds it at its
// output. The timer is a chain of EVENT_DATA ticks that the module queues while it processes.
// The variant is chosen at compile time (TIMER_VARIANT):
//   kReserved    reserves queue nodes in its constructor: queuing a tick allocates nothing, and
//                the module keeps the contract.
//   kUnreserved  the same module without the reserve: every tick queued while processing
//                allocates a node.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

enum Variant { kReserved, kUnreserved };
constexpr Variant kVariant = static_cast<Variant>(TIMER_VARIANT);

constexpr uint32_t kPeriod = 100;  // frames from one sample to the next

// Two ticks of the running timer are queued at any time, and a restart (after a second Open or
// a Resume) leaves up to two ticks of the old one queued until they fall due. The host queues
// about one status event per input and block besides: room for 8 leaves some to spare.
constexpr int32_t kQueuedEvents = 8;

class TimedSampler : public TwoPinModule {
public:
    explicit TimedSampler(HostCallback callback) : TwoPinModule(callback, "Signal", "Held") {
        if (kVariant == kReserved) {
            ReserveEvents(kQueuedEvents);
        }
    }

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Timed sampler";
        description->id = "Test_TimedSampler";
        description->about = "Takes its input every 100 frames and holds it.";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&TimedSampler::Run);
        held_ = 0.0F;
        reported_ = false;
        start_timer_ = true;
    }

    // After a pause the timer starts again.
    void Resume() override {
        SEModule_base::Resume();
        start_timer_ = true;
    }

    // The timer starts with the first block after Open or Resume, at its first sample: that is
    // the same sample however the host splits its blocks.
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        if (start_timer_ && sampleFrames > 0) {
            start_timer_ = false;
            StartTimer();
        }
        SEModule_base::Process(bufferOffset, sampleFrames);
    }

    // The output changes at every tick while the input moves: it streams.
    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* out = GetPin(1);
        if (out != nullptr && !reported_) {
            reported_ = true;
            out->SendStatus(SampleClock(), PIN_STREAMING);
        }
    }

    // A tick: the piece that follows starts at its sample. Ticks of a timer since restarted
    // are stale and do nothing.
    void OnDataEvent(uint32_t /*timeStamp*/, int32_t timer, int16_t /*value2*/) override {
        if (timer == timer_) {
            sample_due_ = true;
        }
    }

    void Run(int32_t offset, int32_t frames) {
        if (sample_due_) {
            sample_due_ = false;
            if (in_ != nullptr) {
                held_ = in_[offset];
            }
            // The tick after the next one. An event queued from a block routine must not lie
            // inside the piece being run; this piece ends at the next tick at the latest, which
            // is already queued, so the one after it lies beyond.
            QueueTick();
        }
        if (out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = held_;
        }
    }

private:
    void StartTimer() {
        ++timer_;
        sample_due_ = false;
        next_tick_ = SampleClock();
        QueueTick();
        QueueTick();
    }

    void QueueTick() {
        const SeEvent tick{next_tick_, EVENT_DATA, timer_, 0, nullptr, nullptr};
        AddEvent(&tick);
        next_tick_ += kPeriod;
    }

    float held_ = 0.0F;
    bool reported_ = false;
    bool start_timer_ = false;
    bool sample_due_ = false;
    int32_t timer_ = 0;  // which timer's ticks count: the last one started
    uint32_t next_tick_ = 0;
};

}  // namespace

SE_MODULE_ENTRY(TimedSampler);
