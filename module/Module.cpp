#include "module/Module.h"

#include <climits>

#include "module/block_scan.h"
#include "module/conversion.h"
#include "module/fast_log10.h"
#include "module/kernel_choice.h"
#include "se_sdk/se_version.h"

namespace {

const char kName[] = "Dremo_Pulvane";
const char kId[] = "Pulvane_Dremo2003b";
// One text line per source line; the third is "Ver:1.2", from the project's version.
// clang-format off
const char kAbout[] =
    "Pulvane\n"
    "Suitable for BPM->LFO's or Audible Range Oscillators\n"
    "Ver:" SE_SDK_VERSION_SHORT "\n"
    "\n"
    "Copyright the Pulvane module authors. All rights reserved except as granted below.\n"
    "Credit the Pulvane module authors when you publish work that uses this module.\n"
    "\n"
    "You may copy and share this module unchanged and free of charge.\n"
    "\n"
    "Contact: see the README of the Pulvane module project.\n"
    "\n"
    "The use of this module is entirely at your own risk";
// clang-format on

struct PinInfo {
    int32_t direction;
    const char* name;
};
constexpr PinInfo kPins[Module::PIN_COUNT] = {
    {PIN_IN, "Input(s)"},
    {PIN_OUT, "OSC PITCH"},
};

}  // namespace

Module::Module(HostCallback callback)
    : SEModule_base(callback),
      last{pulvane::OPEN_VALUE, pulvane::ConvertTimeToPitchExact(pulvane::OPEN_VALUE)} {}

Module::~Module() = default;

bool Module::DescribeModule(ModuleDescription* description) {
    description->name = kName;
    description->id = kId;
    description->about = kAbout;
    return true;
}

bool Module::DescribePin(int32_t pinIndex, PinDescription* description) {
    if (pinIndex < 0 || pinIndex >= PIN_COUNT) {
        return false;
    }
    description->variable =
        pinIndex == PIN_INPUT ? static_cast<void*>(&in_buffer) : static_cast<void*>(&out_buffer);
    description->direction = kPins[pinIndex].direction;
    description->data_type = DATA_AUDIO;
    description->name = kPins[pinIndex].name;
    return true;
}

void Module::Open() {
    SEModule_base::Open();
    // The last output is the conversion of the last input, so an unchanged input always
    // reproduces its own pitch, also when the first value is OPEN_VALUE itself.
    last.held = pulvane::OPEN_VALUE;
    last.output = pulvane::ConvertTimeToPitchExact(pulvane::OPEN_VALUE);
    sleep_delay = GetBlockSize();
    run_kernels = pulvane::ChooseRunKernels();
    block_function = static_cast<BlockFunction>(&Module::ConvertBlock);
}

void Module::PinStatusChanged(SEPin* /*pin*/) {
    SEPin* input = GetPin(PIN_INPUT);
    SEPin* output = GetPin(PIN_OUTPUT);
    if (input == nullptr || output == nullptr) {
        return;
    }
    input_status = input->status;
    output->SendStatus(SampleClock(), input_status);
    may_sleep = input_status < PIN_STREAMING ? 1 : 0;
    sleep_countdown = sleep_delay;
}

// Everything from entry to the first store is kept short. The block routine only chooses the
// path, and each path is a routine of its own (reached by a jump, not a call), so that neither
// saves registers or sets up constants for the other. The state is read and written in place,
// and converting happens out of line of the loops.
void Module::ConvertBlock(int32_t bufferOffset, int32_t sampleFrames) {
    if (input_status == PIN_STREAMING) {
        ConvertStreamingRun(bufferOffset, sampleFrames);
    } else {
        ConvertHeldRun(bufferOffset, sampleFrames);
    }
}

__attribute__((noinline)) void Module::ConvertStreamingRun(int32_t bufferOffset,
                                                           int32_t sampleFrames) {
    const float* in = in_buffer;
    float* out = out_buffer;
    if (in != nullptr && out != nullptr) {
        pulvane::ConvertStreamingRun(in + bufferOffset, out + bufferOffset, sampleFrames, &last,
                                     run_kernels);
    }
    if (may_sleep != 0) {  // not while streaming, unless set before any status arrived
        CountDownToSleep(sampleFrames);
    }
}

__attribute__((noinline)) void Module::ConvertHeldRun(int32_t bufferOffset, int32_t sampleFrames) {
    const float* in = in_buffer;
    float* out = out_buffer;
    if (in != nullptr && out != nullptr) {
        pulvane::ConvertHeldRun(in + bufferOffset, out + bufferOffset, sampleFrames, &last,
                                run_kernels);
    }
    if (may_sleep != 0) {
        CountDownToSleep(sampleFrames);
    }
}

inline void Module::CountDownToSleep(int32_t sampleFrames) {
    // Saturates at INT32_MIN (sampleFrames > 0, so only downwards).
    if (__builtin_sub_overflow(sleep_countdown, sampleFrames, &sleep_countdown)) {
        sleep_countdown = INT32_MIN;
    }
    if (sleep_countdown <= 0 && IsIdle()) {
        AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
    }
}
