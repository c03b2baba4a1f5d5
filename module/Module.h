// The time-to-pitch converter: one audio input carrying times, one audio output carrying the
// pitches whose frequencies are the reciprocals of those times.
//
// While the input streams every sample is converted; otherwise one conversion per run fills the
// output. A conversion happens only when the input value changes. The output pin takes over the
// input pin's status at the sample of each change, and while the input is not streaming the
// module asks the host to let it sleep once a block size of frames has passed with no event
// queued.
#pragma once

#include <cstdint>

#include "module/block_scan.h"
#include "module/kernel_choice.h"
#include "se_sdk/SEModule_base.h"

class Module : public SEModule_base {
public:
    enum PinIndex : int32_t { PIN_INPUT = 0, PIN_OUTPUT = 1, PIN_COUNT = 2 };

    explicit Module(HostCallback callback);
    ~Module() override;

    void PinStatusChanged(SEPin* pin) override;
    void Open() override;
    bool DescribeModule(ModuleDescription* description) override;
    bool DescribePin(int32_t pinIndex, PinDescription* description) override;

    // The block routine: converts frames [bufferOffset, bufferOffset + sampleFrames).
    virtual void ConvertBlock(int32_t bufferOffset, int32_t sampleFrames);

    // Read access for tools and tests.
    float LastInput() const { return last.held; }
    float LastOutput() const { return last.output; }
    int32_t InputStatus() const { return input_status; }
    int32_t SleepCountdown() const { return sleep_countdown; }
    bool MaySleep() const { return may_sleep != 0; }

private:
    // ConvertBlock's two paths: a streaming input, and every other status.
    void ConvertStreamingRun(int32_t bufferOffset, int32_t sampleFrames);
    void ConvertHeldRun(int32_t bufferOffset, int32_t sampleFrames);
    // Counts a run off the sleep delay; asks the host to let the module sleep once it is used up
    // and no event is queued.
    void CountDownToSleep(int32_t sampleFrames);

    // Written by the host through the addresses in the pin descriptions. Null until then: a
    // run without buffers reads and writes no samples.
    float* in_buffer = nullptr;
    float* out_buffer = nullptr;
    // The last input taken for a conversion (as read, before clamping) and the output it gave:
    // last_input and last_output, in this order, kept as the one record the loops work on in
    // place.
    pulvane::ConverterState last;
    // Before the host's first status notification the input counts as static, and the module
    // does not ask to sleep: it has not been told yet that its input holds still.
    int32_t input_status = PIN_STATIC;
    int32_t sleep_delay = 1024;      // frames before a non-streaming module asks to sleep
    int32_t sleep_countdown = 1024;  // frames left; saturates at INT32_MIN
    int32_t may_sleep = 0;           // 1 while the countdown runs
    // The kernels of the runs for this processor, chosen at Open.
    pulvane::RunKernels run_kernels = pulvane::kSse2Kernels;
};
