// `modhost patch FILE`: a patch file rendered on the host engine. The parent reads the file and
// finds its libraries (no module code runs there); a child process loads them, binds the
// patch's pins against what each instance describes, renders it and writes what `run` writes,
// with a table of what each instance cost.
#pragma once

#include <string>
#include <vector>

#include "tools/modhost/commands/patch/patch_file.h"

namespace modhost::patch {

struct PatchOptions {
    std::string file;
    std::vector<std::string> library_paths;  // --library-path folders, in order
    std::string output = "-";                // .wav, or CSV; "-" is stdout; "" writes nothing
    std::string plot;
    std::string log;
    std::string json;
    std::string expect;
    double tolerance = 0.0;
    bool no_sleep = false;
    double timeout_seconds = 60.0;
};

// Reads the patch file and resolves its libraries with `extension` (".so", ".dll"), the last
// place looked in being `programFolder` (the folder of the modhost that hosts them). False with
// the message (the file and the JSON path of the mistake) and the exit code.
bool LoadPatch(const PatchOptions& options, const std::string& extension,
               const std::string& programFolder, PatchFile* patch,
               std::vector<std::string>* libraries, std::string* error, int* exitCode);

// Renders the patch with each instance's module in a child process; `arguments` are this
// program's, with which a Windows child comes back to the same place. Answers the exit code.
int RunPatch(const PatchOptions& options, const std::vector<std::string>& arguments);

}  // namespace modhost::patch
