// Turns arbitrary bytes into a host session: which instances exist, which opcodes they get with
// which arguments, which events with which stamps, blocks of which sizes over which samples, and
// what the host's callback does when the module calls it. Every step is checked by ModelHost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/modelhost/model_host.h"

namespace modelhost {

// Runs one session over `size` bytes through `entry` (the library's main). Deterministic: the
// same bytes give the same session.
void RunSession(ModuleEntry entry, const uint8_t* data, size_t size, ViolationHandler onViolation);

}  // namespace modelhost
