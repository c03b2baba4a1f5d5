// Modules written on the framework, as an author would, for the validator's own tests. The
// variant is chosen at compile time (FRAMEWORK_VARIANT):
//   kSlewLimiter     keeps the contract: a two-input slew limiter (signal and largest step per
//                    frame, one output). From each status change its output may move, so it
//                    reports it streaming; where the output settles under held inputs, inside a
//                    piece, it reports it static. It reports only what changes the status.
//   kForgotOpen      its Open never runs the framework's Open, so no pin array exists and every
//                    status event makes the framework report a violated requirement.
//   kQueueFromBlock  its block routine queues an event of its own, which allocates a node.
#include <cmath>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Variant { kSlewLimiter, kForgotOpen, kQueueFromBlock };
constexpr Variant kVariant = static_cast<Variant>(FRAMEWORK_VARIANT);

class SlewLimiter : public SEModule_base {
public:
    explicit SlewLimiter(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Slew limiter";
        description->id = "Test_SlewLimiter";
        description->about = "Follows its signal by at most the given step per frame.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        static const char* const kNames[] = {"Signal", "Step", "Out"};
        if (index < 0 || index > 2) {
            return false;
        }
        float** variables[] = {&signal_, &step_, &out_};
        pin->variable = variables[index];
        pin->direction = index < 2 ? PIN_IN : PIN_OUT;
        pin->data_type = DATA_AUDIO;
        pin->name = kNames[index];
        return true;
    }

    void Open() override {
        if (kVariant != kForgotOpen) {
            SEModule_base::Open();
        }
        block_function = static_cast<BlockFunction>(&SlewLimiter::Run);
        value_ = 0.0F;
        reported_ = -1;
    }

    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* signal = GetPin(0);
        SEPin* step = GetPin(1);
        if (signal == nullptr || step == nullptr) {
            return;
        }
        streaming_ = signal->status == PIN_STREAMING || step->status == PIN_STREAMING;
        // Even held inputs move the output, one step per frame, until it reaches the signal.
        Report(PIN_STREAMING, SampleClock());
    }

    // Frames [offset, offset + frames); SampleClock() is the time of the first.
    void Run(int32_t offset, int32_t frames) {
        if (signal_ == nullptr || step_ == nullptr || out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            const float target = signal_[i];
            // A step that is not a positive number lets the output jump.
            const float step = step_[i] > 0.0F ? step_[i] : INFINITY;
            const float distance = target - value_;
            if (std::fabs(distance) <= step || !std::isfinite(distance)) {
                value_ = std::isnan(target) ? 0.0F : target;
                if (!streaming_) {
                    // Settled: the output holds still from this frame on.
                    Report(PIN_STATIC, SampleClock() + static_cast<uint32_t>(i - offset));
                }
            } else {
                value_ += distance > 0.0F ? step : -step;
            }
            out_[i] = value_;
        }
        if (kVariant == kQueueFromBlock) {
            // A reminder to itself one block later, queued from inside the block routine.
            const SeEvent reminder{
                SampleClock() + static_cast<uint32_t>(frames), EVENT_DATA, 0, 0, nullptr, nullptr};
            AddEvent(&reminder);
        }
    }

private:
    void Report(int32_t status, uint32_t time) {
        SEPin* out = GetPin(2);
        if (out != nullptr && status != reported_) {
            reported_ = status;
            out->SendStatus(time, status);
        }
    }

    float* signal_ = nullptr;
    float* step_ = nullptr;
    float* out_ = nullptr;
    float value_ = 0.0F;
    bool streaming_ = false;
    int32_t reported_ = -1;
};

}  // namespace

SE_MODULE_ENTRY(SlewLimiter);
