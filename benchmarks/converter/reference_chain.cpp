#include "benchmarks/converter/reference_chain.h"

#include <emmintrin.h>

#include <cstring>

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
    ChainInstance(const ChainInstance&) = delete;
    ChainInstance& operator=(const ChainInstance&) = delete;
    virtual ~ChainInstance() = default;

    virtual void Process(int32_t bufferOffset, int32_t sampleFrames);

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
        block_function = work == ChainWork::kFill
                             ? static_cast<BlockFunction>(&ChainConverter::FillBlock)
                             : static_cast<BlockFunction>(&ChainConverter::CopyBlock);
    }

    // Virtual, as the module's block routine is: the call goes through the vtable.
    virtual void FillBlock(int32_t bufferOffset, int32_t sampleFrames);
    virtual void CopyBlock(int32_t bufferOffset, int32_t sampleFrames);

private:
    const float* in_buffer;
    float* out_buffer;
    float output = 0.5F;
};

void ChainConverter::FillBlock(int32_t bufferOffset, int32_t sampleFrames) {
    float* out = out_buffer + bufferOffset;
    const __m128 values = _mm_set1_ps(output);
    int32_t i = 0;
    for (; i + 16 <= sampleFrames; i += 16) {
        _mm_store_ps(out + i, values);
        _mm_store_ps(out + i + 4, values);
        _mm_store_ps(out + i + 8, values);
        _mm_store_ps(out + i + 12, values);
    }
    for (; i < sampleFrames; i += 4) {
        _mm_store_ps(out + i, values);
    }
    if (IsIdle()) {
        AskHostToSleep();
    }
}

void ChainConverter::CopyBlock(int32_t bufferOffset, int32_t sampleFrames) {
    const float* in = in_buffer + bufferOffset;
    float* out = out_buffer + bufferOffset;
    int32_t i = 0;
    for (; i + 16 <= sampleFrames; i += 16) {
        _mm_store_ps(out + i, _mm_load_ps(in + i));
        _mm_store_ps(out + i + 4, _mm_load_ps(in + i + 4));
        _mm_store_ps(out + i + 8, _mm_load_ps(in + i + 8));
        _mm_store_ps(out + i + 12, _mm_load_ps(in + i + 12));
    }
    for (; i < sampleFrames; i += 4) {
        _mm_store_ps(out + i, _mm_load_ps(in + i));
    }
}

ChainDescriptor* CreateReferenceChain(ChainWork work, ChainCallback callback, const float* in,
                                      float* out) {
    return (new ChainConverter(work, callback, in, out))->Descriptor();
}

void DestroyReferenceChain(ChainDescriptor* descriptor) {
    delete descriptor->instance;
}

}  // namespace bench
