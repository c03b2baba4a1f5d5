// A ramp that runs only while its bool input "Run" is true, for the validator's sleep-honoured and
// status-truth checks: its output moves because of a non-audio input alone, so a session that
// never sets "Run" sees a silent module that keeps every promise. The variant is chosen at
// compile time (GATED_VARIANT):
//   kHonest          reports its output streaming while it runs and static from the sample where
//                    it stops, and asks to sleep only while stopped.
//   kReportsStatic   reports PIN_STATIC at every change of "Run", also when the ramp starts.
//   kSleepsRunning   asks to sleep whenever nothing is queued, also while the ramp runs.
// The first keeps the contract; the other two break it.
#include <cstdint>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Variant { kHonest, kReportsStatic, kSleepsRunning };
constexpr Variant kVariant = static_cast<Variant>(GATED_VARIANT);

constexpr float kStep = 1.0F / 64.0F;  // the ramp's rise per frame; it wraps at 1

class GatedRamp : public SEModule_base {
public:
    explicit GatedRamp(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Gated ramp";
        description->id = "Test_GatedRamp";
        description->about = "A ramp that runs while Run is true.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index < 0 || index > 1) {
            return false;
        }
        pin->variable = index == 0 ? static_cast<void*>(&run_) : static_cast<void*>(&out_);
        pin->direction = index == 0 ? PIN_IN : PIN_OUT;
        pin->data_type = index == 0 ? DATA_BOOL : DATA_AUDIO;
        pin->name = index == 0 ? "Run" : "Out";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&GatedRamp::Run);
        run_ = 0;
        phase_ = 0.0F;
    }

    // "Run" changed at SampleClock(): a stopped ramp is 0 from this sample on.
    void PinStatusChanged(SEPin* /*pin*/) override {
        if (run_ == 0) {
            phase_ = 0.0F;
        }
        SEPin* out = GetPin(1);
        if (out != nullptr) {
            const bool honest = kVariant != kReportsStatic;
            out->SendStatus(SampleClock(), run_ != 0 && honest ? PIN_STREAMING : PIN_STATIC);
        }
    }

    void Run(int32_t offset, int32_t frames) {
        if (out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = phase_;
            if (run_ != 0) {
                phase_ += kStep;
                phase_ = phase_ >= 1.0F ? phase_ - 1.0F : phase_;
            }
        }
        const bool mayAsk = kVariant == kSleepsRunning || run_ == 0;
        if (mayAsk && IsIdle()) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
    }

private:
    uint8_t run_ = 0;
    float* out_ = nullptr;
    float phase_ = 0.0F;
};

}  // namespace

SE_MODULE_ENTRY(GatedRamp);
