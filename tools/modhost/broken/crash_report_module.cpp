// Modules on the framework that crash after reporting something, for the validator's crash
// reports: a CRASHED check must keep the module's last report and name the cause that fits
// where the crash happened. The variant is chosen at compile time (CRASH_VARIANT):
//   kPinBeforeOpen    reads its input's status in SetSampleRate, which a host may call before
//                     MOD_OPEN: no pin exists yet, the framework reports it and GetPin answers
//                     null, which the module uses.
//   kPinInOpenFirst   its Open reads a pin before calling the framework's Open.
//   kOpenNeverBuilt   its Open never calls the framework's Open; its block routine uses a pin.
//   kPrintsThenCrash  prints a report of its own, then writes through a null pointer in its
//                     block routine (no framework report at all).
//   kThrowsInBlock    lets a C++ exception out of its block routine, which a host's frames
//                     cannot pass on: the process ends in the call.
#include <cstdio>
#include <stdexcept>

#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

namespace {

enum Variant { kPinBeforeOpen, kPinInOpenFirst, kOpenNeverBuilt, kPrintsThenCrash, kThrowsInBlock };
constexpr Variant kVariant = static_cast<Variant>(CRASH_VARIANT);

class CrashingModule : public ConverterShapedModule {
public:
    explicit CrashingModule(HostCallback callback) : ConverterShapedModule(callback) {}

    void SetSampleRate(float rate) override {
        SEModule_base::SetSampleRate(rate);
        if (kVariant == kPinBeforeOpen) {
            streaming_ = GetPin(0)->status == PIN_STREAMING;
        }
    }

    void Open() override {
        if (kVariant == kPinInOpenFirst) {
            streaming_ = GetPin(0)->status == PIN_STREAMING;
        }
        if (kVariant != kOpenNeverBuilt) {
            SEModule_base::Open();
        }
        block_function = static_cast<BlockFunction>(&CrashingModule::Copy);
    }

    void Copy(int32_t offset, int32_t frames) {
        if (kVariant == kOpenNeverBuilt) {
            streaming_ = GetPin(0)->status == PIN_STREAMING;
        }
        if (kVariant == kPrintsThenCrash) {
            std::fprintf(stderr, "crash-report module: table index %d out of range\n", frames);
            *static_cast<volatile float*>(nullptr) = 0.0F;  // NOLINT(clang-analyzer-core.*)
        }
        if (kVariant == kThrowsInBlock) {
            throw std::runtime_error("crash-report module: no table for this block");
        }
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = in_[i];
        }
    }

private:
    bool streaming_ = false;
};

}  // namespace

SE_MODULE_ENTRY(CrashingModule);
