#include "exporter/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace outwarder {

ExportFile::ExportFile(const std::string& path, bool create) : path_(path) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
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

long long ExportFile::Size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) Fail("Cannot read the size of", errno);
    return static_cast<long long>(st.st_size);
}

void ExportFile::WriteAt(long long offset, std::string_view bytes, long long restoreSize) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (restoreSize >= 0 && ::ftruncate(fd_, static_cast<off_t>(restoreSize)) != 0) {
                // The write's own error is the one to report.
            }
            Fail("I/O error writing", error);
        }
        done += static_cast<size_t>(n);
    }
}

void ExportFile::Append(std::string_view bytes) {
    const long long size = Size();
    WriteAt(size, bytes, size);
}

void ExportFile::Truncate(long long size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("I/O error writing", errno);
}

void ExportFile::Sync() {
    if (::fsync(fd_) != 0) Fail("I/O error writing", errno);
}

void ExportFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) Fail("I/O error closing", errno);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
    ExportFile file(path);
    file.Append(bytes);
    file.Close();
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
    // A new name beside the file, so that the rename stays on one file system.
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x~", static_cast<unsigned>(random()));
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        throw EFileOpenError("Cannot create file \"" + path + "\". " + std::strerror(error));
    }
    ::close(fd);
    try {
        ExportFile file(temp, false);
        file.WriteAt(0, bytes);
        file.Sync();
        file.Close();
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int error = errno;
            throw EFileOpenError("Cannot create file \"" + path + "\". " + std::strerror(error));
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace outwarder
