#include "tools/hostlib/files.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace host {

namespace {

// A file larger than this is refused before reading: it could not be held (32-bit process).
constexpr long long kLargestInput = 512LL << 20;

#if defined(_WIN32)
// Paths arrive in the ANSI code page, as the command line delivers them and as the rest of the
// program hands them to the system.
std::wstring Wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}
#endif

struct PathStatus {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    long long size = 0;
};

PathStatus StatusOf(const std::string& path) {
    PathStatus status;
#if defined(_WIN32)
    // The C runtime's stat refuses a folder written with a separator at its end.
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/') &&
           !(trimmed.size() == 3 && trimmed[1] == ':')) {
        trimmed.pop_back();
    }
    struct _stati64 info {};
    if (_wstati64(Wide(trimmed).c_str(), &info) != 0) {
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
    return status;
}

std::string Reason(int number) {
    return number != 0 ? std::strerror(number) : "the write was refused";
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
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

std::string PathAsUtf8(const std::string& path) {
#if defined(_WIN32)
    const std::wstring wide = Wide(path);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length,
                        nullptr, nullptr);
    return utf8;
#else
    return path;  // the system's own bytes, UTF-8 on any usual system
#endif
}

void RemoveFile(const std::string& path) {
#if defined(_WIN32)
    _wremove(Wide(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names, std::string* error) {
    std::error_code code;
    for (std::filesystem::directory_iterator it(std::filesystem::path(path), code), end;
         !code && it != end; it.increment(code)) {
        names->push_back(it->path().filename().string());
    }
    if (code) {
        *error = path + ": cannot list: " + code.message();
        return false;
    }
    return true;
}

std::string TemporaryPath(const std::string& name) {
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    const std::string prefix = code ? std::string(".") : folder.string();
    return prefix + "/" + std::to_string(ProcessId()) + "-" + name;
}

FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

PathKind KindOfPath(const std::string& path) {
    const PathStatus status = StatusOf(path);
    return !status.exists     ? PathKind::kMissing
           : status.directory ? PathKind::kDirectory
           : status.regular   ? PathKind::kFile
                              : PathKind::kOther;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
    const PathStatus status = StatusOf(path);
    if (!status.exists) {
        *error = path + ": no such file";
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

OutputFile::~OutputFile() {
    if (file_ != nullptr && path_ != "-") {
        std::fclose(file_);
    }
    if (!temporary_.empty()) {
        RemoveFile(temporary_);
    }
}

std::string OutputFile::Failure(const std::string& what) const {
    return "cannot write " + (path_ == "-" ? std::string("to the standard stream") : path_) + ": " +
           what;
}

bool OutputFile::Open(const std::string& path, std::string* error, FILE* dash) {
    path_ = path;
    if (path == "-") {
        file_ = dash;
        return true;
    }
    const PathStatus status = StatusOf(path);
    if (status.directory) {
        *error = Failure("is a directory");
        return false;
    }
    // A device or a pipe cannot be replaced by renaming: it is written as it is.
    if (status.exists && !status.regular) {
        file_ = OpenFile(path, "wb");
    } else {
        temporary_ = path + ".tmp" + std::to_string(ProcessId());
        file_ = OpenFile(temporary_, "wb");
        if (file_ == nullptr) {
            temporary_.clear();
        }
    }
    if (file_ == nullptr) {
        *error = Failure(Reason(errno));
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (failed_ || file_ == nullptr) {
        return false;
    }
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        error_number_ = errno;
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
        if (!RenameOver(temporary_, path_)) {
            *error = Failure("cannot replace it: " + Reason(errno));
            return false;
        }
        temporary_.clear();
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
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0 && std::cout.good()) {
        return true;
    }
    *error = "cannot write to standard output: " + Reason(errno);
    return false;
}

}  // namespace host
