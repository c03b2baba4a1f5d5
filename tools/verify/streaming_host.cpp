/*
 * Loads a module library, opens one instance of it and runs it block by block, with the steps that
 * can fail kept in the start so that converting a block is just copy, process, copy.
 */
#include "tools/verify/streaming_host.h"

#include <cstring>

namespace verify {

std::unique_ptr<StreamingHost> StreamingHost::Start(const std::string& modulePath,
                                                    std::string* error) {
    std::unique_ptr<StreamingHost> self(new StreamingHost);
    host::LoadError loadError;
    std::string detail;
    self->library_ = host::ModuleLibrary::Load(modulePath, &loadError, &detail);
    if (!self->library_) {
        *error = std::string("cannot load ") + modulePath + " (" + host::LoadErrorName(loadError) +
                 "): " + detail;
        return nullptr;
    }
    // The instance runs code from the library, so the library must stay loaded longer; the member
    // order destroys the instance first.
    self->instance_ = std::make_unique<host::HostedModule>(self->library_->Entry());
    host::HostedModule& instance = *self->instance_;
    if (!instance.Valid()) {
        *error = modulePath + ": main returned no descriptor";
        return nullptr;
    }
    instance.host_pin_count = 2;
    instance.Open();
    // Both buffers are members of the heap object, so their addresses stay valid after the pointer
    // is returned.
    if (!instance.BindBuffer(0, self->input_) || !instance.BindBuffer(1, self->output_)) {
        *error = modulePath + ": the module does not describe pins 0 and 1";
        return nullptr;
    }
    instance.AddPinStatus(instance.host_clock, 0, PIN_STREAMING);
    return self;
}

void StreamingHost::ProcessBlock(const float* input, float* output) {
    std::memcpy(input_, input, sizeof input_);
    instance_->Process(0, kBlockFrames);
    std::memcpy(output, output_, sizeof output_);
    // Only the status report of the first block is expected; keep the record from growing.
    instance_->requests.clear();
}

}  // namespace verify
