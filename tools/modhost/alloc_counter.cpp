// The counting allocator. Natively it replaces malloc and its relatives for the whole process:
// a module loaded with dlopen resolves them to these definitions in the program, and the C++
// runtime's operator new ends in malloc. Each one forwards to the C library's own allocator.
// On Windows a DLL calls the C runtime and the heap through its import table; the entries for
// the allocation functions are pointed at counting wrappers of the original functions.
#include "tools/modhost/alloc_counter.h"

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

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
// realloc of a block allocates its new place and releases the old one (even when it stays
// where it was); of null it only allocates, and to size 0 it only releases.
void* realloc(void* pointer, size_t size) {
    void* moved = __libc_realloc(pointer, size);
    if (pointer == nullptr || moved != nullptr) {
        CountAllocation();
    }
    if (pointer != nullptr && (moved != nullptr || size == 0)) {
        CountRelease(pointer);
    }
    return moved;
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

namespace modhost {
namespace alloc {
bool WatchLibrary(void*) {
    return true;
}
}  // namespace alloc
}  // namespace modhost

#elif defined(_WIN32)

namespace {
bool g_armed = false;
bool g_watching = false;
modhost::alloc::Counts g_counts;

void Allocated() {
    if (g_armed) {
        ++g_counts.allocations;
    }
}
void Released(const void* pointer) {
    if (g_armed && pointer != nullptr) {
        ++g_counts.releases;
    }
}

// The originals, taken from the import table before it is redirected.
void*(__cdecl* g_malloc)(size_t) = nullptr;
void*(__cdecl* g_calloc)(size_t, size_t) = nullptr;
void*(__cdecl* g_realloc)(void*, size_t) = nullptr;
void(__cdecl* g_free)(void*) = nullptr;
void*(__cdecl* g_aligned_malloc)(size_t, size_t) = nullptr;
void(__cdecl* g_aligned_free)(void*) = nullptr;
LPVOID(WINAPI* g_heap_alloc)(HANDLE, DWORD, SIZE_T) = nullptr;
LPVOID(WINAPI* g_heap_realloc)(HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
BOOL(WINAPI* g_heap_free)(HANDLE, DWORD, LPVOID) = nullptr;

void* __cdecl CountedMalloc(size_t size) {
    Allocated();
    return g_malloc(size);
}
void* __cdecl CountedCalloc(size_t count, size_t size) {
    Allocated();
    return g_calloc(count, size);
}
// As natively: a reallocation is an allocation and the release of the old block.
void* __cdecl CountedRealloc(void* pointer, size_t size) {
    void* moved = g_realloc(pointer, size);
    if (pointer == nullptr || moved != nullptr) {
        Allocated();
    }
    if (pointer != nullptr && (moved != nullptr || size == 0)) {
        Released(pointer);
    }
    return moved;
}
void __cdecl CountedFree(void* pointer) {
    Released(pointer);
    g_free(pointer);
}
void* __cdecl CountedAlignedMalloc(size_t size, size_t alignment) {
    Allocated();
    return g_aligned_malloc(size, alignment);
}
void __cdecl CountedAlignedFree(void* pointer) {
    Released(pointer);
    g_aligned_free(pointer);
}
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    Allocated();
    return g_heap_alloc(heap, flags, size);
}
LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size) {
    LPVOID moved = g_heap_realloc(heap, flags, pointer, size);
    if (moved != nullptr) {
        Allocated();
        Released(pointer);
    }
    return moved;
}
BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID pointer) {
    Released(pointer);
    return g_heap_free(heap, flags, pointer);
}

// A module's debugger output goes nowhere: under Wine every call costs as much as a system
// call and a flood of them (a framework assertion in every block) would run into the check's
// timeout. The same reports reach stderr, where the validator collects them.
void(WINAPI* g_output_debug_string)(LPCSTR) = nullptr;
void WINAPI QuietDebugString(LPCSTR) {}

struct Redirect {
    const char* name;
    void** original;
    void* counted;
    bool allocation = true;  // false: redirected, but no sign that allocations are seen
};

template <typename F>
void** Slot(F* original) {
    return reinterpret_cast<void**>(original);
}

const Redirect kRedirects[] = {
    {"malloc", Slot(&g_malloc), reinterpret_cast<void*>(&CountedMalloc)},
    {"calloc", Slot(&g_calloc), reinterpret_cast<void*>(&CountedCalloc)},
    {"realloc", Slot(&g_realloc), reinterpret_cast<void*>(&CountedRealloc)},
    {"free", Slot(&g_free), reinterpret_cast<void*>(&CountedFree)},
    {"_aligned_malloc", Slot(&g_aligned_malloc), reinterpret_cast<void*>(&CountedAlignedMalloc)},
    {"_aligned_free", Slot(&g_aligned_free), reinterpret_cast<void*>(&CountedAlignedFree)},
    {"HeapAlloc", Slot(&g_heap_alloc), reinterpret_cast<void*>(&CountedHeapAlloc)},
    {"HeapReAlloc", Slot(&g_heap_realloc), reinterpret_cast<void*>(&CountedHeapReAlloc)},
    {"HeapFree", Slot(&g_heap_free), reinterpret_cast<void*>(&CountedHeapFree)},
    {"OutputDebugStringA", Slot(&g_output_debug_string), reinterpret_cast<void*>(&QuietDebugString),
     false},
};

}  // namespace

namespace modhost {
namespace alloc {

namespace {

// Whether a loaded DLL is part of the system (Windows' own directories), whose allocations
// are the host's as much as the module's: those DLLs' own imports are left alone.
bool SystemLibrary(HMODULE library) {
    char path[MAX_PATH];
    char system[MAX_PATH];
    char windows[MAX_PATH];
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    const UINT systemLength = GetSystemDirectoryA(system, sizeof system);
    const UINT windowsLength = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0) {
        return true;
    }
    return (systemLength > 0 && _strnicmp(path, system, systemLength) == 0) ||
           (windowsLength > 0 && _strnicmp(path, windows, windowsLength) == 0);
}

// Redirects the allocation imports of `base` and, through the DLLs it imports that are not
// the system's (a C++ runtime DLL beside the module, say), of everything the module can reach.
bool Watch(uint8_t* base, std::vector<uint8_t*>* seen) {
    for (uint8_t* done : *seen) {
        if (done == base) {
            return false;
        }
    }
    seen->push_back(base);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    bool found = false;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        const DWORD lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + lookup);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(byName->Name);
            for (const Redirect& r : kRedirects) {
                if (std::strcmp(name, r.name) != 0) {
                    continue;
                }
                found = found || r.allocation;
                if (reinterpret_cast<void*>(slots->u1.Function) == r.counted) {
                    continue;  // redirected before
                }
                DWORD protection = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                               &protection);
                *r.original = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.counted);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                               &protection);
            }
        }
        HMODULE dependency = GetModuleHandleA(reinterpret_cast<const char*>(base + d->Name));
        if (dependency != nullptr && !SystemLibrary(dependency)) {
            found = Watch(reinterpret_cast<uint8_t*>(dependency), seen) || found;
        }
    }
    return found;
}

}  // namespace

bool WatchLibrary(void* handle) {
    std::vector<uint8_t*> seen;
    const bool found = Watch(static_cast<uint8_t*>(handle), &seen);
    g_watching = g_watching || found;
    return found;
}

bool Available() {
    return g_watching;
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
bool WatchLibrary(void*) {
    return false;
}
void Arm() {}
Counts Disarm() {
    return Counts();
}
}  // namespace alloc
}  // namespace modhost

#endif
