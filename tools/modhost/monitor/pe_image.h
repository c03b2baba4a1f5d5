// Reads what the validator needs from a Windows PE file without loading it: its machine, its
// kind, the DLLs it imports and the names it exports. The native modhost uses it to check a
// DLL before starting Wine; the exports check uses it on both targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modhost {

constexpr uint16_t kMachineI386 = 0x014C;

struct PeImage {
    uint16_t machine = 0;
    bool pe32 = false;  // 32-bit optional header (PE32, not PE32+)
    bool dll = false;
    std::string export_name;  // the library name in the export directory
    std::vector<std::string> imports;
    std::vector<std::string> exports;
};

// True when the file starts like a PE image ("MZ" with a PE header), whatever its machine.
bool IsPeFile(const std::string& path);

// False with `error` filled when the file is missing, not a PE image or malformed.
bool ReadPeImage(const std::string& path, PeImage* image, std::string* error);

const char* MachineName(uint16_t machine);

}  // namespace modhost
