// Text made safe for JSON strings and XML: invalid UTF-8 shown as \xNN, XML's specials escaped.
#include "tools/modhost/io/xml_text.h"

#include <cstdio>

namespace modhost {

// Works through the text one sequence at a time. A well-formed sequence is copied unchanged;
// otherwise one byte is written out as text and the scan resumes at the very next byte, so valid
// text behind a bad byte is kept: byte C3 followed by A gives \xC3A. Backslashes already in the
// text are copied as they are.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The length of a well-formed sequence that starts here, 0 if none does.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off by the end of the text counts as malformed. This also keeps the reads
        // of text[at + k] below in range.
        if (length > text.size() - at) {
            length = 0;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            const bool second = k == 1;
            // The second byte has tighter bounds after four leads: E0 and F0 exclude overlong
            // forms, ED the surrogates, F4 code points above U+10FFFF. So ED A0 80 comes out as
            // \xED\xA0\x80, one byte per round.
            const unsigned char low = second && lead == 0xE0   ? 0xA0
                                      : second && lead == 0xF0 ? 0x90
                                                               : 0x80;
            const unsigned char high = second && lead == 0xED   ? 0x9F
                                       : second && lead == 0xF4 ? 0x8F
                                                                : 0xBF;
            if (next < low || next > high) {
                length = 0;
                break;
            }
        }
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(lead));
            out += escaped;
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

// Bytewise work is enough: the specials are ASCII, and the bytes of a longer sequence are 0x80 or
// above. Text that is already escaped is escaped again, & becoming &amp; each time.
std::string XmlEscape(const std::string& text) {
    const std::string valid = ValidUtf8(text);
    std::string out;
    for (size_t at = 0; at < valid.size(); ++at) {
        const char c = valid[at];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // As references, so that they survive in attribute values too.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Not a character of XML 1.0, not even as a reference: shown as text.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
                    out += escaped;
                } else if (valid.compare(at, 2, "\xEF\xBF") == 0 && at + 2 < valid.size() &&
                           (valid[at + 2] == '\xBE' || valid[at + 2] == '\xBF')) {
                    out += valid[at + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";  // not XML either
                    // Two bytes are skipped here and the third by the loop's own step.
                    at += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace modhost
