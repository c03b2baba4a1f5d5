// The log of a check's comparisons of renderings: their count, the first that failed and the
// renderings of the one the heap probe asked to keep.
#include "tools/modhost/validate/checks/comparison_log.h"

namespace modhost {
namespace checks {

namespace {

struct Log {
    int64_t made = 0;
    int64_t first_failed = -1;
    int64_t keep = -1;
    bool kept = false;
    ComparedPair pair;
};
Log g_log;

// The parts of a rendering that a comparison looks at.
Rendering Compared(const Rendering& rendering) {
    Rendering copy;
    copy.outputs = rendering.outputs;
    copy.output_labels = rendering.output_labels;
    copy.status_reports = rendering.status_reports;
    copy.output_values = rendering.output_values;
    return copy;
}

}  // namespace

void StartComparisonLog(int64_t keep) {
    g_log = Log();
    g_log.keep = keep;
}

void LogComparison(const Rendering& reference, const Rendering& candidate, const std::string& what,
                   bool differed) {
    if (differed && g_log.first_failed < 0) {
        g_log.first_failed = g_log.made;
    }
    if (g_log.made == g_log.keep) {
        g_log.pair = {what, Compared(reference), Compared(candidate)};
        g_log.kept = true;
    }
    ++g_log.made;
}

int64_t FirstFailedComparison() {
    return g_log.first_failed;
}

const ComparedPair* KeptComparison() {
    return g_log.kept ? &g_log.pair : nullptr;
}

}  // namespace checks
}  // namespace modhost
