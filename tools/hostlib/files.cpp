#include "tools/hostlib/files.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace host {

namespace {

// A file larger than this is refused before reading: it could not be held (32-bit process).
constexpr long long kLargestInput = 512LL << 20;

// The defaults describe a missing path, so a failed stat can return the struct untouched.
struct PathStatus {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    long long size = 0;
    unsigned mode = 0;  // the permission bits (read, write, execute; never set-id)
};

// Any stat failure, not only a missing file, leaves exists false. The call follows symbolic links,
// so a link is described by the file it leads to and a dangling one counts as missing.
PathStatus StatusOf(const std::string& path) {
    PathStatus status;
#if defined(_WIN32)
    // The C runtime's stat refuses a folder written with a separator at its end.
    std::string trimmed = path;
    // "C:\out\\" is cut to "C:\out", but "C:\" stays whole: without its separator "C:" means the
    // current folder of that drive. The size test keeps a lone "/" from becoming empty.
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/') &&
           !(trimmed.size() == 3 && trimmed[1] == ':')) {
        trimmed.pop_back();
    }
    struct _stati64 info {};
    if (_wstati64(WidePath(trimmed).c_str(), &info) != 0) {
        return status;
    }
#else
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return status;
    }
#endif
    status.exists = true;
    status.directory = (info.st_mode & S_IFMT) == S_IFDIR;
    status.regular = (info.st_mode & S_IFMT) == S_IFREG;
    status.size = static_cast<long long>(info.st_size);
    status.mode = static_cast<unsigned>(info.st_mode & 0777);
    return status;
}

// On Windows the path constructor would read narrow text in the ANSI code page, so UTF-8 has to be
// widened first.
std::filesystem::path FilesystemPath(const std::string& path) {
#if defined(_WIN32)
    return std::filesystem::path(WidePath(path));
#else
    return std::filesystem::path(path);
#endif
}

std::string TextOfPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return Utf8Path(path.wstring());
#else
    return path.string();
#endif
}

// The file a chain of symbolic links ends at, or `path` itself when it is no link or the chain
// ends nowhere (a dangling link is replaced as it is).
std::string LinkTarget(const std::string& path) {
    std::error_code code;
    const std::filesystem::path place = FilesystemPath(path);
    // symlink_status looks at the link itself; a plain status call would follow it and never
    // report a link.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(place, code))) {
        return path;
    }
    // canonical needs every part of the chain to exist, so a dangling link sets the code and the
    // path comes back as given.
    const std::filesystem::path target = std::filesystem::canonical(place, code);
    return code ? path : TextOfPath(target);
}

std::string Reason(int number) {
    return number != 0 ? std::strerror(number) : "the write was refused";
}

#if !defined(_WIN32)
// Whether `path` would be made in the folder of devices: an output there that names no device
// (`/dev/null.wav`) would be a file in memory, and its temporary file too.
bool AmongDevices(const std::string& path) {
    std::error_code code;
    const std::filesystem::path place =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, code), code);
    return !code && place.parent_path() == "/dev";
}
#endif

// Both branches replace an existing target in one call. Plain rename fails on Windows when the
// target exists, hence the explicit replace flag there.
bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

int ProcessId() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

#if defined(_WIN32)

// Converts in two calls: the first only measures, the second fills a string of exactly that
// length. The size is passed explicitly, so no terminator is counted: "é.csv" is 6 bytes in UTF-8
// and becomes 5 wide characters.
std::wstring WidePath(const std::string& path) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &wide[0], length);
    return wide;
}

namespace {

// UTF-16 to UTF-8; with `strict`, false for text that is not valid UTF-16.
bool Utf8(const std::wstring& wide, bool strict, std::string* utf8) {
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    // An empty input also measures as 0, so 0 means failure only when there was something to
    // convert.
    if (length == 0 && size > 0) {
        return false;
    }
    utf8->assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, &(*utf8)[0], length, nullptr, nullptr);
    return true;
}

}  // namespace

std::string Utf8Path(const std::wstring& path) {
    std::string utf8;
    Utf8(path, false, &utf8);
    return utf8;
}

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        // A buffer that is too small is filled and its full size returned, so only a smaller
        // length proves the path was not cut. Otherwise the buffer doubles, from 260 to 520 and so
        // on. A failed call returns 0 and gives an empty path.
        if (length < path.size()) {
            path.resize(length);
            return Utf8Path(path);
        }
        path.resize(path.size() * 2);
    }
}

bool CommandLineArguments(int, char**, std::vector<std::string>* arguments, std::string* error) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        *error = "cannot read the command line (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    arguments->clear();
    bool valid = true;
    // Starts at 1 to skip the program's name and stops at the first argument that does not
    // convert; after false the list is incomplete and must not be used.
    for (int i = 1; i < count && valid; ++i) {
        std::string argument;
        valid = Utf8(wide[i], true, &argument);
        if (!valid) {
            *error = "argument " + std::to_string(i) + " (\"" + Utf8Path(wide[i]) +
                     "\") is not valid UTF-16: it holds a lone surrogate, which no path or value "
                     "here can hold";
        }
        arguments->push_back(argument);
    }
    // CommandLineToArgvW returns a single block that the caller must free with LocalFree; leaving
    // the loop through its condition, not a return, makes sure this runs.
    LocalFree(wide);
    return valid;
}

#else

bool CommandLineArguments(int argc, char** argv, std::vector<std::string>* arguments,
                          std::string*) {
    // With argc 0 both ends are argv, an empty range; always skipping one would put the start past
    // the end.
    arguments->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    return true;
}

#endif

// Runs from cheap to costly: the text of the paths, then the identity of existing files, then the
// resolved place of files still to be created. An error in a later step counts as not the same.
bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") {
        return false;
    }
    // A device or a pipe is written as it is, not replaced: two outputs may share /dev/null.
    for (const std::string* path : {&a, &b}) {
        const PathStatus status = StatusOf(*path);
        if (status.exists && !status.regular && !status.directory) {
            return false;
        }
    }
    const std::filesystem::path first = FilesystemPath(a);
    const std::filesystem::path second = FilesystemPath(b);
    // Compares text only, without touching the disk: "out/./a.csv" and "out/a.csv" match here even
    // if neither exists.
    if (first.lexically_normal() == second.lexically_normal()) {
        return true;
    }
    std::error_code code;
    // This is the step that catches hard links, whose paths stay different however far they are
    // resolved.
    if (std::filesystem::equivalent(first, second, code) && !code) {
        return true;
    }
    // Files that do not exist yet: the same place once the folders on the way are resolved.
    std::error_code firstCode;
    std::error_code secondCode;
    // weakly_canonical resolves the part of the path that exists and appends the rest as text. If
    // "link" leads to the folder "out", "link/new.csv" and "out/new.csv" meet here.
    const std::filesystem::path firstPlace =
        std::filesystem::weakly_canonical(std::filesystem::absolute(first, firstCode), firstCode);
    const std::filesystem::path secondPlace = std::filesystem::weakly_canonical(
        std::filesystem::absolute(second, secondCode), secondCode);
#if defined(_WIN32)
    // Windows names files without regard to case: OUT.csv and out.csv are one file to be.
    return !firstCode && !secondCode && _wcsicmp(firstPlace.c_str(), secondPlace.c_str()) == 0;
#else
    return !firstCode && !secondCode && firstPlace == secondPlace;
#endif
}

// The outcome is not reported, so callers may use it for cleanup without caring whether the file
// is still there.
void RemoveFile(const std::string& path) {
#if defined(_WIN32)
    _wremove(WidePath(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

void RemoveFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(FilesystemPath(path), ignored);
}

// Names are appended without clearing the list, and those found before an error stay in it.
bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* error) {
    std::error_code code;
#if defined(_WIN32)
    const std::filesystem::path folder(WidePath(path));
#else
    const std::filesystem::path folder(path);
#endif
    // The error_code forms of the constructor and of increment keep a failure from throwing; the
    // code is tested before the iterator is used.
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
#if defined(_WIN32)
        names->push_back(Utf8Path(it->path().filename().wstring()));
#else
        names->push_back(it->path().filename().string());
#endif
    }
    if (code) {
        *error = path + ": cannot list: " + code.message();
        return false;
    }
    return true;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(FilesystemPath(path), ignored);
    return absolute.empty() ? path : TextOfPath(absolute.lexically_normal());
}

// Only builds a name and creates nothing: process 1234 asking for "a.raw" in /tmp gets
// "/tmp/1234-a.raw". If the system names no temporary folder, the current one is used.
std::string TemporaryPath(const std::string& name) {
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
#if defined(_WIN32)
    const std::string prefix = code ? std::string(".") : Utf8Path(folder.wstring());
#else
    const std::string prefix = code ? std::string(".") : folder.string();
#endif
    return prefix + "/" + std::to_string(ProcessId()) + "-" + name;
}

FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(WidePath(path).c_str(), WidePath(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Directory and regular are tested only once the path is known to exist, so kOther is left for
// things such as devices and pipes.
PathKind KindOfPath(const std::string& path) {
    const PathStatus status = StatusOf(path);
    return !status.exists     ? PathKind::kMissing
           : status.directory ? PathKind::kDirectory
           : status.regular   ? PathKind::kFile
                              : PathKind::kOther;
}

bool MakeNewFolder(const std::string& path, bool* existed, std::string* error) {
    *existed = false;
#if defined(_WIN32)
    const int made = _wmkdir(WidePath(path).c_str());
#else
    const int made = mkdir(path.c_str(), 0777);
#endif
    if (made == 0) {
        return true;
    }
    const int why = errno;
    *existed = why == EEXIST;
    *error = "cannot create the folder " + path + ": " + std::strerror(why);
    return false;
}

bool MakeFolders(const std::string& path, std::string* error) {
    // Each folder from the top down: the path up to each separator, then the whole path.
    for (size_t end = path.find_first_of("/\\", 1);; end = path.find_first_of("/\\", end + 1)) {
        const std::string part = path.substr(0, end);
        const PathKind kind = KindOfPath(part);
        const bool drive = part.size() == 2 && part[1] == ':';  // "C:" of "C:/..."
        if (kind == PathKind::kFile || kind == PathKind::kOther) {
            *error = part + " is a file, not a folder";
            return false;
        }
        bool existed = false;
        if (kind == PathKind::kMissing && !drive && !part.empty() &&
            !MakeNewFolder(part, &existed, error) && !existed) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

std::string WhyMissing(const std::string& path) {
#if !defined(_WIN32)
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int why = errno;
        if (why == ELOOP) {
            return "a loop of symbolic links";
        }
        if (why == ENOTDIR) {
            return "a part of it is no folder";
        }
        if (why == ENOENT && lstat(path.c_str(), &info) == 0) {
            return "a symbolic link to nothing";
        }
    }
#endif
    static_cast<void>(path);
    return "no such file";
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
    const PathStatus status = StatusOf(path);
    if (!status.exists) {
        *error = path + ": " + WhyMissing(path);
        return false;
    }
    if (status.directory) {
        *error = path + ": is a directory, not a file";
        return false;
    }
    if (status.size > kLargestInput) {
        *error = path + ": larger than " + std::to_string(kLargestInput >> 20) + " MiB";
        return false;
    }
    FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        *error = path + ": cannot open: " + Reason(errno);
        return false;
    }
    bytes->clear();
    char chunk[65536];
    bool tooLarge = false;
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes->append(chunk, got);
        if (static_cast<long long>(bytes->size()) > kLargestInput) {
            tooLarge = true;
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    const int number = errno;
    std::fclose(file);
    if (failed || tooLarge) {
        *error = path + (failed ? ": cannot read: " + Reason(number)
                                : ": larger than " + std::to_string(kLargestInput >> 20) + " MiB");
        return false;
    }
    return true;
}

namespace {

TemporaryList g_own_temporaries{};
TemporaryList* volatile g_temporaries = &g_own_temporaries;

// Lists `path` in a free slot; answers the slot, or -1. The path is in place before the slot is
// marked used, so that a reader never sees half of it.
int ListTemporary(const std::string& path) {
    TemporaryList* list = g_temporaries;
    if (path.size() >= TemporaryList::kLongest) {
        return -1;
    }
    for (int slot = 0; slot < TemporaryList::kSlots; ++slot) {
        if (list->used[slot] == 0) {
            std::memcpy(list->path[slot], path.c_str(), path.size() + 1);
            list->file[slot] = nullptr;
            list->used[slot] = 1;
            return slot;
        }
    }
    return -1;
}

void Unlist(int* slot) {
    if (*slot >= 0) {
        g_temporaries->used[*slot] = 0;
        *slot = -1;
    }
}

}  // namespace

void ListTemporariesIn(TemporaryList* list) {
    g_temporaries = list != nullptr ? list : &g_own_temporaries;
}

TemporaryList* ListedTemporaries() {
    return g_temporaries;
}

void RemoveListedTemporaries(TemporaryList* list) {
    for (int slot = 0; slot < TemporaryList::kSlots; ++slot) {
        if (list->used[slot] == 0) {
            continue;
        }
#if defined(_WIN32)
        if (list == g_temporaries && list->file[slot] != nullptr) {  // as this process ends
            CloseHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(list->file[slot]))));
        }
        DeleteFileW(WidePath(list->path[slot]).c_str());
#else
        unlink(list->path[slot]);
#endif
        list->used[slot] = 0;
    }
}

OutputFile::~OutputFile() {
    if (file_ != nullptr && path_ != "-") {
        std::fclose(file_);
    }
    if (!temporary_.empty()) {
        RemoveFile(temporary_);
    }
    Unlist(&listed_);
}

std::string OutputFile::Failure(const std::string& what) const {
    return "cannot write " + (path_ == "-" ? std::string("to the standard stream") : path_) + ": " +
           what;
}

bool OutputFile::Open(const std::string& given, std::string* error, FILE* dash) {
    path_ = given;
    if (given == "-") {
        file_ = dash;
        return true;
    }
    const std::string path = LinkTarget(given);
    target_ = path;
    const PathStatus status = StatusOf(path);
    if (status.directory) {
        *error = Failure("is a directory");
        return false;
    }
    // A device or a pipe cannot be replaced by renaming: it is written as it is.
    if (status.exists && !status.regular) {
        file_ = OpenFile(path, "wb");
    } else {
#if !defined(_WIN32)
        if (AmongDevices(path)) {
            *error = Failure(
                "no device has this name, and /dev holds devices: name one as it is "
                "(such as /dev/null), or write the file elsewhere");
            return false;
        }
        // A file that may not be written is not replaced either, as a shell's '>' would not.
        if (status.exists && access(path.c_str(), W_OK) != 0) {
            *error = Failure(Reason(errno));
            return false;
        }
#endif
        temporary_ = path + ".tmp" + std::to_string(ProcessId());
        file_ = OpenFile(temporary_, "wb");
        if (file_ == nullptr) {
            temporary_.clear();
        } else {
            listed_ = ListTemporary(temporary_);
            if (listed_ >= 0) {
                g_temporaries->file[listed_] = file_;
            }
        }
#if !defined(_WIN32)
        // The replacement keeps the permissions of the file it replaces (a private file stays
        // private), not those of a new file.
        if (file_ != nullptr && status.exists && fchmod(fileno(file_), status.mode) != 0) {
            const int number = errno;
            std::fclose(file_);
            file_ = nullptr;
            RemoveFile(temporary_);
            temporary_.clear();
            Unlist(&listed_);
            errno = number;
        }
#endif
    }
    if (file_ == nullptr) {
        *error = Failure(Reason(errno));
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);  // larger than a piece that Write writes
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (failed_ || file_ == nullptr) {
        return false;
    }
    // Written in pieces that the stream's buffer takes: the C runtime under Wine fails a larger
    // write that only part of fits on a full disk with no reason (EINVAL), where a flush of
    // its buffer says ENOSPC.
    constexpr size_t kPiece = 32 * 1024;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const size_t piece = size < kPiece ? size : kPiece;
        if (std::fwrite(bytes, 1, piece, file_) != piece) {
            failed_ = true;
            error_number_ = errno;
            break;
        }
        bytes += piece;
        size -= piece;
    }
    return !failed_;
}

bool OutputFile::Commit(std::string* error) {
    if (file_ == nullptr) {
        *error = Failure("not open");
        return false;
    }
    if (std::fflush(file_) != 0 && !failed_) {
        failed_ = true;
        error_number_ = errno;
    }
    if (path_ != "-") {
        if (std::fclose(file_) != 0 && !failed_) {
            failed_ = true;
            error_number_ = errno;
        }
    }
    file_ = nullptr;
    if (failed_) {
        *error = Failure(Reason(error_number_));
        return false;
    }
    if (!temporary_.empty()) {
        if (!RenameOver(temporary_, target_)) {
            *error = Failure("cannot replace it: " + Reason(errno));
            return false;
        }
        temporary_.clear();
        Unlist(&listed_);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    OutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    file.Write(text);
    return file.Commit(error);
}

bool StdoutIsIntact(std::string* error) {
    // cout is flushed first because it may pass its bytes on to stdout's buffer, which the next
    // line empties. The error states of both streams persist, so an earlier failed write is
    // noticed too.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0 && std::cout.good()) {
        return true;
    }
    *error = "cannot write to standard output: " + Reason(errno);
    return false;
}

}  // namespace host
