// The counting allocator. Natively it replaces malloc and its relatives for the whole process:
// a module loaded with dlopen resolves them to these definitions in the program, and the C++
// runtime's operator new ends in malloc. Each one forwards to the C library's own allocator.
#include "alloc_counter.h"

#include <cstddef>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)

namespace {
bool g_armed = false;
modhost::alloc::Counts g_counts;

inline void CountAllocation() {
    if (g_armed) {
        ++g_counts.allocations;
    }
}
inline void CountRelease(void* pointer) {
    if (g_armed && pointer != nullptr) {
        ++g_counts.releases;
    }
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    CountAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    CountRelease(pointer);
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    CountAllocation();
    *result = __libc_memalign(alignment, size);
    return *result != nullptr || size == 0 ? 0 : 12;  // ENOMEM
}
}

namespace modhost {
namespace alloc {
bool Available() {
    return true;
}
void Arm() {
    g_counts = Counts();
    g_armed = true;
}
Counts Disarm() {
    g_armed = false;
    return g_counts;
}
}  // namespace alloc
}  // namespace modhost

#else

namespace modhost {
namespace alloc {
bool Available() {
    return false;
}
void Arm() {}
Counts Disarm() {
    return Counts();
}
}  // namespace alloc
}  // namespace modhost

#endif
