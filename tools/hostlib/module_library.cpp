/*
 * Loads a module's library, finds its entry "main" and turns a failure into an error kind with a
 * text to show. Load exists once per platform, with the same order of steps: the file must open,
 * then begin with the platform's magic bytes, and only then is the system's loader asked. The
 * loader's failures are sorted by error code on Windows and by the wording of the message
 * natively. On success the returned object owns the handle and its destructor unloads the library,
 * so it has to outlive every instance that runs the library's code.
 */
#include "tools/hostlib/module_library.h"

#include <cstdio>
#include <cstring>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace host {

const char* LoadErrorName(LoadError error) {
    switch (error) {
        case LoadError::kNone:
            return "none";
        case LoadError::kMissingFile:
            return "missing file";
        case LoadError::kWrongArchitecture:
            return "wrong architecture";
        case LoadError::kMissingImport:
            return "missing import";
        case LoadError::kNoEntry:
            return "no entry \"main\"";
        case LoadError::kInitFailed:
            return "initialisation failed";
        case LoadError::kNotALibrary:
            return "not a library";
        case LoadError::kOther:
            return "cannot load";
    }
    return "cannot load";
}

namespace {

bool FileExists(const std::string& path) {
    FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// A file that does not start as every library of the platform does (an ELF header natively,
// "MZ" under Windows) is no library at all, whatever the loader would call it ("invalid ELF
// header", "file too short", or ERROR_BAD_EXE_FORMAT, which also means another architecture).
bool StartsLikeALibrary(const std::string& path, std::string* detail) {
#if defined(_WIN32)
    static const unsigned char kMagic[] = {'M', 'Z'};
    const char* what = "a DLL starts with \"MZ\"";
#else
    static const unsigned char kMagic[] = {0x7F, 'E', 'L', 'F'};
    const char* what = "a shared library starts with an ELF header";
#endif
    FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        return true;  // the loader tells why
    }
    // Sized by kMagic, so two bytes are read under Windows and four natively. An ELF file cut off
    // after three bytes gives a count of 3 and is refused, even though those three match.
    unsigned char head[sizeof kMagic] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    const bool unreadable = std::ferror(file) != 0;  // a folder, say: the loader tells why
    std::fclose(file);
    if (unreadable || (got == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0)) {
        return true;
    }
    *detail = got == 0 ? std::string("the file is empty; ") + what
                       : std::string("the file does not start as a library does; ") + what;
    return false;
}

#if !defined(_WIN32)
// The dynamic linker searches a library's own folder only when the library says so in its
// run path: a dependency that lies beside it and was not found is named with that remedy.
std::string BesideHint(const std::string& library, const std::string& message) {
    const size_t colon = message.find(": cannot open shared object file");
    if (colon == std::string::npos) {
        return "";
    }
    // The missing library's name stands between the previous ": " and this one. In "libdep.so:
    // cannot open shared object file" colon is 9, nothing precedes the name, and needed becomes
    // "libdep.so". The test for 0 keeps colon - 1 from wrapping to the largest size_t, which would
    // make rfind search the whole message.
    const size_t before = colon == 0 ? std::string::npos : message.rfind(": ", colon - 1);
    const size_t start = before == std::string::npos ? 0 : before + 2;
    const std::string needed = message.substr(start, colon - start);
    const size_t slash = library.find_last_of('/');
    // For "/a.so" the folder is empty, and adding "/" and the name below still gives a path in the
    // root.
    const std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
    // A name with a slash in it is opened as a path and not searched for, so a run path would not
    // help and no hint is given.
    if (needed.empty() || needed.find('/') != std::string::npos ||
        !FileExists(folder + "/" + needed)) {
        return "";
    }
    return "; " + needed +
           " lies beside the library, but the library's run path does not name its folder "
           "(link it with -Wl,-rpath,'$ORIGIN')";
}
#endif

}  // namespace

#if defined(_WIN32)

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, LoadError* error,
                                                   std::string* detail) {
    *error = LoadError::kNone;
    detail->clear();
    if (!FileExists(path)) {
        *error = LoadError::kMissingFile;
        *detail = WhyMissing(path) + ": " + path;
        return nullptr;
    }
    if (!StartsLikeALibrary(path, detail)) {
        *error = LoadError::kNotALibrary;
        return nullptr;
    }
    // With an absolute path and this flag the loader searches the library's own folder for
    // the libraries it imports, in place of the program's folder, as a host expects.
    const std::wstring wide = WidePath(path);
    // Asked with no buffer, GetFullPathNameW answers the length with the closing NUL; asked with
    // one, the length without it. For "C:\a.dll" that is 9 and then 8, so a result below the size
    // is complete. Zero or a larger result means failure, and the path is used as given.
    std::wstring absolute(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(absolute.size()), &absolute[0], nullptr);
    absolute = length > 0 && length < absolute.size() ? absolute.substr(0, length) : wide;
    // Keeps Windows from showing a message box for a failed load, which would hold up a run that
    // nobody watches. The mode belongs to the whole process, so the previous one is put back after
    // the load.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = nullptr;
    DWORD code = 0;
    {
        const TracedCallScope traced(TracedCall::kLoad);
        handle = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // Read at once, since the end of the trace scope and SetErrorMode come next and could
        // replace the thread's last error.
        code = GetLastError();
    }
    SetErrorMode(previousMode);
    if (handle == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "LoadLibrary failed with error %lu",
                      static_cast<unsigned long>(code));
        *detail = text;
        // The file itself was opened above, so a module that is not found is one that it imports.
        // ERROR_PROC_NOT_FOUND means that an imported library is there but lacks a function, which
        // counts as a missing import too.
        switch (code) {
            case ERROR_BAD_EXE_FORMAT:
            case ERROR_EXE_MACHINE_TYPE_MISMATCH:
                *error = LoadError::kWrongArchitecture;
                break;
            case ERROR_MOD_NOT_FOUND:
            case ERROR_PROC_NOT_FOUND:
            case ERROR_DLL_NOT_FOUND:
                *error = LoadError::kMissingImport;
                break;
            case ERROR_DLL_INIT_FAILED:
                *error = LoadError::kInitFailed;
                *detail += " (DllMain answered FALSE)";
                break;
            case ERROR_NOACCESS:
                // The loader caught a fault in DllMain or a static initialiser.
                *error = LoadError::kInitFailed;
                *detail += " (a fault in DllMain or a static initialiser)";
                break;
            default:
                *error = LoadError::kOther;
                break;
        }
        return nullptr;
    }
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types.
    auto entry =
        reinterpret_cast<ModuleEntry>(reinterpret_cast<void*>(GetProcAddress(handle, "main")));
    if (entry == nullptr) {
        // No ModuleLibrary owns the handle yet, so it is released by hand.
        FreeLibrary(handle);
        *error = LoadError::kNoEntry;
        *detail = "GetProcAddress(\"main\") found nothing";
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, entry, path));
}

ModuleLibrary::~ModuleLibrary() {
    // Destroyed after the body has run, so the trace covers FreeLibrary and whatever code the
    // library runs as it unloads.
    const TracedCallScope traced(TracedCall::kUnload);
    FreeLibrary(static_cast<HMODULE>(handle_));
}

#else

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, LoadError* error,
                                                   std::string* detail) {
    *error = LoadError::kNone;
    detail->clear();
    if (!FileExists(path)) {
        *error = LoadError::kMissingFile;
        *detail = WhyMissing(path) + ": " + path;
        return nullptr;
    }
    if (!StartsLikeALibrary(path, detail)) {
        *error = LoadError::kNotALibrary;
        return nullptr;
    }
    // A path without a slash would be searched for on the library path instead.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = nullptr;
    {
        // dlopen runs the library's static initialisers, so the scope covers code of the module as
        // well as the loader's work.
        const TracedCallScope traced(TracedCall::kLoad);
        // RTLD_NOW resolves every function here, so an undefined one fails the load and not a
        // later call. RTLD_LOCAL keeps this library's symbols, its "main" among them, from serving
        // libraries loaded afterwards.
        handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        // dlerror hands out its message once and then forgets it, so it is called a single time
        // and the text copied.
        const char* message = dlerror();
        *detail = message != nullptr ? message : "dlopen failed";
        *detail += BesideHint(path, *detail);
        // dlopen gives no error code, so the kind is taken from the message's wording. A message
        // with none of these phrases ends as kOther, its text kept in detail.
        if (detail->find("wrong ELF class") != std::string::npos ||
            detail->find("invalid ELF header") != std::string::npos ||
            detail->find("wrong machine") != std::string::npos) {
            *error = LoadError::kWrongArchitecture;
        } else if (detail->find("cannot open shared object file") != std::string::npos ||
                   detail->find("undefined symbol") != std::string::npos) {
            *error = LoadError::kMissingImport;
        } else {
            *error = LoadError::kOther;
        }
        return nullptr;
    }
    dlerror();
    // Looked up through the handle, which covers the library and its dependencies, so the
    // program's own main is not found by mistake.
    auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, "main"));
    if (entry == nullptr) {
        dlclose(handle);
        *error = LoadError::kNoEntry;
        *detail = "dlsym(\"main\") found nothing";
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, entry, path));
}

ModuleLibrary::~ModuleLibrary() {
    const TracedCallScope traced(TracedCall::kUnload);
    dlclose(handle_);
}

#endif

}  // namespace host
