// libFuzzer target: every input is one host session with the real module library, checked
// step by step by the model host. A violated expectation aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/hostlib/module_library.h"
#include "tools/modelhost/session.h"

namespace {

// stdout, because CI runs the fuzzer with the target's stderr closed (the module's reports of
// violated host requirements go there, one per bad event).
void AbortOnViolation(const std::string& what) {
    std::printf("model host: %s\n", what.c_str());
    std::fflush(stdout);
    std::abort();
}

ModuleEntry g_entry = nullptr;

// The instrumented library, loaded once. PULVANE_FUZZ_MODULE in the environment overrides the
// path the build knows.
ModuleEntry LoadEntry() {
    const char* override = std::getenv("PULVANE_FUZZ_MODULE");
    const std::string path = override != nullptr ? override : PULVANE_FUZZ_MODULE;
    host::LoadError error;
    std::string detail;
    static std::unique_ptr<host::ModuleLibrary> library =
        host::ModuleLibrary::Load(path, &error, &detail);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s (%s)\n", path.c_str(), host::LoadErrorName(error),
                     detail.c_str());
        std::abort();
    }
    return library->Entry();
}

}  // namespace

// Loaded before fuzzing starts, so that libFuzzer counts the library's coverage from the start.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_entry = LoadEntry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    modelhost::RunSession(g_entry, data, size, &AbortOnViolation);
    return 0;
}
