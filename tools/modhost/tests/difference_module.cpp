// A module with two audio inputs for the tests of `modhost run` with one input per pin: its
// output is the first input minus the second. It reports no pin status. Built with
// DIFFERENCE_NUMBERED its inputs are named "1" and "0": names a table's header cannot use, as
// they read as the other pin's index.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

class Difference : public SEModule_base {
public:
    explicit Difference(HostCallback callback) : SEModule_base(callback) {}

    bool DescribePin(int32_t index, PinDescription* pin) override {
#if defined(DIFFERENCE_NUMBERED)
        static const char* const kNames[] = {"1", "0", "A-B"};
#else
        static const char* const kNames[] = {"A", "B & <more>", "A-B"};
#endif
        if (index < 0 || index > 2) {
            return false;
        }
        pin->variable = index == 0 ? &a_ : index == 1 ? &b_ : &out_;
        pin->direction = index < 2 ? PIN_IN : PIN_OUT;
        pin->data_type = DATA_AUDIO;
        pin->name = kNames[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Difference::Run);
    }

    void Run(int32_t offset, int32_t frames) {
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = a_[i] - b_[i];
        }
    }

private:
    float* a_ = nullptr;
    float* b_ = nullptr;
    float* out_ = nullptr;
};

SE_MODULE_ENTRY(Difference);
