/*
 * Thin wrappers over POSIX descriptors for the export writers: ExportFile owns one descriptor
 * until Close or destruction and turns each failing call into EInOutError through Fail, and
 * ReplaceFile maps each failing step of ReplaceFileContents to its exception.
 */
#include "exporter/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/FileWrite.h"

namespace outwarder {

ExportFile::ExportFile(const std::string& path, bool create) : path_(path) {
    // No O_TRUNC: an existing file keeps its contents, and writers place bytes by offset.
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        // errno is saved before the message is built, since string operations may change it.
        const int error = errno;
        throw EFileOpenError("Cannot open file \"" + path + "\". " + std::strerror(error));
    }
}

ExportFile::~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ExportFile::Fail(const char* what, int error) const {
    throw EInOutError(std::string(what) + " \"" + path_ + "\". " + std::strerror(error));
}

ExportFile::FileState ExportFile::State() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) Fail("Cannot read the size of", errno);
    return {static_cast<long long>(st.st_size), st.st_nlink == 0};
}

void ExportFile::WriteAt(long long offset, std::string_view bytes, long long restoreSize) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<long long>(done)));
        // A signal retries the call; a short write continues at offset plus the bytes already
        // done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes is reported as no space left.
            const int error = n < 0 ? errno : ENOSPC;
            if (restoreSize >= 0 && ::ftruncate(fd_, static_cast<off_t>(restoreSize)) != 0) {
                // The write's own error is the one to report.
            }
            Fail("I/O error writing", error);
        }
        done += static_cast<size_t>(n);
    }
}

void ExportFile::Truncate(long long size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("I/O error writing", errno);
}

void ExportFile::Close() {
    const int fd = fd_;
    // The descriptor is forgotten first, so the destructor never closes it again, even after this
    // throws.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) Fail("I/O error closing", errno);
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
    const auto failure = ReplaceFileContents(path, bytes, false);
    if (!failure) return;
    const std::string reason = std::strerror(failure->error);
    switch (failure->step) {
        case ReplaceFailure::Step::Create:
        case ReplaceFailure::Step::Rename:
            // Create and rename failures name the target; write and close failures name the
            // temporary file.
            throw EFileOpenError("Cannot create file \"" + path + "\". " + reason);
        case ReplaceFailure::Step::Write:
            throw EInOutError("I/O error writing \"" + failure->tempPath + "\". " + reason);
        case ReplaceFailure::Step::Close:
            throw EInOutError("I/O error closing \"" + failure->tempPath + "\". " + reason);
    }
}

}  // namespace outwarder
