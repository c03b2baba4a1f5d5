// Test modules with one audio input and one audio output, bound to in_ and out_: the validator's
// modules that keep the contract in ways of their own, and, shaped like the converter, the test
// modules with one deliberate fault each (the model host's tests, the verifier's faulty modules,
// the validator's crashing modules). Each derives from one and adds its block routine.
// Header only and free of the test framework, so that a module library can include it.
#pragma once

#include <cstdint>

#include "se_sdk/SEModule_base.h"

class TwoPinModule : public SEModule_base {
public:
    TwoPinModule(HostCallback callback, const char* input_name, const char* output_name)
        : SEModule_base(callback), input_name_(input_name), output_name_(output_name) {}

    bool DescribePin(int32_t pinIndex, PinDescription* description) override {
        if (pinIndex < 0 || pinIndex > 1) {
            return false;
        }
        description->variable = pinIndex == 0 ? &in_ : &out_;
        description->direction = pinIndex == 0 ? PIN_IN : PIN_OUT;
        description->data_type = DATA_AUDIO;
        description->name = pinIndex == 0 ? input_name_ : output_name_;
        return true;
    }

protected:
    float* in_ = nullptr;
    float* out_ = nullptr;

private:
    const char* input_name_;
    const char* output_name_;
};

// The converter's pins: "Input(s)" and "OSC PITCH".
class ConverterShapedModule : public TwoPinModule {
public:
    explicit ConverterShapedModule(HostCallback callback)
        : TwoPinModule(callback, "Input(s)", "OSC PITCH") {}
};
