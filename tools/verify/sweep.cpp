/*
 * Runs bit patterns or vector files through module workers, compares the outputs with the
 * reference bit by bit, and turns the counts into a printed result and an exit code. In a sweep,
 * lanes draw item numbers from one atomic counter, build the expected stream, let their workers
 * convert it and add the counts to shared totals under one mutex. An item goes to the journal
 * before it reaches the totals, and PASS or FAIL is printed only when the checked items and
 * patterns agree with the plan. The first failure stops the handing out of items and wakes waiting
 * lanes.
 */
#include "tools/verify/sweep.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/verify/journal.h"
#include "tools/verify/reference.h"
#include "tools/verify/stream.h"
#include "tools/verify/streaming_host.h"
#include "tools/verify/vectors.h"
#include "tools/verify/worker_process.h"

namespace verify {

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, bits);
    return text;
}

std::string Value(uint32_t bits) {
    char text[32];
    // Nine significant digits are enough to tell two different finite floats apart. NaNs lose
    // their payload here, which is why the report lines also carry the Hex form.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(FloatFromBits(bits)));
    return text;
}

// Compares `count` samples of every target's output with the expectation and the targets with
// each other.
void Compare(const Stream& stream, size_t count, const std::vector<Target>& targets,
             const std::vector<std::vector<uint32_t>>& outputs, Totals* result) {
    // Only the text is capped; the counters go on. A target that is wrong on all 1048576 patterns
    // of a chunk keeps 1000 lines but still reports the full count.
    auto keep = [&](const std::string& line) {
        if (result->lines.size() < kLinesKeptPerItem) {
            result->lines.push_back(line);
        }
    };
    for (size_t i = 0; i < count; ++i) {
        // Carriers are compared below like other samples but not counted, since Finish expects
        // exactly the number of patterns that the plan gives the item.
        if (stream.kind[i] != SampleKind::kCarrier) {
            ++result->patterns;
        }
        for (size_t t = 0; t < targets.size(); ++t) {
            // Bits are compared, not float values: +0 against −0 is a mismatch, and two NaNs with
            // the same bits match, which == on floats would deny.
            if (outputs[t][i] != stream.expected[i]) {
                ++result->mismatches[t];
                keep("mismatch " + targets[t].name + " input " + Hex(stream.input[i]) +
                     " expected " + Hex(stream.expected[i]) + " actual " + Hex(outputs[t][i]) +
                     " (" + SampleKindName(stream.kind[i]) + " " + Value(stream.input[i]) +
                     ": expected " + Value(stream.expected[i]) + ", actual " +
                     Value(outputs[t][i]) + ")");
            }
            // Target 0 is the yardstick for the others. If target 1 alone is wrong, the sample
            // counts once in mismatches[1] and once here, so Failures() grows by 2. If both give
            // the same wrong output, the two mismatches count and nothing is added here.
            if (t > 0 && outputs[t][i] != outputs[0][i]) {
                ++result->builds_differ;
                keep("builds differ input " + Hex(stream.input[i]) + " " + targets[0].name + " " +
                     Hex(outputs[0][i]) + " " + targets[t].name + " " + Hex(outputs[t][i]));
            }
        }
    }
}

uint64_t HashFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
    char buffer[65536];
    // The last read usually comes up short and fails, but gcount() still gives the bytes it got,
    // so the loop must run for them too. A file of 100000 bytes is taken as 65536, then 34464; the
    // read after that gets 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) {
            hash = (hash ^ static_cast<uint8_t>(buffer[i])) * 0x100000001B3ULL;
        }
    }
    return hash;
}

// Identifies what a journal belongs to: the same plan, checked by the same verifier through the
// same workers, over the same module files.
std::string ConfigLine(const SweepOptions& options) {
    std::ostringstream line;
    // The number of lanes, the timeout and the print limit are left out because they do not change
    // what an item contains or expects.
    line << "config chunk " << kChunkPatterns << " stride " << options.stride << " offset "
         << options.offset << " extras " << options.extra_patterns.size();
    uint64_t extrasHash = 0xCBF29CE484222325ULL;
    for (uint32_t p : options.extra_patterns) {
        // Folds in whole 32-bit patterns in turn, so the order of the list matters as well as its
        // content; item 0 streams them in that order.
        extrasHash = (extrasHash ^ p) * 0x100000001B3ULL;
    }
    line << ' ' << std::hex << extrasHash << std::dec;
    // The hex format stays in force from here on, so the target and worker hashes below are
    // hexadecimal too.
    line << " verifier " << std::hex << HashFile("/proc/self/exe");
    for (const Target& t : options.targets) {
        line << " target " << t.name << ' ' << HashFile(t.module_path) << " worker "
             << HashFile(t.worker_path);
    }
    return line.str();
}

std::string Duration(double seconds) {
    char text[32];
    // Rounding comes before the choice of format, so 59.6 becomes 60 and prints as 1m00s, not 60s.
    // For 3725 the parts are 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, printed as 1h02m05s.
    const long s = std::lround(seconds);
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", s / 3600, s / 60 % 60, s % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

// Everything the lanes share.
class Sweep {
public:
    // Keeps references to the options and the plan and plain pointers to the journal and the
    // totals, so these must outlive the lanes. The done flags are the sweep's own copy.
    Sweep(const SweepOptions& options, const Plan& plan, std::vector<char> done, Journal* journal,
          Totals* totals)
        : options_(options),
          plan_(plan),
          done_(std::move(done)),
          checked_(plan.Items(), 0),
          journal_(journal),
          totals_(totals) {}

    // The other lanes start their workers once the first lane's have started, so that a module
    // or worker that cannot start is reported once.
    void RunLane(size_t lane) {
        if (lane > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Lane 0 can fail before it sets first_lane_started_, so failed_ has to end the wait
            // as well.
            changed_.wait(lock, [&] { return first_lane_started_ || failed_; });
        }
        std::vector<WorkerProcess> workers(options_.targets.size());
        // A failure in another lane ends the starting early. The main loop tests the same flag,
        // which is never reset, so workers that were not started are not used.
        for (size_t t = 0; t < workers.size() && !failed_; ++t) {
            std::string error;
            if (!workers[t].Start(options_.targets[t].worker_argv, options_.timeout_seconds,
                                  &error)) {
                Fail(options_.targets[t].name + ": " + error);
                return;
            }
        }
        if (lane == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            first_lane_started_ = true;
            changed_.notify_all();
        }
        // One builder serves the lane for as long as its workers live. Its model carries the last
        // input and output from item to item, as the modules do, so streams must be converted in
        // the order in which they were built.
        StreamBuilder builder;
        std::vector<uint32_t> patterns;
        auto build = [&](size_t item, Stream* stream) {
            plan_.Patterns(item, &patterns);
            for (uint32_t p : patterns) {
                builder.Add(p);
            }
            // Convert is given a number of blocks, so the stream must be a whole multiple of
            // kBlockFrames or its tail would not be converted.
            builder.PadToBlocks(kBlockFrames);
            builder.TakeStream(stream);
        };
        std::vector<std::vector<uint32_t>> outputs(workers.size());
        Stream current;
        Stream next;
        size_t item = NextItem();
        if (item < plan_.Items()) {
            build(item, &current);
        }
        while (item < plan_.Items() && !failed_) {
            std::vector<std::thread> drivers;
            std::vector<std::string> errors(workers.size());
            for (size_t t = 0; t < workers.size(); ++t) {
                // The buffer gets its size before the thread starts, and each driver writes just
                // its own outputs[t] and errors[t], so the drivers need no lock. They capture t by
                // value because the loop goes on changing it.
                outputs[t].resize(current.size());
                drivers.emplace_back([&, t] {
                    if (!workers[t].Convert(current.input.data(), outputs[t].data(),
                                            current.size() / kBlockFrames, &errors[t])) {
                        errors[t] = options_.targets[t].name + ": " + errors[t];
                    }
                });
            }
            // The reference for the next item while the workers convert this one.
            const size_t following = NextItem();
            // Past the end there is nothing to build; the current item is still compared and
            // finished below, and then the loop ends.
            if (following < plan_.Items()) {
                build(following, &next);
            }
            // The join must come before the errors and outputs are read, and before the return
            // below: destroying a thread that is still joinable terminates the program.
            for (std::thread& d : drivers) {
                d.join();
            }
            for (const std::string& e : errors) {
                if (!e.empty()) {
                    Fail(e);
                    return;
                }
            }
            Totals result(workers.size());
            Compare(current, current.size(), options_.targets, outputs, &result);
            Finish(item, result);
            item = following;
            std::swap(current, next);
        }
    }

    // The progress line until every lane has finished.
    void Report(Clock::time_point start, size_t lanes) {
        const bool terminal = isatty(STDERR_FILENO) != 0;
        const auto interval = std::chrono::seconds(terminal ? 1 : 30);
        uint64_t remaining = 0;
        for (size_t i = 0; i < plan_.Items(); ++i) {
            // done_ does not change after construction, so it can be read here without the lock.
            remaining += done_[i] != 0 ? 0 : plan_.PatternsOf(i);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // With no lanes the condition holds at once and no progress is printed. A failure also
        // notifies, but the wait goes on until the lanes have all reported that they finished.
        while (!changed_.wait_for(lock, interval, [&] { return finished_lanes_ >= lanes; })) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double rate = static_cast<double>(patterns_this_run_) / std::max(elapsed, 1e-3);
            // The rate and the time left count this run alone, while the percentage uses totals_,
            // which includes the journal's share. Only items not yet done are handed out, so the
            // subtraction cannot go below zero.
            const double left = static_cast<double>(remaining - patterns_this_run_);
            std::fprintf(stderr,
                         "%s%5.1f%%  %" PRIu64 " of %" PRIu64
                         " patterns  %.1f M/s  elapsed %s"
                         "  left ~%s  mismatches %" PRIu64 "%s",
                         terminal ? "\r" : "",
                         100.0 * static_cast<double>(totals_->patterns) /
                             static_cast<double>(plan_.TotalPatterns()),
                         totals_->patterns, plan_.TotalPatterns(), rate / 1e6,
                         Duration(elapsed).c_str(), rate > 0 ? Duration(left / rate).c_str() : "?",
                         totals_->Failures(), terminal ? "   " : "\n");
            std::fflush(stderr);
        }
        if (terminal) {
            std::fprintf(stderr, "\n");
        }
    }

    // Whether the sweep is complete: no lane failed, and every item of the plan was checked
    // exactly once, by this run or (as its journal says) an earlier one.
    bool Complete(std::string* why) const {
        // Meant to be called after the lanes are joined, as it reads the shared counts without the
        // lock.
        if (failed_) {
            *why = "the sweep did not complete";
            return false;
        }
        for (size_t i = 0; i < plan_.Items(); ++i) {
            // An item from the journal passes as 1 + 0 and one from this run as 0 + 1. A sum of 0
            // means that it was left out, 2 that it was checked twice.
            if (done_[i] + checked_[i] != 1) {
                *why = "item " + std::to_string(i) + " was checked " +
                       std::to_string(done_[i] + checked_[i]) + " times";
                return false;
            }
        }
        if (totals_->patterns != plan_.TotalPatterns()) {
            *why = std::to_string(totals_->patterns) + " patterns were checked, the plan has " +
                   std::to_string(plan_.TotalPatterns());
            return false;
        }
        return true;
    }

    void LaneFinished() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_lanes_;
        changed_.notify_all();
    }

private:
    size_t NextItem() {
        for (;;) {
            const size_t item = next_item_.fetch_add(1);
            // Items done earlier are stepped over. The range test must come first, because done_
            // has no entry for a number at or past Items(); such a number is returned and tells
            // the lane to stop.
            if (item >= plan_.Items() || done_[item] == 0) {
                return item;
            }
        }
    }
    void Finish(size_t item, const Totals& result) {
        // This check stays ahead of the lock because Fail locks mutex_ itself, and one thread must
        // not lock a std::mutex twice.
        if (result.patterns != plan_.PatternsOf(item)) {
            Fail("item " + std::to_string(item) + ": " + std::to_string(result.patterns) +
                 " patterns checked, the plan gives it " + std::to_string(plan_.PatternsOf(item)));
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::string error;
        if (failed_) {
            return;  // a sweep that failed elsewhere records nothing more
        }
        // Recording comes first: if it fails, the item is neither marked as checked nor added to
        // the totals. The lock is already held, hence FailLocked and not Fail.
        if (!journal_->Record(item, result, &error)) {
            FailLocked(error);
            return;
        }
        ++checked_[item];
        for (const std::string& line : result.lines) {
            // This limit spans the whole run, not one item. Lines beyond it are not printed here
            // but still go into totals_.
            if (printed_ < options_.max_printed) {
                std::printf("%s\n", line.c_str());
                ++printed_;
            }
        }
        std::fflush(stdout);
        totals_->Add(result);
        patterns_this_run_ += result.patterns;
    }
    void Fail(const std::string& error) {
        std::lock_guard<std::mutex> lock(mutex_);
        FailLocked(error);
    }
    void FailLocked(const std::string& error) {
        // Several lanes may fail one after another; only the first message is printed.
        if (!failed_) {
            std::fprintf(stderr, "%sverify_conversion: %s\n",
                         isatty(STDERR_FILENO) != 0 ? "\n" : "", error.c_str());
        }
        failed_ = true;
        // Later calls of NextItem then get a number past the end, so the lanes run out of work.
        // Items already being converted are dropped by the failed_ test in Finish.
        next_item_ = plan_.Items();
        changed_.notify_all();
    }

    const SweepOptions& options_;
    const Plan& plan_;
    std::vector<char> done_;    // items done before this run
    std::vector<int> checked_;  // items checked by this run
    Journal* journal_;
    Totals* totals_;
    std::atomic<size_t> next_item_{0};
    // Atomic because lanes test it without the lock. It is set with mutex_ held, so that a lane
    // about to wait on changed_ cannot miss it.
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_lanes_ = 0;
    bool first_lane_started_ = false;
    uint64_t patterns_this_run_ = 0;
    size_t printed_ = 0;
};

// The counts, every kept mismatch line, and the result line only when there is a result
// (`result` null: the check did not complete).
void PrintSummary(const std::vector<Target>& targets, const Totals& totals, size_t maxPrinted,
                  uint64_t planned, const char* result) {
    if (result != nullptr) {
        std::printf("summary: %" PRIu64 " input patterns checked\n", totals.patterns);
    } else {
        std::printf("so far: %" PRIu64 " of %" PRIu64 " planned input patterns checked\n",
                    totals.patterns, planned);
    }
    for (size_t t = 0; t < targets.size(); ++t) {
        std::printf("  %-7s %s: %" PRIu64 " mismatches\n", targets[t].name.c_str(),
                    targets[t].module_path.c_str(), totals.mismatches[t]);
    }
    if (targets.size() > 1) {
        std::printf("  %s vs %s: %" PRIu64 " differences\n", targets[0].name.c_str(),
                    targets[1].name.c_str(), totals.builds_differ);
    }
    // RunVectorCheck passes 0 here because it has already printed the lines of each file.
    if (!totals.lines.empty() && maxPrinted > 0) {
        std::printf("every mismatch%s:\n",
                    totals.lines.size() > maxPrinted ? " (the first ones)" : "");
        for (size_t i = 0; i < totals.lines.size() && i < maxPrinted; ++i) {
            std::printf("  %s\n", totals.lines[i].c_str());
        }
    }
    if (result != nullptr) {
        std::printf("result: %s\n", result);
    }
}

const char* Verdict(const Totals& totals) {
    return totals.Failures() == 0 ? "PASS" : "FAIL";
}

// The cores this process may run on (taskset and cgroups narrow them).
unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // hardware_concurrency() may return 0 when the number is not known, so at least one core is
    // assumed.
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

int DefaultJobs() {
    return static_cast<int>(UsableCores());
}

int RunSweep(const SweepOptions& options) {
    const Plan plan(options.stride, options.offset, options.extra_patterns);
    Totals totals(options.targets.size());
    std::vector<char> done(plan.Items(), 0);
    Journal journal;
    std::string error;
    if (!options.journal.empty()) {
        const JournalState state = journal.Open(options.journal, ConfigLine(options), options.fresh,
                                                plan, &done, &totals, &error);
        if (state != JournalState::kOpen) {
            std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
            // A refused journal exits as a usage error; other failures to open it count as a sweep
            // without a result.
            if (state == JournalState::kRefused) {
                return kExitUsage;
            }
            std::printf("no result: the sweep did not start\n");
            return kExitNoResult;
        }
        if (totals.patterns > 0) {
            std::fprintf(stderr,
                         "resuming %s: %" PRIu64 " patterns done, %" PRIu64 " mismatches so far\n",
                         options.journal.c_str(), totals.patterns, totals.Failures());
        }
    }
    const auto remaining = static_cast<size_t>(std::count(done.begin(), done.end(), 0));
    // There are never more lanes than open items: 3 items and 8 jobs give 3 lanes. If the journal
    // already covers the whole plan there are 0 lanes, no worker is started, and the summary comes
    // from the journal's totals.
    const size_t lanes = std::min(static_cast<size_t>(std::max(1, options.jobs)), remaining);

    const auto start = Clock::now();
    std::printf("sweep: %" PRIu64 " patterns (stride %" PRIu64 " from 0x%08" PRIX32
                " plus %zu extra) on %zu lanes, targets:",
                plan.TotalPatterns(), options.stride, options.offset, options.extra_patterns.size(),
                lanes);
    for (const Target& t : options.targets) {
        std::printf(" %s", t.name.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);

    Sweep sweep(options, plan, done, &journal, &totals);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lanes; ++i) {
        threads.emplace_back([&sweep, i] {
            // RunLane returns on failure too, so LaneFinished is still reached; without it Report
            // would wait forever. The caches are released on the lane's own thread because MPFR,
            // when built thread safe, keeps them per thread.
            sweep.RunLane(i);
            ReleaseMpfrCaches();
            sweep.LaneFinished();
        });
    }
    sweep.Report(start, lanes);
    for (std::thread& t : threads) {
        t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("wall time %.1f s (%s) on %u cores\n", wall, Duration(wall).c_str(), UsableCores());
    std::string incomplete;
    const bool complete = sweep.Complete(&incomplete);
    // An incomplete sweep passes null, so it prints the counts so far but neither PASS nor FAIL.
    PrintSummary(options.targets, totals, options.max_printed, plan.TotalPatterns(),
                 complete ? Verdict(totals) : nullptr);
    if (!complete) {
        std::printf("no result: %s%s\n", incomplete.c_str(),
                    options.journal.empty() ? "" : "; run it again to resume");
        return kExitNoResult;
    }
    return totals.Failures() == 0 ? kExitPass : kExitFail;
}

int RunVectorCheck(const std::vector<Target>& targets, const std::vector<VectorFile>& files,
                   int timeoutSeconds) {
    Totals totals(targets.size());
    uint64_t planned = 0;
    for (const VectorFile& file : files) {
        planned += file.vectors.size();
    }
    // A vector that disagrees with the reference does not stop the check: the remaining vectors
    // and the targets are still run, but the final result is FAIL.
    bool ok = true;
    for (const VectorFile& file : files) {
        const std::string& path = file.path;
        const std::vector<Vector>& vectors = file.vectors;
        std::string error;
        // The file's expectations must be what the reference and the change detection give.
        Stream stream;
        // A new model for each file matches the new workers below, so both start from the state
        // right after open.
        ChangeDetectionModel model;
        for (size_t i = 0; i < vectors.size(); ++i) {
            uint32_t expected = 0;
            const bool known = model.Next(vectors[i].input, &expected);
            // A vector whose output is not known in advance, such as a NaN as the first input, is
            // bad whatever it expects.
            if (!known || expected != vectors[i].expected) {
                std::printf("bad vector %s:%zu: input %s expects %s, the reference gives %s\n",
                            path.c_str(), i + 1, Hex(vectors[i].input).c_str(),
                            Hex(vectors[i].expected).c_str(),
                            known ? Hex(expected).c_str() : "an unknown output");
                ok = false;
            }
            stream.input.push_back(vectors[i].input);
            // The targets are held to the reference's output, not the file's, so a wrong
            // expectation in the file is not also counted as a module mismatch.
            stream.expected.push_back(expected);
            stream.kind.push_back(IsNaNBits(vectors[i].input) ? SampleKind::kNaN
                                                              : SampleKind::kPattern);
        }
        // Pad by repeating the last input: those outputs repeat and are not counted.
        const size_t count = stream.size();
        // 1500 vectors are filled up with 548 repeats to 2048 samples, while count stays 1500. An
        // empty file has size 0 and skips the loop, so back() is not called on an empty vector.
        while (stream.size() % kBlockFrames != 0) {
            stream.input.push_back(stream.input.back());
            stream.expected.push_back(stream.expected.back());
            stream.kind.push_back(SampleKind::kCarrier);
        }
        std::vector<std::vector<uint32_t>> outputs(targets.size());
        for (size_t t = 0; t < targets.size(); ++t) {
            WorkerProcess worker;  // a fresh instance for every file
            outputs[t].resize(stream.size());
            // Convert runs only if Start succeeded. Either failure ends the whole check, and the
            // summary then covers just the files finished before this one.
            if (!worker.Start(targets[t].worker_argv, timeoutSeconds, &error) ||
                !worker.Convert(stream.input.data(), outputs[t].data(),
                                stream.size() / kBlockFrames, &error)) {
                std::fprintf(stderr, "verify_conversion: %s: %s\n", targets[t].name.c_str(),
                             error.c_str());
                PrintSummary(targets, totals, 0, planned, nullptr);
                std::printf("no result: the check did not complete\n");
                return kExitNoResult;
            }
        }
        Totals result(targets.size());
        Compare(stream, count, targets, outputs, &result);
        std::printf("%s: %zu vectors\n", path.c_str(), count);
        for (const std::string& line : result.lines) {
            std::printf("%s\n", line.c_str());
        }
        totals.Add(result);
    }
    if (!ok) {
        std::printf("some vector files disagree with the reference\n");
    }
    // A disagreeing file forces FAIL even when the targets have no mismatches, and the exit code
    // below follows the same rule.
    PrintSummary(targets, totals, 0, planned, ok ? Verdict(totals) : "FAIL");
    return ok && totals.Failures() == 0 ? kExitPass : kExitFail;
}

}  // namespace verify
