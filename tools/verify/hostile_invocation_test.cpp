// The verifier's programs as a hostile user runs them: every argument, input file and journal
// from outside is checked before it can change what is checked, a module that misbehaves ends
// the check without a result, and "result:" appears only when every planned input was checked
// exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How one program run ended. exit_code keeps its -1 when no pipe could be made and nothing ran, a
// value that no expected code here equals.
struct Outcome {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Runs `args` (the program first) with stdout and stderr in one pipe. `fileSizeLimit` > 0 makes
// every write beyond that many bytes of one file fail (EFBIG), as on a full disk.
Outcome RunProgram(const std::vector<std::string>& args, long fileSizeLimit = 0) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Both streams share one pipe, so a test can search messages and results in a single
        // string. After the dup2 calls the original descriptors are no longer needed in the child.
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        if (fileSizeLimit > 0) {
            // The default action of SIGXFSZ ends the process before write can return an error.
            // Ignoring it lets the write fail instead, and both the ignored signal and the limit
            // survive execv.
            signal(SIGXFSZ, SIG_IGN);
            // RLIMIT_FSIZE limits the growth of files, not of pipes, so the program's messages
            // still arrive in full.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args) {
            // execv takes non-const pointers for historical C reasons but does not change the
            // strings, which stay alive in `args` until the process image is replaced.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    // While the parent holds a write end, read would never report end of file and the loop below
    // would not finish.
    close(out[1]);
    Outcome outcome;
    char buffer[4096];
    ssize_t n = 0;
    // The pipe is drained before waitpid: a child that fills the pipe blocks in write, so waiting
    // for it first could wait forever. The loop ends once every process holding the write end has
    // closed it, including any that the program started itself.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is folded into the shell's form, so signal 11 gives 139 and cannot be
    // mistaken for one of the verifier's own codes.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// Returns the bytes unchanged, which the comparisons of whole journals rely on. A file that does
// not exist reads as "".
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// text has left its buffer before a program is started on the file.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `from` must not be empty, or the search would keep matching. It goes on behind the inserted
// text, so a replacement that itself contains `from` is not expanded again.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// A small sweep: the special classes (item 0) and every 1000003rd pattern (item 1, 4295).
const std::vector<std::string> kSmallSweep = {"sweep", "--stride", "1000003", "--jobs",
                                              "2",     "--native", "{module}"};

// Holds the scratch directory and the config text that the tests share. googletest runs
// SetUpTestSuite once for each suite, so the derived parameterized suite makes its own directory
// and reference journal rather than using those of the plain tests.
class VerifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // modifiable array.
        char pattern[] = "/tmp/verify-hostile-XXXXXX";
        dir_ = mkdtemp(pattern);
        Write(dir_ + "/notalib.so", "not a library\n");
        Write(dir_ + "/empty.txt", "# only a comment\n");
        Write(dir_ + "/malformed.txt", "0x3F800000 0xC0D1 fine\n0x3F800000 zz\n");
        Write(dir_ + "/wrong.txt", "0x3F800000 0x12345678 not what 1.0 gives\n");
        // The journal of the small sweep: its header and config line.
        const std::string journal = dir_ + "/reference.journal";
        // The config line describes the modules, workers, verifier and plan of a sweep, so it is
        // taken from a real run instead of being written out here. Tests that build a journal by
        // hand start from it.
        std::vector<std::string> args = Expand(kSmallSweep);
        args.insert(args.begin(), VERIFY_CONVERSION);
        args.insert(args.end(), {"--journal", journal});
        ASSERT_EQ(RunProgram(args).exit_code, 0);
        const std::string text = Read(journal);
        // The inner find gives the end of the header line, the outer one the end of the config
        // line, and + 1 keeps its newline. If either newline is missing, npos + 1 wraps to 0,
        // config_ becomes empty and the assertion below fails.
        config_ = text.substr(0, text.find('\n', text.find('\n') + 1) + 1);
        ASSERT_NE(config_.find("\nconfig "), std::string::npos) << text;
    }

    // Fills in the placeholders wherever they occur within an argument, so "{dir}/missing.so"
    // works as well as "{module}" alone. "{faulty_hang}" becomes verify_faulty_hang.so in
    // FAULTY_MODULE_DIR. The result does not include the program, which callers insert in front.
    static std::vector<std::string> Expand(const std::vector<std::string>& args) {
        const std::string journal = dir_ + "/test.journal";
        std::vector<std::string> expanded;
        for (const std::string& a : args) {
            std::string e = Replace(a, "{module}", MODULE);
            e = Replace(e, "{dir}", dir_);
            e = Replace(e, "{journal}", journal);
            for (const char* fault : {"crash", "hang", "nan"}) {
                const std::string placeholder = std::string("{faulty_") + fault + "}";
                e = Replace(e, placeholder,
                            std::string(FAULTY_MODULE_DIR) + "/verify_faulty_" + fault + ".so");
            }
            expanded.push_back(e);
        }
        return expanded;
    }

    static std::string dir_;
    static std::string config_;  // "# conversion sweep journal\nconfig ...\n"
};

std::string VerifierTest::dir_;
std::string VerifierTest::config_;

// One row of the table. The rows are built during static initialization, before the scratch
// directory exists, so paths and the config text appear as placeholders that the test fills in
// when it runs.
struct HostileInvocation {
    const char* what;  // the class of hostile input
    std::vector<std::string> args;
    const char* journal;  // written to {journal} first, "{config}" replaced; null: none
    int exit_code;
    const char* fragment;  // must be in the output
};

// Appends to the complete small sweep, which otherwise passes, so the added arguments are what the
// program has to object to. It also makes a duplicate easy: adding "--native" gives that option
// twice.
std::vector<std::string> Small(std::initializer_list<std::string> more) {
    std::vector<std::string> args = kSmallSweep;
    args.insert(args.end(), more);
    return args;
}

// One row per class of hostile input. Exit codes: 0 PASS, 1 FAIL, 2 no result, 4 usage.
const HostileInvocation kInvocations[] = {
    // The command line.
    {"no command", {}, nullptr, 4, "A subcommand is required"},
    {"unknown command", {"frobnicate"}, nullptr, 4, "no command frobnicate"},
    {"unknown option", Small({"--strides", "7"}), nullptr, 4, "--strides"},
    {"malformed number", Small({"--offset", "1O1"}), nullptr, 4, "--offset: \"1O1\""},
    {"number out of range", Small({"--offset", "4294967297"}), nullptr, 4,
     "--offset: \"4294967297\": out of range"},
    {"missing value", Small({"--stride"}), nullptr, 4, "--stride"},
    {"option given twice", Small({"--native", "{module}"}), nullptr, 4, "--native"},
    {"option of another command",
     {"check", "--stride", "7", "--native", "{module}"},
     nullptr,
     4,
     "--stride"},
    {"no target", {"sweep", "--stride", "1000003"}, nullptr, 4, "no target"},
    {"--fresh without a journal", Small({"--fresh"}), nullptr, 4, "--fresh requires --journal"},
    {"module missing",
     {"sweep", "--native", "{dir}/missing.so"},
     nullptr,
     4,
     "File does not exist: "},
    {"module is a directory", {"sweep", "--native", "{dir}"}, nullptr, 4, "directory"},
    {"worker missing", Small({"--native-worker", "{dir}/missing"}), nullptr, 4, "--native-worker"},
    // Input files.
    {"vector file is a directory", Small({"--vectors", "{dir}"}), nullptr, 4,
     "--vectors: File is actually a directory"},
    {"malformed vector file", Small({"--vectors", "{dir}/malformed.txt"}), nullptr, 4,
     "malformed.txt:2: expected two words"},
    {"vector file without vectors",
     {"check", "--native", "{module}", "{dir}/empty.txt"},
     nullptr,
     4,
     "empty.txt holds no vectors"},
    {"vector file with a wrong expectation",
     {"check", "--native", "{module}", "{dir}/wrong.txt"},
     nullptr,
     1,
     "result: FAIL"},
    {"output file that cannot be written",
     {"specials", "--out", "{dir}/missing/specials.txt"},
     nullptr,
     2,
     "cannot write"},
    // Modules.
    {"not a library",
     {"sweep", "--native", "{dir}/notalib.so"},
     nullptr,
     2,
     "the worker did not start"},
    // Natively the worker ends by the signal; under the sanitizers, which catch it, with their
    // exit status.
    {"module crashes in the sweep",
     {"sweep", "--stride", "1000003", "--native", "{faulty_crash}"},
     nullptr,
     2,
     "the worker stopped answering: it "},
    {"module hangs",
     {"sweep", "--stride", "1000003", "--timeout", "2", "--native", "{faulty_hang}"},
     nullptr,
     2,
     "sent nothing for 2 s and was killed"},
    {"module converts wrongly",
     {"sweep", "--stride", "1000003", "--native", "{faulty_nan}"},
     nullptr,
     1,
     "result: FAIL"},
    // Journals.
    {"journal of nothing finished", Small({"--journal", "{journal}"}), "{config}", 0,
     "result: PASS"},
    {"not a journal, with --fresh", Small({"--journal", "{journal}", "--fresh"}),
     "# notes\nprecious\n", 4, "is not a sweep journal"},
    {"journal of another sweep", Small({"--journal", "{journal}"}),
     "# conversion sweep journal\nconfig chunk 1048576 stride 7\n", 4, "belongs to another sweep"},
    {"done line with zero counts", Small({"--journal", "{journal}"}), "{config}done 1 0 0 0\n", 4,
     "item 1 records 0 patterns, the plan gives it 4295"},
    {"done line twice", Small({"--journal", "{journal}"}),
     "{config}done 1 4295 0 0\ndone 1 4295 0 0\n", 4, "item 1 is done twice"},
    {"done line outside the plan", Small({"--journal", "{journal}"}), "{config}done 2 4295 0 0\n",
     4, "item 2 is not in the plan"},
    {"done line with more patterns", Small({"--journal", "{journal}"}), "{config}done 1 9000 0 0\n",
     4, "records 9000 patterns"},
    {"done line whose lines are missing", Small({"--journal", "{journal}"}),
     "{config}done 1 4295 0 2\n", 4, "0 mismatch lines before it"},
    {"malformed done line", Small({"--journal", "{journal}"}), "{config}done 1 4295 0 0x0\n", 4,
     "a done line holds 4 counts"},
    {"unknown record", Small({"--journal", "{journal}"}), "{config}\x1b[2Jhello\n", 4,
     "not a journal record: \"\\x1B[2Jhello\""},
    {"journal is a directory", Small({"--journal", "{dir}"}), nullptr, 4, "is a directory"},
};

class HostileInvocationTest : public VerifierTest,
                              public ::testing::WithParamInterface<HostileInvocation> {};

TEST_P(HostileInvocationTest, EndsWithItsExitCodeAndSaysWhy) {
    const HostileInvocation& row = GetParam();
    const std::string journal = Expand({"{journal}"})[0];
    // All rows use the same journal path; without this, a row with no journal of its own could
    // resume the one left by an earlier row.
    unlink(journal.c_str());
    std::string before;
    if (row.journal != nullptr) {
        // The exact bytes are kept so that a refusal can be compared with them afterwards.
        before = Replace(row.journal, "{config}", config_);
        Write(journal, before);
    }
    std::vector<std::string> args = Expand(row.args);
    args.insert(args.begin(), VERIFY_CONVERSION);
    const Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.output;
    EXPECT_NE(outcome.output.find(row.fragment), std::string::npos) << outcome.output;
    // Codes 2 and 4 both mean that no verdict was reached. The newline in the search text limits
    // it to a line that begins with "result: ", so the word inside a message does not count.
    if (row.exit_code >= 2) {
        EXPECT_EQ(outcome.output.find("\nresult: "), std::string::npos) << outcome.output;
    }
    if (row.journal != nullptr && row.exit_code == 4) {
        EXPECT_EQ(Read(journal), before) << "a refused journal is left as it is";
    }
}

INSTANTIATE_TEST_SUITE_P(Verifier, HostileInvocationTest, ::testing::ValuesIn(kInvocations),
                         [](const ::testing::TestParamInfo<HostileInvocation>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 // googletest accepts only letters, digits and underscores in a
                                 // parameter name, and the names must differ. "--fresh without a
                                 // journal" becomes "__fresh_without_a_journal". The cast matters
                                 // because isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Every number option refuses every malformed or out-of-range spelling, naming the option.
TEST_F(VerifierTest, EveryNumberOptionIsParsedStrictly) {
    const std::vector<std::vector<std::string>> options = {
        {"sweep", "--stride"},    {"sweep", "--offset"},  {"sweep", "--jobs"},
        {"sweep", "--max-print"}, {"sweep", "--timeout"}, {"hard-cases", "--count"}};
    for (const auto& option : options) {
        // The list covers letters in place of digits, signs, a leading zero, hexadecimal,
        // surrounding spaces, the empty string and an exponent. 4294967297 is 2^32 + 1, which a
        // 32-bit conversion would wrap to 1, and the last value does not fit in 64 bits either.
        for (const char* bad : {"abc", "1O1", "-1", "010", "0x10", " 5", "5 ", "", "1e3", "+5",
                                "4294967297", "99999999999999999999999"}) {
            std::vector<std::string> args = {VERIFY_CONVERSION, option[0], option[1], bad};
            // Each command also gets its other argument, a target or an output path, so that the
            // number is left as the thing to complain about.
            if (option[0] == "sweep") {
                args.insert(args.end(), {"--native", MODULE});
            } else {
                args.insert(args.end(), {"--out", dir_ + "/unused.txt"});
            }
            const Outcome outcome = RunProgram(args);
            EXPECT_EQ(outcome.exit_code, 4) << option[1] << " \"" << bad << "\"\n"
                                            << outcome.output;
            // Exit code 4 covers every usage error; the option name and the quoted value show that
            // this number caused it.
            EXPECT_NE(outcome.output.find(option[1] + ": \"" + bad + "\""), std::string::npos)
                << outcome.output;
        }
    }
    // Zero is no stride, no job count and no timeout.
    for (const char* option : {"--stride", "--jobs", "--timeout"}) {
        const Outcome outcome =
            RunProgram({VERIFY_CONVERSION, "sweep", option, "0", "--native", MODULE});
        EXPECT_EQ(outcome.exit_code, 4) << option << "\n" << outcome.output;
    }
}

// A journal that cannot be written ends the sweep without a result, whether the header or a
// finished chunk fails to go to disk.
TEST_F(VerifierTest, AJournalThatCannotBeWrittenEndsTheSweepWithoutAResult) {
    const std::string journal = dir_ + "/full.journal";
    // 16 bytes end inside the 26-character header line. The second limit lets the header and
    // config through and leaves 4 bytes, too few for the first finished item's record, so the
    // failure comes from a later write.
    for (const long limit : {16L, static_cast<long>(config_.size()) + 4}) {
        // The run before may have left part of a journal; each limit has to meet a new one.
        unlink(journal.c_str());
        std::vector<std::string> args = Expand(kSmallSweep);
        args.insert(args.begin(), VERIFY_CONVERSION);
        args.insert(args.end(), {"--journal", journal});
        const Outcome outcome = RunProgram(args, limit);
        EXPECT_EQ(outcome.exit_code, 2) << outcome.output;
        EXPECT_NE(outcome.output.find("cannot write the journal"), std::string::npos)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("\nresult: "), std::string::npos) << outcome.output;
    }
}

// Standard output on a full device: the result cannot be reported, so there is none.
TEST_F(VerifierTest, AResultThatCannotBeWrittenIsNoResult) {
    // exec replaces the shell with the verifier, so the status seen here is the verifier's own.
    // VERIFY_CONVERSION has to be a string literal for the two to be joined.
    std::string command = "exec " VERIFY_CONVERSION;
    for (const std::string& a : Expand(kSmallSweep)) {
        // Single quotes keep spaces and shell characters in a path literal; a path that itself
        // contains a single quote would break the command.
        command += " '" + a + "'";
    }
    // Only standard output is redirected. Standard error still goes to the pipe, which is how the
    // message can be checked.
    command += " >/dev/full";
    const Outcome outcome = RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(outcome.exit_code, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot write to standard output"), std::string::npos)
        << outcome.output;
}

TEST_F(VerifierTest, AJournalInUseByAnotherSweepIsRefused) {
    const std::string journal = dir_ + "/busy.journal";
    // The journal is valid for this very sweep, so the lock is the one reason left to refuse it.
    Write(journal, config_);
    // A flock lock belongs to the open file description, so a read-only descriptor can hold it,
    // and the verifier's own open of the same path conflicts with it.
    const int fd = open(journal.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::vector<std::string> args = Expand(kSmallSweep);
    args.insert(args.begin(), VERIFY_CONVERSION);
    args.insert(args.end(), {"--journal", journal});
    const Outcome outcome = RunProgram(args);
    // Closing gives up the lock, so it must not happen before the run has ended.
    close(fd);
    EXPECT_EQ(outcome.exit_code, 4) << outcome.output;
    EXPECT_NE(outcome.output.find("in use by another sweep"), std::string::npos) << outcome.output;
    EXPECT_EQ(Read(journal), config_);
}

// Resuming: a journal with its config line and no finished chunk is kept and filled; a chunk cut
// off is redone and its remains dropped; what a valid journal records counts, mismatches too.
TEST_F(VerifierTest, ResumesFromWhatTheJournalValidlyRecords) {
    const std::string journal = dir_ + "/resume.journal";
    std::vector<std::string> args = Expand(kSmallSweep);
    args.insert(args.begin(), VERIFY_CONVERSION);
    args.insert(args.end(), {"--journal", journal});

    Write(journal, config_);
    Outcome outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    std::string text = Read(journal);
    EXPECT_EQ(text.substr(0, config_.size()), config_);
    // Item 0 has the 572 special patterns. Item 1 has 2^32 / 1000003, rounded up, which is 4295.
    // Together they make the 4867 expected from the second run.
    EXPECT_NE(text.find("\ndone 0 572 0 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndone 1 4295 0 0\n"), std::string::npos) << text;
    outcome = RunProgram(args);  // everything done already
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("4867 patterns done"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("result: PASS"), std::string::npos) << outcome.output;

    // Item 1 is finished, while item 0 stopped in the middle of its done line: "done 0 5" is the
    // start of "done 0 572 0 0". Without its newline it must not be read as a record, and the
    // complete mismatch line before it must not count either.
    Write(journal, config_ + "done 1 4295 0 0\nline mismatch native input 0x1 cut\ndone 0 5");
    outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("resuming " + journal + ": 4295 patterns done"),
              std::string::npos)
        << outcome.output;
    // The remains are gone and item 0 follows item 1, since records are kept in the order in which
    // items finish.
    EXPECT_EQ(Read(journal), config_ + "done 1 4295 0 0\ndone 0 572 0 0\n");

    // The module converts correctly, as the runs above show, and item 1 is not run again. The
    // mismatch and the FAIL can therefore come only from the journal.
    const std::string mismatch = "mismatch native input 0x00000001 expected 0x2 actual 0x3";
    Write(journal, config_ + "line " + mismatch + "\ndone 1 4295 0 1\n");
    outcome = RunProgram(args);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("  " + mismatch + "\nresult: FAIL"), std::string::npos)
        << outcome.output;
}

// The worker has two fixed forms; anything else is a usage error, and a file that is not a
// vector file is refused before the module runs.
TEST_F(VerifierTest, TheWorkerRefusesWhatItCannotUse) {
    EXPECT_EQ(RunProgram({VERIFY_WORKER}).exit_code, 4);
    EXPECT_EQ(RunProgram({VERIFY_WORKER, "--bogus", MODULE}).exit_code, 4);
    const Outcome directory = RunProgram({VERIFY_WORKER, "--check", MODULE, dir_});
    EXPECT_EQ(directory.exit_code, 4) << directory.output;
    EXPECT_NE(directory.output.find("is a directory"), std::string::npos) << directory.output;
    const Outcome malformed =
        RunProgram({VERIFY_WORKER, "--check", MODULE, dir_ + "/malformed.txt"});
    EXPECT_EQ(malformed.exit_code, 4) << malformed.output;
    // The counterpart to the refusals: this file is well formed, so the module runs, and its wrong
    // expectation gives 1 instead of 4.
    EXPECT_EQ(RunProgram({VERIFY_WORKER, "--check", MODULE, dir_ + "/wrong.txt"}).exit_code, 1);
}

}  // namespace
