/*
 * Writes byte ranges through raw system calls. An append is cut back to its earlier length when it
 * fails; a replacement goes through a randomly named sibling file that is synced and then renamed
 * over the target. Failures return the failing step and errno instead of throwing.
 */
#include "common/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call wrote nothing, so it is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes no bytes leaves errno unset, so it is given ENOSPC for the
            // caller.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<AppendFailure> AppendFileContents(const std::string& path, std::string_view bytes) {
    using Step = AppendFailure::Step;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return AppendFailure{Step::Open, errno};
    // The length before writing is what a failed write is cut back to. An fstat failure is
    // reported as a Write failure, with nothing written yet.
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        const int error = errno;
        ::close(fd);
        return AppendFailure{Step::Write, error};
    }
    if (!WriteAll(fd, bytes)) {
        const int error = errno;
        if (::ftruncate(fd, before.st_size) != 0) {
            // What was written of the bytes stays; the write's own error is
            // the one to report.
        }
        ::close(fd);
        return AppendFailure{Step::Write, error};
    }
    if (::close(fd) != 0) return AppendFailure{Step::Close, errno};
    return std::nullopt;
}

std::optional<ReplaceFailure> ReplaceFileContents(const std::string& path, std::string_view bytes,
                                                  bool keepMode) {
    using Step = ReplaceFailure::Step;
    std::random_device random;
    std::string temp;
    int fd = -1;
    // Up to 100 names are tried. Only EEXIST leads to another name; any other error stops the loop
    // at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x~", static_cast<unsigned>(random()));
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return ReplaceFailure{Step::Create, errno, temp};

    const auto fail = [&](Step step, int error) {
        ::unlink(temp.c_str());
        return ReplaceFailure{step, error, temp};
    };
    struct stat existing {};
    // When the target cannot be stat'ed, for example because it is missing, the new file keeps
    // 0666 less the umask. A failed fchmod counts as a write failure.
    bool written = !keepMode || ::stat(path.c_str(), &existing) != 0 ||
                   ::fchmod(fd, existing.st_mode & 07777) == 0;
    // The data reaches the disk before the rename, so the name never points at content that has
    // not been flushed.
    written = written && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!written) {
        const int error = errno;
        ::close(fd);
        return fail(Step::Write, error);
    }
    if (::close(fd) != 0) return fail(Step::Close, errno);
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(Step::Rename, errno);
    return std::nullopt;
}
