// Checks the Wine environment for a Windows module and runs the Windows modhost under Wine.
#include "tools/modhost/isolation/wine_env.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/monitor/pe_image.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace modhost {

namespace {

std::string Directory(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

#if !defined(_WIN32)
bool IsFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the locale in effect is C or POSIX (none set is C as well).
bool PlainLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0;
        }
    }
    return true;
}

std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : "";
    }
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= rest.size()) {
        const size_t end = std::min(rest.find(':', begin), rest.size());
        std::string candidate = rest.substr(begin, end - begin) + "/" + name;
        if (end > begin && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return "";
}
#endif

}  // namespace

std::string WinePath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::string converted = "Z:" + path;
    std::replace(converted.begin(), converted.end(), '/', '\\');
    return converted;
}

std::string ProgramDirectory() {
#if defined(_WIN32)
    return Directory(host::ProgramPath());
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? Directory(std::string(path, static_cast<size_t>(length))) : ".";
#endif
}

std::string FindWindowsHost(const std::string& hint, const std::string& dll) {
    std::vector<std::string> hosts;
    if (!hint.empty()) {
        hosts.push_back(hint);
    } else {
        if (const char* fromEnvironment = std::getenv("MODHOST_WINDOWS_HOST")) {
            hosts.push_back(fromEnvironment);
        }
        if (!dll.empty()) {
            hosts.push_back(Directory(dll) + "/modhost.exe");
        }
#if defined(MODHOST_SIBLING_WINDOWS_HOST)
        // The Windows build beside the build tree this program comes from.
        hosts.push_back(MODHOST_SIBLING_WINDOWS_HOST);
#endif
        hosts.push_back(ProgramDirectory() + "/modhost.exe");
    }
    for (const std::string& candidate : hosts) {
        if (host::KindOfPath(candidate) == host::PathKind::kFile) {
            return candidate;
        }
    }
    return std::string();
}

#if defined(_WIN32)

bool CheckWineEnvironment(const std::string&, const std::string&, WineSetup*,
                          std::vector<std::string>* problems, std::vector<std::string>*) {
    problems->push_back("Wine is a Linux program: run the native modhost for a DLL under Wine");
    return false;
}

int RunUnderWine(const WineSetup&, const std::vector<std::string>&, double) {
    return kExitEnvironment;
}

#else

bool CheckWineEnvironment(const std::string& dll, const std::string& windowsHostHint,
                          WineSetup* setup, std::vector<std::string>* problems,
                          std::vector<std::string>* notes) {
    const char* wineOverride = std::getenv("MODHOST_WINE");
    setup->wine = FindOnPath(wineOverride != nullptr ? wineOverride : "wine");
    if (setup->wine.empty() && wineOverride != nullptr) {
        problems->push_back(std::string("MODHOST_WINE names \"") + wineOverride +
                            "\", which is no program (unset it to use \"wine\" from PATH)");
    } else if (setup->wine.empty()) {
        problems->push_back(
            "wine is not installed (no \"wine\" on PATH; Debian: apt-get install "
            "wine wine32:i386)");
    } else {
        notes->push_back("wine: " + setup->wine);
    }

    // Wine's 32-bit half: the builtin PE DLLs for i386 and their Unix side.
    const char* libraries[] = {"/usr/lib/i386-linux-gnu/wine", "/usr/lib/wine",
                               "/usr/local/lib/wine", "/opt/wine-stable/lib/wine"};
    for (const char* root : libraries) {
        const std::string windows = std::string(root) + "/i386-windows";
        if (IsFile(windows + "/ntdll.dll") && IsFile(std::string(root) + "/i386-unix/ntdll.so")) {
            setup->builtin_dlls = windows;
            break;
        }
    }
    if (setup->builtin_dlls.empty()) {
        problems->push_back(
            "32-bit Wine is missing (no i386 builtin DLLs; Debian: apt-get "
            "install wine32:i386)");
    } else {
        notes->push_back("32-bit Wine: " + setup->builtin_dlls);
    }

    PeImage image;
    std::string error;
    if (!IsFile(dll)) {
        problems->push_back("missing file: " + dll);
    } else if (!ReadPeImage(dll, &image, &error)) {
        problems->push_back("wrong file: " + error);
    } else {
        if (image.machine != kMachineI386 || !image.pe32) {
            problems->push_back(std::string("wrong architecture: ") + dll + " is built for " +
                                MachineName(image.machine) + (image.pe32 ? "" : " (PE32+)") +
                                ", not 32-bit x86");
        }
        if (!image.dll) {
            problems->push_back("wrong file: " + dll + " is a program, not a DLL");
        }
        const std::string beside = Directory(dll);
        for (const std::string& import : image.imports) {
            const std::string name = Lower(import);
            const std::string folder = beside + "/";
            const bool found =
                IsFile(folder + import) || IsFile(folder + name) ||
                (!setup->builtin_dlls.empty() && IsFile(setup->builtin_dlls + "/" + name));
            if (!found) {
                std::string problem = "missing import: " + dll;
                problem += " needs " + import;
                problem += ", which is neither beside it nor one of Wine's DLLs";
                if (name.rfind("libstdc++", 0) == 0 || name.rfind("libgcc_s", 0) == 0 ||
                    name.rfind("libwinpthread", 0) == 0 || name.rfind("msvcp", 0) == 0 ||
                    name.rfind("vcruntime", 0) == 0) {
                    problem +=
                        " (a C++ runtime DLL: link the runtime statically, with MinGW "
                        "-static-libgcc -static-libstdc++, or ship the DLL beside the module)";
                }
                problems->push_back(problem);
            }
        }
        notes->push_back("imports: " + std::to_string(image.imports.size()) + " DLLs, all found");
    }

    // The Windows build of this program, which does the hosting inside Wine.
    setup->windows_host = FindWindowsHost(windowsHostHint, dll);
    if (setup->windows_host.empty() && !windowsHostHint.empty()) {
        problems->push_back("--windows-host " + windowsHostHint + ": no such file");
    } else if (setup->windows_host.empty()) {
        problems->push_back("the Windows build of modhost (modhost.exe) is not beside " + dll +
                            "; build the win32 preset or pass --windows-host");
    }
    return problems->empty();
}

namespace {

// Copies what is waiting in `from` to `to` without blocking; false once `from` has closed.
bool Relay(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return errno == EINTR || errno == EAGAIN;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = write(to, buffer + done, static_cast<size_t>(n - done));
            if (written <= 0 && errno != EINTR) {
                break;  // our own output is gone: drop the rest, keep waiting for the end
            }
            done += written > 0 ? written : 0;
        }
    }
}

}  // namespace

int RunUnderWine(const WineSetup& setup, const std::vector<std::string>& arguments,
                 double watchdogSeconds) {
    // Quiet Wine that never stops to offer add-ons.
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    // Wine reads its command line in the locale's character set, and in the plain C locale it
    // takes a path beyond ASCII for other characters: the paths here are UTF-8, as a usual
    // system names its files, and Wine is told so.
    if (PlainLocale()) {
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    std::vector<std::string> command = {setup.wine, setup.windows_host};
    for (const std::string& argument : arguments) {
        command.push_back(WinePath(argument));
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& part : command) {
        argv.push_back(&part[0]);
    }
    argv.push_back(nullptr);
    // Wine's output comes through pipes that this process relays: a wineserver started by this
    // Wine outlives it and would otherwise keep our caller's stdout and stderr open.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0) {
        std::fprintf(stderr, "modhost: environment: no pipes for %s\n", setup.wine.c_str());
        return kExitEnvironment;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        execv(setup.wine.c_str(), argv.data());
        _exit(kWineDidNotStart);
    }
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        close(out[0]);
        close(err[0]);
        std::fprintf(stderr, "modhost: environment: cannot start %s\n", setup.wine.c_str());
        return kExitEnvironment;
    }
    for (int fd : {out[0], err[0]}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // modhost.exe ends the module's children at their time-outs itself; the watchdog is the
    // last guard, for a Windows host that does not come back at all.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    bool late = false;
    pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (watchdogSeconds > 0.0 && seconds > watchdogSeconds) {
            kill(child, SIGKILL);
            ended = waitpid(child, &status, 0);
            late = true;
            break;
        }
        poll(pipes, 2, 50);
        for (pollfd& p : pipes) {
            if (p.fd >= 0 && !Relay(p.fd, p.fd == out[0] ? STDOUT_FILENO : STDERR_FILENO)) {
                p.fd = -1;  // closed: poll skips it
            }
        }
    }
    // Everything modhost.exe wrote before it ended is in the pipes now.
    Relay(out[0], STDOUT_FILENO);
    Relay(err[0], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    if (late) {
        std::fprintf(stderr,
                     "modhost: modhost.exe under Wine did not finish within %g s and was ended\n",
                     watchdogSeconds);
        return kExitCrash;
    }
    if (ended < 0) {
        std::fprintf(stderr, "modhost: environment: lost %s\n", setup.wine.c_str());
        return kExitEnvironment;
    }
    return WineExitCode(status);
}

int WineExitCode(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code >= kExitSuccess && code <= kExitUsage) {
            return code;
        }
        if (code == kWineDidNotStart) {
            std::fprintf(stderr, "modhost: environment: wine could not be started\n");
            return kExitEnvironment;
        }
        // A Windows process that dies of an exception ends with the exception's code, of which
        // a Unix exit status keeps the low byte: 5 for an access violation (0xC0000005).
        std::fprintf(stderr,
                     "modhost: modhost.exe crashed under Wine (exit status %d, the low byte of "
                     "its exit code, such as 0xC0000005 for an access violation)\n",
                     code);
        return kExitCrash;
    }
    std::fprintf(stderr, "modhost: modhost.exe under Wine was ended by signal %d (%s)\n",
                 WTERMSIG(status), strsignal(WTERMSIG(status)));
    return kExitCrash;
}

#endif

}  // namespace modhost
