// Modules on the framework that keep state on the heap, for the heap probe of the validator's
// comparisons. One input, one output: a one-pole smoother plus a little of a short moving average
// (a history made with calloc) and of a delay line (made with malloc and grown with realloc,
// each part written before it is read; on Windows a scratch block from HeapAlloc with
// HEAP_ZERO_MEMORY too). The variant is chosen at compile time (HEAP_VARIANT):
//   kUnsetMember    an author mistake: the smoother's level, a member of the module object
//                   (which the framework makes with new), is never set before it is used.
//   kUnsetNewState  an author mistake: Open makes the smoother's state with new and sets its
//                   coefficient but not its level.
//   kUnsetReported  an author mistake: the flag that says its output's status was reported is
//                   never cleared, so whether it reports at all depends on the heap.
//   kUnclearedTail  an author mistake: the part by which realloc grows the delay line is read
//                   before it is written.
//   kSharedLevel    an author mistake the comparisons are right about: one level for all
//                   instances (a static), beside heap memory that is all zeroed or written.
//   kZeroedAndGrown keeps the contract: the same module with a level of its own.
//   kValueInitialised keeps the contract too, written otherwise: Open makes the smoother's state
//                   with new Smoothing(), whose value-initialisation zeroes the level that it
//                   never sets itself.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"
#include "tests/common/two_pin_module.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

enum Variant {
    kUnsetMember,
    kUnsetNewState,
    kUnsetReported,
    kUnclearedTail,
    kSharedLevel,
    kZeroedAndGrown,
    kValueInitialised
};
constexpr Variant kVariant = static_cast<Variant>(HEAP_VARIANT);

constexpr int kHistory = 8;
constexpr int kFirstDelay = 16;
constexpr int kDelay = 64;

float g_shared_level = 0.0F;  // kSharedLevel

struct Smoothing {
    float level;
    float coefficient;
};

class Smoother : public TwoPinModule {
public:
    explicit Smoother(HostCallback callback) : TwoPinModule(callback, "In", "Out") {
        if (kVariant != kUnsetMember) {
            level_ = 0.0F;
        }
        if (kVariant != kUnsetReported) {
            reported_ = 0;
        }
    }
    ~Smoother() override { Release(); }
    Smoother(const Smoother&) = delete;
    Smoother& operator=(const Smoother&) = delete;

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Heap smoother";
        description->id = "Test_HeapSmoother";
        description->about = "Smooths its input with state kept on the heap.";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Smoother::Run);
        Release();
        history_ = static_cast<float*>(std::calloc(kHistory, sizeof(float)));
        // The delay line starts short and grows; each part is cleared before it is read.
        delay_ = static_cast<float*>(std::malloc(kFirstDelay * sizeof(float)));
        std::memset(delay_, 0, kFirstDelay * sizeof(float));
        delay_ = static_cast<float*>(std::realloc(delay_, kDelay * sizeof(float)));
        if (kVariant != kUnclearedTail) {
            std::memset(delay_ + kFirstDelay, 0, (kDelay - kFirstDelay) * sizeof(float));
        }
#if defined(_WIN32)
        scratch_ = static_cast<float*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kHistory * sizeof(float)));
#else
        scratch_ = static_cast<float*>(std::calloc(kHistory, sizeof(float)));
#endif
        state_ = kVariant == kValueInitialised ? new Smoothing() : new Smoothing;
        state_->coefficient = 0.5F;
        if (kVariant != kUnsetNewState && kVariant != kValueInitialised) {
            state_->level = 0.0F;
        }
        if (kVariant != kUnsetMember) {
            level_ = 0.0F;
        }
        position_ = 0;
        if (kVariant != kUnsetReported) {
            reported_ = 0;
        }
    }

    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* output = GetPin(1);
        if (output != nullptr && reported_ == 0) {
            reported_ = 1;
            output->SendStatus(SampleClock(), PIN_STREAMING);  // it may move from here on
        }
    }

    void Run(int32_t offset, int32_t frames) {
        float& level = kVariant == kSharedLevel ? g_shared_level : level_;
        for (int32_t i = offset; i < offset + frames; ++i) {
            // Input beyond any signal (NaN, infinities, huge values) counts as silence; the
            // levels flush to zero when tiny.
            const float x = std::fabs(in_[i]) <= 1e6F ? in_[i] : 0.0F;
            level += 0.5F * (x - level);
            state_->level += state_->coefficient * (x - state_->level);
            level = std::fabs(level) < 1e-30F ? 0.0F : level;
            state_->level = std::fabs(state_->level) < 1e-30F ? 0.0F : state_->level;
            float sum = 0.0F;
            for (int k = 0; k < kHistory; ++k) {
                sum += history_[k] + scratch_[k];
            }
            history_[position_ % kHistory] = x;
            const float delayed = delay_[position_ % kDelay];
            delay_[position_ % kDelay] = x;
            ++position_;
            out_[i] = level + state_->level + 0.125F * sum / kHistory + 0.0625F * delayed;
        }
    }

private:
    void Release() {
        std::free(history_);
        std::free(delay_);
#if defined(_WIN32)
        if (scratch_ != nullptr) {
            HeapFree(GetProcessHeap(), 0, scratch_);
        }
#else
        std::free(scratch_);
#endif
        delete state_;
        history_ = delay_ = scratch_ = nullptr;
        state_ = nullptr;
    }

    float level_;  // set in the constructor and in Open, except by kUnsetMember
    float* history_ = nullptr;
    float* delay_ = nullptr;
    float* scratch_ = nullptr;
    Smoothing* state_ = nullptr;
    uint32_t position_ = 0;
    uint8_t reported_;  // nonzero once the output's status was reported; see kUnsetReported
};

}  // namespace

SE_MODULE_ENTRY(Smoother);
