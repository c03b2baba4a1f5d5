// What the patch file's reader and its binding share: a mistake named by its place in the file
// (a JSON Pointer), thrown where it is found and turned into a PatchError by the entry point.
// Private to patch_file.cpp and patch_bind.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace modhost {
namespace patch {

// Text from the file, fit for a message: control characters and bytes past ASCII shown as '?',
// at most `limit` characters.
std::string Shown(const std::string& text, size_t limit = 80);

// Thrown inside the reader; ReadPatchFile and BindPatch turn it into their error.
struct Mistake {
    std::string path;
    std::string message;
};
[[noreturn]] void Fail(const std::string& path, const std::string& message);

}  // namespace patch
}  // namespace modhost
