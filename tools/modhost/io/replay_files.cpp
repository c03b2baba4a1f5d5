// Writes a failure's replay folder: the input CSV, the plot of the reduced session with the
// failing sample marked, and a README with the commands that show the failure again.
#include "tools/modhost/io/replay_files.h"

#include <algorithm>
#include <cstdio>

#include "tools/hostlib/files.h"
#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/record_blocks.h"
#include "tools/modhost/io/replay_session.h"
#include "tools/modhost/io/shell_word.h"

namespace modhost {

namespace {

// A folder name of the check's: letters, digits, '-', '_' and '.', anything else as '-'.
std::string FolderWord(const std::string& text) {
    std::string word;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        word += plain ? c : '-';
    }
    return word.empty() || word[0] == '.' ? "check" + word : word;
}

std::string Command(const ReplayRequest& request, const std::vector<std::string>& words) {
    std::string command = !request.command_prefix.empty()
                              ? request.command_prefix
                              : ShellWord(request.program.empty() ? "modhost" : request.program) +
                                    " run " + ShellWord(request.library);
    for (const std::string& word : words) {
        command += " " + ShellWord(word);
    }
    return command;
}

// The session of the replay and what the module did in it, as a plot.
std::string PlotOf(const ReplayRequest& request, const RenderSpec& spec) {
    io::ReplayRecord record;
    io::MakeReplayRecord(request.pins, spec, request.rendering, &record);
    io::PlotEnvelope plot;
    if (request.failing_sample >= 0 && request.failing_sample < record.record.frames) {
        plot.Mark(request.failing_sample);
    }
    if (request.rendering != nullptr) {
        std::vector<std::pair<int64_t, int64_t>> pauses;
        for (const SleepPause& pause : request.rendering->pauses) {
            pauses.emplace_back(pause.from, pause.until);
        }
        plot.Pauses(pauses);
    }
    std::string error;
    return io::FeedWhole(record.record, &plot, &error) ? plot.Svg() : std::string();
}

const char* ExpectedText(ReplayRequest::Kind kind) {
    switch (kind) {
        case ReplayRequest::kBlockPlans:
            return "The first command renders the session in one block plan and writes "
                   "output.csv; the second renders it in another and compares (--expect): it "
                   "exits with 1, naming the first sample that differs.";
        case ReplayRequest::kSleepHonoured:
            return "The first command renders the session with the module's sleep requests "
                   "honoured and writes output.csv; the second processes every block "
                   "(--no-sleep) and compares (--expect): it exits with 1, naming the first "
                   "sample that differs.";
        case ReplayRequest::kSingle:
            break;
    }
    return "The command renders the session and writes output.csv: a crash ends it with exit "
           "code 2, a NaN shows in the CSV, an output that moves while its status column says "
           "static shows there too.";
}

// run's inputs and options for the request's session (a sleep pair's first run honours sleep).
// The announced block size is at least every block of both plans: a host never gives a module
// more frames than it announced, and run refuses a list that would.
bool RunInputsOfRequest(const ReplayRequest& request, io::RunInputs* in, std::string* error) {
    RenderSpec spec = request.spec;
    if (request.kind == ReplayRequest::kSleepHonoured) {
        spec.honour_sleep = true;
    }
    for (int32_t frames : spec.blocks) {
        spec.block_size = std::max(spec.block_size, frames);
    }
    for (int32_t frames : request.other_blocks) {
        spec.block_size = std::max(spec.block_size, frames);
    }
    if (!io::RunInputsOf(request.pins, spec, in, error)) {
        *error = "run cannot render the session: " + *error;
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultReplayParent() {
    return "modhost-replays";
}

bool SpecAsRun(const ReplayRequest& request, RenderSpec* out, std::string* error) {
    io::RunInputs in;
    if (!RunInputsOfRequest(request, &in, error)) {
        return false;
    }
    *out = io::RunSpecOf(request.pins, in);
    return true;
}

bool WriteReplay(const ReplayRequest& request, const std::string& parent, ReplayFiles* out,
                 std::string* error) {
    *out = ReplayFiles();
    io::RunInputs in;
    if (!RunInputsOfRequest(request, &in, error)) {
        return false;
    }
    if (!host::MakeFolders(parent, error)) {
        *error = "the replay folder's parent " + parent + ": " + *error;
        return false;
    }
    // A new folder, never one that is there: "-2", "-3", ... after the name until one is free.
    const std::string base = parent + (parent.empty() || parent.back() == '/' ? "" : "/") +
                             FolderWord(request.check) + "-seed-" + std::to_string(request.seed);
    std::string folder;
    for (int n = 1; folder.empty(); ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        bool existed = false;
        if (host::MakeNewFolder(candidate, &existed, error)) {
            folder = candidate;
        } else if (!existed || n == 10000) {
            return false;
        }
    }
    out->folder = folder;
    const std::string input = folder + "/input.csv";
    const std::string output = folder + "/output.csv";
    const std::string expectedCsv = in.columns.empty() ? std::string() : input;
    if (!in.columns.empty() && !host::WriteFileAtomically(input, io::InputCsvText(in), error)) {
        return false;
    }
    std::vector<std::string> first = io::RunWords(in, expectedCsv, output);
    out->commands.push_back(Command(request, first));
    if (request.kind != ReplayRequest::kSingle) {
        io::RunInputs second = in;
        if (request.kind == ReplayRequest::kBlockPlans) {
            second.blocks = io::ShortestBlockList(request.other_blocks, in.frames);
        } else {
            second.no_sleep = true;
        }
        std::vector<std::string> words = io::RunWords(second, expectedCsv, "");
        words.insert(words.end(), {"--expect", output});
        out->commands.push_back(Command(request, words));
    }
    const std::string plot = PlotOf(request, io::RunSpecOf(request.pins, in));
    if (!plot.empty() && !host::WriteFileAtomically(folder + "/session.svg", plot, error)) {
        return false;
    }
    std::string readme = "A replay of the finding of the check " + request.check + " (seed " +
                         std::to_string(request.seed) + ") on " + request.library + ":\n\n  " +
                         request.finding + "\n\n";
    readme += out->commands.size() == 1 ? "Run:\n\n" : "Run, in order:\n\n";
    for (const std::string& command : out->commands) {
        readme += "  " + command + "\n";
    }
    readme += std::string("\n") + ExpectedText(request.kind) + "\n";
    if (request.failing_sample >= 0) {
        readme += "The failure shows at sample " + std::to_string(request.failing_sample) +
                  ": add --plot FILE.svg --mark " + std::to_string(request.failing_sample) +
                  " to a command to see it marked.\n";
    }
    readme += "\nFiles:\n";
    if (!in.columns.empty()) {
        readme += "  input.csv    the inputs: a column per input pin, a row per sample\n";
    }
    readme +=
        "  session.svg  the session: inputs, outputs, status reports, pauses, the failing "
        "sample\n";
    return host::WriteFileAtomically(folder + "/README.txt", readme, error);
}

}  // namespace modhost
