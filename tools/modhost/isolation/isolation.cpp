// The platform-neutral part of isolation: how a child's end is recorded and described, running
// a job to its end, and loading and unloading a module where the call trace sees it. Each
// platform's child process is in isolation_posix.cpp or isolation_windows.cpp.
#include "tools/modhost/isolation/isolation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "tools/hostlib/call_trace.h"
#include "tools/hostlib/files.h"
#include "tools/modhost/isolation/exit_codes.h"
#include "tools/modhost/isolation/isolation_child.h"
#include "tools/modhost/monitor/alloc_counter.h"

namespace modhost {

namespace isolation {

ChildBoard* g_board = nullptr;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// A text the child kept, terminated or not.
std::string TextOf(const char (&field)[kBoardText]) {
    size_t length = 0;
    while (length < kBoardText && field[length] != '\0') {
        ++length;
    }
    return std::string(field, length);
}

std::string StageOf(const ChildBoard& board) {
    const auto call = static_cast<host::TracedCall>(board.trace.call);
    std::string name = host::TracedCallName(call, board.trace.opcode);
    if (board.instance[0] != '\0' && board.trace.inside != 0) {
        name += " of instance \"" + TextOf(board.instance) + "\"";
    }
    if (board.trace.inside == 0) {
        return call == host::TracedCall::kNone ? "modhost, before the library was loaded"
                                               : "modhost, after " + name + " returned";
    }
    if (call == host::TracedCall::kLoad) {
        return name + " (" + kLoadingCode + ")";
    }
    if (call == host::TracedCall::kUnload) {
        return name + " (" + kUnloadingCode + ")";
    }
    const int32_t sent = board.trace.values_noted;
    const int32_t held = board.trace.held_noted;
    if (sent > 0 || held > 0) {
        // Values on non-audio pins are likely causes: those sent for the block are named, and
        // those the other inputs hold from before it.
        const auto list = [](int32_t count, const volatile int32_t* pins,
                             const volatile int32_t* values, const volatile uint32_t* times) {
            const int32_t kept = std::min(count, host::CallTrace::kNotedValues);
            std::string text;
            for (int32_t k = 0; k < kept; ++k) {
                char value[96];
                std::snprintf(value, sizeof value, "%s %d (0x%08X) to input pin %d at sample %u",
                              k == 0 ? "" : ",", static_cast<int>(values[k]),
                              static_cast<unsigned>(values[k]), static_cast<int>(pins[k]),
                              static_cast<unsigned>(times[k]));
                text += value;
            }
            return text + (count > kept ? ", and " + std::to_string(count - kept) + " more" : "");
        };
        name += " (non-audio values";
        if (sent > 0) {
            name += " sent for it:" +
                    list(sent, board.trace.value_pin, board.trace.value, board.trace.value_time);
        }
        if (held > 0) {
            name += std::string(sent > 0 ? "; " : " ") + "still held from before it:" +
                    list(held, board.trace.held_pin, board.trace.held, board.trace.held_time);
        }
        name += ")";
    }
    const int32_t audioNoted = board.trace.audio_noted;
    const int32_t audio = std::min(audioNoted, host::CallTrace::kNotedValues);
    if (audio > 0 && call == host::TracedCall::kProcess) {
        // The audio inputs of the block: their range and last value.
        const auto text = [](uint32_t bits) {
            float value;
            std::memcpy(&value, &bits, sizeof value);
            char digits[32];
            std::snprintf(digits, sizeof digits, "%.9g", static_cast<double>(value));
            return std::string(digits);
        };
        const uint32_t from = board.trace.audio_from;
        const uint32_t last = from + static_cast<uint32_t>(board.trace.audio_frames) - 1;
        std::string given = last == from ? "audio given for sample " + std::to_string(from) + ":"
                                         : "audio given for samples " + std::to_string(from) +
                                               ".." + std::to_string(last) + ":";
        for (int32_t k = 0; k < audio; ++k) {
            const auto& t = board.trace;
            given += std::string(k == 0 ? " " : ", ") + "input pin " +
                     std::to_string(t.audio_pin[k]) + " ";
            if (t.audio_nan[k] == 2) {
                given += "NaN throughout";
                continue;
            }
            given += t.audio_low[k] == t.audio_high[k]
                         ? text(t.audio_low[k]) + " throughout"
                         : text(t.audio_low[k]) + " to " + text(t.audio_high[k]) + ", last " +
                               text(t.audio_last[k]);
            given += t.audio_nan[k] != 0 ? " and NaN" : "";
        }
        if (audioNoted > audio) {
            given += ", and " + std::to_string(audioNoted - audio) + " more";
        }
        // Inside the parenthesis of the non-audio values, where there is one.
        if (!name.empty() && name.back() == ')' && (sent > 0 || held > 0)) {
            name.insert(name.size() - 1, "; " + given);
        } else {
            name += " (" + given + ")";
        }
    }
    return name;
}

// Keeps `text` (up to a line end) in `field`, cut short to fit.
void KeepText(char (&field)[kBoardText], const std::string& text) {
    size_t kept = 0;
    while (kept < text.size() && kept + 1 < kBoardText && text[kept] != '\n' &&
           text[kept] != '\r') {
        field[kept] = text[kept];
        ++kept;
    }
    field[kept] = '\0';
}

}  // namespace

void Finish(ChildResult* result, ChildEnd end, ChildBoard& board, double seconds) {
    host::RemoveListedTemporaries(&board.temporaries);
    result->end = end;
    result->stage = StageOf(board);
    result->seconds = seconds;
    if (end == ChildEnd::kFinished) {
        result->exit_code = board.exit_code;
    } else {
        result->last_line = TextOf(board.last_line);
        result->last_assertion = TextOf(board.last_assertion);
        result->module_running = board.trace.inside != 0 || board.fault_elsewhere != 0;
        result->work = TextOf(board.work);
    }
}

int RunBody(const ChildJob& job, ChildChannel& channel, ChildBoard* board) {
    // An exception of modhost's own (a module's ends the process in the call it left; one in
    // modhost's answer to a module's request comes after the call returns): the child's work
    // ends with the environment's exit code, named with what modhost was doing, not unwound
    // into the caller's frames (natively those are the parent's, copied by fork) nor taken
    // for the module ending it.
    int code = kExitEnvironment;
    try {
        code = job.body(channel);
    } catch (const std::exception& failure) {
        ReportOwnFailure(failure);
    }
    std::fflush(nullptr);
    board->exit_code = code;
    board->finished = 1;
    return code;
}

}  // namespace isolation

std::string DescribeEnd(const ChildResult& result) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", result.timeout_seconds);
    switch (result.end) {
        case ChildEnd::kFinished:
            return "finished with exit code " + std::to_string(result.exit_code);
        case ChildEnd::kCrashed:
            return "crashed in " + result.stage + ": " + result.cause;
        case ChildEnd::kTimedOut:
            return std::string("did not finish within ") + seconds + " s (it was in " +
                   result.stage + ") and was ended";
        case ChildEnd::kNotStarted:
            return "could not be run: " + result.cause;
    }
    return result.cause;
}

std::string DescribeOwnEnd(const ChildResult& result) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", result.timeout_seconds);
    const std::string work = result.work.empty() ? "modhost's own work" : result.work;
    // The stage says which of the module's calls came last, when no work names the step.
    const std::string after = result.work.empty() ? " (it was in " + result.stage + ")" : "";
    if (result.end == ChildEnd::kTimedOut) {
        return work + " did not finish within " + seconds + " s" + after +
               "; modhost's child process was ended";
    }
    return "modhost itself crashed " +
           (result.work.empty() ? "in " + result.stage : "while " + result.work) + ": " +
           result.cause + " (modhost's own code failed, or memory the module damaged)";
}

ChildResult RunChild(const ChildJob& job, const Waiting& waiting) {
    ChildResult here;
    if (isolation::RunInThisChild(job, &here)) {
        return here;
    }
    ChildProcess child(job);
    while (!child.Update()) {
        WaitForChildren({&child}, 250);
        if (waiting) {
            waiting(child.Seconds());
        }
    }
    return child.Result();
}

void CollectModuleOutput(bool collecting) {
    if (isolation::g_board != nullptr) {
        isolation::g_board->collecting = collecting ? 1 : 0;
    }
}

void NoteInstance(const std::string& label) {
    if (isolation::g_board != nullptr) {
        isolation::KeepText(isolation::g_board->instance, label);
    }
}

namespace {

// Where modhost's own work is named: in a child the record it shares with its parent, else
// this process's own (a failure of the parent, reading the patch file, names it too).
char g_parent_work[isolation::kBoardText] = {};
char (&WorkField())[isolation::kBoardText] {
    return isolation::g_board != nullptr ? isolation::g_board->work : g_parent_work;
}

}  // namespace

void ReportOwnFailure(const std::exception& failure) {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    const std::string work = isolation::TextOf(WorkField());
    std::fprintf(stderr, "modhost: environment: modhost itself failed%s: %s%s%s\n",
                 work.empty() ? "" : (" while " + work).c_str(), memory ? "out of memory (" : "",
                 failure.what(), memory ? ")" : "");
}

OwnWork::OwnWork(const std::string& what)
    : outer_(isolation::TextOf(WorkField())), exceptions_(std::uncaught_exceptions()) {
    Name(what);
}

void OwnWork::Name(const std::string& what) {
    isolation::KeepText(WorkField(), what);
}

OwnWork::~OwnWork() {
    // Left by an exception, the work stays named for the report of the failure.
    if (std::uncaught_exceptions() == exceptions_) {
        isolation::KeepText(WorkField(), outer_);
    }
}

void NoteModuleLine(const std::string& line) {
    isolation::ChildBoard* board = isolation::g_board;
    if (board == nullptr || board->collecting == 0) {
        return;
    }
    isolation::KeepText(board->last_line, line);
    if (line.find("Assertion failed") != std::string::npos) {
        isolation::KeepText(board->last_assertion, line);
    }
}

void UnloadModule(std::unique_ptr<host::ModuleLibrary> library) {
    library.reset();
    isolation::EndOnLoaderFault(host::TracedCall::kUnload);
}

std::unique_ptr<host::ModuleLibrary> LoadModule(const std::string& library, int* exitCode,
                                                std::string* missingEntry) {
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    std::unique_ptr<host::ModuleLibrary> loaded =
        host::ModuleLibrary::Load(library, &error, &detail);
    if (loaded != nullptr) {
        isolation::ForgetLoaderFault();  // one the library handled itself while loading
        alloc::WatchLibrary(loaded->Handle());
        return loaded;
    }
    isolation::EndOnLoaderFault(host::TracedCall::kLoad);
    const bool environment =
        error != host::LoadError::kNoEntry && error != host::LoadError::kInitFailed;
    std::fprintf(stderr, "modhost: %s: %s: %s (%s)\n", environment ? "environment" : "module",
                 library.c_str(), host::LoadErrorName(error), detail.c_str());
    *exitCode = environment ? kExitEnvironment : kExitFailure;
    if (!environment && missingEntry != nullptr) {
        *missingEntry = std::string(host::LoadErrorName(error)) + ": " + detail;
    }
    return nullptr;
}

int HostInChild(const std::string& library, const std::vector<std::string>& arguments,
                double timeoutSeconds, const std::function<int(ModuleEntry)>& body) {
    return HostLibrariesInChild(
        library, {library}, {std::string()}, arguments, timeoutSeconds,
        [&](const std::vector<ModuleEntry>& entries) { return body(entries[0]); });
}

int HostLibrariesInChild(const std::string& subject, const std::vector<std::string>& libraries,
                         const std::vector<std::string>& labels,
                         const std::vector<std::string>& arguments, double timeoutSeconds,
                         const std::function<int(const std::vector<ModuleEntry>&)>& body) {
    ChildJob job;
    job.arguments = arguments;
    job.timeout_seconds = timeoutSeconds;
    job.body = [&](ChildChannel&) {
        int code = 0;
        std::vector<std::unique_ptr<host::ModuleLibrary>> loaded;
        std::vector<ModuleEntry> entries;
        const auto unloadAll = [&loaded]() {
            while (!loaded.empty()) {
                UnloadModule(std::move(loaded.back()));
                loaded.pop_back();
            }
        };
        for (size_t k = 0; k < libraries.size(); ++k) {
            const auto same = std::find_if(loaded.begin(), loaded.end(), [&](const auto& library) {
                return library->Path() == libraries[k];
            });
            if (same != loaded.end()) {
                entries.push_back((*same)->Entry());
                continue;
            }
            std::unique_ptr<host::ModuleLibrary> library = LoadModule(libraries[k], &code);
            if (library == nullptr) {
                if (!labels[k].empty()) {
                    std::fprintf(stderr, "modhost: %s: the library did not load (above)\n",
                                 labels[k].c_str());
                }
                unloadAll();
                return code;
            }
            entries.push_back(library->Entry());
            loaded.push_back(std::move(library));
        }
        try {
            code = body(entries);
        } catch (const std::exception& failure) {
            // Told before unloading, which runs module code again.
            ReportOwnFailure(failure);
            code = kExitEnvironment;
        }
        // The output is the child's: a reader that went away is a failed write, told here
        // (before unloading, which may crash), not a crash of the module.
        std::string error;
        if (!host::StdoutIsIntact(&error) && code == kExitSuccess) {
            std::fprintf(stderr, "modhost: %s\n", error.c_str());
            code = kExitEnvironment;
        }
        unloadAll();
        return code;
    };
    const ChildResult result = RunChild(job);
    if (result.end == ChildEnd::kFinished) {
        return result.exit_code;
    }
    if (result.end != ChildEnd::kNotStarted && !result.module_running) {
        // Only modhost's own code ran: its failure, never the module's crash or hang, and the
        // line names no module (describe and run name their library as the subject).
        const bool module =
            std::find(libraries.begin(), libraries.end(), subject) != libraries.end();
        std::fprintf(stderr, "modhost: %s%s%s\n", module ? "" : subject.c_str(), module ? "" : ": ",
                     DescribeOwnEnd(result).c_str());
        return kExitEnvironment;
    }
    std::fprintf(stderr, "modhost: %s: the module's child process %s\n", subject.c_str(),
                 DescribeEnd(result).c_str());
    return result.end == ChildEnd::kNotStarted ? kExitEnvironment : kExitCrash;
}

}  // namespace modhost
