/*
 * Builds the chain so that a block later needs nothing but the process_entry calls. Each instance
 * is created, told its sample rate and block size, opened, and then given the addresses of its two
 * wires. A failure at any step returns null, and destroying the half-built chain closes the
 * instances made so far.
 */
#include "benchmarks/patch/direct_chain.h"

#include <cstring>

namespace bench {

namespace {

// Answers every request at once: the clock stays at 0 and the pin count is what is described.
int32_t SE_CDECL AnswerAtOnce(ModuleDescriptor* /*descriptor*/, int32_t /*opcode*/,
                              int32_t /*index*/, int32_t /*value*/, void* /*pointer*/,
                              float /*option*/) {
    return 0;
}

// The description's variable is the address of the module's own buffer pointer, so storing through
// it makes the module read or write this wire. Zeroing the description first means that a variable
// left unfilled is seen as null and refused.
bool BindPin(ModuleDescriptor* instance, int32_t pin, float* buffer) {
    PinDescription description;
    std::memset(&description, 0, sizeof description);
    if (instance->dispatch_entry(instance, MOD_DESCRIBE_PIN, pin, 0, &description, 0.0F) == 0 ||
        description.variable == nullptr || description.data_type != DATA_AUDIO) {
        return false;
    }
    *static_cast<float**>(description.variable) = buffer;
    return true;
}

}  // namespace

std::unique_ptr<DirectChain> DirectChain::Create(const std::string& library, int32_t length,
                                                 float sample_rate, int32_t frames,
                                                 std::string* error) {
    std::unique_ptr<DirectChain> chain(new DirectChain());
    host::LoadError load_error = host::LoadError::kNone;
    chain->library_ = host::ModuleLibrary::Load(library, &load_error, error);
    if (!chain->library_) {
        *error = std::string(host::LoadErrorName(load_error)) + ": " + *error;
        return nullptr;
    }
    chain->frames_ = frames;
    // Sized once, before any address is handed out, because a later resize could move the buffers
    // the instances point at. A length of 4 gives 5 wires: instance 3 reads wires_[3] and writes
    // wires_[4].
    chain->wires_.resize(static_cast<size_t>(length) + 1);  // silent, as the engine's input
    for (int32_t k = 0; k < length; ++k) {
        ModuleDescriptor* instance = chain->library_->Entry()(&AnswerAtOnce);
        if (instance == nullptr) {
            *error = "main returned null";
            return nullptr;
        }
        // Recorded before the set-up, so that the destructor also closes an instance whose pins
        // cannot be bound.
        chain->instances_.push_back(instance);
        instance->dispatch_entry(instance, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
        instance->dispatch_entry(instance, MOD_SET_BLOCK_SIZE, 0, frames, nullptr, 0.0F);
        instance->dispatch_entry(instance, MOD_OPEN, 0, 0, nullptr, 0.0F);
        if (!BindPin(instance, 0, chain->wires_[static_cast<size_t>(k)].samples) ||
            !BindPin(instance, 1, chain->wires_[static_cast<size_t>(k) + 1].samples)) {
            *error = library + ": pins 0 and 1 are not an audio input and output with variables";
            return nullptr;
        }
    }
    return chain;
}

// The body runs before the members are destroyed, so library_ is still there while the instances
// are being closed.
DirectChain::~DirectChain() {
    for (ModuleDescriptor* instance : instances_) {
        instance->dispatch_entry(instance, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    }
}

}  // namespace bench
