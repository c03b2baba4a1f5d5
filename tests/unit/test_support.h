// Fixtures shared by the unit tests: a module that records what the framework does to it, a
// recording host (host::HostedModule over an in-process entry), and a sink for reports.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "se_sdk/SEModule_base.h"
#include "se_sdk/se_assert.h"
#include "tools/hostlib/hosted_module.h"

namespace testing_support {

// The entry of an in-process module class, shaped like a library's "main".
template <class ModuleClass>
ModuleDescriptor* SE_CDECL CreateModule(HostCallback callback) {
    return (new ModuleClass(callback))->Descriptor();
}

// The instance behind a hosted descriptor.
template <class ModuleClass>
ModuleClass& InstanceOf(const host::HostedModule& hosted) {
    return *static_cast<ModuleClass*>(hosted.Descriptor()->instance);
}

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

// Collects framework reports for the duration of a test.
class ReportCollector {
public:
    ReportCollector() : previous_(se::SetAssertionSink(&Collect)) { Reports().clear(); }
    ~ReportCollector() { se::SetAssertionSink(previous_); }
    ReportCollector(const ReportCollector&) = delete;
    ReportCollector& operator=(const ReportCollector&) = delete;

    static std::vector<std::string>& Reports() {
        static std::vector<std::string> reports;
        return reports;
    }
    // The conditions reported, without the common prefix and the file and line.
    static std::vector<std::string> Conditions();

private:
    static void Collect(const char* message) { Reports().emplace_back(message); }
    se::AssertionSink previous_;
};

}  // namespace testing_support
