// A clock divider on the framework, for the validator's sleep-honoured check: it counts the
// rising edges of its audio Clock (from zero or below to above zero) and flips Out between -1
// and +1 at every fourth. A clock that never crosses zero never moves it, so a validator that
// feeds positive samples only lets any sleep request pass. The variant is chosen at compile
// time (CLOCK_DIVIDER_VARIANT):
//   kHonest          reports Out streaming while Clock streams and static while it holds, and
//                    asks to sleep only while Clock holds (it cannot rise then).
//   kSleepsStreaming asks to sleep after every block in which Out did not flip, also while
//                    Clock streams: a slow clock's next edge comes after the host paused it.
// The first keeps the contract; the second breaks it.
#include <cstdint>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

namespace {

enum Variant { kHonest, kSleepsStreaming };
constexpr Variant kVariant = static_cast<Variant>(CLOCK_DIVIDER_VARIANT);

enum Pin { kClock, kOut, kPinCount };
constexpr int32_t kDivision = 4;  // edges per flip

class ClockDivider : public SEModule_base {
public:
    explicit ClockDivider(HostCallback callback) : SEModule_base(callback) {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Clock divider";
        description->id = "Test_ClockDivider";
        description->about = "Flips its output at every fourth rising edge of its clock.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index < 0 || index >= kPinCount) {
            return false;
        }
        pin->variable = &buffers_[index];
        pin->direction = index == kOut ? PIN_OUT : PIN_IN;
        pin->data_type = DATA_AUDIO;
        pin->name = index == kOut ? "Out" : "Clock";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&ClockDivider::Run);
        previous_ = 0.0F;
        edges_ = 0;
        level_ = -1.0F;
        held_ = false;
    }

    // A held clock rises at most once, at the sample it is reported, which the report covers.
    void PinStatusChanged(SEPin* pin) override {
        SEPin* out = GetPin(kOut);
        if (pin == nullptr || pin->index != kClock || out == nullptr) {
            return;
        }
        held_ = pin->status != PIN_STREAMING;
        out->SendStatus(SampleClock(), held_ ? PIN_STATIC : PIN_STREAMING);
    }

    void Run(int32_t offset, int32_t frames) {
        const float* clock = buffers_[kClock];
        float* out = buffers_[kOut];
        if (clock == nullptr || out == nullptr) {
            return;
        }
        bool flipped = false;
        for (int32_t i = offset; i < offset + frames; ++i) {
            if (previous_ <= 0.0F && clock[i] > 0.0F && ++edges_ == kDivision) {
                edges_ = 0;
                level_ = -level_;
                flipped = true;
            }
            previous_ = clock[i];
            out[i] = level_;
        }
        const bool mayAsk = kVariant == kSleepsStreaming ? !flipped : held_;
        if (mayAsk && IsIdle()) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
    }

private:
    float* buffers_[kPinCount] = {};
    float previous_ = 0.0F;  // the clock's last sample
    int32_t edges_ = 0;
    float level_ = -1.0F;
    bool held_ = false;
};

}  // namespace

SE_MODULE_ENTRY(ClockDivider);
