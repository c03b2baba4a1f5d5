// Small file helpers the unit tests of modhost share: bytes in and out, and a path in the
// test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace modhost {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A folder of this test process's own in the temporary folder, removed when the process ends:
// test programs of several build trees may run at once, and fixed names would collide.
class ProcessTempFolder {
public:
    ProcessTempFolder()
        : owner_(CurrentProcessId()),
          path_(std::filesystem::path(::testing::TempDir()) /
                ("modhost-test-" + std::to_string(owner_))) {
        std::filesystem::create_directories(path_);
    }
    // A child process that a test forked and that ends through exit() leaves it to its parent.
    ~ProcessTempFolder() {
        if (CurrentProcessId() != owner_) {
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;
    std::string Path() const { return path_.string() + "/"; }

private:
    static long CurrentProcessId() {
#if defined(_WIN32)
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(getpid());
#endif
    }
    long owner_;
    std::filesystem::path path_;
};

inline std::string TempPath(const std::string& name) {
    static const ProcessTempFolder folder;
    return folder.Path() + name;
}

}  // namespace modhost
