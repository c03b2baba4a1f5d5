#include "tools/verify/sweep.h"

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

#include "tools/verify/reference.h"
#include "tools/verify/stream.h"
#include "tools/verify/streaming_host.h"
#include "tools/verify/vectors.h"
#include "tools/verify/worker_process.h"

namespace verify {

namespace {

constexpr uint64_t kChunkPatterns = uint64_t{1} << 20;
constexpr size_t kLinesKeptPerItem = 1000;

using Clock = std::chrono::steady_clock;

// Which patterns each work item streams: item 0 the extra patterns (when there are any), then
// chunks of the strided patterns in ascending order.
class Plan {
public:
    explicit Plan(const SweepOptions& options)
        : stride_(options.stride), offset_(options.offset), extras_(options.extra_patterns) {
        strided_ = ((uint64_t{1} << 32) - offset_ + stride_ - 1) / stride_;
        chunks_ = (strided_ + kChunkPatterns - 1) / kChunkPatterns;
    }
    size_t Items() const { return static_cast<size_t>(chunks_) + (extras_.empty() ? 0 : 1); }
    uint64_t TotalPatterns() const { return strided_ + extras_.size(); }
    uint64_t PatternsOf(size_t item) const {
        if (!extras_.empty() && item == 0) {
            return extras_.size();
        }
        const uint64_t chunk = item - (extras_.empty() ? 0 : 1);
        return std::min(kChunkPatterns, strided_ - chunk * kChunkPatterns);
    }
    void Patterns(size_t item, std::vector<uint32_t>* patterns) const {
        patterns->clear();
        if (!extras_.empty() && item == 0) {
            *patterns = extras_;
            return;
        }
        const uint64_t chunk = item - (extras_.empty() ? 0 : 1);
        const uint64_t first = chunk * kChunkPatterns;
        const uint64_t end = first + PatternsOf(item);
        for (uint64_t j = first; j < end; ++j) {
            patterns->push_back(static_cast<uint32_t>(offset_ + j * stride_));
        }
    }

private:
    uint64_t stride_;
    uint64_t offset_;
    std::vector<uint32_t> extras_;
    uint64_t strided_ = 0;
    uint64_t chunks_ = 0;
};

struct Totals {
    uint64_t patterns = 0;  // inputs checked (carriers not counted)
    std::vector<uint64_t> mismatches;
    uint64_t builds_differ = 0;
    std::vector<std::string> lines;  // every mismatch, up to kLinesKeptPerItem per item

    explicit Totals(size_t targets) : mismatches(targets, 0) {}
    uint64_t Failures() const {
        uint64_t n = builds_differ;
        for (uint64_t m : mismatches) {
            n += m;
        }
        return n;
    }
    void Add(const Totals& other) {
        patterns += other.patterns;
        for (size_t t = 0; t < mismatches.size(); ++t) {
            mismatches[t] += other.mismatches[t];
        }
        builds_differ += other.builds_differ;
        lines.insert(lines.end(), other.lines.begin(), other.lines.end());
    }
};

std::string Hex(uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, bits);
    return text;
}

std::string Value(uint32_t bits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(FloatFromBits(bits)));
    return text;
}

// Compares `count` samples of every target's output with the expectation and the targets with
// each other.
void Compare(const Stream& stream, size_t count, const std::vector<Target>& targets,
             const std::vector<std::vector<uint32_t>>& outputs, Totals* result) {
    auto keep = [&](const std::string& line) {
        if (result->lines.size() < kLinesKeptPerItem) {
            result->lines.push_back(line);
        }
    };
    for (size_t i = 0; i < count; ++i) {
        if (stream.kind[i] != SampleKind::kCarrier) {
            ++result->patterns;
        }
        for (size_t t = 0; t < targets.size(); ++t) {
            if (outputs[t][i] != stream.expected[i]) {
                ++result->mismatches[t];
                keep("mismatch " + targets[t].name + " input " + Hex(stream.input[i]) +
                     " expected " + Hex(stream.expected[i]) + " actual " + Hex(outputs[t][i]) +
                     " (" + SampleKindName(stream.kind[i]) + " " + Value(stream.input[i]) +
                     ": expected " + Value(stream.expected[i]) + ", actual " +
                     Value(outputs[t][i]) + ")");
            }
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
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) {
            hash = (hash ^ static_cast<uint8_t>(buffer[i])) * 0x100000001B3ULL;
        }
    }
    return hash;
}

// Identifies what a journal belongs to: the same plan over the same module files.
std::string ConfigLine(const SweepOptions& options) {
    std::ostringstream line;
    line << "config stride " << options.stride << " offset " << options.offset << " extras "
         << options.extra_patterns.size();
    uint64_t extrasHash = 0xCBF29CE484222325ULL;
    for (uint32_t p : options.extra_patterns) {
        extrasHash = (extrasHash ^ p) * 0x100000001B3ULL;
    }
    line << ' ' << std::hex << extrasHash << std::dec;
    for (const Target& t : options.targets) {
        line << " target " << t.name << ' ' << std::hex << HashFile(t.module_path) << std::dec;
    }
    return line.str();
}

// Append-only record of finished items. An item's mismatch lines come first and its "done"
// line last, so a sweep cut off mid-item redoes exactly that item.
class Journal {
public:
    bool Open(const std::string& path, const std::string& config, bool fresh, size_t items,
              size_t targets, std::vector<char>* done, Totals* totals, std::string* error) {
        done->assign(items, 0);
        std::string kept;
        bool resumed = false;
        std::ifstream in(path);
        if (in && !fresh) {
            std::string line;
            std::vector<std::string> pending;
            size_t committed = 0;
            size_t offset = 0;
            bool configOk = false;
            while (std::getline(in, line)) {
                if (in.eof()) {
                    break;  // a last line without its newline was cut off
                }
                offset += line.size() + 1;
                if (line.rfind("config ", 0) == 0) {
                    configOk = line == config;
                    if (!configOk) {
                        std::fprintf(stderr,
                                     "%s belongs to another sweep (other module files or "
                                     "another plan): starting over\n",
                                     path.c_str());
                        break;
                    }
                } else if (line.rfind("line ", 0) == 0) {
                    pending.push_back(line.substr(5));
                } else if (line.rfind("done ", 0) == 0) {
                    std::istringstream fields(line.substr(5));
                    size_t item = 0;
                    Totals itemTotals(targets);
                    fields >> item >> itemTotals.patterns >> itemTotals.builds_differ;
                    for (uint64_t& m : itemTotals.mismatches) {
                        fields >> m;
                    }
                    if (!fields || item >= items) {
                        *error = path;
                        *error += ": unreadable line: ";
                        *error += line;
                        return false;
                    }
                    (*done)[item] = 1;
                    itemTotals.lines = std::move(pending);
                    pending.clear();
                    totals->Add(itemTotals);
                    committed = offset;
                }
            }
            resumed = configOk;
            if (!resumed) {
                done->assign(items, 0);
                *totals = Totals(targets);
            } else {
                // Drop whatever followed the last finished item.
                if (truncate(path.c_str(), static_cast<off_t>(committed)) != 0) {
                    *error = "cannot truncate " + path;
                    return false;
                }
            }
        }
        file_ = std::fopen(path.c_str(), resumed ? "a" : "w");
        if (file_ == nullptr) {
            *error = "cannot write " + path;
            return false;
        }
        if (!resumed) {
            std::fprintf(file_, "# conversion sweep journal\n%s\n", config.c_str());
            std::fflush(file_);
        }
        return true;
    }
    ~Journal() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    void Record(size_t item, const Totals& result) {
        if (file_ == nullptr) {
            return;
        }
        std::string text;
        for (const std::string& line : result.lines) {
            text += "line " + line + "\n";
        }
        text += "done " + std::to_string(item) + " " + std::to_string(result.patterns) + " " +
                std::to_string(result.builds_differ);
        for (uint64_t m : result.mismatches) {
            text += " " + std::to_string(m);
        }
        text += "\n";
        std::fputs(text.c_str(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

std::string Duration(double seconds) {
    char text[32];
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
    Sweep(const SweepOptions& options, const Plan& plan, std::vector<char> done, Journal* journal,
          Totals* totals)
        : options_(options),
          plan_(plan),
          done_(std::move(done)),
          journal_(journal),
          totals_(totals) {}

    void RunLane() {
        std::vector<WorkerProcess> workers(options_.targets.size());
        for (size_t t = 0; t < workers.size(); ++t) {
            std::string error;
            if (!workers[t].Start(options_.targets[t].worker_argv, &error)) {
                Fail(options_.targets[t].name + ": " + error);
                return;
            }
        }
        StreamBuilder builder;
        std::vector<uint32_t> patterns;
        auto build = [&](size_t item, Stream* stream) {
            plan_.Patterns(item, &patterns);
            for (uint32_t p : patterns) {
                builder.Add(p);
            }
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
            if (following < plan_.Items()) {
                build(following, &next);
            }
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

    // The progress line, and at the end whether the sweep ran to completion.
    bool Report(Clock::time_point start, size_t lanes) {
        const bool terminal = isatty(STDERR_FILENO) != 0;
        const auto interval = std::chrono::seconds(terminal ? 1 : 30);
        uint64_t remaining = 0;
        for (size_t i = 0; i < plan_.Items(); ++i) {
            remaining += done_[i] != 0 ? 0 : plan_.PatternsOf(i);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        while (!changed_.wait_for(lock, interval, [&] { return finished_lanes_ >= lanes; })) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double rate = static_cast<double>(patterns_this_run_) / std::max(elapsed, 1e-3);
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
        return !failed_;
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
            if (item >= plan_.Items() || done_[item] == 0) {
                return item;
            }
        }
    }
    void Finish(size_t item, const Totals& result) {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_->Record(item, result);
        for (const std::string& line : result.lines) {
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
        if (!failed_) {
            std::fprintf(stderr, "\nverify_conversion: %s\n", error.c_str());
        }
        failed_ = true;
        next_item_ = plan_.Items();
    }

    const SweepOptions& options_;
    const Plan& plan_;
    std::vector<char> done_;
    Journal* journal_;
    Totals* totals_;
    std::atomic<size_t> next_item_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t finished_lanes_ = 0;
    uint64_t patterns_this_run_ = 0;
    size_t printed_ = 0;
};

void PrintSummary(const std::vector<Target>& targets, const Totals& totals, size_t maxPrinted) {
    std::printf("summary: %" PRIu64 " input patterns checked\n", totals.patterns);
    for (size_t t = 0; t < targets.size(); ++t) {
        std::printf("  %-7s %s: %" PRIu64 " mismatches\n", targets[t].name.c_str(),
                    targets[t].module_path.c_str(), totals.mismatches[t]);
    }
    if (targets.size() > 1) {
        std::printf("  %s vs %s: %" PRIu64 " differences\n", targets[0].name.c_str(),
                    targets[1].name.c_str(), totals.builds_differ);
    }
    if (!totals.lines.empty() && maxPrinted > 0) {
        std::printf("every mismatch%s:\n",
                    totals.lines.size() > maxPrinted ? " (the first ones)" : "");
        for (size_t i = 0; i < totals.lines.size() && i < maxPrinted; ++i) {
            std::printf("  %s\n", totals.lines[i].c_str());
        }
    }
    std::printf("result: %s\n", totals.Failures() == 0 ? "PASS" : "FAIL");
}

}  // namespace

int RunSweep(const SweepOptions& options) {
    const Plan plan(options);
    Totals totals(options.targets.size());
    std::vector<char> done;
    Journal journal;
    std::string error;
    if (!options.journal.empty()) {
        if (!journal.Open(options.journal, ConfigLine(options), options.fresh, plan.Items(),
                          options.targets.size(), &done, &totals, &error)) {
            std::fprintf(stderr, "verify_conversion: %s\n", error.c_str());
            return 2;
        }
        if (totals.patterns > 0) {
            std::fprintf(stderr,
                         "resuming %s: %" PRIu64 " patterns done, %" PRIu64 " mismatches so far\n",
                         options.journal.c_str(), totals.patterns, totals.Failures());
        }
    } else {
        done.assign(plan.Items(), 0);
    }

    const auto start = Clock::now();
    const auto lanes = static_cast<size_t>(std::max(1, options.jobs));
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
        threads.emplace_back([&sweep] {
            sweep.RunLane();
            ReleaseMpfrCaches();
            sweep.LaneFinished();
        });
    }
    const bool complete = sweep.Report(start, lanes);
    for (std::thread& t : threads) {
        t.join();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("wall time %.1f s (%s) on %u cores\n", wall, Duration(wall).c_str(),
                std::thread::hardware_concurrency());
    PrintSummary(options.targets, totals, options.max_printed);
    if (!complete) {
        std::printf("the sweep did not complete%s\n",
                    options.journal.empty() ? "" : "; run it again to resume");
        return 2;
    }
    return totals.Failures() == 0 ? 0 : 1;
}

int RunVectorCheck(const std::vector<Target>& targets, const std::vector<std::string>& files) {
    Totals totals(targets.size());
    bool ok = true;
    for (const std::string& path : files) {
        std::vector<Vector> vectors;
        std::string error;
        if (!ReadVectors(path, &vectors, &error) || vectors.empty()) {
            std::fprintf(stderr, "verify_conversion: %s\n",
                         error.empty() ? (path + " holds no vectors").c_str() : error.c_str());
            return 2;
        }
        // The file's expectations must be what the reference and the change detection give.
        Stream stream;
        ChangeDetectionModel model;
        for (size_t i = 0; i < vectors.size(); ++i) {
            uint32_t expected = 0;
            const bool known = model.Next(vectors[i].input, &expected);
            if (!known || expected != vectors[i].expected) {
                std::printf("bad vector %s:%zu: input %s expects %s, the reference gives %s\n",
                            path.c_str(), i + 1, Hex(vectors[i].input).c_str(),
                            Hex(vectors[i].expected).c_str(),
                            known ? Hex(expected).c_str() : "an unknown output");
                ok = false;
            }
            stream.input.push_back(vectors[i].input);
            stream.expected.push_back(expected);
            stream.kind.push_back(IsNaNBits(vectors[i].input) ? SampleKind::kNaN
                                                              : SampleKind::kPattern);
        }
        // Pad by repeating the last input: those outputs repeat and are not counted.
        const size_t count = stream.size();
        while (stream.size() % kBlockFrames != 0) {
            stream.input.push_back(stream.input.back());
            stream.expected.push_back(stream.expected.back());
            stream.kind.push_back(SampleKind::kCarrier);
        }
        std::vector<std::vector<uint32_t>> outputs(targets.size());
        for (size_t t = 0; t < targets.size(); ++t) {
            WorkerProcess worker;  // a fresh instance for every file
            outputs[t].resize(stream.size());
            if (!worker.Start(targets[t].worker_argv, &error) ||
                !worker.Convert(stream.input.data(), outputs[t].data(),
                                stream.size() / kBlockFrames, &error)) {
                std::fprintf(stderr, "verify_conversion: %s: %s\n", targets[t].name.c_str(),
                             error.c_str());
                return 2;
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
    PrintSummary(targets, totals, 0);
    if (!ok) {
        std::printf("some vector files disagree with the reference\n");
        return 1;
    }
    return totals.Failures() == 0 ? 0 : 1;
}

}  // namespace verify
