// A session and the module's pins as text, between the validator and the child processes that
// capture a crashing session and try smaller ones: every field the rig renders from, floats by
// their bit patterns, so that a session read back renders exactly as the one written.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/modhost/engine/rig.h"
#include "tools/modhost/validate/reduce.h"

namespace modhost {

std::string SessionText(const std::vector<PinInfo>& pins, const RenderSpec& spec);
// False for text that SessionText did not write.
bool ReadSession(const std::string& text, std::vector<PinInfo>* pins, RenderSpec* spec);

// The session of an instance with those of the instances beside it (Reducible::beside), each
// as SessionText writes it; the failing sample is not kept.
std::string InstancesText(const std::vector<PinInfo>& pins, const Reducible& session);
// False for text that InstancesText did not write.
bool ReadInstances(const std::string& text, std::vector<PinInfo>* pins, Reducible* session);

// What a rendering's comparison and record look at: its outputs (with their labels), status
// reports, output values and status requests, as lines of text; ReadRendering is false for
// text WriteRendering did not write.
void WriteRendering(std::ostream& out, const Rendering& rendering);
bool ReadRendering(std::istream& in, Rendering* rendering);

}  // namespace modhost
