#pragma once
// One copy of Dbcourier at a time: an exclusive lock on a lock file in the
// user's runtime folder, released by the kernel when the process ends.
#include <string>

class InstanceLock {
public:
    enum class Result {
        Acquired,      // this is the only copy
        HeldElsewhere, // another copy holds the lock
        NoLockFile,    // the lock file cannot be opened: no check is made
    };

    explicit InstanceLock(std::string path);
    ~InstanceLock();  // releases the lock
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result Acquire();

    // "DbcourierMutex.lock" in $XDG_RUNTIME_DIR, else
    // "/tmp/DbcourierMutex-<user id>.lock".
    static std::string DefaultPath();

private:
    std::string path_;
    int fd_ = -1;
};
