// One word of a printed command line, quoted the way the platform's shell reads it back: the
// replay hints of `validate` and the commands of a failure's replay files (replay_files.h).
#pragma once

#include <string>

namespace modhost {

// `word` as one word of a command line: unchanged when it holds nothing a shell treats
// specially, otherwise quoted (POSIX shell single quotes; on Windows double quotes).
std::string ShellWord(const std::string& word);

}  // namespace modhost
