// Modules on the framework that do what a block routine must not, for the validator's
// realtime-safety and output-sanity checks, and two that must pass them. Each passes its input
// through to its output (a one-pole filter for the subnormal tail). The variant is chosen at
// compile time (REALTIME_VARIANT):
//   kSleep          sleeps a millisecond in every block (std::this_thread::sleep_for; the
//                   Windows threads runtime returns from shorter sleeps at once)
//   kWaitEvent      waits for a condition variable that no one signals, 1 us in every block
//   kLock           takes a std::mutex in every block
//   kLockInHandler  takes a std::mutex when a pin's status changes: in an event's handling
//   kFileWrite      opens, writes and closes a file (the null device) in every block
//   kConsolePrint   prints a line in every block
//   kThreadStart    starts its worker thread on its first process call (a lazy start)
//   kSubnormalTail  a one-pole low-pass whose output decays into subnormals when the input
//                   falls silent (nothing flushes them)
//   kAtomicCounter  keeps the contract: counts blocks with a lock-free atomic and hands the
//                   count over to a reader through another
//   kAllAtOpen      keeps the contract: yields, waits, locks, writes a file, prints, starts
//                   and joins a thread, loads a library and allocates in MOD_OPEN and
//                   MOD_CLOSE, where all of it is allowed; its block routine only copies
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_entry.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

enum Variant {
    kSleep,
    kWaitEvent,
    kLock,
    kLockInHandler,
    kFileWrite,
    kConsolePrint,
    kThreadStart,
    kSubnormalTail,
    kAtomicCounter,
    kAllAtOpen
};
constexpr Variant kVariant = static_cast<Variant>(REALTIME_VARIANT);

#if defined(_WIN32)
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

// What every variant that waits, locks or writes uses: a file, a lock, a condition, a worker
// thread and a library, each touched in the way the variant needs.
void WriteTheNullDevice(const char* text) {
    if (FILE* file = std::fopen(kNullDevice, "w")) {
        std::fputs(text, file);
        std::fclose(file);
    }
}

void LoadAndReleaseALibrary() {
#if defined(_WIN32)
    if (HMODULE library = LoadLibraryA("kernel32.dll")) {
        FreeLibrary(library);
    }
#else
    if (void* library = dlopen("libm.so.6", RTLD_NOW)) {
        dlclose(library);
    }
#endif
}

class Passing : public SEModule_base {
public:
    explicit Passing(HostCallback callback) : SEModule_base(callback) {}
    ~Passing() override {
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    bool DescribeModule(ModuleDescription* description) override {
        description->name = "Real-time test";
        description->id = "Test_Realtime";
        description->about = "Passes its input on, doing one thing a block routine must not.";
        return true;
    }

    bool DescribePin(int32_t index, PinDescription* pin) override {
        static const char* const kNames[] = {"In", "Out"};
        if (index < 0 || index > 1) {
            return false;
        }
        float** variables[] = {&in_, &out_};
        pin->variable = variables[index];
        pin->direction = index == 0 ? PIN_IN : PIN_OUT;
        pin->data_type = DATA_AUDIO;
        pin->name = kNames[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&Passing::Run);
        state_ = 0.0F;
        if (kVariant == kAllAtOpen) {
            PrepareEverything();
        }
    }

    void Close() override {
        if (kVariant == kAllAtOpen) {
            std::this_thread::yield();
            const std::lock_guard<std::mutex> hold(lock_);
            WriteTheNullDevice("closed\n");
            std::printf("closed\n");
            table_.clear();
            table_.shrink_to_fit();
        }
    }

    void PinStatusChanged(SEPin* /*pin*/) override {
        SEPin* in = GetPin(0);
        SEPin* out = GetPin(1);
        if (in == nullptr || out == nullptr) {
            return;
        }
        if (kVariant == kLockInHandler) {
            const std::lock_guard<std::mutex> hold(lock_);
            ++changes_;
        }
        // A filter's output keeps changing after its input stops; a copy follows the input.
        out->SendStatus(SampleClock(), kVariant == kSubnormalTail ? PIN_STREAMING : in->status);
    }

    void Run(int32_t offset, int32_t frames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        if (kVariant == kSubnormalTail) {
            for (int32_t i = offset; i < offset + frames; ++i) {
                state_ = 0.9F * state_ + 0.1F * in_[i];
                if (!std::isfinite(state_)) {
                    state_ = 0.0F;  // an infinity or NaN in does not stay
                }
                out_[i] = state_;
            }
            return;
        }
        for (int32_t i = offset; i < offset + frames; ++i) {
            out_[i] = in_[i];
        }
        switch (kVariant) {
            case kSleep:
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            case kWaitEvent: {
                std::unique_lock<std::mutex> hold(lock_);
                signal_.wait_for(hold, std::chrono::microseconds(1));
                break;
            }
            case kLock: {
                const std::lock_guard<std::mutex> hold(lock_);
                ++changes_;
                break;
            }
            case kFileWrite:
                WriteTheNullDevice("a block\n");
                break;
            case kConsolePrint:
                std::printf("block of %d frames\n", static_cast<int>(frames));
                break;
            case kThreadStart:
                if (!worker_.joinable()) {
                    worker_ = std::thread([] {});
                }
                break;
            case kAtomicCounter:
                // The count goes to whoever reads it (a display, say) without a lock: the
                // reader takes the last published value.
                blocks_.fetch_add(1, std::memory_order_relaxed);
                published_.store(blocks_.load(std::memory_order_relaxed),
                                 std::memory_order_release);
                break;
            default:
                break;
        }
    }

private:
    // Everything a block routine must not do, done once where it may be.
    void PrepareEverything() {
        std::this_thread::yield();
        {
            std::unique_lock<std::mutex> hold(lock_);
            signal_.wait_for(hold, std::chrono::microseconds(1));
        }
        WriteTheNullDevice("opened\n");
        std::printf("opened\n");
        worker_ = std::thread([this] { table_.assign(256, 0.5F); });
        worker_.join();
        LoadAndReleaseALibrary();
    }

    float* in_ = nullptr;
    float* out_ = nullptr;
    float state_ = 0.0F;
    std::mutex lock_;
    std::condition_variable signal_;
    std::thread worker_;
    std::vector<float> table_;
    uint32_t changes_ = 0;
    std::atomic<uint32_t> blocks_{0};
    std::atomic<uint32_t> published_{0};
};

}  // namespace

SE_MODULE_ENTRY(Passing);
