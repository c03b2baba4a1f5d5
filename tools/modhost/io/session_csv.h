// The CSV table a rendering is written as (`--output FILE.csv`, or stdout): the one writer that
// run and patch share.
#pragma once

#include <string>

#include "tools/modhost/io/session_record.h"

namespace modhost {

// CSV with a header: sample, time in seconds, each input, each output, each pin's status.
bool WriteSessionCsv(const std::string& path, const SessionRecord& record, std::string* error);

}  // namespace modhost
