// The pins of a test module shaped like the converter: an audio input "Input(s)" and an audio
// output "OSC PITCH", bound to in_ and out_. Test modules with one deliberate fault each (the
// model host's tests, the verifier's faulty modules, the validator's crashing modules) derive from
// it and add their block routine.
// Header only and free of the test framework, so that a module library can include it.
#pragma once

#include <cstdint>

#include "se_sdk/SEModule_base.h"

class ConverterShapedModule : public SEModule_base {
public:
    explicit ConverterShapedModule(HostCallback callback) : SEModule_base(callback) {}

    bool DescribePin(int32_t pinIndex, PinDescription* description) override {
        if (pinIndex < 0 || pinIndex > 1) {
            return false;
        }
        description->variable = pinIndex == 0 ? &in_ : &out_;
        description->direction = pinIndex == 0 ? PIN_IN : PIN_OUT;
        description->data_type = DATA_AUDIO;
        description->name = pinIndex == 0 ? "Input(s)" : "OSC PITCH";
        return true;
    }

protected:
    float* in_ = nullptr;
    float* out_ = nullptr;
};
