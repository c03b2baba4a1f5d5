// The library's one export, "main", which creates a converter for the host.
#include "module/Module.h"
#include "se_sdk/se_entry.h"

SE_MODULE_ENTRY(Module);
