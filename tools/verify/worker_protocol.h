// The pipe protocol between the verifier and a worker that hosts the module.
//
// The worker starts, loads the module and writes kWorkerReady (or exits with a message on
// stderr). Then, repeatedly: the verifier writes a block count n followed by n·kBlockFrames input
// floats; the worker answers with n·kBlockFrames output floats, one 1024-frame Process per block,
// all on the one instance it keeps for its lifetime. A count of 0 ends the worker. Words are
// native 32-bit little-endian, floats raw.
#pragma once

#include <cstdint>

namespace verify {

constexpr uint32_t kWorkerReady = 0x59444552;  // "REDY"
constexpr uint32_t kMaxBlocksPerMessage = 64;

}  // namespace verify
