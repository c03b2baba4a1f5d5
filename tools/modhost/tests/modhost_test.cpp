// Unit tests of the validator's parts that the end-to-end runs cannot pin down, for the lower
// layers: the PE reader and the Wine environment check on damaged copies of the real DLL, the
// child processes, the allocation counter, heap fill and the call monitor. The report formats
// are in reports_test.cpp, the sample files and block plans in files_test.cpp.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostlib/files.h"
#include "tools/hostlib/float_bits.h"
#include "tools/hostlib/hosted_module.h"
#include "tools/hostlib/module_library.h"
#include "tools/modhost/commands/session.h"
#include "tools/modhost/engine/rig.h"
#include "tools/modhost/io/audio_files.h"
#include "tools/modhost/isolation/isolation.h"
#include "tools/modhost/isolation/wine_env.h"
#include "tools/modhost/monitor/alloc_counter.h"
#include "tools/modhost/monitor/call_monitor.h"
#include "tools/modhost/monitor/heap_fill.h"
#include "tools/modhost/monitor/pe_image.h"
#include "tools/modhost/tests/test_files.h"
#include "tools/modhost/validate/reports.h"
#include "tools/modhost/validate/validator.h"

namespace modhost {
namespace {

// ----- PE images and the Wine environment ---------------------------------------------------

// The real Module.dll: in the Windows build the one beside the tests, natively the one of the
// Windows build tree when it has been built.
std::string ModuleDll() {
    const std::string path = WINDOWS_MODULE_DLL;
    return ReadBytes(path).empty() ? "" : path;
}

TEST(PeImage, ReadsTheModuleDll) {
    const std::string dll = ModuleDll();
    if (dll.empty()) {
        GTEST_SKIP() << "no Windows build of Module.dll at " << WINDOWS_MODULE_DLL;
    }
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(dll, &image, &error)) << error;
    EXPECT_EQ(image.machine, kMachineI386);
    EXPECT_TRUE(image.pe32);
    EXPECT_TRUE(image.dll);
    EXPECT_EQ(image.export_name, "Module.dll");
    EXPECT_EQ(image.exports, std::vector<std::string>{"main"});
    EXPECT_NE(std::find(image.imports.begin(), image.imports.end(), "KERNEL32.dll"),
              image.imports.end());
}

TEST(PeImage, RejectsFilesThatAreNoPeImage) {
    const std::string text = TempPath("not_a_dll.dll");
    WriteBytes(text, {'M', 'Z', 0, 0, 1, 2, 3});
    PeImage image;
    std::string error;
    EXPECT_FALSE(IsPeFile(text));
    EXPECT_FALSE(ReadPeImage(text, &image, &error));
    EXPECT_NE(error.find("not a PE image"), std::string::npos);
    EXPECT_FALSE(ReadPeImage(TempPath("missing.dll"), &image, &error));
    EXPECT_NE(error.find("no such file"), std::string::npos);
}

// The import directory's address (data directory 1 of the PE32 optional header) moved far past
// the end of the file.
std::vector<uint8_t> WithImportsOutside(std::vector<uint8_t> image) {
    const size_t pe = image[0x3C] | (image[0x3D] << 8);
    image[pe + 24 + 96 + 8 + 3] = 0x7F;
    return image;
}

#if defined(_WIN32)
// The Windows host loads a damaged image only in a child: whatever the loader does with it, the
// run ends, as the module's crash or as a library that cannot be loaded.
TEST(PeImage, DamagedImageEndsTheRun) {
    const std::string dll = ModuleDll();
    const std::string path = TempPath("imports_outside.dll");
    WriteBytes(path, WithImportsOutside(ReadBytes(dll)));
    const std::string program = WinePath(MODHOST_PROGRAM);
    const intptr_t code = _spawnl(_P_WAIT, program.c_str(), program.c_str(), "describe",
                                  path.c_str(), "--timeout", "20", nullptr);
    EXPECT_TRUE(code == kExitCrash || code == kExitEnvironment) << "exit code " << code;
}

// An argument that is not valid UTF-16 (a lone surrogate) can name no path: it is refused as a
// usage error, not looked for under some other name.
TEST(CommandLine, LoneSurrogateIsRefused) {
    const std::wstring program = host::WidePath(WinePath(MODHOST_PROGRAM));
    const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'.', L'd', L'l', L'l', L'\0'};
    const intptr_t code =
        _wspawnl(_P_WAIT, program.c_str(), program.c_str(), L"describe", lone, nullptr);
    EXPECT_EQ(code, kExitUsage);
}
#endif

#if !defined(_WIN32)
// Damaged copies of the real DLL, each with the finding the environment check must make.
TEST(WineEnvironment, TellsWhatIsBroken) {
    const std::string dll = ModuleDll();
    if (dll.empty()) {
        GTEST_SKIP() << "no Windows build of Module.dll at " << WINDOWS_MODULE_DLL;
    }
    const std::vector<uint8_t> original = ReadBytes(dll);
    const size_t pe = original[0x3C] | (original[0x3D] << 8);
    std::vector<uint8_t> wrongMachine = original;
    wrongMachine[pe + 4] = 0x64;  // 0x8664: x86-64
    wrongMachine[pe + 5] = 0x86;
    const std::vector<uint8_t> importsOutside = WithImportsOutside(original);
    // A copy cut short: the last sections' data lies past its end.
    const std::vector<uint8_t> truncated(
        original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    std::vector<uint8_t> missingImport = original;
    const std::string kernel = "KERNEL32.dll";
    auto at = std::search(missingImport.begin(), missingImport.end(), kernel.begin(), kernel.end());
    ASSERT_NE(at, missingImport.end());
    std::memcpy(&*at, "KERNEL99.dll", kernel.size());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* finding;
    };
    const Case cases[] = {
        {"intact.dll", original, nullptr},
        {"wrong_machine.dll", wrongMachine, "wrong architecture"},
        {"missing_import.dll", missingImport, "missing import: "},
        {"elf.dll", ReadBytes(MODULE_LIBRARY), "not a PE image"},
        {"imports_outside.dll", importsOutside, "the import directory (RVA 0x7F"},
        {"truncated.dll", truncated, "lies past the end of the file"},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        WriteBytes(path, c.bytes);
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        // The Windows host is given, so that only the DLL and Wine are judged.
        CheckWineEnvironment(path, dll, &setup, &problems, &notes);
        std::string all;
        for (const std::string& p : problems) {
            all += p + "\n";
        }
        if (c.finding == nullptr) {
            EXPECT_TRUE(problems.empty()) << c.name << ":\n" << all;
        } else {
            EXPECT_NE(all.find(c.finding), std::string::npos) << c.name << ":\n" << all;
        }
    }
    WineSetup setup;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    CheckWineEnvironment(TempPath("nowhere.dll"), dll, &setup, &problems, &notes);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("missing file"), std::string::npos);
}

TEST(WineEnvironment, MissingWineIsReported) {
    // A wrong MODHOST_WINE is named as such; without it, a PATH without wine.
    const char* const path_now = std::getenv("PATH");
    const std::string saved_path = path_now != nullptr ? path_now : "";
    const struct {
        const char* wine_override;
        const char* path;
        const char* finding;
    } cases[] = {
        {"/nonexistent/wine", saved_path.c_str(), "MODHOST_WINE names \"/nonexistent/wine\""},
        {nullptr, "/nonexistent", "wine is not installed"},
    };
    for (const auto& c : cases) {
        if (c.wine_override != nullptr) {
            setenv("MODHOST_WINE", c.wine_override, 1);
        }
        setenv("PATH", c.path, 1);
        WineSetup setup;
        std::vector<std::string> problems;
        std::vector<std::string> notes;
        CheckWineEnvironment(TempPath("x.dll"), "", &setup, &problems, &notes);
        unsetenv("MODHOST_WINE");
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_FALSE(problems.empty()) << c.finding;
        EXPECT_NE(problems[0].find(c.finding), std::string::npos) << problems[0];
    }
}

TEST(WineEnvironment, PathsBecomeDriveZ) {
    EXPECT_EQ(WinePath("/work/a b/Module.dll"), "Z:\\work\\a b\\Module.dll");
    EXPECT_EQ(WinePath("relative/Module.dll"), "relative/Module.dll");
    EXPECT_EQ(WinePath("--seed"), "--seed");
}
#endif

#if !defined(_WIN32)
// An exception of modhost's own in a child (out of memory reading an input file) ends the child
// with the environment's exit code, reported as finished: it is not unwound into the parent's
// frames that the fork copied, nor reported as the module ending the process.
TEST(Isolation, AnExceptionOfModhostsOwnIsTheEnvironments) {
    for (const bool throws : {true, false}) {
        ChildJob job;
        job.body = [throws](ChildChannel&) -> int {
            if (throws) {
                throw std::bad_alloc();
            }
            return kExitSuccess;
        };
        ChildProcess child(job);
        while (!child.Update()) {
            WaitForChildren({&child}, 100);
        }
        EXPECT_EQ(child.Result().end, ChildEnd::kFinished) << DescribeEnd(child.Result());
        EXPECT_EQ(child.Result().exit_code, throws ? kExitEnvironment : kExitSuccess);
    }
}

// A crash or a hang while no module code runs is modhost's, named with its own work; a fault
// on a thread other than the hosting one is a thread of the module's.
TEST(Isolation, AnEndWhileModhostWorksIsItsOwn) {
    const auto run = [](const std::function<void()>& body) {
        ChildJob job;
        job.timeout_seconds = 1.0;
        job.body = [body](ChildChannel&) {
            const OwnWork work("reading input_file fifo");
            body();
            return kExitSuccess;
        };
        ChildProcess child(job);
        while (!child.Update()) {
            WaitForChildren({&child}, 100);
        }
        return child.Result();
    };
    const ChildResult hang = run([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
    EXPECT_EQ(hang.end, ChildEnd::kTimedOut);
    EXPECT_FALSE(hang.module_running);
    EXPECT_EQ(DescribeOwnEnd(hang),
              "reading input_file fifo did not finish within 1 s; modhost's child process was "
              "ended");
    const ChildResult crash = run([] { std::abort(); });
    EXPECT_EQ(crash.end, ChildEnd::kCrashed);
    EXPECT_FALSE(crash.module_running);
    EXPECT_EQ(DescribeOwnEnd(crash).rfind("modhost itself crashed while reading input_file fifo: "
                                          "signal 6",
                                          0),
              0U)
        << DescribeOwnEnd(crash);
    const ChildResult elsewhere = run([] { std::thread([] { std::abort(); }).join(); });
    EXPECT_EQ(elsewhere.end, ChildEnd::kCrashed);
    EXPECT_TRUE(elsewhere.module_running);
}

// A child that crashes or is ended at its time-out while it writes an output leaves no temporary
// file: its parent removes what the child noted. One that finishes has committed its output.
TEST(Isolation, AChildEndedWhileWritingLeavesNoTemporaryFile) {
    const std::string folder = TempPath("ended-child");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string how : {"crash", "hang", "finish"}) {
        ChildJob job;
        job.timeout_seconds = 1.0;
        const std::string output = folder + "/" + std::string(how).append(".csv");
        job.body = [&](ChildChannel&) {
            host::OutputFile file;
            std::string error;
            if (!file.Open(output, &error) || !file.Write("a,b\n")) {
                return kExitEnvironment;
            }
            if (how == "crash") {
                std::abort();
            }
            if (how == "hang") {
                std::this_thread::sleep_for(std::chrono::seconds(5));
            }
            return file.Commit(&error) ? kExitSuccess : kExitEnvironment;
        };
        ChildProcess child(job);
        while (!child.Update()) {
            WaitForChildren({&child}, 100);
        }
        EXPECT_EQ(child.Result().end, how == "crash"  ? ChildEnd::kCrashed
                                      : how == "hang" ? ChildEnd::kTimedOut
                                                      : ChildEnd::kFinished);
        std::vector<std::string> names;
        std::string error;
        ASSERT_TRUE(host::ListDirectory(folder, &names, &error)) << error;
        EXPECT_EQ(names, how == "finish" ? std::vector<std::string>{"finish.csv"}
                                         : std::vector<std::string>{})
            << how;
    }
}
#endif

// modhost's own failure in answering a module's request (out of memory keeping it) cannot
// unwind through the module's frames: the module is answered and returns, and the failure is
// thrown in modhost's frames after that call, naming the request; the instance stays usable.
TEST(Isolation, AFailureAnsweringARequestComesAfterTheModulesCall) {
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    auto library = host::ModuleLibrary::Load(MODULE_LIBRARY, &error, &detail);
    ASSERT_NE(library, nullptr) << detail;
    for (const bool fails : {true, false}) {
        host::HostedModule module(library->Entry());
        ASSERT_TRUE(module.Valid());
        int requests = 0;
        module.on_request = [fails, &requests](host::HostedModule&, const host::HostRequest&) {
            ++requests;
            if (fails) {
                throw std::bad_alloc();
            }
        };
        std::string what;
        try {
            module.Open();  // the converter asks for the clock and the pin count here
        } catch (const std::runtime_error& failure) {
            what = failure.what();
        }
        EXPECT_GE(requests, 2);  // the module went on after the failed answer
        EXPECT_EQ(what, fails ? "out of memory (std::bad_alloc), answering the module's request "
                                "HOST_GET_SAMPLE_CLOCK in MOD_OPEN"
                              : "");
        module.on_request = nullptr;
        EXPECT_TRUE(module.Valid());
        EXPECT_NO_THROW(module.Close());
    }
}

// What the no-allocation and leak checks rest on: the module's own allocations are seen, the
// creation of an instance allocates and its MOD_CLOSE releases as much.
TEST(AllocationCounter, SeesTheModulesOwnAllocations) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS)
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#endif
    host::LoadError error = host::LoadError::kNone;
    std::string detail;
    auto library = host::ModuleLibrary::Load(MODULE_LIBRARY, &error, &detail);
    ASSERT_NE(library, nullptr) << detail;
    ASSERT_TRUE(alloc::WatchLibrary(library->Handle()));
    ASSERT_TRUE(alloc::WatchLibrary(library->Handle()));  // a second time changes nothing
    ASSERT_TRUE(alloc::Available());
    alloc::Arm();
    ModuleDescriptor* descriptor = library->Entry()(nullptr);
    const alloc::Counts created = alloc::Disarm();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_GE(created.allocations, 1U);
    alloc::Arm();
    descriptor->dispatch_entry(descriptor, MOD_CLOSE, 0, 0, nullptr, 0.0F);
    const alloc::Counts closed = alloc::Disarm();
    EXPECT_EQ(closed.releases, created.allocations);
}

// realloc allocates its new block and releases the old one: a module that grows a buffer with
// realloc and frees it at the end has released all it allocated. (On Windows the same counting
// applies to the module's imports; the realloc-at-open test module shows it there.)
TEST(AllocationCounter, ReallocReleasesTheBlockItReplaces) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own realloc is counted";
#else
    void* (*volatile reallocate)(void*, size_t) = &std::realloc;
    struct Case {
        size_t first;   // 0: start from null
        size_t second;  // 0: realloc to size 0 (a release)
        uint64_t allocations;
        uint64_t releases;
    };
    const Case cases[] = {{0, 64, 1, 0}, {16, 4096, 2, 1}, {4096, 16, 2, 1}};
    for (const Case& c : cases) {
        alloc::Arm();
        void* block = c.first == 0 ? nullptr : reallocate(nullptr, c.first);
        block = reallocate(block, c.second);
        std::free(block);
        const alloc::Counts counts = alloc::Disarm();
        EXPECT_EQ(counts.allocations, c.allocations) << c.first << " -> " << c.second;
        EXPECT_EQ(counts.releases, c.releases + 1) << c.first << " -> " << c.second;
        EXPECT_EQ(counts.allocations, counts.releases);
    }
#endif
}

// What the heap probe rests on, natively: with heap fill on, a new block holds the pattern in
// every byte, but calloc's zeroes and the kept part of a reallocated block stay as they were;
// only a grown tail is filled.
TEST(HeapFill, FillsOnlyWhatNoCallPromises) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own allocator fills";
#else
    void* (*volatile allocate)(size_t) = &std::malloc;
    void* (*volatile zeroed)(size_t, size_t) = &std::calloc;
    void* (*volatile reallocate)(void*, size_t) = &std::realloc;
    void* (*volatile make)(size_t) = &::operator new;  // what new T ends in
    // Reads bytes no one wrote, on purpose: what the allocator left there is the point.
    const auto holds = [](const void* block, size_t from, size_t to, uint8_t byte) {
        const auto* bytes = static_cast<const uint8_t*>(block);
        for (size_t i = from; i < to; ++i) {
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
            if (bytes[i] != byte) {
                return false;
            }
        }
        return true;
    };
    heapfill::Start(0x40);
    void* fresh = allocate(100);
    void* made = make(32);
    void* cleared = zeroed(25, 4);
    void* written = allocate(16);
    std::memset(written, 0x11, 16);
    void* grown = reallocate(written, 4096);
    void* grownFromZero = reallocate(zeroed(25, 4), 4096);
    void* aligned = nullptr;
    const int alignedAnswer = posix_memalign(&aligned, 64, 100);
    heapfill::Stop();
    void* after = allocate(100);
    std::memset(after, 0x22, 100);
    std::free(after);
    void* unfilled = allocate(100);
    EXPECT_TRUE(holds(fresh, 0, 100, 0x40));
    EXPECT_TRUE(holds(made, 0, 32, 0x40));
    EXPECT_TRUE(holds(cleared, 0, 100, 0x00));
    EXPECT_TRUE(holds(grown, 0, 16, 0x11));
    EXPECT_TRUE(holds(grown, 4000, 4096, 0x40));
    EXPECT_TRUE(holds(grownFromZero, 0, 100, 0x00));
    EXPECT_TRUE(holds(grownFromZero, 4000, 4096, 0x40));
    ASSERT_EQ(alignedAnswer, 0);
    EXPECT_TRUE(holds(aligned, 0, 100, 0x40));
    EXPECT_FALSE(holds(unfilled, 0, 100, 0x40));  // stopped: nothing is filled
    for (void* block : {fresh, cleared, grown, grownFromZero, aligned, unfilled}) {
        std::free(block);
    }
    ::operator delete(made);
#endif
}

// What the comparing checks rest on, natively: the side pattern fills new blocks while the
// probe's pattern is off, the probe's stands over it, and -1 fills none.
TEST(HeapFill, ProbePatternStandsOverSidePattern) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own allocator fills";
#else
    void* (*volatile allocate)(size_t) = &std::malloc;
    struct Case {
        int probe;  // Start's pattern, or -1 for Stop
        int side;
        int expected;  // the byte every new block holds, or -1 for none in particular
    };
    const Case cases[] = {
        {-1, 0x40, 0x40}, {-1, 0x00, 0x00}, {0x40, 0x00, 0x40}, {0x00, 0x40, 0x00}, {-1, -1, -1}};
    for (const Case& c : cases) {
        if (c.probe >= 0) {
            heapfill::Start(static_cast<uint8_t>(c.probe));
        }
        heapfill::SetSidePattern(c.side);
        // A block written with a third byte and freed comes back next: unfilled, it holds
        // neither pattern.
        void* old = allocate(64);
        std::memset(old, 0x22, 64);
        std::free(old);
        auto* block = static_cast<uint8_t*>(allocate(64));
        heapfill::Stop();
        heapfill::SetSidePattern(-1);
        // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
        const bool filled = block[8] == block[40] && block[8] == c.expected;
        EXPECT_EQ(filled, c.expected >= 0) << c.probe << " over " << c.side;
        EXPECT_EQ(heapfill::Active(), false);
        std::free(block);
    }
#endif
}

// What realtime-safety rests on, natively: the program's own definitions record the calls of
// the armed thread only, not while suspended (modhost answering a request), and not the
// framework's report of a violated requirement, which is written as its text and a newline.
TEST(CallMonitor, RecordsTheArmedThreadOutsideSuspensionsAndReports) {
#if defined(MODHOST_NO_ALLOCATION_COUNTS) || defined(_WIN32)
    GTEST_SKIP() << "natively, without a sanitizer, the program's own functions are watched";
#else
    size_t count = 0;
    const monitor::Watched* watched = monitor::Functions(&count);
    const auto callsOf = [&](const monitor::Tally& tally, const std::string& name) {
        for (size_t i = 0; i < count; ++i) {
            if (name == watched[i].name) {
                return tally.calls[i];
            }
        }
        ADD_FAILURE() << name << " is not watched";
        return 0U;
    };
    FILE* sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    struct Case {
        const char* what;
        std::function<void()> calls;
        uint32_t fopens;
        uint32_t fputs;
        uint32_t fputcs;
    };
    const auto openAndClose = [] {
        if (FILE* file = std::fopen("/dev/null", "r")) {
            std::fclose(file);
        }
    };
    const Case cases[] = {
        {"on the armed thread", openAndClose, 1, 0, 0},
        {"on another thread", [&] { std::thread(openAndClose).join(); }, 0, 0, 0},
        {"suspended",
         [&] {
             const monitor::Suspension suspended;
             openAndClose();
         },
         0, 0, 0},
        {"a line of the module's",
         [&] {
             std::fputs(std::string("Assertion failed: my own").c_str(), sink);
             std::fputc('\n', sink);
         },
         0, 1, 1},
        {"the framework's report",
         [&] {
             // Formatted at run time, as the framework does: a constant text becomes an fwrite.
             const std::string report =
                 "Assertion failed: m_pins != 0, file se_sdk\\SEModule_base, line 215";
             std::fputs(report.c_str(), sink);
             std::fputc('\n', sink);
             std::fputc('\n', sink);  // a second newline is the module's again
         },
         0, 0, 1},
    };
    for (const Case& c : cases) {
        monitor::Arm();
        c.calls();
        const monitor::Tally tally = monitor::Disarm();
        EXPECT_EQ(callsOf(tally, "fopen"), c.fopens) << c.what;
        EXPECT_EQ(callsOf(tally, "fputs"), c.fputs) << c.what;
        EXPECT_EQ(callsOf(tally, "fputc"), c.fputcs) << c.what;
    }
    std::fclose(sink);
#endif
}

}  // namespace
}  // namespace modhost

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
