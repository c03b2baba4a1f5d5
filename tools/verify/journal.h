// The journal of a sweep: every finished work item with its mismatches, on disk, so that an
// interrupted sweep resumes where it stopped.
//
//   # conversion sweep journal
//   config <the plan, the hashes of the module files, the workers and the verifier>
//   line <a mismatch line of the next item>         (at most kLinesKeptPerItem per item)
//   done <item> <patterns> <builds differ> <mismatches of each target>
//
// An item's lines come first and its done line last, so a sweep cut off mid-item redoes exactly
// that item. The file comes from disk, so nothing in it counts before it has been checked
// against the plan: a done line counts only for an item of the plan that is not done yet, with
// the item's exact pattern count, possible mismatch counts and exactly the lines those counts
// keep. A journal of another sweep, or one with any record the plan does not allow, is refused
// as a whole and left as it is.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/verify/sweep_plan.h"

namespace verify {

enum class JournalState {
    kOpen,     // ready to record
    kRefused,  // not this sweep's journal, or not a journal, or in use: the file is unchanged
    kFailed,   // it could not be read or written
};

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens `path` for the sweep that `config` identifies. A new or empty file starts a new
    // journal; one of this sweep resumes: its finished items are marked in `done` and counted
    // in `totals` (which holds one count per target), and whatever follows its last finished
    // item (an item cut off, a line cut off) is dropped. `fresh` starts a journal of any sweep
    // over. Refused, with `error`, when the file is not a sweep journal (it is never
    // overwritten), belongs to another sweep, holds a record the plan does not allow, or is in
    // use by another sweep; failed when it cannot be read or written.
    JournalState Open(const std::string& path, const std::string& config, bool fresh,
                      const Plan& plan, std::vector<char>* done, Totals* totals,
                      std::string* error);
    // Appends a finished item. False with `error` when it cannot be written.
    bool Record(size_t item, const Totals& result, std::string* error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

}  // namespace verify
