// Modules on the framework whose sleep requests and status reports keep their promises or break
// them, for the validator's sleep-honoured and status-truth checks. Most are a lag: a one-pole
// smoother whose output glides towards its input for some hundred frames after every change.
// The variant is chosen at compile time (SLEEP_VARIANT):
//   kSleepsSettled      reports its output streaming from each status change and static from the
//                       frame where it settles under a held input; asks to sleep only then.
//   kNeverSleeps        a sine oscillator whose input sets its rate: streaming, never asleep.
//   kSettlesUnreported  reports streaming once and never again, and asks to sleep once settled:
//                       the output holds although it is reported streaming.
//   kSleepsMoving       asks to sleep as soon as its input is held, while its output still
//                       glides (the converter's rule, copied into a module with state).
//   kReportsHeld        forwards its input's status to its output, as the converter does:
//                       PIN_STATIC and PIN_ONE_CHANGE while its output glides.
//   kAsksBeforeEvents   kSleepsSettled that asks at the start of every piece of a block while
//                       settled, whatever is queued, and then follows an event queued behind
//                       the request: a request holds only until the next event.
// The first three and the last keep the contract; kSleepsMoving and kReportsHeld break it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

enum Variant {
    kSleepsSettled,
    kNeverSleeps,
    kSettlesUnreported,
    kSleepsMoving,
    kReportsHeld,
    kAsksBeforeEvents,
};
constexpr Variant kVariant = static_cast<Variant>(SLEEP_VARIANT);

constexpr double kGlide = 1.0 / 32.0;  // the share of the distance covered per frame
constexpr double kHertzPerUnit = 100.0;
constexpr double kTwoPi = 6.283185307179586;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Lag : public TwoPinModule {
public:
    explicit Lag(HostCallback callback) : TwoPinModule(callback, "In", "Out") {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = kVariant == kNeverSleeps ? "Sine" : "Lag";
        description->id = "Test_SleepModule";
        description->about = "Follows its input smoothly, or oscillates at its rate.";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = kVariant == kNeverSleeps ? static_cast<BlockFunction>(&Lag::Oscillate)
                                                  : static_cast<BlockFunction>(&Lag::Follow);
        target_ = 0.0F;
        value_ = 0.0F;
        phase_ = 0.0;
        held_ = false;
        settled_ = false;
        reported_ = false;
    }

    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* input = GetPin(0);
        if (input == nullptr) {
            return;
        }
        held_ = input->status != PIN_STREAMING;
        settled_ = false;
        if (kVariant == kReportsHeld) {
            Report(input->status, SampleClock());
        } else if (kVariant != kSettlesUnreported || !reported_) {
            Report(PIN_STREAMING, SampleClock());
        }
    }

    // Frames [offset, offset + frames); SampleClock() is the time of the first.
    void Follow(int32_t offset, int32_t frames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        if (kVariant == kAsksBeforeEvents && held_ && settled_) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            if (std::isfinite(in_[i])) {
                target_ = in_[i];
            }
            // In double, so that no distance between two floats overflows.
            const auto next = static_cast<float>(
                value_ + (static_cast<double>(target_) - static_cast<double>(value_)) * kGlide);
            if (held_ && !settled_ && Bits(next) == Bits(value_)) {
                settled_ = true;  // no step changes it any more while the input holds
                if (kVariant == kSleepsSettled || kVariant == kSleepsMoving ||
                    kVariant == kAsksBeforeEvents) {
                    Report(PIN_STATIC, SampleClock() + static_cast<uint32_t>(i - offset));
                }
            }
            value_ = next;
            out_[i] = value_;
        }
        const bool mayAsk =
            kVariant == kSleepsMoving
                ? held_
                : held_ && settled_ && kVariant != kReportsHeld && kVariant != kAsksBeforeEvents;
        if (mayAsk && IsIdle()) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
    }

    void Oscillate(int32_t offset, int32_t frames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        const double rate = GetSampleRate() > 0.0F ? GetSampleRate() : 44100.0;
        for (int32_t i = offset; i < offset + frames; ++i) {
            double step = static_cast<double>(in_[i]) * kHertzPerUnit / rate;
            step = std::isfinite(step) ? step - std::floor(step) : 0.0;
            phase_ += step;
            phase_ -= std::floor(phase_);
            out_[i] = static_cast<float>(std::sin(kTwoPi * phase_));
        }
    }

private:
    void Report(int32_t status, uint32_t time) {
        if (SEPin* out = GetPin(1)) {
            out->SendStatus(time, status);
            reported_ = true;
        }
    }

    float target_ = 0.0F;
    float value_ = 0.0F;
    double phase_ = 0.0;
    bool held_ = false;
    bool settled_ = false;
    bool reported_ = false;
};

}  // namespace

SE_MODULE_ENTRY(Lag);
