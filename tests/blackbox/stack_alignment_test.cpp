// The real module library called with the stack at every 4-byte offset from a 32-byte boundary,
// as a 32-bit host that keeps only 4-byte alignment may call it: main, every opcode of the
// command entry, and the block entry on each of its paths (static input, streaming input that
// holds, that changes in every sample, with NaN and inputs that need the exact path, and a block
// cut by an event). Wider vector code in the module (16-byte SSE2 and 32-byte AVX spills) must
// realign or keep off the stack. Every offset must give the aligned call's results, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "module/worked_values.h"
#include "tests/blackbox/blackbox_library.h"
#include "tools/hostlib/float_bits.h"

// Calls function(arguments[0], ..., arguments[count - 1]) (cdecl, every argument one 32-bit
// word) with the stack pointer at a 32-byte boundary minus offset at the call instruction, and
// returns what it returns in eax.
extern "C" uint32_t CallAtStackOffset(const void* function, const uint32_t* arguments,
                                      uint32_t count,
                                      uint32_t offset) __asm__("pulvane_call_at_stack_offset");

asm(R"(
    .text
    .globl pulvane_call_at_stack_offset
pulvane_call_at_stack_offset:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %edx
    subl %edx, %esp
    subl $64, %esp
    andl $-32, %esp
    subl 20(%ebp), %esp
    xorl %ebx, %ebx
1:
    cmpl %ecx, %ebx
    je 2f
    movl (%esi,%ebx,4), %edi
    movl %edi, (%esp,%ebx,4)
    incl %ebx
    jmp 1b
2:
    call *8(%ebp)
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

using host::Bits;
using host::FromBits;

uint32_t Word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t Word(float value) {
    return Bits(value);
}

uint32_t Word(int32_t value) {
    return static_cast<uint32_t>(value);
}

// The host side of one instance: answers the clock and pin count, counts what it is asked.
struct Host {
    uint32_t clock = 0;
    uint32_t requests = 0;
    uint32_t sleep_requests = 0;
    uint32_t status_reports = 0;
};
Host* g_host = nullptr;

// The module calls back on whatever stack it was called on: this host realigns its own.
__attribute__((force_align_arg_pointer)) int32_t SE_CDECL
Callback(ModuleDescriptor* /*descriptor*/, int32_t opcode, int32_t /*index*/, int32_t /*value*/,
         void* /*pointer*/, float /*option*/) {
    ++g_host->requests;
    switch (opcode) {
        case HOST_GET_SAMPLE_CLOCK:
            return static_cast<int32_t>(g_host->clock);
        case HOST_REQUEST_SLEEP:
            ++g_host->sleep_requests;
            return 0;
        case HOST_SET_PIN_STATUS:
            ++g_host->status_reports;
            return 0;
        default:
            return 0;
    }
}

// One instance driven through every entry with the stack at `offset`; returns everything it
// answered and wrote, in order.
class Session {
public:
    explicit Session(uint32_t offset) : offset_(offset) { g_host = &host_; }
    ~Session() { g_host = nullptr; }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<uint32_t> Run() {
        const uint32_t callback = Word(reinterpret_cast<const void*>(&Callback));
        descriptor_ = reinterpret_cast<ModuleDescriptor*>(static_cast<uintptr_t>(CallAtStackOffset(
            reinterpret_cast<const void*>(blackbox::Entry()), &callback, 1, offset_)));
        if (descriptor_ == nullptr) {
            ADD_FAILURE() << "main returned null at offset " << offset_;
            return record_;
        }
        Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
        Dispatch(MOD_SET_BLOCK_SIZE, 0, 256);
        ModuleDescription description{};
        Dispatch(MOD_DESCRIBE_MODULE, 0, 0, &description);
        record_.push_back(static_cast<uint32_t>(std::strlen(description.about)));
        PinDescription pins[3]{};
        for (int32_t pin = 0; pin < 3; ++pin) {
            Dispatch(MOD_DESCRIBE_PIN, pin, 0, &pins[pin]);
        }
        *static_cast<float**>(pins[0].variable) = in_.data();
        *static_cast<float**>(pins[1].variable) = out_.data();
        Dispatch(MOD_QUERY_4, 0, 0, in_.data());
        Dispatch(MOD_QUERY_5, 0, 0, in_.data());
        Dispatch(MOD_IS_IDLE);
        Dispatch(MOD_OPEN);

        // Streaming, every sample changing, with NaN, +-0, +inf and the inputs around the zero
        // crossing of the pitch, where the rounding test sends samples to the exact path.
        AddStatus(host_.clock, PIN_STREAMING);
        for (size_t i = 0; i < 1024; ++i) {
            in_[i] = 0.001F + 0.37F * static_cast<float>(i % 97) + 1e-4F * static_cast<float>(i);
        }
        for (uint32_t i = 0; i < 64; ++i) {
            in_[300 + i] = FromBits(0x3BEE4A41U + i);
        }
        in_[17] = FromBits(0x7FC00000U);
        in_[18] = -0.0F;
        in_[19] = 0.0F;
        in_[20] = __builtin_huge_valf();
        Process(1024);
        // Streaming, holding one value: a long run, then a short one (they take different
        // loops).
        for (size_t i = 0; i < 64; ++i) {
            in_[i] = 0.05F;
        }
        Process(64);
        EXPECT_EQ(Bits(out_[63]), worked::kPitchOf0_05) << "stack offset " << offset_;
        Process(32);
        EXPECT_EQ(Bits(out_[31]), worked::kPitchOf0_05) << "stack offset " << offset_;
        // A block cut by an event: streaming changes, then a static run from frame 100 on.
        AddStatus(host_.clock + 100, PIN_STATIC);
        for (size_t i = 0; i < 256; ++i) {
            in_[i] = 0.5F + 0.001F * static_cast<float>(i);
        }
        Process(256);
        // Static runs past the sleep delay: the sleep requests.
        for (int block = 0; block < 3; ++block) {
            in_[0] = block == 1 ? 0.1F : 0.25F;
            Process(128);
        }
        Dispatch(MOD_RESUME);
        Dispatch(MOD_IS_IDLE);
        Dispatch(11, 3, 4, nullptr, 5.0F);
        Dispatch(MOD_DESCRIBE_MODULE, 0, 0, nullptr);
        Dispatch(MOD_CLOSE);
        record_.insert(record_.end(), {host_.requests, host_.sleep_requests, host_.status_reports});
        return record_;
    }

private:
    void Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                  float option = 0.0F) {
        const uint32_t arguments[6] = {Word(descriptor_), Word(opcode),  Word(index),
                                       Word(value),       Word(pointer), Word(option)};
        record_.push_back(CallAtStackOffset(
            reinterpret_cast<const void*>(descriptor_->dispatch_entry), arguments, 6, offset_));
    }
    void AddStatus(uint32_t time, int32_t status) {
        SeEvent event{};
        event.time_stamp = time;
        event.event_type = EVENT_PIN_STATUS;
        event.value1 = status;
        event.payload = nullptr;  // pin 0
        Dispatch(MOD_ADD_EVENT, 0, 0, &event);
    }
    void Process(int32_t frames) {
        const uint32_t arguments[3] = {Word(descriptor_), Word(int32_t{0}), Word(frames)};
        CallAtStackOffset(reinterpret_cast<const void*>(descriptor_->process_entry), arguments, 3,
                          offset_);
        host_.clock += static_cast<uint32_t>(frames);
        for (int32_t i = 0; i < frames; ++i) {
            record_.push_back(Bits(out_[static_cast<size_t>(i)]));
        }
    }

    uint32_t offset_;
    Host host_;
    ModuleDescriptor* descriptor_ = nullptr;
    std::vector<float> in_ = std::vector<float>(1024, 0.0F);
    std::vector<float> out_ = std::vector<float>(1024, 0.0F);
    std::vector<uint32_t> record_;
};

TEST(StackAlignment, EveryEntryGivesTheSameResultsAtEveryFourByteOffset) {
    const std::vector<uint32_t> aligned = Session(0).Run();
    ASSERT_GT(aligned.size(), 1700U);
    for (uint32_t offset = 4; offset < 32; offset += 4) {
        EXPECT_EQ(Session(offset).Run(), aligned) << "stack offset " << offset;
    }
}

}  // namespace
