// A held quantiser on the framework that keeps the contract, for the tests that compare a patch
// with `run`: an audio input, a 16-bit and a bool input, an audio and a 16-bit output. Out is In
// rounded to 1/Steps (Steps below 1 counts as 1), frozen at its last sample while Hold is true;
// Level is the step count in use, set and then reported one-change at each Steps value. Its
// state lives in the instance alone, so instances side by side render as one does alone.
#include <cmath>
#include <cstdint>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Pin { kIn, kSteps, kHold, kOut, kLevel, kPinCount };

class Quantiser : public SEModule_base {
public:
    explicit Quantiser(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Held quantiser";
        description->id = "Test_HeldQuantiser";
        description->about = "Rounds In to 1/Steps, frozen while Hold is true.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        switch (index) {
            case kIn:
                Describe(pin, &in_, PIN_IN, DATA_AUDIO, "In");
                return true;
            case kSteps:
                Describe(pin, &steps_in_, PIN_IN, DATA_INT16, "Steps");
                return true;
            case kHold:
                Describe(pin, &hold_, PIN_IN, DATA_BOOL, "Hold");
                return true;
            case kOut:
                Describe(pin, &out_, PIN_OUT, DATA_AUDIO, "Out");
                return true;
            case kLevel:
                Describe(pin, &level_, PIN_OUT, DATA_INT16, "Level");
                return true;
            default:
                return false;
        }
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Quantiser::Run);
        level_ = 1;
        last_ = 0.0F;
    }

    void PinStatusChanged(SEPin* pin) override {
        if (pin == GetPin(kSteps)) {
            level_ = steps_in_ < 1 ? int16_t{1} : steps_in_;
            GetPin(kLevel)->SendStatus(SampleClock(), PIN_ONE_CHANGE);
        }
        // Out may move with any input from here on: nothing is promised.
        GetPin(kOut)->SendStatus(SampleClock(), PIN_STREAMING);
    }

    void Run(int32_t offset, int32_t frames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        const auto steps = static_cast<float>(level_);
        for (int32_t i = offset; i < offset + frames; ++i) {
            if (hold_ == 0) {
                last_ = std::isfinite(in_[i]) ? std::round(in_[i] * steps) / steps : 0.0F;
            }
            out_[i] = last_;
        }
    }

private:
    static void Describe(PinDescription* pin, void* variable, int32_t direction, int32_t type,
                         const char* name) {
        pin->variable = variable;
        pin->direction = direction;
        pin->data_type = type;
        pin->name = name;
    }

    float* in_ = nullptr;
    int16_t steps_in_ = 0;
    uint8_t hold_ = 0;
    float* out_ = nullptr;
    int16_t level_ = 1;
    float last_ = 0.0F;
};

}  // namespace

SE_MODULE_ENTRY(Quantiser);
