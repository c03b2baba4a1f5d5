// Exit codes of the verifier's programs (verify_conversion, verify_worker).
#pragma once

namespace verify {

constexpr int kExitPass = 0;      // every planned input checked exactly once, no mismatch
constexpr int kExitFail = 1;      // mismatches (or vector files that disagree with the reference)
constexpr int kExitNoResult = 2;  // the check could not run or did not complete
constexpr int kExitUsage = 4;     // the command line, or a file it names, is not usable

}  // namespace verify
