// One word of a printed command line, quoted the way the platform's shell reads it back: the
// replay hints of `validate` and the commands of a failure's replay files (replay_files.h).
#pragma once

#include <string>

namespace modhost {

// The shell a command is printed for: a POSIX shell, or Windows' cmd.
enum class Shell { kPosix, kWindows };
#if defined(_WIN32)
constexpr Shell kNativeShell = Shell::kWindows;
#else
constexpr Shell kNativeShell = Shell::kPosix;
#endif

// `word` as one word of a command line: unchanged when it holds nothing the shell treats
// specially, otherwise quoted (POSIX shell single quotes; for cmd double quotes).
std::string ShellWord(const std::string& word, Shell shell = kNativeShell);

}  // namespace modhost
