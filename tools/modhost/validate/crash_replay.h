// After a check crashed: the session that crashed, captured and reduced while it still crashes,
// written as a replay. The parent knows only that its child crashed, and from the lines the
// child sent before each counted rendering (checks/failing_session.h) which rendering it was.
// A second child runs the check again and sends that rendering's session just before it would
// start; then each smaller candidate runs in a child of its own, and the finding holds while
// the child crashes at the same stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/validate/checks.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {

// The line a check's child sends before its counted rendering `number`.
std::string RenderCountLine(int64_t number);
// `payload` without those lines; `last` receives the last number among them (0: none).
std::string WithoutRenderCounts(const std::string& payload, int64_t* last);

// For `check`, whose child ended as `child` and was reported as `result`: when it crashed in a
// counted rendering, the crashing session is reduced and written as a replay, and its lines
// are added to `result`'s messages. `options.reduce` false writes it unreduced.
void AddCrashReplay(const Check& check, const ValidateOptions& options, const ChildResult& child,
                    CheckResult* result);

// The hidden commands of the children on Windows: "__capture NAME LIB SEED RENDERING
// [--strict-nan] [--strict] [--host-delivered=word32]" and "__render LIB FILE". Answers the
// exit code, or -1 when `arguments` are neither.
int RunCrashCommand(const std::vector<std::string>& arguments, double timeout);

}  // namespace modhost
