// What the modhost command line asked for (filled in by main.cpp's parser) and the running of
// the command it names (execute.cpp): the two halves of the program's entry point.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/modhost/commands/patch/patch_run.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {

// What the command line asked for, filled in by the parser.
struct Invocation {
    std::string progress = "auto";
    std::string windows_host;
    std::string library;
    std::vector<std::string> libraries;  // validate's
    ValidateOptions validate;
    std::string json_argument;  // `--json` alone: JSON Lines on stdout
    RunOptions run;
    double timeout_seconds = 60.0;  // describe and run: the child's time-out
    // This program's arguments, with which a child process on Windows comes to the same place.
    std::vector<std::string> arguments;
    std::string program;  // how this program was started, for the replay hint
    patch::PatchOptions patch;
    bool patch_windows = false;  // native: render the patch with modhost.exe under Wine
};

// Runs the parsed `command` and answers the program's exit code: the outputs are checked
// first, then the command runs here, in a child, or (native, for a DLL) under Wine.
int Execute(const CLI::App& command, Invocation& in);

}  // namespace modhost
