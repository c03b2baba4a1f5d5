// Replays fuzz inputs (the committed seed corpus and every input that once found a fault)
// against a module library, without libFuzzer: a regression test in every build.
//   fuzz_replay <library> <file or directory>...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/module_library.h"
#include "tools/modelhost/session.h"

namespace {

// The command line becomes one module library and a sorted list of input files, and the bytes of
// each file then go through a model host session on that library. The session's callback gets only
// the violation's text, so the current file's name and the running count are kept in globals. main
// must set the name before each session and reads the count after the last one.
std::string g_current_input;
int g_violations = 0;

void CountViolation(const std::string& what) {
    // Returns instead of aborting, so the inputs after a violation can still be replayed.
    ++g_violations;
    std::fprintf(stderr, "%s: %s\n", g_current_input.c_str(), what.c_str());
}

// A UTF-8 argument as a path (on Windows through UTF-16, as the system names files), and back.
std::filesystem::path PathOf(const std::string& argument) {
#if defined(_WIN32)
    return std::filesystem::path(host::WidePath(argument));
#else
    return std::filesystem::path(argument);
#endif
}

std::string NameOf(const std::filesystem::path& path) {
#if defined(_WIN32)
    return host::Utf8Path(path.filename().wstring());
#else
    return path.filename().string();
#endif
}

std::vector<std::filesystem::path> Inputs(const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> inputs;
    // arguments[0] is the library, so inputs start at 1.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::filesystem::path path = PathOf(arguments[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                // Subdirectories are not entered and dot files are left out, but a file named
                // directly on the command line is taken whatever its name.
                if (entry.is_regular_file() && entry.path().filename().native()[0] != '.') {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            inputs.push_back(path);
        }
    }
    // Directory iteration has no specified order; sorting makes the replay order repeatable.
    // Duplicates stay, so a file given both directly and through its directory counts twice.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    std::string unreadable;
    if (!host::CommandLineArguments(argc, argv, &arguments, &unreadable)) {
        std::fprintf(stderr, "fuzz_replay: %s\n", unreadable.c_str());
        return 2;
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s <library> <file or directory>...\n", argv[0]);
        return 2;
    }
    host::LoadError error;
    std::string detail;
    const auto library = host::ModuleLibrary::Load(arguments[0], &error, &detail);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s (%s)\n", arguments[0].c_str(),
                     host::LoadErrorName(error), detail.c_str());
        return 2;
    }
    const std::vector<std::filesystem::path> inputs = Inputs(arguments);
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        g_current_input = NameOf(path);
        modelhost::RunSession(library->Entry(), bytes.data(), bytes.size(), &CountViolation);
    }
    std::printf("replayed %zu inputs, %d violations\n", inputs.size(), g_violations);
    // An empty input list also gives 1, so an empty corpus directory cannot pass as a success; 2
    // is kept for failures before any replay.
    return inputs.empty() || g_violations != 0 ? 1 : 0;
}
