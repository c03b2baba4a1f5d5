// The SVG plot of a session (`--plot FILE`).
#pragma once

#include <string>

#include "tools/modhost/io/session_record.h"

namespace modhost {

// The inputs and outputs over time, the status changes marked, as an SVG document.
std::string PlotSvg(const SessionRecord& record);

}  // namespace modhost
