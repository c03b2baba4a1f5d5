// The sweep: streams input patterns through every target build at once, compares each output
// with the reference and the builds with each other.
//
// The patterns (every stride-th bit pattern from offset, plus an optional list of extra patterns
// streamed first) are cut into chunks of 2^20. Lanes, one per core, each keep one worker per
// target for their whole life and take chunks from a shared counter; while the workers convert
// one chunk, the lane computes the reference for the next. A journal records each finished
// chunk with its mismatches, so an interrupted sweep resumes where it stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verify {

struct Target {
    std::string name;                      // "native" or "win32"
    std::string module_path;               // Module.so or Module.dll
    std::vector<std::string> worker_argv;  // the worker's command line, the module last
};

struct SweepOptions {
    std::vector<Target> targets;
    uint64_t stride = 1;
    uint32_t offset = 0;
    std::vector<uint32_t> extra_patterns;  // special classes and hard cases
    int jobs = 1;
    std::string journal;  // empty: no journal, no resuming
    bool fresh = false;   // ignore an existing journal
    size_t max_printed = 10000;
};

// 0: every output matched; 1: mismatches; 2: the sweep could not run.
int RunSweep(const SweepOptions& options);

// Runs vector files (streams with expectations) through every target, after checking each
// file's expectations against the reference. Same exit codes.
int RunVectorCheck(const std::vector<Target>& targets, const std::vector<std::string>& files);

}  // namespace verify
