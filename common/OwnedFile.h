#pragma once
// Files that a run writes under a scratch name beside the file they are to
// replace (a backup or a database while it is written, a compressed copy
// under its temporary name), and that a killed run leaves behind.
//
// The writer holds a lock of ownership on its file for as long as it needs
// the file; a clean-up removes only a file that it can lock itself, so that
// two runs that share a folder (two users, a scheduled job and a person)
// never remove each other's work. The lock is an open-file-description
// record lock (fcntl F_OFD_SETLK): unlike the classic fcntl locks it is not
// dropped when the process closes another descriptor of the same file (the
// database engine opens and closes the files it writes), on Linux it is
// independent of the flock() locks that the engine takes on its database
// files, and the kernel drops it with the process.
#include <sys/types.h>

#include <string>

class OwnedFile {
public:
    OwnedFile() = default;
    ~OwnedFile();  // gives the lock up; the file stays
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    // Creates the file at `path` (a path of this system) with `mode` (less the
    // umask; never wider), empty, and takes its lock. A file of that name that no live process owns (a
    // leftover) is taken over and emptied, unless `mustBeNew`. Returns 0, or
    // the system's error number: EEXIST for an existing file when mustBeNew,
    // EBUSY when another live process owns the file.
    int Create(const std::string& path, mode_t mode, bool mustBeNew = false);

    // Gives the lock up (the file stays).
    void Release();
    // Removes the file, when its name still names it (its writer may have
    // removed it, and another run made a new one of that name since), and
    // gives the lock up.
    void Remove();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// Removes the regular file at `path` when no live process owns it; true when
// it was removed. A file that cannot be opened to find out stays.
bool RemoveUnownedFile(const std::string& path);
