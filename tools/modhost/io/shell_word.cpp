// Quoting one word of a command line for the shell a user pastes it into.
#include "tools/modhost/io/shell_word.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace modhost {

std::string ShellWord(const std::string& word, Shell shell) {
    if (shell == Shell::kWindows) {
        const char* const kSpecial = " \t&|<>^()%!\"";
        if (!word.empty() && word.find_first_of(kSpecial) == std::string::npos) {
            return word;
        }
        return "\"" + word + "\"";  // a Windows path holds no double quote
    }
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::strchr("_@%+=:,./-", c) != nullptr;
    });
    if (plain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace modhost
