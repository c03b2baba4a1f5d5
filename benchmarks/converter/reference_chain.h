// The module interface's own minimum per block, as a yardstick for the module: a descriptor
// whose `instance` points at an object with a virtual Process, which tests its (always empty)
// event queue, calls a virtual block routine through a member-function pointer and stores the
// advanced clock. The block routine does the least work that the module's job needs:
//   kFill: the aligned SSE2 fill of the held output (a static input), then the one sleep request
//          a block that the module must make once its sleep delay has run out;
//   kCopy: the aligned SSE2 copy of the input (the yardstick for a held streaming input);
//   kHeldScan: what a held streaming input must at least do: compare every sample with the held
//          value and store the held output (an experiment: the compare's own cost).
// Compiled in its own translation unit, so that nothing is inlined or devirtualised across the
// calls the host makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "se_sdk/se_abi.h"

namespace bench {

class ChainInstance;
struct ChainDescriptor;

typedef int32_t(SE_CDECL* ChainCallback)(ChainDescriptor* descriptor, int32_t opcode, int32_t index,
                                         int32_t value, void* pointer, float option);
typedef void(SE_CDECL* ChainProcessFunction)(ChainDescriptor* descriptor, int32_t bufferOffset,
                                             int32_t sampleFrames);

// ModuleDescriptor's layout, with the instance typed as the stand-in's object.
struct ChainDescriptor {
    int32_t magic;
    void* dispatch_entry;  // unused here
    uint8_t reserved_8[24];
    ChainInstance* instance;  // 32
    int32_t reserved_36;
    int32_t reserved_40;
    ChainProcessFunction process_entry;  // 44
    uint8_t reserved_48[60];
};
static_assert(sizeof(ChainDescriptor) == sizeof(ModuleDescriptor), "same size as the real one");
static_assert(offsetof(ChainDescriptor, instance) == offsetof(ModuleDescriptor, instance),
              "instance where the real one has it");
static_assert(offsetof(ChainDescriptor, process_entry) == offsetof(ModuleDescriptor, process_entry),
              "process_entry where the real one has it");

enum class ChainWork { kFill, kCopy, kHeldScan };

// Creates a stand-in instance reading `in` and writing `out` (both 16-byte aligned; blocks are
// multiples of four frames); the host drives it through descriptor->process_entry.
ChainDescriptor* CreateReferenceChain(ChainWork work, ChainCallback callback, const float* in,
                                      float* out);
void DestroyReferenceChain(ChainDescriptor* descriptor);

}  // namespace bench
