// SlewLimiter: the output follows the signal input, but moves by at most the rate input's value
// in one sample. Two audio inputs, one audio output.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Pin { kSignal, kRate, kOutput, kPinCount };

struct PinInfo {
    int32_t direction;
    const char* name;
};
constexpr PinInfo kPins[kPinCount] = {
    {PIN_IN, "Signal"},
    {PIN_IN, "Rate"},
    {PIN_OUT, "Out"},
};

}  // namespace

class SlewLimiter : public SEModule_base {
public:
    explicit SlewLimiter(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Slew Limiter";
        description->id = "Template_SlewLimiter";
        description->about = "Slew Limiter\nThe output follows Signal by at most Rate a sample.";
        return true;
    }

    // The same answer for an index every time, true for 0, 1, 2 only; four fields only.
    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index < 0 || index >= kPinCount) {
            return false;
        }
        pin->variable = &buffers_[index];
        pin->direction = kPins[index].direction;
        pin->data_type = DATA_AUDIO;
        pin->name = kPins[index].name;
        return true;
    }

    // Starts a session, also a second one on the same instance: the state starts afresh.
    void Open() override {
        SEModule_base::Open();  // reads the host's clock, builds and binds the pins
        last_ = 0.0F;
        block_function = static_cast<BlockFunction>(&SlewLimiter::Limit);
    }

    // An input's status changed at SampleClock(). The output moves from sample to sample
    // whatever the inputs do, so it streams; the report carries the event's sample.
    void PinStatusChanged(SEPin* /*pin*/) override {
        if (SEPin* out = GetPin(kOutput)) {
            out->SendStatus(SampleClock(), PIN_STREAMING);
        }
    }

    // Frames [offset, offset + frames) only, every output frame written, nothing allocated.
    void Limit(int32_t offset, int32_t frames) {
        const float* signal = buffers_[kSignal];
        const float* rate = buffers_[kRate];
        float* out = buffers_[kOutput];
        if (signal == nullptr || rate == nullptr || out == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            // A NaN signal holds the output; a NaN or negative rate holds it too.
            const float target = signal[i] == signal[i] ? signal[i] : last_;
            const float limit = rate[i] > 0.0F ? rate[i] : 0.0F;
            const float step = target - last_;  // NaN only for two equal infinities
            if (step > limit) {
                last_ += limit;
            } else if (step < -limit) {
                last_ -= limit;
            } else {
                last_ = target;
            }
            out[i] = last_;
        }
    }

private:
    float* buffers_[kPinCount] = {};  // the host writes each pin's buffer address here
    float last_ = 0.0F;               // the output's last value
};

SE_MODULE_ENTRY(SlewLimiter);
