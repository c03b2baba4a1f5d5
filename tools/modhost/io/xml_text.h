// Text for the documents modhost writes: well-formed UTF-8 for JSON, escaped text for XML (the
// SVG plot here, the JUnit report of the validator above).
#pragma once

#include <string>

namespace modhost {

// Text as well-formed UTF-8: a byte that starts no valid sequence is written as \xNN.
std::string ValidUtf8(const std::string& text);
// Text for XML character data and attribute values, from ValidUtf8.
std::string XmlEscape(const std::string& text);

}  // namespace modhost
