// A small module written straight against the binary interface, with one deliberate fault
// chosen at compile time (BROKEN_FAULT, one of the Fault values). With kNone it keeps the
// contract, which shows that the validator passes it and that each fault alone is what a
// check catches. It converts like the real module: one input time, one output pitch.
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "se_sdk/se_abi.h"
#include "se_sdk/se_entry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(BROKEN_USES_BESIDE)
// From beside_helper, which lies beside this library only.
extern "C" const char* BesideHelperText();
#endif

namespace {

enum Fault {
    kNone,
    kBadDescriptor,         // the word at offset 40 is 0
    kUnknownOpcodeAnswers,  // opcodes outside the table answer 1
    kPinGap,                // pins 0, 1 and 3 are described, 2 is not
    kPinOverwrite,          // DescribePin clears the whole 32-byte record
    kRequestOutside,        // asks the host for the clock while describing itself
    kStatusStamp,           // status reports carry the block's start, not the event's time
    kWriteOutside,          // writes one frame past the block
    kWriteInput,            // overwrites the input it has read
    kSplitDependent,        // a smoother that restarts with every block
    kNanOutput,             // no clamp: negative times give NaN
    kAllocInProcess,        // allocates scratch memory in every block
    kSharedBuffer,          // the output buffer pointer is shared by all instances
    kCrashOnOneFrame,       // writes through a null pointer for 1-frame blocks
    kHangAtRate,            // loops forever at 11025 Hz
    kIdleLies,              // MOD_IS_IDLE always answers 1
    kLeakOnClose,           // MOD_CLOSE never releases the instance
    kNoMain,                // exports its entry under another name
    kSecondOpenIgnored,     // a second MOD_OPEN does nothing
    kResumeIgnored,         // MOD_RESUME keeps the old clock
    kRequestInMain,         // asks the host for the clock while main constructs it
    kOptionNonZero,         // passes option 1.0 with its status reports
    kUnknownRequest,        // sends host opcode 99 at MOD_OPEN
    kNanPassThrough,        // no fault for a module other than the converter: NaN in, NaN out
    kStageFault,            // misbehaves where BROKEN_AT says, as BROKEN_HOW says (see below)
    kStampBeforeBlock,      // status reports stamped 40,000 frames before the block
    kSharedStatus,          // reports status changes only, remembered for all instances at once
    kSharedFilter,          // a smoothing filter whose state all instances share
    kFpInMain,              // main sets flush-to-zero and leaves it set
    kNullMain,              // main answers null: the constructor fails
    kSharedRuntime,         // allocates in process calls through the C++ runtime's DLL
    kPassPastEnd,           // copies the input one frame past the block to the output
    // Modules that keep the contract in ways the converter does not; they must pass.
    kLegalReportOnChange,  // reports streaming only when it starts, each held change once
    kLegalStampInPiece,    // reports the settling of its output at a sample inside a piece
    kLegalOwnEvent,        // queues an event of its own; MOD_IS_IDLE answers 0 until it is due
    kLegalManyPins,        // describes 300 pins
    kLegalReallocAtOpen,   // grows a buffer with realloc at MOD_OPEN, releases it on close
};

constexpr Fault kFault = static_cast<Fault>(BROKEN_FAULT);

float* g_shared_output = nullptr;  // kSharedBuffer: one output variable for all instances
int32_t g_shared_status = -1;      // kSharedStatus: the last status reported by any instance
float g_shared_filter = 0.0F;      // kSharedFilter: one filter state for all instances

constexpr int32_t kManyPins = 300;       // kLegalManyPins
constexpr int32_t kOwnEventType = 1000;  // kLegalOwnEvent: the type of its own events

// kStageFault: BROKEN_AT names the stage (static-init, dllmain, main, unload, process, or a
// dispatch opcode such as MOD_OPEN or MOD_DESCRIBE_MODULE) and BROKEN_HOW what happens there:
// crash (a write through a null pointer, the default), hang, exit (exit(0) from module code)
// or abort.
void MisbehaveAt(const char* stage) {
    if (kFault != kStageFault) {
        return;
    }
    const char* at = std::getenv("BROKEN_AT");
    if (at == nullptr || std::strcmp(at, stage) != 0) {
        return;
    }
    const char* how = std::getenv("BROKEN_HOW");
    const auto is = [how](const char* what) {
        return how != nullptr && std::strcmp(how, what) == 0;
    };
    if (is("hang")) {
        for (volatile uint32_t spin = 0;; spin = spin + 1) {  // wraps, never overflows
        }
    }
    if (is("exit")) {
        std::exit(0);
    }
    if (is("abort")) {
        std::abort();
    }
    *static_cast<volatile int*>(nullptr) = 0;  // NOLINT(clang-analyzer-core.*)
}

const char* OpcodeStage(int32_t opcode) {
    static const char* const kNames[] = {
        "MOD_OPEN",    "MOD_CLOSE",           "MOD_SET_SAMPLE_RATE", "MOD_SET_BLOCK_SIZE",
        "MOD_QUERY_4", "MOD_QUERY_5",         "MOD_DESCRIBE_PIN",    "MOD_ADD_EVENT",
        "MOD_RESUME",  "MOD_DESCRIBE_MODULE", "MOD_IS_IDLE"};
    return opcode >= 0 && opcode <= MOD_IS_IDLE ? kNames[opcode] : "unknown opcode";
}

// Its constructor runs while the library loads, its destructor while it unloads.
struct LoadTimeCode {
    LoadTimeCode() { MisbehaveAt("static-init"); }
    ~LoadTimeCode() { MisbehaveAt("unload"); }
    LoadTimeCode(const LoadTimeCode&) = delete;
    LoadTimeCode& operator=(const LoadTimeCode&) = delete;
};
const LoadTimeCode g_load_time_code;

float Convert(float x) {
    const float t = kFault == kNanOutput ? x : (x > 0.0F ? x : 1e-8F);
    return static_cast<float>((-std::log10(static_cast<double>(t) * 10.0) - 1.1383026981662814) *
                              0.3321928094887362);
}

class BrokenModule {
public:
    explicit BrokenModule(HostCallback callback) : host_(callback) {
        MisbehaveAt("main");
        std::memset(&descriptor_, 0, sizeof descriptor_);
        descriptor_.magic = MODULE_MAGIC;
        descriptor_.dispatch_entry = &DispatchEntry;
        descriptor_.instance = reinterpret_cast<SEModule_base*>(this);
        descriptor_.reserved_40 = kFault == kBadDescriptor ? 0 : 1;
        descriptor_.process_entry = &ProcessEntry;
        if (kFault == kFpInMain) {
            _mm_setcsr(_mm_getcsr() | 0x8000U);
        }
        if (kFault == kNullMain) {
            throw std::bad_alloc();
        }
        if (kFault == kRequestInMain) {
            Ask(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr);
        }
    }
    ~BrokenModule() { std::free(scratch_); }
    BrokenModule(const BrokenModule&) = delete;
    BrokenModule& operator=(const BrokenModule&) = delete;
    ModuleDescriptor* Descriptor() { return &descriptor_; }

private:
    static constexpr int kQueueSize = 1024;

    static BrokenModule* Self(ModuleDescriptor* d) {
        return reinterpret_cast<BrokenModule*>(d->instance);
    }
    static int32_t SE_CDECL DispatchEntry(ModuleDescriptor* d, int32_t opcode, int32_t index,
                                          int32_t value, void* pointer, float option) {
        MisbehaveAt(OpcodeStage(opcode));
        BrokenModule* self = Self(d);
        if (opcode == MOD_CLOSE) {
            if (kFault != kLeakOnClose) {
                delete self;
            }
            return 1;
        }
        return self->Dispatch(opcode, index, value, pointer, option);
    }
    static void SE_CDECL ProcessEntry(ModuleDescriptor* d, int32_t offset, int32_t frames) {
        MisbehaveAt("process");
        Self(d)->Process(offset, frames);
    }

    int32_t Ask(int32_t opcode, int32_t index, int32_t value, void* pointer) {
        const float option =
            kFault == kOptionNonZero && opcode == HOST_SET_PIN_STATUS ? 1.0F : 0.0F;
        return host_ != nullptr ? host_(&descriptor_, opcode, index, value, pointer, option) : 0;
    }

    int32_t Dispatch(int32_t opcode, int32_t index, int32_t /*value*/, void* pointer,
                     float option) {
        switch (opcode) {
            case MOD_OPEN:
                if (kFault == kSecondOpenIgnored && opened_) {
                    return 0;
                }
                opened_ = true;
                clock_ = static_cast<uint32_t>(Ask(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr));
                Ask(HOST_GET_PIN_COUNT, 0, 0, nullptr);
                if (kFault == kUnknownRequest) {
                    Ask(99, 0, 0, nullptr);
                }
                last_input_ = 100.0F;
                last_output_ = 100.0F;
                g_shared_filter = 0.0F;
                // A session starts afresh, also after a second MOD_OPEN.
                reported_ = -1;
                settling_ = false;
                if (kFault == kLegalReallocAtOpen) {
                    for (size_t bytes : {16U, 256U, 4096U}) {
                        void* grown = std::realloc(scratch_, bytes);
                        if (grown != nullptr) {
                            scratch_ = static_cast<float*>(grown);
                        }
                    }
                }
                return 0;
            case MOD_SET_SAMPLE_RATE:
                rate_ = option;
                return 0;
            case MOD_DESCRIBE_PIN:
                return DescribePin(index, static_cast<PinDescription*>(pointer)) ? 1 : 0;
            case MOD_ADD_EVENT:
                AddEvent(*static_cast<const SeEvent*>(pointer));
                return 0;
            case MOD_RESUME:
                if (kFault == kResumeIgnored) {
                    return 0;
                }
                clock_ = static_cast<uint32_t>(Ask(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr));
                for (int i = 0; i < count_; ++i) {
                    if (queue_[i].time_stamp < clock_) {
                        queue_[i].time_stamp = clock_;
                    }
                }
                return 0;
            case MOD_DESCRIBE_MODULE: {
                if (kFault == kRequestOutside) {
                    Ask(HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr);
                }
                auto* description = static_cast<ModuleDescription*>(pointer);
                description->name = "Broken";
                description->id = "Broken_Module";
#if defined(BROKEN_USES_BESIDE)
                description->about = BesideHelperText();
#else
                description->about = "A module with one deliberate fault";
#endif
                return 1;
            }
            case MOD_IS_IDLE:
                return count_ == 0 || kFault == kIdleLies ? 1 : 0;
            case MOD_SET_BLOCK_SIZE:
            case MOD_QUERY_4:
            case MOD_QUERY_5:
                return 0;
            default:
                return kFault == kUnknownOpcodeAnswers ? 1 : 0;
        }
    }

    bool DescribePin(int32_t index, PinDescription* d) {
        const bool exists = index == 0 || index == 1 || (kFault == kPinGap && index == 3);
        if (kFault == kLegalManyPins && index >= 2 && index < kManyPins) {
            d->variable = &extra_[index - 2];
            d->direction = PIN_IN;
            d->data_type = DATA_WORD32;
            d->name = "Extra";
            return true;
        }
        if (!exists) {
            return false;
        }
        if (kFault == kPinOverwrite) {
            std::memset(d, 0, sizeof *d);
        }
        const bool input = index == 0;
        float** output = kFault == kSharedBuffer ? &g_shared_output : &out_;
        d->variable = input ? static_cast<void*>(&in_) : static_cast<void*>(output);
        d->direction = input ? PIN_IN : PIN_OUT;
        d->data_type = DATA_AUDIO;
        d->name = input ? "Time" : "Pitch";
        return true;
    }

    // Time-ordered insertion; equal times keep their arrival order.
    void AddEvent(const SeEvent& event) {
        if (count_ == kQueueSize) {
            return;
        }
        int at = count_;
        while (at > 0 && queue_[at - 1].time_stamp > event.time_stamp) {
            queue_[at] = queue_[at - 1];
            --at;
        }
        queue_[at] = event;
        ++count_;
    }

    void Render(int32_t offset, int32_t frames) {
        float* out = kFault == kSharedBuffer ? g_shared_output : out_;
        float smooth = in_[offset];
        for (int32_t i = offset; i < offset + frames; ++i) {
            const float x = in_[i];
            if (kFault == kNanPassThrough && std::isnan(x)) {
                out[i] = x;
                continue;
            }
            if (kFault == kLegalStampInPiece && settling_ &&
                clock_ + static_cast<uint32_t>(i - offset) == settle_at_) {
                settling_ = false;
                Ask(HOST_SET_PIN_STATUS, 1, PIN_STATIC,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(settle_at_)));
            }
            if (x < last_input_ || x > last_input_) {
                last_input_ = x;
                last_output_ = Convert(x);
            }
            float y = last_output_;
            if (kFault == kSharedFilter) {
                g_shared_filter = 0.5F * (g_shared_filter + y);
                y = g_shared_filter;
            }
            if (kFault == kSplitDependent) {
                smooth = 0.5F * (smooth + x);
                y = Convert(smooth);
            }
            out[i] = y;
        }
        if (kFault == kWriteOutside) {
            out[offset + frames] = 0.0F;
        }
        if (kFault == kPassPastEnd) {
            out[offset + frames] = in_[offset + frames];
        }
        if (kFault == kWriteInput) {
            in_[offset] = 0.0F;
        }
    }

    void Process(int32_t offset, int32_t frames) {
        if (kFault == kCrashOnOneFrame && frames == 1) {
            // The fault itself.
            *static_cast<volatile float*>(nullptr) = 0.0F;  // NOLINT(clang-analyzer-core.*)
        }
        if (kFault == kHangAtRate && rate_ == 11025.0F) {
            for (volatile uint32_t spin = 0;; spin = spin + 1) {  // wraps, never overflows
            }
        }
        float* scratch = nullptr;
        if (kFault == kAllocInProcess || kFault == kSharedRuntime) {
            scratch = new (std::nothrow) float[static_cast<size_t>(frames)];
        }
        const uint32_t blockStart = clock_;
        while (frames > 0) {
            int32_t run = frames;
            if (count_ > 0 && queue_[0].time_stamp - clock_ < static_cast<uint32_t>(frames)) {
                run = static_cast<int32_t>(queue_[0].time_stamp - clock_);
            }
            if (run > 0) {
                Render(offset, run);
                offset += run;
                frames -= run;
                clock_ += static_cast<uint32_t>(run);
                continue;
            }
            const SeEvent event = queue_[0];
            std::memmove(&queue_[0], &queue_[1], sizeof(SeEvent) * static_cast<size_t>(--count_));
            if (event.event_type == EVENT_PIN_STATUS &&
                reinterpret_cast<intptr_t>(event.payload) == 0) {
                ReportStatus(event.value1, blockStart);
            }
        }
        delete[] scratch;
    }

    // The output's status follows the input's, reported at the event's time.
    void ReportStatus(int32_t status, uint32_t blockStart) {
        uint32_t stamp = clock_;
        if (kFault == kStatusStamp) {
            stamp = blockStart;
        } else if (kFault == kStampBeforeBlock) {
            stamp = blockStart - 40000U;
        } else if (kFault == kLegalReportOnChange) {
            // Each event of a held input changes the output once, which is told every time;
            // streaming is told only when it starts.
            status = status == PIN_STREAMING ? PIN_STREAMING : PIN_ONE_CHANGE;
            if (status == PIN_STREAMING && reported_ == PIN_STREAMING) {
                return;
            }
            reported_ = status;
        } else if (kFault == kSharedStatus) {
            if (status == g_shared_status) {
                return;
            }
            g_shared_status = status;
        } else if (kFault == kLegalStampInPiece) {
            // A held input lets the output settle five frames later, told when it does.
            settling_ = status != PIN_STREAMING;
            settle_at_ = clock_ + 5U;
        } else if (kFault == kLegalOwnEvent) {
            AddEvent(SeEvent{clock_ + 7U, kOwnEventType, 0, 0, nullptr, nullptr});
        }
        Ask(HOST_SET_PIN_STATUS, 1, status, reinterpret_cast<void*>(static_cast<uintptr_t>(stamp)));
    }

    HostCallback host_;
    ModuleDescriptor descriptor_;
    float* in_ = nullptr;
    float* out_ = nullptr;
    float rate_ = 44100.0F;
    float last_input_ = 100.0F;
    float last_output_ = 100.0F;
    uint32_t clock_ = 0;
    bool opened_ = false;
    SeEvent queue_[kQueueSize];
    int count_ = 0;
    int32_t reported_ = -1;  // kLegalReportOnChange
    bool settling_ = false;  // kLegalStampInPiece
    uint32_t settle_at_ = 0;
    int32_t extra_[kManyPins] = {};  // kLegalManyPins: the variables of pins 2 and up
    float* scratch_ = nullptr;       // kLegalReallocAtOpen
};

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        MisbehaveAt("dllmain");
    }
    return TRUE;
}
#endif

#if BROKEN_FAULT != 17
SE_MODULE_ENTRY(BrokenModule);
#else
// The module whose fault is its missing entry: the same factory, exported under another name
// (entry_misnamed.def on Windows; natively every symbol but "main" is visible).
extern "C" ModuleDescriptor* SE_CDECL broken_main(HostCallback callback) noexcept {
    return se::CreateModuleInstance<BrokenModule>(callback);
}
#endif
