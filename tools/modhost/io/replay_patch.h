// The patch of a replay in which one instance renders differently beside others of its module:
// the instances unwired, each fed its own session from one input table, and the failing one's
// pins recorded under the column names `run` gives them, so that the patch's table compares
// with the table of a run of that instance alone (`--expect`).
#pragma once

#include <string>
#include <vector>

#include "tools/modhost/io/replay_session.h"
#include "tools/modhost/io/session_sink.h"

namespace modhost::io {

struct PatchInstance {
    std::string name;         // "instance-17": 1 to 64 letters, digits, '-', '_' or '.'
    const RunInputs* inputs;  // its session, as `run` would be given it
};

// The patch file's JSON text and the text of its input table (`table`, a file beside it; empty
// when no instance has inputs), for `instances` of the module at `library` (a path relative to
// the patch's folder), rendered in the given order; `recorded` is the one whose pins the patch
// records, as `run` records them (`layout`, the tracks of run's table). All instances share the
// first one's rate, block size and length. False, with the reason, for what a patch cannot
// say: a column without a status (a host-delivered pin's), a block list that is no fixed
// block, a path that is no UTF-8 text.
bool InstancesPatch(const std::string& library, const std::vector<PatchInstance>& instances,
                    size_t recorded, const SessionLayout& layout, const std::string& table,
                    std::string* json, std::string* tableText, std::string* error);

}  // namespace modhost::io
