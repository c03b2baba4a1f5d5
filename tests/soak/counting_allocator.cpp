#include "tests/soak/counting_allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "se_sdk/se_abi.h"
#include "tools/modelhost/model_host.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace soak {

namespace {

// Plain integers and no constructors: these run before and after every static object.
AllocationCounts g_counts;
int g_failures_left = 0;
bool g_fail_arrays_only = false;

enum class Kind { kObject, kArray };

// Only the nothrow forms fail: the framework allocates with them, the host's containers never.
bool ShouldFail(Kind kind) {
    if (g_failures_left == 0 || (g_fail_arrays_only && kind != Kind::kArray)) {
        return false;
    }
    --g_failures_left;
    return true;
}

// Each block carries a header that says what it counts as, so that releases of every form
// (sized or not) undo exactly what the allocation counted. 16 bytes keep malloc's alignment.
struct alignas(16) Header {
    uint32_t counted_as;  // a Counted value
};
enum Counted : uint32_t { kHostBlock, kModuleArray, kModuleNode, kModuleObject };

void* Allocate(size_t size, Kind kind) {
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr) {
        return nullptr;
    }
    header->counted_as = kHostBlock;
    ++g_counts.live;
    if (modelhost::ModuleIsRunning()) {
        if (kind == Kind::kArray) {
            header->counted_as = kModuleArray;
            if (++g_counts.module_arrays > g_counts.peak_module_arrays) {
                g_counts.peak_module_arrays = g_counts.module_arrays;
            }
        } else if (size == sizeof(SeEvent)) {
            header->counted_as = kModuleNode;
            if (++g_counts.module_nodes > g_counts.peak_module_nodes) {
                g_counts.peak_module_nodes = g_counts.module_nodes;
            }
        } else {
            header->counted_as = kModuleObject;
        }
    }
    return header + 1;
}

void Release(void* block) {
    if (block == nullptr) {
        return;
    }
    Header* header = static_cast<Header*>(block) - 1;
    --g_counts.live;
    if (header->counted_as == kModuleArray) {
        --g_counts.module_arrays;
    } else if (header->counted_as == kModuleNode) {
        --g_counts.module_nodes;
    }
    std::free(header);
}

void* AllocateOrNull(size_t size, Kind kind) {
    return ShouldFail(kind) ? nullptr : Allocate(size, kind);
}

void* AllocateOrThrow(size_t size, Kind kind) {
    void* block = Allocate(size, kind);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

AllocationCounts Counts() {
    return g_counts;
}

void ResetPeaks() {
    g_counts.peak_module_arrays = g_counts.module_arrays;
    g_counts.peak_module_nodes = g_counts.module_nodes;
}

void FailNothrowAllocations(int count, bool arraysOnly) {
    g_failures_left = count;
    g_fail_arrays_only = arraysOnly;
}

size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // heap chunks and mapped chunks in use
#endif
}

bool HeapCountIsExact() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
#endif
}

}  // namespace soak

// The replaceable global allocation functions. The module library, loaded at run time, binds
// to these because the executable exports them.
void* operator new(size_t size) {
    return soak::AllocateOrThrow(size, soak::Kind::kObject);
}
void* operator new[](size_t size) {
    return soak::AllocateOrThrow(size, soak::Kind::kArray);
}
void* operator new(size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return soak::AllocateOrNull(size, soak::Kind::kObject);
}
void* operator new[](size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return soak::AllocateOrNull(size, soak::Kind::kArray);
}
void operator delete(void* block) noexcept {
    soak::Release(block);
}
void operator delete[](void* block) noexcept {
    soak::Release(block);
}
void operator delete(void* block, size_t /*size*/) noexcept {
    soak::Release(block);
}
void operator delete[](void* block, size_t /*size*/) noexcept {
    soak::Release(block);
}
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    soak::Release(block);
}
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
    soak::Release(block);
}
