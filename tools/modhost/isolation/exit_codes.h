// The exit codes of the modhost program. They live this low because the first to answer one is
// isolation: a library that does not load in a child is the environment's fault (3); every
// command above answers the same codes.
#pragma once

namespace modhost {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailure = 1,      // a check failed
    kExitCrash = 2,        // a check crashed or timed out (wins over failures)
    kExitEnvironment = 3,  // the module could not be loaded: the environment is broken
    kExitUsage = 4,
};

}  // namespace modhost
