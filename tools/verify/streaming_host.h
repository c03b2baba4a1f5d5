// One module instance hosted through the binary interface, fed a streaming input.
//
// Open, bind both pins to the host's buffers, then queue a PIN_STREAMING status for the input
// pin at the current clock: from the first block on, the module converts every sample.
#pragma once

#include <memory>
#include <string>

#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"

namespace verify {

constexpr int kBlockFrames = 1024;

class StreamingHost {
public:
    // Null with `error` set when the library cannot be loaded or refuses an instance.
    static std::unique_ptr<StreamingHost> Start(const std::string& modulePath, std::string* error);

    // Converts one block of kBlockFrames input samples.
    void ProcessBlock(const float* input, float* output);

private:
    StreamingHost() = default;
    std::unique_ptr<host::ModuleLibrary> library_;
    std::unique_ptr<host::HostedModule> instance_;
    float input_[kBlockFrames] = {};
    float output_[kBlockFrames] = {};
};

}  // namespace verify
