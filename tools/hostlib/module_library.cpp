#include "tools/hostlib/module_library.h"

#include <cstdio>
#include <cstring>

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
        case LoadError::kOther:
            return "cannot load";
    }
    return "cannot load";
}

namespace {

bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

}  // namespace

#if defined(_WIN32)

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, LoadError* error,
                                                   std::string* detail) {
    *error = LoadError::kNone;
    detail->clear();
    if (!FileExists(path)) {
        *error = LoadError::kMissingFile;
        *detail = "no such file: " + path;
        return nullptr;
    }
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryA(path.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(previousMode);
    if (handle == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "LoadLibrary failed with error %lu",
                      static_cast<unsigned long>(code));
        *detail = text;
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
            default:
                *error = LoadError::kOther;
                break;
        }
        return nullptr;
    }
    auto entry =
        reinterpret_cast<ModuleEntry>(reinterpret_cast<void*>(GetProcAddress(handle, "main")));
    if (entry == nullptr) {
        FreeLibrary(handle);
        *error = LoadError::kNoEntry;
        *detail = "GetProcAddress(\"main\") found nothing";
        return nullptr;
    }
    return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, entry, path));
}

ModuleLibrary::~ModuleLibrary() {
    FreeLibrary(static_cast<HMODULE>(handle_));
}

#else

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, LoadError* error,
                                                   std::string* detail) {
    *error = LoadError::kNone;
    detail->clear();
    if (!FileExists(path)) {
        *error = LoadError::kMissingFile;
        *detail = "no such file: " + path;
        return nullptr;
    }
    // A path without a slash would be searched for on the library path instead.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        *detail = message != nullptr ? message : "dlopen failed";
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
    dlclose(handle_);
}

#endif

}  // namespace host
