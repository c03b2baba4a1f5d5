// A minimal module on the framework: halves its audio input. It shows the three things a module
// supplies (its pins, its block routine, its entry); everything else keeps the framework's
// defaults.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

class Gain : public SEModule_base {
public:
    explicit Gain(HostCallback callback) : SEModule_base(callback) {}

    // A gapless run of indices from 0, the same answer every time; only the four fields.
    bool DescribePin(int32_t index, PinDescription* pin) override {
        if (index < 0 || index > 1) {
            return false;
        }
        pin->variable = index == 0 ? &in : &out;
        pin->direction = index == 0 ? PIN_IN : PIN_OUT;
        pin->data_type = DATA_AUDIO;
        pin->name = index == 0 ? "In" : "Out";
        return true;
    }

    void Open() override {
        SEModule_base::Open();  // reads the host's clock, builds and binds the pins
        block_function = static_cast<BlockFunction>(&Gain::Run);
    }

    // Frames [offset, offset + frames); the framework has cut the block at every event.
    void Run(int32_t offset, int32_t frames) {
        if (in == nullptr || out == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out[i] = 0.5F * in[i];
        }
    }

private:
    float* in = nullptr;  // the host writes the buffer addresses here
    float* out = nullptr;
};

SE_MODULE_ENTRY(Gain);
