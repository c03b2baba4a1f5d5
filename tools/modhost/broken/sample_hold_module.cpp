// A sample-and-hold waveshaper on the framework, for the validator's checks of what the inputs
// are fed: on each rising edge of Trigger (from zero or below to above zero) it takes In's
// value and holds it; Out is the held value shaped by a signed square root. Its mistakes only
// show with signed, zero-crossing inputs that hold and stream independently of each other, so a
// validator that feeds every input the same positive samples and status timeline passes them.
// The variant is chosen at compile time (SAMPLE_HOLD_VARIANT):
//   kHonest      reports Out with Trigger's status (Out moves only at Trigger's edges), and
//                shapes with copysign(sqrt(|x|), x): no NaN for any finite value.
//   kReportsIn   reports Out with In's status, as if Out followed In: PIN_STATIC while In
//                holds, though Trigger streaming takes In's held value at its next edge.
//   kPlainSqrt   shapes with sqrt(x): NaN for a negative held value.
//   kSignBySelf  takes the sign as x / fabs(x): NaN for a held value of 0.
// The first keeps the contract; the other three break it.
#include <cmath>
#include <cstdint>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Variant { kHonest, kReportsIn, kPlainSqrt, kSignBySelf };
constexpr Variant kVariant = static_cast<Variant>(SAMPLE_HOLD_VARIANT);

enum Pin { kIn, kTrigger, kOut, kPinCount };

float Shape(float x) {
    const float size = std::sqrt(std::fabs(x));
    switch (kVariant) {
        case kPlainSqrt:
            return std::sqrt(x);
        case kSignBySelf:
            return x / std::fabs(x) * size;
        default:
            return std::copysign(size, x);
    }
}

class SampleHold : public SEModule_base {
public:
    explicit SampleHold(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Sample and hold";
        description->id = "Test_SampleHold";
        description->about = "Holds In at each rising edge of Trigger, shaped by a square root.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        static const char* const kNames[kPinCount] = {"In", "Trigger", "Out"};
        if (index < 0 || index >= kPinCount) {
            return false;
        }
        pin->variable = &buffers_[index];
        pin->direction = index == kOut ? PIN_OUT : PIN_IN;
        pin->data_type = DATA_AUDIO;
        pin->name = kNames[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&SampleHold::Run);
        previous_ = 0.0F;
        held_ = 0.0F;
    }

    // Out moves only where Trigger rises: it holds while Trigger holds (a held Trigger may rise
    // once, at the very sample it is reported, which the report covers).
    void PinStatusChanged(SEPin* pin) override {
        const int32_t followed = kVariant == kReportsIn ? kIn : kTrigger;
        SEPin* out = GetPin(kOut);
        if (pin != nullptr && pin->index == followed && out != nullptr) {
            out->SendStatus(SampleClock(),
                            pin->status == PIN_STREAMING ? PIN_STREAMING : PIN_STATIC);
        }
    }

    void Run(int32_t offset, int32_t frames) {
        const float* in = buffers_[kIn];
        const float* trigger = buffers_[kTrigger];
        float* out = buffers_[kOut];
        if (in == nullptr || trigger == nullptr || out == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            if (previous_ <= 0.0F && trigger[i] > 0.0F) {
                held_ = in[i];
            }
            previous_ = trigger[i];
            out[i] = Shape(held_);
        }
    }

private:
    float* buffers_[kPinCount] = {};
    float previous_ = 0.0F;  // Trigger's last sample
    float held_ = 0.0F;
};

}  // namespace

SE_MODULE_ENTRY(SampleHold);
