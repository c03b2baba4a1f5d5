// The request log (`--log FILE`): every step of the host and every request of the module, one
// CSV row each, with the names of the opcodes and data types it prints.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost {

// One-line texts for the log.
const char* HostOpcodeName(int32_t opcode);
const char* DataTypeName(int32_t type);  // "int16", "host-delivered", "bool", ...
const char* ModuleOpcodeName(int32_t opcode);

// Every step of the host (calls, queued events, blocks) and every request of the module. An
// event for a non-audio pin names its value and what the pin's type keeps of it.
bool WriteRequestLog(const std::string& path, const Rendering& rendering, uint32_t startClock,
                     std::string* error);
// A patch's log: every instance's rows in turn, each row after an instance column.
bool WriteRequestLog(const std::string& path,
                     const std::vector<std::pair<std::string, const Rendering*>>& instances,
                     uint32_t startClock, std::string* error);

}  // namespace modhost
