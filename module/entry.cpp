// The library's one export. Module.def (Windows) and the version script (Linux) publish
// module_main under the plain name "main", which C++ does not allow a function to carry.
#include <new>

#include "module/Module.h"

extern "C" ModuleDescriptor* SE_CDECL module_main(HostCallback callback) noexcept {
    Module* module = new (std::nothrow) Module(callback);
    return module != nullptr ? module->Descriptor() : nullptr;
}

#if !defined(_WIN32)
// ELF: give the entry its exported name as an alias.
asm(".globl main\n.type main, @function\n.set main, module_main");
#endif
