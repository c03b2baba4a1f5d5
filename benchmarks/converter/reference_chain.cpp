/*
 * Drives a block along the path a host takes: process_entry receives the descriptor, ProcessEntry
 * follows its instance pointer to the virtual Process, and Process calls whatever block_function
 * holds. That pointer is chosen once, from the ChainWork value, when the ChainConverter is built.
 * The descriptor lives inside the object, so creation hands out a pointer into it and destruction
 * finds the object again through instance. The input and output buffers are borrowed and must
 * outlive the chain.
 */
#include "benchmarks/converter/reference_chain.h"

#include <cstring>

#include "benchmarks/converter/aligned_kernels.h"

namespace bench {

// The framework's shape: the object behind the descriptor, its virtual Process and the block
// routine selected through a member-function pointer. Externally visible classes, so that the
// compiler cannot prove there is no other override and call the routines directly.
class ChainInstance {
public:
    typedef void (ChainInstance::*BlockFunction)(int32_t bufferOffset, int32_t sampleFrames);

    explicit ChainInstance(ChainCallback callback) : host_callback(callback) {
        std::memset(&descriptor, 0, sizeof descriptor);
        descriptor.magic = MODULE_MAGIC;
        descriptor.instance = this;
        descriptor.reserved_40 = 1;
        descriptor.process_entry = &ChainInstance::ProcessEntry;
    }
    // A copied descriptor would still hold the source object's address in instance, so copying is
    // ruled out.
    ChainInstance(const ChainInstance&) = delete;
    ChainInstance& operator=(const ChainInstance&) = delete;
    // Virtual because DestroyReferenceChain deletes a ChainConverter through a ChainInstance
    // pointer.
    virtual ~ChainInstance() = default;

    virtual void Process(int32_t bufferOffset, int32_t sampleFrames);

    // Static, since the descriptor holds a plain function pointer with no room for an object. With
    // noexcept, an exception ends the program instead of unwinding into the host.
    static void SE_CDECL ProcessEntry(ChainDescriptor* descriptor, int32_t bufferOffset,
                                      int32_t sampleFrames) noexcept {
        descriptor->instance->Process(bufferOffset, sampleFrames);
    }
    ChainDescriptor* Descriptor() { return &descriptor; }

protected:
    void AskHostToSleep() { host_callback(&descriptor, HOST_REQUEST_SLEEP, 0, 0, nullptr, 0.0F); }
    bool IsIdle() const { return events == nullptr; }

    BlockFunction block_function = nullptr;

private:
    // The stand-in never queues events; the branch is there because every module has it.
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleFrames);

    ChainCallback host_callback;
    ChainDescriptor descriptor;
    uint32_t sample_clock = 0;
    void* events = nullptr;
};

void ChainInstance::Process(int32_t bufferOffset, int32_t sampleFrames) {
    if (events == nullptr) {
        (this->*block_function)(bufferOffset, sampleFrames);
        // Advanced after the routine, so during a block the clock still names its first frame;
        // unsigned, it wraps to 0 past 2^32 - 1.
        sample_clock += static_cast<uint32_t>(sampleFrames);
        return;
    }
    ProcessWithEvents(bufferOffset, sampleFrames);
}

__attribute__((noinline)) void ChainInstance::ProcessWithEvents(int32_t bufferOffset,
                                                                int32_t sampleFrames) {
    (this->*block_function)(bufferOffset, sampleFrames);
    sample_clock += static_cast<uint32_t>(sampleFrames);
}

class ChainConverter : public ChainInstance {
public:
    ChainConverter(ChainWork work, ChainCallback callback, const float* in, float* out)
        : ChainInstance(callback), in_buffer(in), out_buffer(out) {
        switch (work) {
            case ChainWork::kFill:
                // The cast to a base-class member pointer is valid because the object it is called
                // on is a ChainConverter.
                block_function = static_cast<BlockFunction>(&ChainConverter::FillBlock);
                break;
            case ChainWork::kCopy:
                block_function = static_cast<BlockFunction>(&ChainConverter::CopyBlock);
                break;
            case ChainWork::kHeldScan:
                block_function = static_cast<BlockFunction>(&ChainConverter::HeldScanBlock);
                break;
        }
    }

    // Virtual, as the module's block routine is: the call goes through the vtable.
    virtual void FillBlock(int32_t bufferOffset, int32_t sampleFrames);
    virtual void CopyBlock(int32_t bufferOffset, int32_t sampleFrames);
    virtual void HeldScanBlock(int32_t bufferOffset, int32_t sampleFrames);

private:
    const float* in_buffer;
    float* out_buffer;
    float output = 0.5F;
    float held = 0.25F;  // bench::kAlternatingInputs[0], what the held-scan case's input holds
};

void ChainConverter::FillBlock(int32_t bufferOffset, int32_t sampleFrames) {
    // The offset counts floats and must be a multiple of four to keep 16-byte alignment: offset 4
    // moves the address by 16 bytes, offset 2 by only 8.
    FillAligned(out_buffer + bufferOffset, sampleFrames, output);
    if (IsIdle()) {
        AskHostToSleep();
    }
}

void ChainConverter::CopyBlock(int32_t bufferOffset, int32_t sampleFrames) {
    CopyAligned(in_buffer + bufferOffset, out_buffer + bufferOffset, sampleFrames);
}

void ChainConverter::HeldScanBlock(int32_t bufferOffset, int32_t sampleFrames) {
    HeldScanAligned(in_buffer + bufferOffset, out_buffer + bufferOffset, sampleFrames, held,
                    output);
}

ChainDescriptor* CreateReferenceChain(ChainWork work, ChainCallback callback, const float* in,
                                      float* out) {
    // The caller owns the object through the returned descriptor and must release it with
    // DestroyReferenceChain.
    return (new ChainConverter(work, callback, in, out))->Descriptor();
}

void DestroyReferenceChain(ChainDescriptor* descriptor) {
    // This also frees the descriptor itself, as it is a member of the object, so the pointer must
    // not be used afterwards.
    delete descriptor->instance;
}

}  // namespace bench
