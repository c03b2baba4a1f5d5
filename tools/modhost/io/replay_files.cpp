// Writes a failure's replay folder: the input CSV, the plot of the reduced session with the
// failing sample marked, and a README with the commands that show the failure again.
#include "tools/modhost/io/replay_files.h"

#include <algorithm>
#include <cstdio>

#include "tools/hostlib/files.h"
#include "tools/modhost/io/plot_envelope.h"
#include "tools/modhost/io/record_blocks.h"
#include "tools/modhost/io/replay_patch.h"
#include "tools/modhost/io/replay_session.h"
#include "tools/modhost/io/shell_word.h"

namespace modhost {

namespace {

// The sum is kept in 64 bits, so a long plan of int32_t blocks does not wrap at INT32_MAX; an
// empty plan gives 0.
int64_t PlanFrames(const std::vector<int32_t>& blocks) {
    int64_t frames = 0;
    for (int32_t block : blocks) {
        frames += block;
    }
    return frames;
}

// A folder name of the check's: letters, digits, '-', '_' and '.', anything else as '-'.
std::string FolderWord(const std::string& text) {
    // The result stays one folder level: a slash turns into '-', and a leading dot gets "check" in
    // front. "../a b" becomes "..-a-b" and then "check..-a-b"; an empty name becomes "check".
    std::string word;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        word += plain ? c : '-';
    }
    return word.empty() || word[0] == '.' ? "check" + word : word;
}

std::string Command(const ReplayRequest& request, const std::vector<std::string>& words) {
    // A given prefix goes in as it stands, since it is shell text already and quoting it again
    // would turn it into a single word. Without one, the program and the library are quoted here.
    // The words after it are quoted one by one in both cases, so callers pass them raw, as
    // RunWords returns them.
    std::string command =
        !request.command_prefix.empty()
            ? request.command_prefix
            : ShellWord(request.program.empty() ? "modhost" : request.program, request.shell) +
                  " run " + ShellWord(request.library, request.shell);
    for (const std::string& word : words) {
        command += " " + ShellWord(word, request.shell);
    }
    return command;
}

// The session of the replay and what the module did in it, as a plot.
std::string PlotOf(const ReplayRequest& request, const RenderSpec& spec) {
    io::ReplayRecord record;
    io::MakeReplayRecord(request.pins, spec, request.rendering, &record);
    if (request.alone != nullptr && request.rendering != nullptr) {
        // Each audio output alone, in a lane under the same output rendered beside the others.
        const size_t outputs = record.record.outputs.size();
        // This index walks the lone rendering's outputs, which hold audio outputs alone, while t
        // walks the outputs of both sorts. The loop's bound is taken beforehand because the lanes
        // appended below must not be visited.
        size_t audio = 0;
        for (size_t t = 0; t < outputs; ++t) {
            PinTrack& beside = record.record.outputs[t];
            if (beside.values != nullptr || audio >= request.alone->outputs.size()) {
                continue;
            }
            PinInfo pin = *beside.pin;
            // Both lanes get renamed copies of the pin, with the same index. The tracks hold
            // pointers to these copies, so record.pins must not move its elements as it grows.
            record.pins.push_back(pin);
            record.pins.back().name += " (beside the others)";
            beside.pin = &record.pins.back();
            pin.name += " (alone)";
            record.pins.push_back(pin);
            record.record.outputs.push_back(
                {&record.pins.back(), &request.alone->outputs[audio++],
                 ReportedStatus(*request.alone, pin.index, record.spec.start_clock,
                                record.record.frames)});
        }
        // The pairs share an index and the lone lanes were appended last, so a stable sort puts
        // each under its partner: pins 2 and 3 go from 2, 3, 2 alone, 3 alone to 2, 2 alone, 3, 3
        // alone.
        std::stable_sort(
            record.record.outputs.begin(), record.record.outputs.end(),
            [](const PinTrack& a, const PinTrack& b) { return a.pin->index < b.pin->index; });
    }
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
    // A record that cannot be fed gives an empty text and its reason is dropped: the callers then
    // write no session.svg and go on, as the commands show the failure without a plot.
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
        case ReplayRequest::kInstances:
            return "The first command renders the session with one instance of the module alone "
                   "and writes alone.csv; the second renders the module as a patch of unwired "
                   "instances (instances.json), the one that failed among others given sessions "
                   "of their own (instances.csv), and compares that one with alone.csv "
                   "(--expect): it exits with 1, naming the first sample that differs. An "
                   "instance that renders differently beside others shares something with them.";
        case ReplayRequest::kSingle:
            break;
    }
    return "The command renders the session and writes output.csv: a crash ends it with exit "
           "code 2, a NaN shows in the CSV, an output that moves while its status column says "
           "static shows there too.";
}

// An instance's session as a patch drives it: fixed blocks of the first block's size (also
// announced), the clock and buffer offset 0, values delivered not stored, no sleep, pin status
// events only.
void AsPatchDrives(RenderSpec* spec) {
    const int64_t frames = PlanFrames(spec->blocks);
    // FixedBlocks takes an int32_t count, so a longer plan is left as it is. The first block sets
    // the size: blocks of 64, 32 and 100 frames become a plan of 196 frames in blocks of 64. An
    // empty plan has no first block to read and is passed on for RunInputsOf to refuse.
    if (!spec->blocks.empty() && frames <= INT32_MAX) {
        spec->block_size = spec->blocks.front();
        spec->blocks = FixedBlocks(static_cast<int32_t>(frames), spec->block_size);
    }
    spec->start_clock = 0;
    spec->buffer_offset = 0;
    spec->store_delivered = false;
    spec->honour_sleep = false;
    spec->events.erase(
        std::remove_if(spec->events.begin(), spec->events.end(),
                       [](const SeEvent& e) { return e.event_type != EVENT_PIN_STATUS; }),
        spec->events.end());
}

// run's inputs and options for the request's session (a sleep pair's first run honours sleep).
// The announced block size is at least every block of both plans: a host never gives a module
// more frames than it announced, and run refuses a list that would.
bool RunInputsOfRequest(const ReplayRequest& request, io::RunInputs* in, std::string* error) {
    RenderSpec spec = request.spec;
    if (request.kind == ReplayRequest::kSleepHonoured) {
        spec.honour_sleep = true;
    }
    if (request.kind == ReplayRequest::kInstances) {
        AsPatchDrives(&spec);
    }
    // AsPatchDrives comes first, as it replaces the blocks measured here. With 64 announced,
    // blocks of 64 and other blocks of 100 and 28, the size becomes 100; it is raised, never
    // lowered.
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

// The README's part that every replay has: the finding, the commands, what they show.
std::string ReadmeStart(const ReplayRequest& request, const ReplayFiles& files) {
    std::string readme = "A replay of the finding of the check " + request.check + " (seed " +
                         std::to_string(request.seed) + ") on " + request.library + ":\n\n  " +
                         request.finding + "\n\n";
    readme += files.commands.size() == 1 ? "Run" : "Run, in order";
    // The commands name the folder as it was given, relative to where validate ran.
    const std::string& folder = files.folder;
    // A slash or backslash at the start, or a colon in second place, counts as independent of the
    // current folder; for any other, the README names the place to run the commands from. The
    // folder must not be empty: WriteReplay has set it, and the commands have been added, before
    // this is called.
    const bool rooted =
        folder[0] == '/' || folder[0] == '\\' || (folder.size() > 1 && folder[1] == ':');
    if (!rooted) {
        std::string here = host::AbsolutePath(".");
        if (here.size() > 1 && (here.back() == '/' || here.back() == '\\')) {
            here.pop_back();
        }
        readme += " (from " + here + ", where modhost validate ran)";
    }
    readme += ":\n\n";
    for (const std::string& command : files.commands) {
        readme += "  " + command + "\n";
    }
    readme += std::string("\n") + ExpectedText(request.kind) + "\n";
    if (request.failing_sample >= 0) {
        readme += "The failure shows at sample " + std::to_string(request.failing_sample) +
                  ": add --plot FILE.svg --mark " + std::to_string(request.failing_sample) +
                  " to a command to see it marked.\n";
    }
    return readme + "\nFiles:\n";
}

std::string InstanceName(int64_t number) {
    return "instance-" + std::to_string(number);
}

// kInstances: run alone, then the patch of every instance compared with it.
bool WriteInstances(const ReplayRequest& request, const io::RunInputs& in,
                    const std::string& folder, ReplayFiles* out, std::string* error) {
    // Without a rendering the record below would have no output tracks, and the patch would have
    // nothing of the module's output to compare.
    if (request.rendering == nullptr) {
        *error = "no rendering of the failing instance to record";
        return false;
    }
    const std::string input = folder + "/input.csv";
    const std::string alone = folder + "/alone.csv";
    const std::string patchFile = folder + "/instances.json";
    // The instances in the order of their numbers, the failing one among them.
    std::vector<io::RunInputs> beside(request.beside.size());
    // This list keeps pointers into beside, which therefore has its full size from the start and
    // is not resized; both beside and in must outlive the call to InstancesPatch.
    std::vector<io::PatchInstance> instances;
    // The size of request.beside stands for "not placed yet". A position found in the loop cannot
    // equal it, because one entry per earlier instance precedes the failing one there, and that is
    // fewer than all of them.
    size_t recorded = request.beside.size();
    for (size_t i = 0; i < request.beside.size(); ++i) {
        // The failing instance goes before the first one with a higher number: with 1, 2 and 5
        // beside and 3 failing, it is added at position 2, before 5. This relies on request.beside
        // being sorted by number.
        if (recorded == request.beside.size() && request.beside[i].number > request.number) {
            recorded = instances.size();
            instances.push_back({InstanceName(request.number), &in});
        }
        ReplayRequest other = request;
        other.spec = request.beside[i].spec;
        if (!RunInputsOfRequest(other, &beside[i], error)) {
            return false;
        }
        instances.push_back({InstanceName(request.beside[i].number), &beside[i]});
    }
    // No higher number was met, or there are no others at all, so the failing instance comes last.
    if (instances.size() == request.beside.size()) {
        recorded = instances.size();
        instances.push_back({InstanceName(request.number), &in});
    }
    const RenderSpec asRun = io::RunSpecOf(request.pins, in);
    io::ReplayRecord record;
    io::MakeReplayRecord(request.pins, asRun, request.rendering, &record);
    std::string json;
    std::string table;
    const std::string library = !request.patch_library.empty()
                                    ? request.patch_library
                                    : host::AbsolutePath(request.library);
    // The patch is made before these files are written, so one that cannot be expressed leaves
    // none of them behind; the folder itself is already there.
    if (!io::InstancesPatch(library, instances, recorded, io::LayoutOf(record.record),
                            "instances.csv", &json, &table, error)) {
        return false;
    }
    // A module whose inputs take no values has no columns and gets no input.csv; the run command
    // then says its length by --frames. The shared table can still exist when the failing instance
    // has no column of its own.
    if ((!in.columns.empty() && !host::WriteFileAtomically(input, io::InputCsvText(in), error)) ||
        (!table.empty() && !host::WriteFileAtomically(folder + "/instances.csv", table, error)) ||
        !host::WriteFileAtomically(patchFile, json, error)) {
        return false;
    }
    out->commands.push_back(
        Command(request, io::RunWords(in, in.columns.empty() ? std::string() : input, alone)));
    const std::string patch =
        !request.patch_prefix.empty()
            ? request.patch_prefix
            : ShellWord(request.program.empty() ? "modhost" : request.program, request.shell) +
                  " patch";
    // AsPatchDrives turned sleep off for the run alone, so the patch is told --no-sleep as well;
    // otherwise the two could differ because of sleep and not because of the neighbours.
    out->commands.push_back(patch + " " + ShellWord(patchFile, request.shell) +
                            " --no-sleep --expect " + ShellWord(alone, request.shell));
    const std::string plot = PlotOf(request, asRun);
    if (!plot.empty() && !host::WriteFileAtomically(folder + "/session.svg", plot, error)) {
        return false;
    }
    std::string readme = ReadmeStart(request, *out);
    if (!in.columns.empty()) {
        readme += "  input.csv       the failing instance's inputs: a column per input pin\n";
    }
    readme += "  instances.json  the patch: " + std::to_string(instances.size()) +
              " unwired instances of the module, " + InstanceName(request.number) +
              " the failing one, its pins recorded as run names them\n";
    if (!table.empty()) {
        readme += "  instances.csv   every instance's inputs: a column INSTANCE:PIN each\n";
    }
    readme +=
        "  session.svg     the failing instance's inputs, and its outputs and status reports "
        "as it rendered them beside the others and alone, the failing sample marked\n";
    return host::WriteFileAtomically(folder + "/README.txt", readme, error);
}

}  // namespace

std::string DefaultReplayParent() {
    return "modhost-replays";
}

// The session goes to run's inputs and back, which leaves what run would play. The out parameter
// is untouched when the first step fails.
bool SpecAsRun(const ReplayRequest& request, RenderSpec* out, std::string* error) {
    io::RunInputs in;
    if (!RunInputsOfRequest(request, &in, error)) {
        return false;
    }
    *out = io::RunSpecOf(request.pins, in);
    return true;
}

void FitBeside(const RenderSpec& session, RenderSpec* beside) {
    const int64_t frames = PlanFrames(session.blocks);
    // An input that is too long is cut and a short one holds its last sample: 3 samples in a
    // session of 100 frames get 97 more like the third. An empty one becomes silence.
    const auto fit = [frames](std::vector<float>* samples) {
        const float last = samples->empty() ? 0.0F : samples->back();
        samples->resize(static_cast<size_t>(frames), last);
    };
    if (beside->pin_inputs.empty()) {
        fit(&beside->input);
    }
    for (std::vector<float>& samples : beside->pin_inputs) {
        fit(&samples);
    }
    beside->events.erase(std::remove_if(beside->events.begin(), beside->events.end(),
                                        [frames](const SeEvent& e) {
                                            return static_cast<int64_t>(e.time_stamp) >= frames;
                                        }),
                         beside->events.end());
    // These are the settings that instances in one host share. host_pin_count is not among them:
    // it stays the instance's own, and the patch writes it per instance.
    beside->sample_rate = session.sample_rate;
    beside->block_size = session.block_size;
    beside->start_clock = session.start_clock;
    beside->buffer_offset = session.buffer_offset;
    beside->store_delivered = session.store_delivered;
    beside->honour_sleep = session.honour_sleep;
    beside->blocks = session.blocks;
    beside->stimulus = nullptr;  // it no longer describes the signals
}

bool WriteReplay(const ReplayRequest& request, const std::string& parent, ReplayFiles* out,
                 std::string* error) {
    *out = ReplayFiles();
    // The inputs are worked out before the disk is touched, so a session that run cannot render
    // leaves no folder.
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
    // Making the folder is itself the test for a free name. A name that is taken leads to the next
    // number, up to 10000; a failure for another reason ends the search at once, since another
    // name would not help.
    for (int n = 1; folder.empty(); ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        bool existed = false;
        if (host::MakeNewFolder(candidate, &existed, error)) {
            folder = candidate;
        } else if (!existed || n == 10000) {
            return false;
        }
    }
    if (folder.front() == '-') {
        folder = "./" + folder;  // not an option of the commands that name its files
    }
    out->folder = folder;
    if (request.kind == ReplayRequest::kInstances) {
        return WriteInstances(request, in, folder, out, error);
    }
    const std::string input = folder + "/input.csv";
    const std::string output = folder + "/output.csv";
    const std::string expectedCsv = in.columns.empty() ? std::string() : input;
    if (!in.columns.empty() && !host::WriteFileAtomically(input, io::InputCsvText(in), error)) {
        return false;
    }
    std::vector<std::string> first = io::RunWords(in, expectedCsv, output);
    out->commands.push_back(Command(request, first));
    // The second run reads the output.csv that the first one writes, so the order of the commands
    // matters. Both start from the same inputs and differ in one option, which leaves that option
    // as the cause of a difference.
    if (request.kind != ReplayRequest::kSingle) {
        io::RunInputs second = in;
        if (request.kind == ReplayRequest::kBlockPlans) {
            second.blocks = io::ShortestBlockList(request.other_blocks, in.frames);
        } else {
            second.no_sleep = true;
        }
        // With an empty output RunWords adds no --output: the second run compares and leaves the
        // first one's file alone.
        std::vector<std::string> words = io::RunWords(second, expectedCsv, "");
        words.insert(words.end(), {"--expect", output});
        out->commands.push_back(Command(request, words));
    }
    const std::string plot = PlotOf(request, io::RunSpecOf(request.pins, in));
    if (!plot.empty() && !host::WriteFileAtomically(folder + "/session.svg", plot, error)) {
        return false;
    }
    std::string readme = ReadmeStart(request, *out);
    if (!in.columns.empty()) {
        readme += "  input.csv    the inputs: a column per input pin, a row per sample\n";
    }
    readme +=
        "  session.svg  the session: inputs, outputs, status reports, pauses, the failing "
        "sample\n";
    return host::WriteFileAtomically(folder + "/README.txt", readme, error);
}

}  // namespace modhost
