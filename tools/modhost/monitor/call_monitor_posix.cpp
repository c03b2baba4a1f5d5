// The recording functions of the native build. The program defines malloc and its relatives and
// the calls that can wait for the system, so that a module loaded with dlopen (and the C++
// runtime it uses) resolves them here; each records the call and forwards to the C library:
// the allocator through its __libc_ entries, everything else through dlsym(RTLD_NEXT).
//
// No system header is included: their declarations carry attributes and noexcept clauses
// that these definitions need not repeat. Pointers to the C library's types are
// passed on as void*; on this 32-bit target every parameter here but pread's and pwrite's
// offset is one word.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/monitor/heap_fill.h"

// AddressSanitizer owns the allocator and these functions: GCC says so with
// __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MODHOST_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODHOST_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__linux__) && !defined(MODHOST_UNDER_ADDRESS_SANITIZER)

using modhost::monitor::Kind;
using modhost::monitor::Record;

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
size_t malloc_usable_size(void* pointer);
void* dlsym(void* handle, const char* name);
}

namespace {

void* const kNextLibrary = reinterpret_cast<void*>(-1L);  // RTLD_NEXT

// The functions forwarded through dlsym, each once: kind, return type, name, parameters and
// the arguments that pass them on.
#define MODHOST_FORWARDED(X)                                                                      \
    X(kWait, int, nanosleep, (const void* request, void* remaining), (request, remaining))        \
    X(kWait, int, clock_nanosleep, (int clock, int flags, const void* request, void* remaining),  \
      (clock, flags, request, remaining))                                                         \
    X(kWait, int, usleep, (unsigned microseconds), (microseconds))                                \
    X(kWait, unsigned, sleep, (unsigned seconds), (seconds))                                      \
    X(kWait, int, sched_yield, (), ())                                                            \
    X(kWait, int, poll, (void* fds, unsigned long count, int timeout), (fds, count, timeout))     \
    X(kWait, int, ppoll, (void* fds, unsigned long count, const void* timeout, const void* mask), \
      (fds, count, timeout, mask))                                                                \
    X(kWait, int, select, (int n, void* r, void* w, void* e, void* timeout),                      \
      (n, r, w, e, timeout))                                                                      \
    X(kWait, int, pselect,                                                                        \
      (int n, void* r, void* w, void* e, const void* timeout, const void* mask),                  \
      (n, r, w, e, timeout, mask))                                                                \
    X(kWait, int, pthread_cond_wait, (void* condition, void* mutex), (condition, mutex))          \
    X(kWait, int, pthread_cond_timedwait, (void* condition, void* mutex, const void* until),      \
      (condition, mutex, until))                                                                  \
    X(kWait, int, pthread_cond_clockwait,                                                         \
      (void* condition, void* mutex, int clock, const void* until),                               \
      (condition, mutex, clock, until))                                                           \
    X(kWait, int, sem_wait, (void* semaphore), (semaphore))                                       \
    X(kWait, int, sem_timedwait, (void* semaphore, const void* until), (semaphore, until))        \
    X(kWait, int, sem_clockwait, (void* semaphore, int clock, const void* until),                 \
      (semaphore, clock, until))                                                                  \
    X(kWait, int, pthread_join, (unsigned long thread, void** result), (thread, result))          \
    X(kLock, int, pthread_mutex_lock, (void* mutex), (mutex))                                     \
    X(kLock, int, pthread_mutex_timedlock, (void* mutex, const void* until), (mutex, until))      \
    X(kLock, int, pthread_mutex_clocklock, (void* mutex, int clock, const void* until),           \
      (mutex, clock, until))                                                                      \
    X(kLock, int, pthread_rwlock_rdlock, (void* lock), (lock))                                    \
    X(kLock, int, pthread_rwlock_wrlock, (void* lock), (lock))                                    \
    X(kLock, int, pthread_rwlock_timedrdlock, (void* lock, const void* until), (lock, until))     \
    X(kLock, int, pthread_rwlock_timedwrlock, (void* lock, const void* until), (lock, until))     \
    X(kIo, int, creat, (const char* path, unsigned mode), (path, mode))                           \
    X(kIo, long, read, (int fd, void* data, size_t size), (fd, data, size))                       \
    X(kIo, long, write, (int fd, const void* data, size_t size), (fd, data, size))                \
    X(kIo, long, readv, (int fd, const void* parts, int count), (fd, parts, count))               \
    X(kIo, long, writev, (int fd, const void* parts, int count), (fd, parts, count))              \
    X(kIo, long, pread64, (int fd, void* data, size_t size, long long at), (fd, data, size, at))  \
    X(kIo, long, pwrite64, (int fd, const void* data, size_t size, long long at),                 \
      (fd, data, size, at))                                                                       \
    X(kIo, int, fsync, (int fd), (fd))                                                            \
    X(kIo, int, fdatasync, (int fd), (fd))                                                        \
    X(kIo, void*, fopen, (const char* path, const char* mode), (path, mode))                      \
    X(kIo, void*, fopen64, (const char* path, const char* mode), (path, mode))                    \
    X(kIo, void*, fdopen, (int fd, const char* mode), (fd, mode))                                 \
    X(kIo, void*, freopen, (const char* path, const char* mode, void* file), (path, mode, file))  \
    X(kIo, int, fclose, (void* file), (file))                                                     \
    X(kIo, int, fflush, (void* file), (file))                                                     \
    X(kIo, size_t, fread, (void* data, size_t size, size_t count, void* file),                    \
      (data, size, count, file))                                                                  \
    X(kIo, size_t, fwrite, (const void* data, size_t size, size_t count, void* file),             \
      (data, size, count, file))                                                                  \
    X(kIo, char*, fgets, (char* line, int size, void* file), (line, size, file))                  \
    X(kIo, int, puts, (const char* text), (text))                                                 \
    X(kIo, int, putchar, (int c), (c))                                                            \
    X(kIo, int, vprintf, (const char* format, va_list arguments), (format, arguments))            \
    X(kIo, int, vfprintf, (void* file, const char* format, va_list arguments),                    \
      (file, format, arguments))                                                                  \
    X(kIo, int, vdprintf, (int fd, const char* format, va_list arguments),                        \
      (fd, format, arguments))                                                                    \
    X(kThread, int, pthread_create,                                                               \
      (void* thread, const void* attributes, void* (*start)(void*), void* argument),              \
      (thread, attributes, start, argument))                                                      \
    X(kThread, int, fork, (), ())                                                                 \
    X(kLibrary, void*, dlopen, (const char* path, int flags), (path, flags))                      \
    X(kLibrary, void*, dlmopen, (long space, const char* path, int flags), (space, path, flags))

// Written out below: those with an argument list of their own or a part in the framework's
// report, and the allocator.
// clang-format off
#define MODHOST_OWN(X)                                                                           \
    X(kIo, open) X(kIo, open64) X(kIo, openat) X(kIo, fputs) X(kIo, fputc) X(kIo, putc)         \
    X(kIo, printf) X(kIo, fprintf) X(kIo, dprintf) X(kIo, __printf_chk) X(kIo, __fprintf_chk)   \
    X(kAllocation, malloc) X(kAllocation, calloc) X(kAllocation, realloc)                       \
    X(kAllocation, memalign) X(kAllocation, aligned_alloc) X(kAllocation, posix_memalign)       \
    X(kRelease, free)
// clang-format on

#define MODHOST_ID(kind, type, name, ...) k_##name,
#define MODHOST_OWN_ID(kind, name) k_##name,
enum : size_t { MODHOST_FORWARDED(MODHOST_ID) MODHOST_OWN(MODHOST_OWN_ID) kWatchedCount };

#define MODHOST_ENTRY(kind, type, name, ...) {#name, Kind::kind},
#define MODHOST_OWN_ENTRY(kind, name) {#name, Kind::kind},
const modhost::monitor::Watched kWatched[] = {MODHOST_FORWARDED(MODHOST_ENTRY)
                                                  MODHOST_OWN(MODHOST_OWN_ENTRY)};
static_assert(kWatchedCount <= modhost::monitor::kMaxWatched, "raise kMaxWatched");

// The C library's functions, looked up before main (or at a first call that comes earlier; two
// threads may look one up at once, and both find the same address).
void* g_next[kWatchedCount];

void* LookUp(size_t index) {
    void* function = dlsym(kNextLibrary, kWatched[index].name);
    __atomic_store_n(&g_next[index], function, __ATOMIC_RELAXED);
    return function;
}

// All of them before main: a watched call in a signal handler (a crash report written to a
// pipe) must not be the first, which would look up its function there.
__attribute__((constructor)) void LookUpAll() {
    for (size_t i = 0; i < kWatchedCount; ++i) {
        if (__atomic_load_n(&g_next[i], __ATOMIC_RELAXED) == nullptr) {
            LookUp(i);
        }
    }
}

template <typename F>
F Next(size_t index) {
    void* function = __atomic_load_n(&g_next[index], __ATOMIC_RELAXED);
    return reinterpret_cast<F>(function != nullptr ? function : LookUp(index));
}

// A new block, filled when heap fill is on.
void* Filled(void* block) {
    if (block != nullptr && modhost::heapfill::Active()) {
        modhost::heapfill::FillNew(block, malloc_usable_size(block));
    }
    return block;
}

// The open family's mode argument follows only with O_CREAT or O_TMPFILE among the flags.
unsigned ModeOf(int flags, va_list rest) {
    constexpr int kFlagsWithMode = 0100 | 020000000;
    return (flags & kFlagsWithMode) != 0 ? va_arg(rest, unsigned) : 0U;
}

}  // namespace

extern "C" {

// A return type and parameter lists, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MODHOST_DEFINE(kind, type, name, parameters, arguments) \
    type name parameters {                                      \
        Record(k_##name);                                       \
        return Next<type(*) parameters>(k_##name) arguments;    \
    }
// NOLINTEND(bugprone-macro-parentheses)
MODHOST_FORWARDED(MODHOST_DEFINE)

int open(const char* path, int flags, ...) {
    Record(k_open);
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = ModeOf(flags, rest);
    va_end(rest);
    return Next<int (*)(const char*, int, unsigned)>(k_open)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    Record(k_open64);
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = ModeOf(flags, rest);
    va_end(rest);
    return Next<int (*)(const char*, int, unsigned)>(k_open64)(path, flags, mode);
}
int openat(int directory, const char* path, int flags, ...) {
    Record(k_openat);
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = ModeOf(flags, rest);
    va_end(rest);
    return Next<int (*)(int, const char*, int, unsigned)>(k_openat)(directory, path, flags, mode);
}

int fputs(const char* text, void* file) {
    if (!modhost::monitor::FrameworkReport(text)) {
        Record(k_fputs);
    }
    return Next<int (*)(const char*, void*)>(k_fputs)(text, file);
}
int fputc(int c, void* file) {
    if (!modhost::monitor::FrameworkReportEnd(c)) {
        Record(k_fputc);
    }
    return Next<int (*)(int, void*)>(k_fputc)(c, file);
}
int putc(int c, void* file) {
    if (!modhost::monitor::FrameworkReportEnd(c)) {
        Record(k_putc);
    }
    return Next<int (*)(int, void*)>(k_putc)(c, file);
}

// The formatting functions pass their arguments on to the C library's va_list forms.
int printf(const char* format, ...) {
    Record(k_printf);
    va_list arguments;
    va_start(arguments, format);
    const int written = Next<int (*)(const char*, va_list)>(k_vprintf)(format, arguments);
    va_end(arguments);
    return written;
}
int fprintf(void* file, const char* format, ...) {
    Record(k_fprintf);
    va_list arguments;
    va_start(arguments, format);
    const int written =
        Next<int (*)(void*, const char*, va_list)>(k_vfprintf)(file, format, arguments);
    va_end(arguments);
    return written;
}
int dprintf(int fd, const char* format, ...) {
    Record(k_dprintf);
    va_list arguments;
    va_start(arguments, format);
    const int written = Next<int (*)(int, const char*, va_list)>(k_vdprintf)(fd, format, arguments);
    va_end(arguments);
    return written;
}
// What a fortified build calls instead of printf and fprintf.
int __printf_chk(int flag, const char* format, ...) {
    Record(k___printf_chk);
    va_list arguments;
    va_start(arguments, format);
    const int written = Next<int (*)(const char*, va_list)>(k_vprintf)(format, arguments);
    va_end(arguments);
    static_cast<void>(flag);
    return written;
}
int __fprintf_chk(void* file, int flag, const char* format, ...) {
    Record(k___fprintf_chk);
    va_list arguments;
    va_start(arguments, format);
    const int written =
        Next<int (*)(void*, const char*, va_list)>(k_vfprintf)(file, format, arguments);
    va_end(arguments);
    static_cast<void>(flag);
    return written;
}

// The allocator. The C++ runtime's operator new ends in malloc. With heap fill on, a new block
// is filled whole (all its usable bytes), and a reallocated one from its old usable end.
void* malloc(size_t size) {
    Record(k_malloc);
    return Filled(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    Record(k_calloc);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    const bool filling = modhost::heapfill::Active();
    const size_t kept = filling && pointer != nullptr ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    modhost::monitor::RecordReallocation(k_realloc, pointer != nullptr, moved != nullptr,
                                         size == 0);
    if (filling && moved != nullptr) {
        modhost::heapfill::FillGrown(moved, kept, malloc_usable_size(moved));
    }
    return moved;
}
void free(void* pointer) {
    if (pointer != nullptr) {
        Record(k_free);
    }
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    Record(k_memalign);
    return Filled(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    Record(k_aligned_alloc);
    return Filled(__libc_memalign(alignment, size));
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    Record(k_posix_memalign);
    *result = Filled(__libc_memalign(alignment, size));
    return *result != nullptr || size == 0 ? 0 : 12;  // ENOMEM
}

}  // extern "C"

#define MODHOST_WATCHING 1
#endif

// Under AddressSanitizer the sanitizer owns the allocator and these functions: nothing is seen.
namespace modhost {
namespace monitor {
#if defined(MODHOST_WATCHING)
constexpr bool kWatching = true;
const Watched* Functions(size_t* count) {
    *count = kWatchedCount;
    return kWatched;
}
#else
constexpr bool kWatching = false;
const Watched* Functions(size_t* count) {
    *count = 0;
    return nullptr;
}
#endif
bool WatchLibrary(void*) {
    return kWatching;
}
bool AllocationsVisible() {
    return kWatching;
}
bool WaitsVisible() {
    return kWatching;
}
}  // namespace monitor
}  // namespace modhost
