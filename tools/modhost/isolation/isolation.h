// Running module code where it cannot take modhost down or keep it waiting. Whatever runs the
// module's code (loading the library with its static initialisers and DllMain, main, the
// entries, unloading) runs in a child process with a time-out: natively a forked copy of this
// process, on Windows (and under Wine) this program started again with a hidden "__child"
// command. The child and its parent share a small record of the call into the module that is
// running, so that a crash or a hang is reported with the stage in which it happened.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "se_sdk/se_abi.h"
#include "tools/hostlib/module_library.h"

namespace modhost {

// The child's way back to its parent, besides its exit code.
class ChildChannel {
public:
    virtual ~ChildChannel() = default;
    virtual bool Send(const std::string& text) = 0;
};

struct ChildJob {
    // Runs in the child and answers its exit code.
    std::function<int(ChildChannel&)> body;
    // Windows: the arguments with which this program, started as a child, comes to run the
    // same `body` (through RunChild). Natively the forked child runs `body` directly.
    std::vector<std::string> arguments;
    double timeout_seconds = 60.0;
};

enum class ChildEnd {
    kFinished,    // the body returned; exit_code is its answer
    kCrashed,     // the process died (a signal, an exception, or it ended before the body did)
    kTimedOut,    // it was still running at its time-out and was ended
    kNotStarted,  // no child process could be started
};

struct ChildResult {
    ChildEnd end = ChildEnd::kNotStarted;
    int exit_code = 0;
    std::string cause;    // kCrashed: "signal 11 (Segmentation fault)", ...; kNotStarted: why
    std::string stage;    // "load", "main", "MOD_DESCRIBE_MODULE", "process", "unload", ...
    std::string payload;  // everything the body sent
    // kCrashed, kTimedOut: while a check collected the module's output, the last line it printed
    // and its last framework assertion ("Assertion failed: ..."); empty when there was none.
    std::string last_line;
    std::string last_assertion;
    // kCrashed, kTimedOut: whether the module's code was running (a call into it, or a thread
    // of its own that faulted); when not, modhost's own `work` (OwnWork), if it named one.
    bool module_running = false;
    std::string work;
    double seconds = 0.0;
    double timeout_seconds = 0.0;
};

// "crashed in MOD_OPEN: signal 11 (Segmentation fault)", "did not return within 5 s from
// load; the child process was ended", ... for a result that is not kFinished.
std::string DescribeEnd(const ChildResult& result);

// The end of a child that crashed or timed out while modhost's own code ran, not the module's:
// "reading input_file fifo did not finish within 2 s; modhost's child process was ended".
std::string DescribeOwnEnd(const ChildResult& result);

// One child process, started at construction and ended (killed if need be) at destruction.
class ChildProcess {
public:
    explicit ChildProcess(const ChildJob& job);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects what the child sent and notices its end, or ends it at its time-out. Answers
    // true once the result is final.
    bool Update();
    double Seconds() const;
    const ChildResult& Result() const;

    struct State;

private:
    friend void WaitForChildren(const std::vector<ChildProcess*>& children, int milliseconds);
    std::unique_ptr<State> state_;
};

// Sleeps until one of `children` has something to collect or ends, at most `milliseconds`.
void WaitForChildren(const std::vector<ChildProcess*>& children, int milliseconds);

// Called about four times a second while a child runs, with the seconds it has run.
using Waiting = std::function<void(double)>;

// Runs `job` to its end. In a child process of this program (Windows) it runs the body here.
ChildResult RunChild(const ChildJob& job, const Waiting& waiting = nullptr);

// Windows: when this process was started as a child, takes the hidden "__child BOARD RESULT"
// arguments off the front, arms the fault handling of a child and answers true. Natively it
// answers false: children are forked, not started.
bool EnterChildProcess(std::vector<std::string>* arguments);

// In a child, while a check collects what the module prints (`collecting`): each line the
// module printed is kept, the last one and the last framework assertion, for the report of a
// crash or a hang (natively a crash first writes out what the C runtime still buffers, for the
// collector to read). Nothing is kept outside a child.
void CollectModuleOutput(bool collecting);
// In a child hosting a patch: the instance whose calls come next, named in the stage of a
// crash or a hang ("process of instance \"osc\""); "" for none. Copies without allocating.
void NoteInstance(const std::string& label);
void NoteModuleLine(const std::string& line);

// In a child, modhost's own work for the scope's lifetime ("reading input_file fifo", "writing
// --output out.csv"), named when the child fails in it: an exception, a crash or a time-out
// while no module code runs is modhost's failure (exit code 3), reported with this work. The
// outer work is named again afterwards. Outside a child only an exception names it.
// Tells on stderr that modhost's own work failed with `failure` (exit code 3 follows), naming
// the OwnWork under way: "modhost: environment: modhost itself failed while planning the
// patch: out of memory (std::bad_alloc)".
void ReportOwnFailure(const std::exception& failure);

class OwnWork {
public:
    explicit OwnWork(const std::string& what);
    ~OwnWork();
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;
    void Name(const std::string& what);  // the next step of the same work

private:
    std::string outer_;
    int exceptions_;  // those under way when the work began
};

// Loads `library` where the call trace sees it, its allocations watched by the call monitor
// (alloc::WatchLibrary: counted, and filled while heap fill is on). A failure other than a missing
// entry is the environment's (exit code 3), reported on stderr; with no entry `missingEntry`
// receives why. In a child on Windows, a fault that the loader caught in DllMain ends the child as
// a crash.
std::unique_ptr<host::ModuleLibrary> LoadModule(const std::string& library, int* exitCode,
                                                std::string* missingEntry = nullptr);

// Unloads `library` where the call trace sees it; in a child on Windows a fault that the loader
// caught in DllMain or a static destructor ends the child as a crash.
void UnloadModule(std::unique_ptr<host::ModuleLibrary> library);

// describe and run: loads `library` in a child, runs `body` with its entry there and answers
// its exit code; a crash or a time-out is reported on stderr with its stage (exit code 2).
// `arguments` are this program's arguments, with which a Windows child comes back here.
int HostInChild(const std::string& library, const std::vector<std::string>& arguments,
                double timeoutSeconds, const std::function<int(ModuleEntry)>& body);

// patch: the same for several libraries, loaded in order (each path once) and handed to `body`
// as one entry per library. A library that does not load is named by `labels` (the place in
// the patch file that names it) besides the loader's own message; a crash or a hang is reported
// for `subject` (the patch file).
int HostLibrariesInChild(const std::string& subject, const std::vector<std::string>& libraries,
                         const std::vector<std::string>& labels,
                         const std::vector<std::string>& arguments, double timeoutSeconds,
                         const std::function<int(const std::vector<ModuleEntry>&)>& body);

}  // namespace modhost
