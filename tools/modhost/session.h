// `modhost describe` and `modhost run`: the module's identity and pins, and the rendering of
// one session (sample rate, block plan, input, status changes) to CSV or WAV, with a log of
// every host request on request. With no options `run` renders the default demo table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk/se_abi.h"

namespace modhost {

int Describe(ModuleEntry entry, const std::string& library);

// The longest session `run` renders, in frames (every pin's samples are held in memory).
constexpr int32_t kMaxSessionFrames = 1 << 24;

enum class BlockPlan { kFixed, kRandom, kSingleFrames };

struct RunOptions {
    float sample_rate = 44100.0F;
    int32_t block = 256;  // the fixed size, or the largest random size
    BlockPlan plan = BlockPlan::kFixed;
    uint32_t seed = 1;
    int32_t buffer_offset = 0;
    uint32_t start_clock = 0;
    std::vector<float> values;  // each held for `hold` frames
    int32_t hold = 1024;
    std::string input_file;
    int32_t frames = -1;  // -1: as long as the input
    int32_t status = PIN_STREAMING;
    std::vector<std::pair<uint32_t, int32_t>> status_changes;  // sample, status
    std::string output = "-";
    std::string log;
    bool progress = false;  // a progress line on stderr for long renderings
};

int RunSession(ModuleEntry entry, const RunOptions& options);

// The demo: beat periods and audible periods through the module, as a table.
int RunDemo(ModuleEntry entry, const std::string& library);

// One-line texts for the log.
const char* HostOpcodeName(int32_t opcode);

}  // namespace modhost
