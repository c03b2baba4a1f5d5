// Modules written on the framework for the validator's own tests: all but the last keep the
// contract in a way the converter does not and must pass every check. One input, one output: a
// gate that passes its input through, muted for a warm-up of kWarmUp frames where the variant
// says. The variant is chosen at compile time (GATE_VARIANT):
//   kWarmUpAtOpen    Open queues an event of its own that ends the warm-up, so MOD_IS_IDLE
//                    answers 0 right after MOD_OPEN until that event has been handled.
//   kWarmUpAtResume  Resume queues the same event due at once, at the resumed clock: the gate
//                    tells its output's status afresh at the first sample after a pause.
//   kPrintsAtOpen    Open prints a line: the C runtime makes its output buffer once.
//   kTableOnFirstUse the first Open in the process builds a gain table that lives as long as the
//                    library (made once, never released).
//   kPrivateOpcode   an author mistake: it takes opcode 32, outside the table, for a private
//                    "restart the warm-up", so an unknown opcode queues an event.
// Its status reports are honest: streaming while the input streams, static while muted, and a
// one-change report at the sample where the warm-up ends and the held input appears.
#include <cstdio>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

enum Variant { kWarmUpAtOpen, kWarmUpAtResume, kPrintsAtOpen, kTableOnFirstUse, kPrivateOpcode };
constexpr Variant kVariant = static_cast<Variant>(GATE_VARIANT);

constexpr uint32_t kWarmUp = 64;
constexpr int32_t kWarmUpEnd = 0x47415445;  // value1 of its own event: the host's carry others
constexpr int kTableSize = 256;

// Gains from 0 to 1; the gate uses the last one.
const float* GainTable() {
    static const float* const table = [] {
        auto* gains = new float[kTableSize];
        for (int i = 0; i < kTableSize; ++i) {
            gains[i] = static_cast<float>(i) / static_cast<float>(kTableSize - 1);
        }
        return gains;
    }();
    return table;
}

class Gate : public TwoPinModule {
public:
    explicit Gate(HostCallback callback) : TwoPinModule(callback, "In", "Out") {}

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Gate";
        description->id = "Test_Gate";
        description->about = "Passes its input, muted for a warm-up.";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Gate::Run);
        muted_ = false;
        gain_ = 1.0F;
        if (kVariant == kWarmUpAtOpen) {
            StartWarmUp(kWarmUp);
        }
        if (kVariant == kPrintsAtOpen) {
            std::printf("gate opened at sample %u\n", static_cast<unsigned>(SampleClock()));
        }
        if (kVariant == kTableOnFirstUse) {
            gain_ = GainTable()[kTableSize - 1];
        }
    }

    int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                     float option) override {
        constexpr int32_t kRestartWarmUp = 32;
        if (kVariant == kPrivateOpcode && opcode == kRestartWarmUp) {
            StartWarmUp(kWarmUp);
            return 0;
        }
        return SEModule_base::Dispatch(opcode, index, value, pointer, option);
    }

    void Resume() override {
        SEModule_base::Resume();
        if (kVariant == kWarmUpAtResume) {
            StartWarmUp(0);
        }
    }

    void PinStatusChanged(SEPin* pin) override {
        if (pin->index == 0) {
            Report(pin->status);
        }
    }

    void OnDataEvent(uint32_t /*timeStamp*/, int32_t value1, int16_t /*value2*/) override {
        if (value1 != kWarmUpEnd) {
            return;
        }
        muted_ = false;
        Report(PIN_ONE_CHANGE);  // the held input appears at this sample
    }

    void Run(int32_t offset, int32_t frames) {
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = muted_ ? 0.0F : in_[i] * gain_;
        }
    }

private:
    void StartWarmUp(uint32_t frames) {
        muted_ = true;
        const SeEvent end{SampleClock() + frames, EVENT_DATA, kWarmUpEnd, 0, nullptr, nullptr};
        AddEvent(&end);
    }

    // A streaming input streams through; otherwise the output holds (muted, or the held input).
    void Report(int32_t change) {
        SEPin* input = GetPin(0);
        SEPin* output = GetPin(1);
        if (input == nullptr || output == nullptr) {
            return;
        }
        const bool streaming = input->status == PIN_STREAMING;
        output->SendStatus(SampleClock(), streaming ? PIN_STREAMING : muted_ ? PIN_STATIC : change);
    }

    float gain_ = 1.0F;
    bool muted_ = false;
};

}  // namespace

SE_MODULE_ENTRY(Gate);
