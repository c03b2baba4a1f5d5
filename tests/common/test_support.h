// Fixtures shared by the tests: the entry of an in-process module class, a module that records
// what the framework does to it, a collector of the framework's reports, the two hosted together
// as a test fixture, which bytes of the descriptor hold a field, and one block of samples through
// a hosted module.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_assert.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"

namespace testing_support {

// The entry of an in-process module class, shaped like a library's "main" (null when the
// instance cannot be allocated).
template <class ModuleClass>
ModuleDescriptor* SE_CDECL CreateModule(HostCallback callback) {
    ModuleClass* module = new (std::nothrow) ModuleClass(callback);
    return module != nullptr ? module->Descriptor() : nullptr;
}

// Names each case of a parameterised test by the case's own `name` (INSTANTIATE_TEST_SUITE_P's
// last argument).
struct CaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return info.param.name;
    }
};

// The descriptor's 108 bytes hold the magic and the instance (0-7), the process entry (32-35),
// the word 1 and the dispatch entry (40-47); every other byte is zero.
constexpr size_t kDescriptorBytes = 108;
constexpr bool IsDescriptorFieldByte(size_t offset) {
    return offset < 8 || (offset >= 32 && offset < 36) || (offset >= 40 && offset < 48);
}

// The instance behind a hosted descriptor.
template <class ModuleClass>
ModuleClass& InstanceOf(const host::HostedModule& hosted) {
    return *static_cast<ModuleClass*>(hosted.Descriptor()->instance);
}

// Runs `values` through `hosted` as one block from offset 0: copied to the start of `in`, the
// buffer bound to its input, and answered as the bit patterns of as many samples of `out`, the
// buffer bound to its output.
std::vector<uint32_t> RunBlock(host::HostedModule& hosted, std::vector<float>& in,
                               const std::vector<float>& out, const std::vector<float>& values);

// A module with configurable pins that records block-routine calls and status notifications.
class RecordingModule : public SEModule_base {
public:
    struct PinSpec {
        int32_t data_type;
        void* variable;
    };
    struct BlockCall {
        int32_t offset;
        int32_t frames;
        uint32_t clock;
        bool operator==(const BlockCall& other) const {
            return offset == other.offset && frames == other.frames && clock == other.clock;
        }
    };
    struct Notification {
        int32_t pin_position;  // position of the pin in the array
        int32_t status;
        uint32_t clock;
    };

    explicit RecordingModule(HostCallback callback) : SEModule_base(callback) {}
    ~RecordingModule() override;

    bool DescribePin(int32_t pinIndex, PinDescription* description) override {
        describe_calls.push_back(pinIndex);
        if (pinIndex < 0 || pinIndex >= static_cast<int32_t>(pins.size())) {
            return false;
        }
        description->variable = pins[pinIndex].variable;
        description->direction = PIN_IN;
        description->data_type = pins[pinIndex].data_type;
        description->name = "pin";
        return true;
    }
    void Open() override {
        SEModule_base::Open();
        block_function = static_cast<BlockFunction>(&RecordingModule::Record);
    }
    void PinStatusChanged(SEPin* pin) override {
        notifications.push_back(
            {static_cast<int32_t>(pin - GetPin(0)), pin->status, SampleClock()});
        if (on_notification) {
            on_notification(*pin);
        }
    }
    void OnDataEvent(uint32_t timeStamp, int32_t value1, int16_t value2) override {
        data_events.push_back({timeStamp, value1, value2});
    }
    void Record(int32_t bufferOffset, int32_t sampleFrames) {
        block_calls.push_back({bufferOffset, sampleFrames, SampleClock()});
        if (on_block) {
            on_block(bufferOffset, sampleFrames);
        }
    }

    std::vector<PinSpec> pins;
    std::vector<int32_t> describe_calls;
    std::vector<BlockCall> block_calls;
    std::vector<Notification> notifications;
    struct DataEvent {
        uint32_t time;
        int32_t value1;
        int16_t value2;
    };
    std::vector<DataEvent> data_events;
    std::function<void(SEPin&)> on_notification;
    std::function<void(int32_t, int32_t)> on_block;
    static int destroyed;
};

// Collects the framework's reports, as (condition, line), for the lifetime of the collector.
class ReportCollector {
public:
    struct Report {
        std::string condition;
        int line;
    };

    ReportCollector() : previous_(se::SetAssertionSink(&Collect)) { Reports().clear(); }
    ~ReportCollector() { se::SetAssertionSink(previous_); }
    ReportCollector(const ReportCollector&) = delete;
    ReportCollector& operator=(const ReportCollector&) = delete;

    static std::vector<Report>& Reports() {
        static std::vector<Report> reports;
        return reports;
    }
    // The conditions reported, in order.
    static std::vector<std::string> Conditions();

private:
    static void Collect(const char* condition, int line) {
        Reports().push_back({condition != nullptr ? condition : "", line});
    }
    se::AssertionSink previous_;
};

// The fixture of the framework's in-process tests: a recording module hosted with a callback,
// and the framework's reports collected from then on.
class RecordingModuleTest : public ::testing::Test {
protected:
    host::HostedModule hosted{&CreateModule<RecordingModule>};
    RecordingModule& module = InstanceOf<RecordingModule>(hosted);
    ReportCollector reports;
};

// The main of a test program that drives the module library its first argument names: loads it
// into *library (what names the library in the usage line), runs every test and releases the
// library. Exits 2 when there is no library to load.
int RunTestsOnLibrary(int argc, char** argv, const char* what,
                      std::unique_ptr<host::ModuleLibrary>* library);

}  // namespace testing_support
