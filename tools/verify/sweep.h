// The sweep: streams input patterns through every target build at once, compares each output
// with the reference and the builds with each other.
//
// The patterns (every stride-th bit pattern from offset, plus an optional list of extra patterns
// streamed first) are cut into chunks of 2^20 (sweep_plan.h). Lanes, one per core, each keep one
// worker per target for their whole life and take chunks from a shared counter; while the
// workers convert one chunk, the lane computes the reference for the next. A journal
// (journal.h) records each finished chunk with its mismatches, so an interrupted sweep resumes
// where it stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/verify/exit_codes.h"
#include "tools/verify/vectors.h"

namespace verify {

struct Target {
    std::string name;                      // "native" or "win32"
    std::string module_path;               // Module.so or Module.dll
    std::string worker_path;               // the worker program (verify_worker[.exe])
    std::vector<std::string> worker_argv;  // the worker's command line, the module last
};

struct SweepOptions {
    std::vector<Target> targets;
    uint64_t stride = 1;
    uint32_t offset = 0;
    std::vector<uint32_t> extra_patterns;  // special classes and hard cases
    int jobs = 1;
    std::string journal;  // empty: no journal, no resuming
    bool fresh = false;   // start an existing journal over
    size_t max_printed = 10000;
    int timeout_seconds = 120;  // a worker silent this long counts as hung
};

// Exit codes: exit_codes.h.
int RunSweep(const SweepOptions& options);

// Runs vector files (streams with expectations) through every target, after checking each
// file's expectations against the reference. Same exit codes.
int RunVectorCheck(const std::vector<Target>& targets, const std::vector<VectorFile>& files,
                   int timeoutSeconds);

// The cores this process may run on: the default number of lanes.
int DefaultJobs();

}  // namespace verify
