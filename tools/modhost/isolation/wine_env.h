// Running a Windows module from the native modhost: the environment is checked first (Wine on
// the path, its 32-bit half installed, the DLL present, a PE32 i386 DLL, its imports available,
// the Windows build of modhost found), and only then is the Windows modhost started under Wine
// with the same command. Whatever is missing is reported as a broken environment.
#pragma once

#include <string>
#include <vector>

namespace modhost {

struct WineSetup {
    std::string wine;          // the wine command
    std::string windows_host;  // modhost.exe
    std::string builtin_dlls;  // Wine's 32-bit builtin DLL folder
};

// The Windows build of modhost: `hint` (--windows-host) when given, else $MODHOST_WINDOWS_HOST,
// the one beside `dll` (when not empty), the sibling build's, the one beside this program; ""
// when none of them is a file.
std::string FindWindowsHost(const std::string& hint, const std::string& dll);

// One line per finding; `setup` is complete when the answer is true.
bool CheckWineEnvironment(const std::string& dll, const std::string& windowsHostHint,
                          WineSetup* setup, std::vector<std::string>* problems,
                          std::vector<std::string>* notes);

// Runs modhost.exe under Wine with `arguments` (absolute paths among them are turned into
// Wine's Z: paths) and answers its exit code; a Wine that cannot start is an environment error,
// a modhost.exe that crashes or is still running after `watchdogSeconds` (when positive) is a
// crash.
int RunUnderWine(const WineSetup& setup, const std::vector<std::string>& arguments,
                 double watchdogSeconds);

// The exit code for the Unix status of an ended Wine process: modhost.exe's own codes pass,
// anything else is reported on stderr as the crash or the environment failure it is.
int WineExitCode(int status);
constexpr int kWineDidNotStart = 127;  // the forked child could not execute wine

// "/a/b" becomes "Z:\a\b"; anything else is returned unchanged.
std::string WinePath(const std::string& path);

// The folder of the running program.
std::string ProgramDirectory();

}  // namespace modhost
