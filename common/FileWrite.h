#pragma once
// Writing files through the system's calls, for files that must never be
// left half-written.
#include <optional>
#include <string>
#include <string_view>

// Writes all bytes to fd, going on after interrupted and partial writes.
// False on a failure, with errno telling why (a write that takes no bytes
// counts as a full disk).
bool WriteAll(int fd, std::string_view bytes);

// Where appending to a file failed, and the system's error number.
struct AppendFailure {
    enum class Step { Open, Write, Close };
    Step step;
    int error;
};

// Appends the bytes to the file at `path` (a path of this system), creating
// it (mode 0666 less the umask) when missing. A write that fails part-way is
// cut back to the file's length before it, so that no partial record or line
// ever stands in the file.
std::optional<AppendFailure> AppendFileContents(const std::string& path, std::string_view bytes);

// Where replacing a file failed, and the system's error number.
struct ReplaceFailure {
    enum class Step { Create, Write, Close, Rename };
    Step step;
    int error;
    std::string tempPath;  // the new file beside the target (removed again)
};

// Replaces the file at `path` (a path of this system, not Windows-1252 text)
// with the bytes: they go to a new file beside it, so that the rename stays on
// one file system, are flushed to disk and renamed over it. With keepMode the
// new file takes the permissions of the file it replaces. On a failure the
// new file is removed, the old file stays as it was, and the failure is
// returned.
std::optional<ReplaceFailure> ReplaceFileContents(const std::string& path, std::string_view bytes,
                                                  bool keepMode);
