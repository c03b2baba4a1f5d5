// An envelope follower on the framework, for the validator's sleep-honoured check: its output
// jumps to the input's magnitude and falls by a fixed step per frame to exactly 0. It reports
// its output streaming while it moves and static once it rests at 0, and then asks to sleep.
// The variant is chosen at compile time (ENVELOPE_VARIANT):
//   kSleepsHeld    asks only while its input is held (reported static or one-change), which
//                  cannot move before its next event: it keeps the contract.
//   kSleepsAtZero  asks once its input has been exactly 0 long enough for the output to rest,
//                  even while the input streams: sound that follows the silence without a new
//                  event never reaches a module its host let sleep (an author mistake).
#include <cmath>
#include <cstdint>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

enum Variant {
    kSleepsHeld,
    kSleepsAtZero,
};
constexpr Variant kVariant = static_cast<Variant>(ENVELOPE_VARIANT);

constexpr float kRelease = 1.0F / 1024.0F;  // the fall per frame

class Envelope : public TwoPinModule {
public:
    explicit Envelope(HostCallback callback) : TwoPinModule(callback, "In", "Envelope") {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Envelope";
        description->id = "Test_EnvelopeModule";
        description->about = "Follows its input's magnitude, falling slowly to 0.";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Envelope::Follow);
        level_ = 0.0F;
        held_ = false;
        resting_ = false;
        reported_ = false;
    }

    void PinStatusChanged(SEPin* /*pin*/) override {
        if (SEPin* input = GetPin(0)) {
            held_ = input->status != PIN_STREAMING;
        }
        Rest(false, SampleClock());
    }

    // Frames [offset, offset + frames); SampleClock() is the time of the first.
    void Follow(int32_t offset, int32_t frames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            const float magnitude = std::isfinite(in_[i]) ? std::fabs(in_[i]) : 0.0F;
            level_ = std::fmax(magnitude, std::fmax(level_ - kRelease, 0.0F));
            Rest(level_ == 0.0F, SampleClock() + static_cast<uint32_t>(i - offset));
            out_[i] = level_;
        }
        const bool quiet = kVariant == kSleepsHeld ? held_ : true;
        if (resting_ && quiet && IsIdle()) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
    }

private:
    // Reports the output static when it comes to rest at 0, streaming when it leaves it.
    void Rest(bool resting, uint32_t time) {
        if (resting == resting_ && reported_) {
            return;
        }
        resting_ = resting;
        reported_ = true;
        if (SEPin* out = GetPin(1)) {
            out->SendStatus(time, resting ? PIN_STATIC : PIN_STREAMING);
        }
    }

    float level_ = 0.0F;
    bool held_ = false;
    bool resting_ = false;
    bool reported_ = false;
};

}  // namespace

SE_MODULE_ENTRY(Envelope);
