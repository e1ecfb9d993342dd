/*
 * Acquire opens the lock file once and keeps its descriptor, so the lock it takes lasts until the
 * destructor closes that descriptor. DefaultPath picks a per-user location for the file.
 */
#include "dbservices/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::Acquire() {
    // O_NOFOLLOW makes the open fail on a link, which reports NoLockFile.
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return Result::NoLockFile;
    // With LOCK_NB a lock held by another copy fails at once instead of waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Acquired;
    return Result::HeldElsewhere;
}

std::string InstanceLock::DefaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/DbcourierMutex.lock";
    return "/tmp/DbcourierMutex-" + std::to_string(::getuid()) + ".lock";
}
