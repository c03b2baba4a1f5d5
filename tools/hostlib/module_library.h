// Loads a module library and finds its entry "main": LoadLibraryEx on Windows (and under Wine),
// which searches the library's own folder for its imports; dlopen natively, which searches the
// folders of the library's run path ($ORIGIN for its own folder) and the system's. When loading
// fails it says why, so that a broken environment is told apart from a broken module.
#pragma once

#include <memory>
#include <string>

#include "se_sdk/se_abi.h"

namespace host {

enum class LoadError {
    kNone,
    kMissingFile,        // no file at that path
    kWrongArchitecture,  // not a 32-bit library for this platform
    kMissingImport,      // a library it depends on is not there
    kNoEntry,            // loaded, but exports no "main"
    kInitFailed,         // its initialisation (DllMain) failed or faulted: the module's fault
    kNotALibrary,        // the file is no library at all (text, data): no ELF or MZ header
    kOther,
};

const char* LoadErrorName(LoadError error);

class ModuleLibrary {
public:
    // Null on failure, with `error` and `detail` (the system's message) filled.
    static std::unique_ptr<ModuleLibrary> Load(const std::string& path, LoadError* error,
                                               std::string* detail);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    ModuleEntry Entry() const { return entry_; }
    const std::string& Path() const { return path_; }
    // The system's handle: an HMODULE on Windows, the dlopen handle natively.
    void* Handle() const { return handle_; }

private:
    ModuleLibrary(void* handle, ModuleEntry entry, std::string path)
        : handle_(handle), entry_(entry), path_(std::move(path)) {}
    void* handle_;
    ModuleEntry entry_;
    std::string path_;
};

}  // namespace host
