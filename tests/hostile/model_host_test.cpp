// The model host against purpose-built broken modules: a converter-shaped module with one fault
// each must be caught, with the fault named, and without faults it must pass.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/common/two_pin_module.h"
#include "tools/modelhost/model_host.h"

namespace {

enum class Fault {
    kNone,
    kWritesPastTheBlock,
    kLeavesAFrameUnwritten,
    kPassesNaNThrough,
    kStampsReportsAtBlockStart,
    kSleepsWhileEventsAreQueued,
    kWritesItsInput,
    kAnswersIdleWhileQueued,
};

// An entry function receives only the host callback, so the fault reaches the constructor through
// this global. It must be set before the instance is created; later changes do not touch that
// instance.
Fault g_fault = Fault::kNone;

// Two audio pins like the converter's; the output copies the input and takes over its status.
class MiniConverter : public ConverterShapedModule {
public:
    explicit MiniConverter(HostCallback callback)
        : ConverterShapedModule(callback), fault_(g_fault) {}

    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&MiniConverter::Copy);
    }
    void PinStatusChanged(SEPin* /*pin*/) override {
        // SampleClock() has moved on to the event's own time here, while block_start_ stays at the
        // whole block's first frame: under the fault the event due at 1010 in the block from 1000
        // is stamped 1000.
        const uint32_t stamp =
            fault_ == Fault::kStampsReportsAtBlockStart ? block_start_ : SampleClock();
        GetPin(1)->SendStatus(stamp, GetPin(0)->status);
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        // Read before the base class runs the block, since the clock advances from cut to cut
        // inside it.
        block_start_ = SampleClock();
        SEModule_base::Process(bufferOffset, sampleFrames);
    }
    int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                     float option) override {
        if (opcode == MOD_IS_IDLE && fault_ == Fault::kAnswersIdleWhileQueued) {
            return 1;
        }
        return SEModule_base::Dispatch(opcode, index, value, pointer, option);
    }
    void Copy(int32_t bufferOffset, int32_t sampleFrames) {
        if (in_ == nullptr || out_ == nullptr) {
            return;
        }
        for (int32_t i = bufferOffset; i < bufferOffset + sampleFrames; ++i) {
            // Only NaN differs from itself; it becomes 0.0 unless the fault lets it through, and
            // other values are copied unchanged.
            const bool nan = in_[i] != in_[i];
            out_[i] = nan && fault_ != Fault::kPassesNaNThrough ? 0.0F : in_[i];
        }
        // Copy runs once per cut, and the next cut overwrites the stray zero, but the last one
        // stays. In the test's block at offset 8 with 48 frames it lands on index 56, inside the
        // 64-frame buffer but outside the block.
        if (fault_ == Fault::kWritesPastTheBlock) {
            out_[bufferOffset + sampleFrames] = 0.0F;
        }
        if (fault_ == Fault::kLeavesAFrameUnwritten) {
            out_[bufferOffset] = std::numeric_limits<float>::quiet_NaN();
        }
        // Comes after the copy, so the output is still right and only the input is wrong.
        if (fault_ == Fault::kWritesItsInput) {
            in_[bufferOffset] = -2.0F;
        }
        // Without the fault the request waits until the queue is empty; with it even the first cut
        // asks, while the events at 1010 and 1040 are still queued.
        if (fault_ == Fault::kSleepsWhileEventsAreQueued || IsIdle()) {
            AskHost(HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F);
        }
    }

private:
    Fault fault_;
    uint32_t block_start_ = 0;
};

ModuleDescriptor* SE_CDECL CreateMiniConverter(HostCallback callback) {
    return (new MiniConverter(callback))->Descriptor();
}

std::vector<std::string>& Violations() {
    static std::vector<std::string> violations;
    return violations;
}

void RecordViolation(const std::string& what) {
    Violations().push_back(what);
}

struct FaultCase {
    const char* name;
    Fault fault;
    const char* violation;  // part of the first violation's text; null: none expected
};

// Googletest finds this by argument-dependent lookup, so a failing case prints its name instead of
// raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelHostCatches : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ModelHostCatches, TheFault) {
    const FaultCase& c = GetParam();
    g_fault = c.fault;
    Violations().clear();
    {
        // The inner scope destroys the host before the list is read, so anything it reports on the
        // way out counts too.
        modelhost::ModelHost host(&CreateMiniConverter, &RecordViolation);
        const int id = host.Create(true);
        host.SetHostClock(id, 1000);
        host.BindBuffers(id, 64, 64);
        host.FillInput(id, {0x3F800000U, 0x7FC00000U});  // 1.0 and NaN
        host.Open(id);
        host.AddEvent(id, 1010, EVENT_PIN_STATUS, PIN_STREAMING, 0, 0);
        host.AddEvent(id, 1040, EVENT_PIN_STATUS, PIN_STATIC, 0, 0);
        host.Process(id, 8, 48);  // 1000..1047: both events inside
        // Due 20 frames past the next block's end at 1080, so exactly one event is left for
        // CheckIdle to find.
        host.AddEvent(id, 1100, EVENT_PIN_STATUS, PIN_STATIC, 0, 0);
        host.Process(id, 0, 32);  // 1048..1079: the event stays queued
        host.CheckIdle(id);
    }
    if (c.violation == nullptr) {
        EXPECT_TRUE(Violations().empty()) << Violations().front();
    } else {
        // Must stop the test here, because front() on an empty list is undefined.
        ASSERT_FALSE(Violations().empty());
        EXPECT_NE(Violations().front().find(c.violation), std::string::npos)
            << Violations().front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BrokenModules, ModelHostCatches,
    ::testing::Values(
        FaultCase{"NoFault", Fault::kNone, nullptr},
        FaultCase{"WritesPastTheBlock", Fault::kWritesPastTheBlock, "changed outside block"},
        FaultCase{"LeavesAFrameUnwritten", Fault::kLeavesAFrameUnwritten, "NaN or was not written"},
        FaultCase{"PassesNaNThrough", Fault::kPassesNaNThrough, "NaN or was not written"},
        FaultCase{"StampsReportsAtBlockStart", Fault::kStampsReportsAtBlockStart,
                  "status report stamped 1000, its event is due at 1010"},
        FaultCase{"SleepsWhileEventsAreQueued", Fault::kSleepsWhileEventsAreQueued,
                  "sleep request while events are queued"},
        FaultCase{"WritesItsInput", Fault::kWritesItsInput, "wrote into its input"},
        FaultCase{"AnswersIdleWhileQueued", Fault::kAnswersIdleWhileQueued,
                  "MOD_IS_IDLE answered 1 with 1 events queued"}),
    testing_support::CaseName());

}  // namespace
