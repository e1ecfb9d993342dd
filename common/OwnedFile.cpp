#include "common/OwnedFile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool Lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the name still names the file open at fd: a clean-up may have
// removed the file between its open and its lock.
bool StillNamed(int fd, const std::string& path) {
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

OwnedFile::~OwnedFile() { Release(); }

void OwnedFile::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void OwnedFile::Remove() {
    if (fd_ >= 0 && StillNamed(fd_, path_)) ::unlink(path_.c_str());
    Release();
}

int OwnedFile::Create(const std::string& path, mode_t mode, bool mustBeNew) {
    Release();
    // A clean-up can take the file away only between our open and our lock;
    // the next attempt then makes a new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mustBeNew ? O_EXCL : 0),
                              mode);
        if (fd < 0) return errno;
        if (!Lock(fd, F_WRLCK)) {
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN && error != EACCES) return error;
            // A clean-up holds it for the moment it takes to remove it; an
            // owner holds it for good.
            ::sched_yield();
            continue;
        }
        if (!StillNamed(fd, path)) {
            ::close(fd);
            continue;
        }
        // Never wider than asked (a new file also loses what the umask
        // takes), also for a leftover that is taken over.
        struct stat st {};
        int error = 0;
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (!S_ISREG(st.st_mode))
            error = EINVAL;
        else if (st.st_size != 0 && ::ftruncate(fd, 0) != 0)
            error = errno;
        else if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & mode & 07777) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            return error;
        }
        fd_ = fd;
        path_ = path;
        return 0;
    }
    return EBUSY;
}

bool RemoveUnownedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A read lock is refused while an owner holds its write lock, and keeps
    // an owner from taking the file over while it is removed.
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Lock(fd, F_RDLCK) &&
                         StillNamed(fd, path) && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}
