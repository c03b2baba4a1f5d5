// A session and the module's pins as text, between the validator and the child processes that
// capture a crashing session and try smaller ones: every field the rig renders from, floats by
// their bit patterns, so that a session read back renders exactly as the one written.
#pragma once

#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"

namespace modhost {

std::string SessionText(const std::vector<PinInfo>& pins, const RenderSpec& spec);
// False for text that SessionText did not write.
bool ReadSession(const std::string& text, std::vector<PinInfo>* pins, RenderSpec* spec);

}  // namespace modhost
