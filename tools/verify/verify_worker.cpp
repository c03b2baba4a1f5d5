// Hosts the module for the verifier: natively as verify_worker, and as verify_worker.exe under
// Wine for Module.dll, whose outputs the native verifier compares with its MPFR reference.
//
//   verify_worker MODULE                 serve the pipe protocol on stdin/stdout
//   verify_worker --check MODULE FILE... run vector files through the module, report mismatches
//
// Exit codes as the verifier's: 0 every vector matched (or the pipe ended normally), 1
// mismatches, 2 the module could not be hosted, 4 usage error (also a vector file that is not
// one). Its command line has two fixed forms without numbers, read by hand so that the Windows
// build needs nothing but the project's own headers.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/hostlib/files.h"
#include "tools/verify/exit_codes.h"
#include "tools/verify/streaming_host.h"
#include "tools/verify/vectors.h"
#include "tools/verify/worker_protocol.h"

namespace {

using verify::kBlockFrames;
using verify::kExitNoResult;
using verify::kExitUsage;

bool ReadExactly(void* data, size_t bytes) {
    return std::fread(data, 1, bytes, stdin) == bytes;
}

bool WriteExactly(const void* data, size_t bytes) {
    return std::fwrite(data, 1, bytes, stdout) == bytes;
}

int Serve(const std::string& modulePath) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string error;
    auto host = verify::StreamingHost::Start(modulePath, &error);
    if (!host) {
        std::fprintf(stderr, "verify_worker: %s\n", error.c_str());
        return kExitNoResult;
    }
    const uint32_t ready = verify::kWorkerReady;
    if (!WriteExactly(&ready, sizeof ready) || std::fflush(stdout) != 0) {
        return kExitNoResult;
    }
    std::vector<float> input(verify::kMaxBlocksPerMessage * kBlockFrames);
    std::vector<float> output(input.size());
    for (;;) {
        uint32_t blocks = 0;
        if (!ReadExactly(&blocks, sizeof blocks) || blocks == 0) {
            return 0;
        }
        if (blocks > verify::kMaxBlocksPerMessage) {
            std::fprintf(stderr, "verify_worker: message of %" PRIu32 " blocks\n", blocks);
            return kExitNoResult;
        }
        const size_t samples = size_t{blocks} * kBlockFrames;
        if (!ReadExactly(input.data(), samples * sizeof(float))) {
            return kExitNoResult;
        }
        for (uint32_t b = 0; b < blocks; ++b) {
            host->ProcessBlock(&input[size_t{b} * kBlockFrames], &output[size_t{b} * kBlockFrames]);
        }
        if (!WriteExactly(output.data(), samples * sizeof(float)) || std::fflush(stdout) != 0) {
            return kExitNoResult;
        }
    }
}

// Feeds one file's stream to a fresh instance and compares every output with its expectation.
// The last block is padded by repeating the last input, whose outputs are not checked.
bool CheckFile(const std::string& modulePath, const std::string& path,
               const std::vector<verify::Vector>& vectors, size_t* checked, size_t* mismatches) {
    std::string error;
    auto host = verify::StreamingHost::Start(modulePath, &error);
    if (!host) {
        std::fprintf(stderr, "verify_worker: %s\n", error.c_str());
        return false;
    }
    float input[kBlockFrames];
    float output[kBlockFrames];
    for (size_t first = 0; first < vectors.size(); first += kBlockFrames) {
        const size_t count = std::min<size_t>(kBlockFrames, vectors.size() - first);
        for (size_t i = 0; i < kBlockFrames; ++i) {
            const uint32_t bits = vectors[first + std::min(i, count - 1)].input;
            std::memcpy(&input[i], &bits, sizeof bits);
        }
        host->ProcessBlock(input, output);
        for (size_t i = 0; i < count; ++i) {
            const verify::Vector& v = vectors[first + i];
            uint32_t actual;
            std::memcpy(&actual, &output[i], sizeof actual);
            ++*checked;
            if (actual != v.expected) {
                ++*mismatches;
                std::printf("mismatch %s vector %zu: input 0x%08" PRIX32 " expected 0x%08" PRIX32
                            " actual 0x%08" PRIX32 " %s\n",
                            path.c_str(), first + i + 1, v.input, v.expected, actual,
                            v.note.c_str());
            }
        }
    }
    return true;
}

int Check(const std::string& modulePath, const std::vector<std::string>& files) {
    // Every file is read and checked before the module runs: a file that is not a vector file
    // is a usage error, not a module that failed.
    std::vector<std::vector<verify::Vector>> vectors(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        auto& file = vectors[i];
        if (!verify::ReadVectors(files[i], &file, &error) || file.empty()) {
            std::fprintf(stderr, "verify_worker: %s\n",
                         error.empty() ? (files[i] + " holds no vectors").c_str() : error.c_str());
            return kExitUsage;
        }
    }
    size_t checked = 0;
    size_t mismatches = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!CheckFile(modulePath, files[i], vectors[i], &checked, &mismatches)) {
            return kExitNoResult;
        }
    }
    std::printf("%s: %zu vectors checked, %zu mismatches\n", modulePath.c_str(), checked,
                mismatches);
    return mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string error;
    if (!host::CommandLineArguments(argc, argv, &args, &error)) {
        std::fprintf(stderr, "verify_worker: %s\n", error.c_str());
        return kExitUsage;
    }
    if (args.size() >= 3 && args[0] == "--check") {
        return Check(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (args.size() == 1 && args[0].compare(0, 1, "-") != 0) {
        return Serve(args[0]);
    }
    std::fprintf(stderr,
                 "verify_worker: %s\n"
                 "usage: verify_worker MODULE\n"
                 "       verify_worker --check MODULE FILE...\n",
                 !args.empty() && args[0].compare(0, 1, "-") == 0 && args[0] != "--check"
                     ? ("unknown option " + args[0]).c_str()
                     : "wrong number of arguments");
    return kExitUsage;
}
