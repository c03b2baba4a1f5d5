// The fastest host of a chain of modules: N instances of one library, each one's output buffer
// the next one's input buffer, and a block is each instance's ProcessEntry in chain order and
// nothing else. The yardstick for what a real host adds per block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/module_library.h"

namespace bench {

constexpr int32_t kMaxFrames = 1024;

class DirectChain {
public:
    // Loads `library` (a module with an audio input at pin 0 and an audio output at pin 1), creates
    // and opens `length` instances and wires them in a chain. Null with *error filled on failure.
    static std::unique_ptr<DirectChain> Create(const std::string& library, int32_t length,
                                               float sample_rate, int32_t frames,
                                               std::string* error);
    ~DirectChain();  // closes the instances
    DirectChain(const DirectChain&) = delete;
    DirectChain& operator=(const DirectChain&) = delete;

    void ProcessBlock() {
        for (ModuleDescriptor* instance : instances_) {
            instance->process_entry(instance, 0, frames_);
        }
    }
    const float* Output() const { return wires_.back().samples; }

private:
    DirectChain() = default;
    struct alignas(64) Wire {
        float samples[kMaxFrames];
    };
    std::unique_ptr<host::ModuleLibrary> library_;
    std::vector<ModuleDescriptor*> instances_;
    // wires_[0] is the chain's input (silent), wires_[k + 1] instance k's output.
    std::vector<Wire> wires_;
    int32_t frames_ = 0;
};

}  // namespace bench
