#pragma once
// File operations of the export writers. Every record, line or packet is
// written with one write call, so that no half-written record ever stands in
// a file; a write that fails part-way is cut back to the file's length before
// it. Failures raise EInOutError with the file name and the system's reason.
#include <string>
#include <string_view>

#include "common/Errors.h"

namespace outwarder {

// The file could not be opened or created (a missing folder, a folder of
// that name, no right to write).
class EFileOpenError : public EInOutError {
public:
    using EInOutError::EInOutError;
};

// An open file, closed by the destructor (errors ignored there).
class ExportFile {
public:
    // Opens for writing, creating the file when it does not exist (mode 0666
    // less the umask). Throws EFileOpenError.
    explicit ExportFile(const std::string& path, bool create = true);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    struct FileState {
        long long size = 0;
        bool deleted = false;  // the file no longer has a name (deleted while open)
    };
    FileState State() const;
    // Writes the bytes at an offset. When the write fails the file is cut back
    // to restoreSize (when given) and EInOutError raised.
    void WriteAt(long long offset, std::string_view bytes, long long restoreSize = -1);
    void Truncate(long long size);
    // Closes the file; throws when closing reports an error.
    void Close();

private:
    [[noreturn]] void Fail(const char* what, int error) const;
    std::string path_;
    int fd_ = -1;
};

// Replaces the file with the bytes: written to a new file beside it, flushed
// to disk and renamed over it, so that a failure leaves the old file whole.
void ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace outwarder
