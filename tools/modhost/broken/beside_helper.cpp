// A small library that a test module links against and that lies in the module's folder only:
// the host must find a module's own dependencies there, wherever it runs from.
#if defined(_WIN32)
#define BESIDE_EXPORT __declspec(dllexport)
#else
#define BESIDE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BESIDE_EXPORT const char* BesideHelperText() {
    return "text from the library beside the module";
}
