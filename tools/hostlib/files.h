// Files as the tools read and write them: every read and every write checked, with the reason
// in the error text; outputs written to a temporary file beside the target and renamed over it
// when complete, so that a killed run leaves the previous file or a complete one. Paths are
// UTF-8 on Windows (read from the UTF-16 command line by CommandLineArguments, handed to the
// wide API), and the system's own bytes natively.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host {

// The whole content of a file. A directory, a missing file or one too large to hold is an
// error that names the path.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

enum class PathKind { kMissing, kFile, kDirectory, kOther };
PathKind KindOfPath(const std::string& path);

// Why `path` names no file, for a message: "no such file", or natively what stands in its way
// ("a loop of symbolic links", "a symbolic link to nothing", "a part of it is no folder").
std::string WhyMissing(const std::string& path);

// Creates the folder `path` itself. False when it cannot: `*existed` tells whether because a
// file or folder of that name is there already (nothing is changed then), otherwise `error`
// says why, naming the path.
bool MakeNewFolder(const std::string& path, bool* existed, std::string* error);
// Creates the folder `path` and the folders above it that are missing; true when it is there.
// False, naming the part in the way, for a file where a folder should be or a folder that
// cannot be created (no permission).
bool MakeFolders(const std::string& path, std::string* error);

// The names in a folder (not . and ..).
bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* error);

// Whether two paths name one file: the same path once normalised, the same file reached
// through links or another spelling ("../out/a.csv", a symbolic or hard link), or the same
// place of a file that does not exist yet. "-" (a standard stream) names no file, and a device
// or a pipe, which is written as it is and replaces nothing, is never the same.
bool SameFile(const std::string& a, const std::string& b);

// `path` from the root: taken against the current folder where it is relative, and made plain
// (".", ".." and repeated separators resolved by their text, not by following links).
std::string AbsolutePath(const std::string& path);

// A path for a temporary file of this process in the system's temporary folder.
std::string TemporaryPath(const std::string& name);
void RemoveFile(const std::string& path);
// Removes a folder and everything in it, as far as it can.
void RemoveFolder(const std::string& path);

// The program's arguments after its name. On Windows they come from the UTF-16 command line,
// converted to UTF-8 (the narrow argv holds only what the ANSI code page can, and has lost the
// rest); natively they are argv. False, naming the argument, when one is not valid UTF-16 (a
// lone surrogate), which no UTF-8 path can name.
bool CommandLineArguments(int argc, char** argv, std::vector<std::string>* arguments,
                          std::string* error);

#if defined(_WIN32)
// UTF-8 paths to and from the wide API. Wide text that is not valid UTF-16 converts with
// U+FFFD in place of a lone surrogate.
std::wstring WidePath(const std::string& path);
std::string Utf8Path(const std::wstring& path);
// This program's own file.
std::string ProgramPath();
#endif

// fopen, with the wide API on Windows.
FILE* OpenFile(const std::string& path, const char* mode);

// The temporary files that outputs are being written to, listed where whatever ends this
// process before it removes them can: a handler of SIGINT or SIGTERM (or of a console's Ctrl+C)
// in this process, or the parent of a child process, which lists them in the record the two
// share. A path longer than a slot, or past the last slot, is not listed.
struct TemporaryList {
    static constexpr int kSlots = 8;
    static constexpr size_t kLongest = 4096;  // bytes of a path, its NUL included
    volatile int32_t used[kSlots];
    char path[kSlots][kLongest];
    // Windows: the lister's own stream of each, closed before its file is removed (an open file
    // cannot be removed there); meaningless to another process.
    FILE* volatile file[kSlots];
};
// From now on this process lists its temporary files in `list` (null: a list of its own).
void ListTemporariesIn(TemporaryList* list);
// Where this process lists them now.
TemporaryList* ListedTemporaries();
// Removes every file that `list` holds and empties it. Natively async-signal-safe.
void RemoveListedTemporaries(TemporaryList* list);

// An output being written: "-" is stdout; a device or pipe is written directly; anything else
// goes to a temporary file that Commit renames over the target. A symbolic link is followed:
// the file it names is replaced (the temporary file lies beside that file), the link stays.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // without Commit, the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `dash` is the stream that "-" stands for.
    bool Open(const std::string& path, std::string* error, FILE* dash = stdout);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    bool Write(const void* data, size_t size);
    bool Good() const { return file_ != nullptr && !failed_; }  // no write has failed
    // Flushes, closes and renames; false (with the reason) if any write failed.
    bool Commit(std::string* error);

private:
    std::string Failure(const std::string& what) const;
    std::string path_;       // as given, for messages
    std::string target_;     // the file replaced: path_, or where its symbolic link leads
    std::string temporary_;  // empty when written directly
    int listed_ = -1;        // its slot in ListedTemporaries(), or -1
    FILE* file_ = nullptr;
    bool failed_ = false;
    int error_number_ = 0;
};

// Writes `text` to `path` through an OutputFile.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Whether stdout took everything written to it; false, with the reason, when it did not (a
// full device, a closed pipe).
bool StdoutIsIntact(std::string* error);

}  // namespace host
