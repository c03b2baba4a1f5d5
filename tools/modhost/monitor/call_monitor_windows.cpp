// The recording functions of the Windows build. A DLL calls the system and the C runtime
// through its import table, and a statically linked runtime (the C++ and threads runtimes that
// se_add_module links into the module) calls them through the module's own table too. The
// entries of the watched functions are pointed at wrappers that record the call and go on to
// the original, taken from the entry before it was changed. Only the Windows programs build it
// (the guard keeps a native analysis of every source from tripping over it).
#if defined(_WIN32)
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/monitor/heap_fill.h"

namespace {

using modhost::monitor::Kind;
using modhost::monitor::Record;

// Functions whose wrapper needs only their number of argument words (every argument of these
// is one word on 32-bit Windows): kind, name, words. The system's are __stdcall, the C
// runtime's __cdecl.
// clang-format off
#define MODHOST_STDCALL(X)                                                                       \
    X(kWait, Sleep, 1) X(kWait, SleepEx, 2) X(kWait, WaitForSingleObject, 2)                    \
    X(kWait, WaitForSingleObjectEx, 3) X(kWait, WaitForMultipleObjects, 4)                      \
    X(kWait, WaitForMultipleObjectsEx, 5) X(kWait, SignalObjectAndWait, 4)                      \
    X(kWait, SwitchToThread, 0) X(kWait, SleepConditionVariableCS, 3)                           \
    X(kWait, SleepConditionVariableSRW, 4) X(kWait, WaitOnAddress, 4)                           \
    X(kLock, EnterCriticalSection, 1) X(kLock, AcquireSRWLockExclusive, 1)                      \
    X(kLock, AcquireSRWLockShared, 1)                                                           \
    X(kIo, CreateFileA, 7) X(kIo, CreateFileW, 7) X(kIo, CreateFile2, 5) X(kIo, ReadFile, 5)    \
    X(kIo, WriteFile, 5) X(kIo, ReadFileEx, 5) X(kIo, WriteFileEx, 5)                           \
    X(kIo, FlushFileBuffers, 1) X(kIo, WriteConsoleA, 5) X(kIo, WriteConsoleW, 5)               \
    X(kIo, ReadConsoleA, 5) X(kIo, ReadConsoleW, 5) X(kIo, CreatePipe, 4)                       \
    X(kIo, CreateNamedPipeA, 8) X(kIo, ConnectNamedPipe, 2)                                     \
    X(kThread, CreateThread, 6) X(kThread, CreateRemoteThread, 7)                               \
    X(kLibrary, LoadLibraryA, 1) X(kLibrary, LoadLibraryW, 1) X(kLibrary, LoadLibraryExA, 3)    \
    X(kLibrary, LoadLibraryExW, 3) X(kLibrary, GetProcAddress, 2)                               \
    X(kAllocation, VirtualAlloc, 4)
#define MODHOST_CDECL(X)                                                                         \
    X(kAllocation, calloc, 2)                                                                   \
    X(kIo, fopen, 2) X(kIo, _wfopen, 2) X(kIo, fopen_s, 3) X(kIo, _wfopen_s, 3)                 \
    X(kIo, freopen, 3) X(kIo, _fdopen, 2) X(kIo, fclose, 1) X(kIo, fflush, 1) X(kIo, fread, 4)  \
    X(kIo, fwrite, 4) X(kIo, fgets, 3) X(kIo, puts, 1) X(kIo, putchar, 1) X(kIo, fputws, 2)     \
    X(kIo, fputwc, 2) X(kIo, vprintf, 2) X(kIo, vfprintf, 3) X(kIo, vwprintf, 2)                \
    X(kIo, vfwprintf, 3) X(kIo, __stdio_common_vfprintf, 6)                                     \
    X(kIo, __stdio_common_vfwprintf, 6) X(kIo, _open, 3) X(kIo, _wopen, 3) X(kIo, _sopen, 4)    \
    X(kIo, _creat, 2) X(kIo, _read, 3) X(kIo, _write, 3) X(kIo, _commit, 1) X(kIo, _cputs, 1)   \
    X(kIo, _putch, 1)                                                                           \
    X(kLock, _lock, 1) X(kLock, _lock_file, 1)                                                  \
    X(kThread, _beginthreadex, 6) X(kThread, _beginthread, 3)
// Written out below: the allocations that heap fill fills, the releases and reallocations, the
// framework's report, the variadic printf forms.
#define MODHOST_OWN(X)                                                                           \
    X(kAllocation, malloc) X(kAllocation, _aligned_malloc) X(kAllocation, HeapAlloc)            \
    X(kAllocation, LocalAlloc) X(kAllocation, GlobalAlloc)                                      \
    X(kAllocation, realloc) X(kAllocation, HeapReAlloc)                                         \
    X(kRelease, free) X(kRelease, _aligned_free) X(kRelease, HeapFree)                          \
    X(kIo, fputs) X(kIo, fputc) X(kIo, putc) X(kIo, printf) X(kIo, fprintf)
// clang-format on

#define MODHOST_ID(kind, name, ...) k_##name,
enum : size_t {
    MODHOST_STDCALL(MODHOST_ID) MODHOST_CDECL(MODHOST_ID) MODHOST_OWN(MODHOST_ID) kWatchedCount
};
static_assert(kWatchedCount <= modhost::monitor::kMaxWatched, "raise kMaxWatched");

// The originals, taken from the import table before it is redirected, and a function of the same
// DLL that a wrapper needs: for printf and fprintf the va_list forms, which the wrappers pass
// their arguments on to; for realloc the C runtime's _msize.
void* g_original[kWatchedCount];
void* g_companion[kWatchedCount];

template <typename F>
F Original(size_t index) {
    return reinterpret_cast<F>(g_original[index]);
}

template <size_t>
using Word = uintptr_t;

template <size_t Index, typename... Words>
uintptr_t WINAPI RecordedStdcall(Words... words) {
    Record(Index);
    return Original<uintptr_t(WINAPI*)(Words...)>(Index)(words...);
}
template <size_t Index, typename... Words>
uintptr_t __cdecl RecordedCdecl(Words... words) {
    Record(Index);
    return Original<uintptr_t(__cdecl*)(Words...)>(Index)(words...);
}
template <size_t Index, size_t... I>
void* Stdcall(std::index_sequence<I...>) {
    return reinterpret_cast<void*>(&RecordedStdcall<Index, Word<I>...>);
}
template <size_t Index, size_t... I>
void* Cdecl(std::index_sequence<I...>) {
    return reinterpret_cast<void*>(&RecordedCdecl<Index, Word<I>...>);
}

// The allocations, filled when heap fill is on: never memory that the call zeroes (calloc,
// HEAP_ZERO_MEMORY, LMEM_ZEROINIT and GMEM_ZEROINIT, VirtualAlloc's fresh pages), nor a movable
// block, which comes as a handle.
void* __cdecl RecordedMalloc(size_t size) {
    Record(k_malloc);
    void* block = Original<void*(__cdecl*)(size_t)>(k_malloc)(size);
    modhost::heapfill::FillNew(block, size);
    return block;
}
void* __cdecl RecordedAlignedMalloc(size_t size, size_t alignment) {
    Record(k__aligned_malloc);
    void* block = Original<void*(__cdecl*)(size_t, size_t)>(k__aligned_malloc)(size, alignment);
    modhost::heapfill::FillNew(block, size);
    return block;
}
LPVOID WINAPI RecordedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    Record(k_HeapAlloc);
    LPVOID block = Original<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>(k_HeapAlloc)(heap, flags, size);
    if ((flags & HEAP_ZERO_MEMORY) == 0) {
        modhost::heapfill::FillNew(block, size);
    }
    return block;
}
HLOCAL WINAPI RecordedLocalAlloc(UINT flags, SIZE_T size) {
    Record(k_LocalAlloc);
    HLOCAL block = Original<HLOCAL(WINAPI*)(UINT, SIZE_T)>(k_LocalAlloc)(flags, size);
    if ((flags & (LMEM_ZEROINIT | LMEM_MOVEABLE)) == 0) {
        modhost::heapfill::FillNew(block, size);
    }
    return block;
}
HGLOBAL WINAPI RecordedGlobalAlloc(UINT flags, SIZE_T size) {
    Record(k_GlobalAlloc);
    HGLOBAL block = Original<HGLOBAL(WINAPI*)(UINT, SIZE_T)>(k_GlobalAlloc)(flags, size);
    if ((flags & (GMEM_ZEROINIT | GMEM_MOVEABLE)) == 0) {
        modhost::heapfill::FillNew(block, size);
    }
    return block;
}

// A reallocated block keeps its old size's bytes: only the grown tail is filled.
void* __cdecl RecordedRealloc(void* pointer, size_t size) {
    using Size = size_t(__cdecl*)(void*);
    const auto blockSize = reinterpret_cast<Size>(g_companion[k_realloc]);
    const bool filling = modhost::heapfill::Active() && blockSize != nullptr;
    const size_t kept = filling && pointer != nullptr ? blockSize(pointer) : 0;
    void* moved = Original<void*(__cdecl*)(void*, size_t)>(k_realloc)(pointer, size);
    modhost::monitor::RecordReallocation(k_realloc, pointer != nullptr, moved != nullptr,
                                         size == 0);
    if (filling && moved != nullptr) {
        modhost::heapfill::FillGrown(moved, kept, size);
    }
    return moved;
}
LPVOID WINAPI RecordedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size) {
    const bool filling = modhost::heapfill::Active() && (flags & HEAP_ZERO_MEMORY) == 0;
    const SIZE_T kept = filling ? HeapSize(heap, 0, pointer) : 0;
    LPVOID moved = Original<LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T)>(k_HeapReAlloc)(
        heap, flags, pointer, size);
    modhost::monitor::RecordReallocation(k_HeapReAlloc, true, moved != nullptr, false);
    if (filling && moved != nullptr) {
        modhost::heapfill::FillGrown(moved, kept, size);
    }
    return moved;
}
void __cdecl RecordedFree(void* pointer) {
    if (pointer != nullptr) {
        Record(k_free);
    }
    Original<void(__cdecl*)(void*)>(k_free)(pointer);
}
void __cdecl RecordedAlignedFree(void* pointer) {
    if (pointer != nullptr) {
        Record(k__aligned_free);
    }
    Original<void(__cdecl*)(void*)>(k__aligned_free)(pointer);
}
BOOL WINAPI RecordedHeapFree(HANDLE heap, DWORD flags, LPVOID pointer) {
    if (pointer != nullptr) {
        Record(k_HeapFree);
    }
    return Original<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>(k_HeapFree)(heap, flags, pointer);
}

int __cdecl RecordedFputs(const char* text, FILE* file) {
    if (!modhost::monitor::FrameworkReport(text)) {
        Record(k_fputs);
    }
    return Original<int(__cdecl*)(const char*, FILE*)>(k_fputs)(text, file);
}
int __cdecl RecordedFputc(int c, FILE* file) {
    if (!modhost::monitor::FrameworkReportEnd(c)) {
        Record(k_fputc);
    }
    return Original<int(__cdecl*)(int, FILE*)>(k_fputc)(c, file);
}
int __cdecl RecordedPutc(int c, FILE* file) {
    if (!modhost::monitor::FrameworkReportEnd(c)) {
        Record(k_putc);
    }
    return Original<int(__cdecl*)(int, FILE*)>(k_putc)(c, file);
}
int __cdecl RecordedPrintf(const char* format, ...) {
    Record(k_printf);
    va_list arguments;
    va_start(arguments, format);
    const int written = reinterpret_cast<int(__cdecl*)(const char*, va_list)>(
        g_companion[k_printf])(format, arguments);
    va_end(arguments);
    return written;
}
int __cdecl RecordedFprintf(FILE* file, const char* format, ...) {
    Record(k_fprintf);
    va_list arguments;
    va_start(arguments, format);
    const int written = reinterpret_cast<int(__cdecl*)(FILE*, const char*, va_list)>(
        g_companion[k_fprintf])(file, format, arguments);
    va_end(arguments);
    return written;
}

// A module's debugger output goes nowhere and is not recorded: under Wine every call costs as
// much as a system call and a flood of them (the framework's report of a violated requirement
// in every block) would run into the check's timeout. The same reports reach stderr, where the
// validator collects them.
void* g_output_debug_string = nullptr;
void WINAPI QuietDebugString(LPCSTR) {}

struct Redirect {
    const char* name;
    Kind kind;
    void* wrapper;
    void** original;
    const char* companion;  // the function of the same DLL the wrapper needs (g_companion)
};

std::vector<Redirect> MakeRedirects() {
    std::vector<Redirect> redirects;
#define MODHOST_STDCALL_ENTRY(kind, name, words)                                                  \
    redirects.push_back({#name, Kind::kind, Stdcall<k_##name>(std::make_index_sequence<words>()), \
                         &g_original[k_##name], nullptr});
#define MODHOST_CDECL_ENTRY(kind, name, words)                                                  \
    redirects.push_back({#name, Kind::kind, Cdecl<k_##name>(std::make_index_sequence<words>()), \
                         &g_original[k_##name], nullptr});
    MODHOST_STDCALL(MODHOST_STDCALL_ENTRY)
    MODHOST_CDECL(MODHOST_CDECL_ENTRY)
    const auto own = [&](const char* name, Kind kind, size_t index, void* wrapper,
                         const char* companion) {
        redirects.push_back({name, kind, wrapper, &g_original[index], companion});
    };
    own("malloc", Kind::kAllocation, k_malloc, reinterpret_cast<void*>(&RecordedMalloc), nullptr);
    own("_aligned_malloc", Kind::kAllocation, k__aligned_malloc,
        reinterpret_cast<void*>(&RecordedAlignedMalloc), nullptr);
    own("HeapAlloc", Kind::kAllocation, k_HeapAlloc, reinterpret_cast<void*>(&RecordedHeapAlloc),
        nullptr);
    own("LocalAlloc", Kind::kAllocation, k_LocalAlloc, reinterpret_cast<void*>(&RecordedLocalAlloc),
        nullptr);
    own("GlobalAlloc", Kind::kAllocation, k_GlobalAlloc,
        reinterpret_cast<void*>(&RecordedGlobalAlloc), nullptr);
    own("realloc", Kind::kAllocation, k_realloc, reinterpret_cast<void*>(&RecordedRealloc),
        "_msize");
    own("HeapReAlloc", Kind::kAllocation, k_HeapReAlloc,
        reinterpret_cast<void*>(&RecordedHeapReAlloc), nullptr);
    own("free", Kind::kRelease, k_free, reinterpret_cast<void*>(&RecordedFree), nullptr);
    own("_aligned_free", Kind::kRelease, k__aligned_free,
        reinterpret_cast<void*>(&RecordedAlignedFree), nullptr);
    own("HeapFree", Kind::kRelease, k_HeapFree, reinterpret_cast<void*>(&RecordedHeapFree),
        nullptr);
    own("fputs", Kind::kIo, k_fputs, reinterpret_cast<void*>(&RecordedFputs), nullptr);
    own("fputc", Kind::kIo, k_fputc, reinterpret_cast<void*>(&RecordedFputc), nullptr);
    own("putc", Kind::kIo, k_putc, reinterpret_cast<void*>(&RecordedPutc), nullptr);
    own("printf", Kind::kIo, k_printf, reinterpret_cast<void*>(&RecordedPrintf), "vprintf");
    own("fprintf", Kind::kIo, k_fprintf, reinterpret_cast<void*>(&RecordedFprintf), "vfprintf");
    redirects.push_back({"OutputDebugStringA", Kind::kIo,
                         reinterpret_cast<void*>(&QuietDebugString), &g_output_debug_string,
                         nullptr});
    return redirects;
}

// In the order of the enumeration: the table Functions() answers.
modhost::monitor::Watched g_watched[kWatchedCount];

const std::vector<Redirect>& Redirects() {
    static const std::vector<Redirect> redirects = [] {
        std::vector<Redirect> made = MakeRedirects();
        for (const Redirect& r : made) {
            if (r.original != &g_output_debug_string) {
                g_watched[static_cast<size_t>(r.original - g_original)] = {r.name, r.kind};
            }
        }
        return made;
    }();
    return redirects;
}

bool g_allocations_seen = false;
bool g_waits_seen = false;

// Whether a loaded DLL is part of the system (Windows' own directories), whose calls are the
// host's as much as the module's: those DLLs' own imports are left alone.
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

// Points one import entry at `r`'s wrapper. An entry that leads to another implementation of
// the same name than the one redirected first (another C runtime) is left alone: the wrapper
// goes on to one original only.
void RedirectEntry(IMAGE_THUNK_DATA* slot, const Redirect& r, const char* library) {
    void* current = reinterpret_cast<void*>(slot->u1.Function);
    if (current == r.wrapper || (*r.original != nullptr && *r.original != current)) {
        return;
    }
    if (r.companion != nullptr) {
        void* companion =
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(library), r.companion));
        // A variadic wrapper cannot go on without its va_list form; realloc without _msize
        // only leaves its grown tail unfilled.
        if (companion == nullptr && r.kind == Kind::kIo) {
            return;
        }
        g_companion[static_cast<size_t>(r.original - g_original)] = companion;
    }
    DWORD protection = 0;
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
    *r.original = current;
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(r.wrapper);
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
    if (r.original != &g_output_debug_string) {
        g_allocations_seen = g_allocations_seen || r.kind == Kind::kAllocation;
        g_waits_seen = g_waits_seen || (r.kind != Kind::kAllocation && r.kind != Kind::kRelease);
    }
}

// Redirects the watched imports of `base` and, through the DLLs it imports that are not the
// system's (a C++ runtime DLL beside the module, say), of everything the module can reach.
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
        const char* library = reinterpret_cast<const char*>(base + d->Name);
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
            for (const Redirect& r : Redirects()) {
                if (std::strcmp(name, r.name) == 0) {
                    found = found || r.original != &g_output_debug_string;
                    RedirectEntry(slots, r, library);
                }
            }
        }
        HMODULE dependency = GetModuleHandleA(library);
        if (dependency != nullptr && !SystemLibrary(dependency)) {
            found = Watch(reinterpret_cast<uint8_t*>(dependency), seen) || found;
        }
    }
    return found;
}

}  // namespace

namespace modhost {
namespace monitor {

const Watched* Functions(size_t* count) {
    Redirects();
    *count = kWatchedCount;
    return g_watched;
}

bool WatchLibrary(void* handle) {
    std::vector<uint8_t*> seen;
    return Watch(static_cast<uint8_t*>(handle), &seen);
}

bool AllocationsVisible() {
    return g_allocations_seen;
}
bool WaitsVisible() {
    return g_waits_seen;
}

}  // namespace monitor
}  // namespace modhost

#endif
