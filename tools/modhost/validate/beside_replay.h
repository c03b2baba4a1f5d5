// The replay of an instance that renders differently beside other instances of its module
// (many-instances). Such a difference may come from state the instances share in the process,
// and what an earlier instance left there is part of it: the check's own process has rendered
// a thousand instances. So the failing session is handed to the validator, which has not
// loaded the module, and every trial of the reduction renders in fresh processes, one for the
// instance alone and one for the instances side by side, as the replay's `run` and `patch` do.
#pragma once

#include <string>
#include <vector>

#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {

// In the check's process: the noted session of instances side by side, written to a temporary
// file, as the line the result carries to the validator.
std::string BesideSessionLine(const CheckContext& context);

// In the validator: for a result whose messages carry that line, the session reduced in fresh
// processes and written as a replay; the line is replaced by the lines that tell it (or why
// there is none, such as a finding that depends on heap memory the module never wrote).
void AddBesideReplay(const Check& check, const ValidateOptions& options, CheckResult* result);

// The hidden command of those processes on Windows: "__beside LIB FILE alone|together". Answers
// the exit code, or -1 when `arguments` are not it.
int RunBesideCommand(const std::vector<std::string>& arguments, double timeout);

}  // namespace modhost
