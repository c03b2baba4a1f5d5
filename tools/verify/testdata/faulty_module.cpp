// A converter with one deliberate fault, for checking that the verifier finds such faults.
// Streaming only (the verifier streams); FAULT selects what goes wrong:
//   FAULT_LOG10F: the logarithm in single precision, a tempting shortcut for a float result
//   FAULT_NAN: NaN inputs are converted (and clamped) instead of being passed over
//   FAULT_CRASH, FAULT_HANG: an input above 1e30 crashes the process or never returns
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

constexpr double kLog10BaseFreq = 1.1383026981662814;
constexpr double kPitchPerDecade = 0.3321928094887362;

float Convert(float x) {
    const float clamped = x > 0.0F ? x : 1e-8F;
    const double time = static_cast<double>(clamped) * 10.0;
#if defined(FAULT_LOG10F)
    const double log10Time = std::log10(static_cast<float>(time));
#else
    const double log10Time = std::log10(time);
#endif
    const double pitch = (-log10Time - kLog10BaseFreq) * kPitchPerDecade;
    return static_cast<float>(pitch);
}

class FaultyModule : public ConverterShapedModule {
public:
    explicit FaultyModule(HostCallback callback) : ConverterShapedModule(callback) {}

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&FaultyModule::Convert);
    }
    void Convert(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
            const float x = in_[i];
#if defined(FAULT_NAN)
            const bool changed = x < last_input_ || x > last_input_ || x != x;
#else
            const bool changed = x < last_input_ || x > last_input_;
#endif
#if defined(FAULT_CRASH)
            if (x > 1e30F) {
                std::raise(SIGSEGV);
            }
#elif defined(FAULT_HANG)
            while (x > 1e30F) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
#endif
            if (changed) {
                last_input_ = x;
                last_output_ = ::Convert(x);
            }
            out_[i] = last_output_;
        }
    }

private:
    float last_input_ = 100.0F;
    float last_output_ = 100.0F;
};

}  // namespace

SE_MODULE_ENTRY(FaultyModule);
