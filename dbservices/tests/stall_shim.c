// A stalled disk for the tests: preloaded into a program (LD_PRELOAD), it
// holds up every write to a file whose full path matches the glob pattern in
// TESSAVOX_STALL_PATTERN (fnmatch, e.g. "*.dbcourier-partial") for
// TESSAVOX_STALL_MS milliseconds (default: an hour, a disk that never
// answers) before the write goes through. TESSAVOX_STALL_MARK, when set,
// names a file that is created when the first write is held up, so that a
// test knows the program is stuck in one. TESSAVOX_STALL_UNTIL, when set,
// names a file whose creation ends the hold instead (a disk that comes back
// when the test says so). Writes to other files pass at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int Matches(int fd) {
    const char* pattern = getenv("TESSAVOX_STALL_PATTERN");
    if (pattern == NULL || *pattern == '\0') return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return fnmatch(pattern, path, 0) == 0;
}

static void Stall(int fd) {
    if (!Matches(fd)) return;
    const int saved = errno;
    const char* mark = getenv("TESSAVOX_STALL_MARK");
    if (mark != NULL && *mark != '\0') {
        const int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m >= 0) close(m);
    }
    const char* until = getenv("TESSAVOX_STALL_UNTIL");
    if (until != NULL && *until != '\0') {
        struct timespec poll = {0, 10 * 1000000L};
        while (access(until, F_OK) != 0) nanosleep(&poll, NULL);
        errno = saved;
        return;
    }
    const char* ms = getenv("TESSAVOX_STALL_MS");
    long long delay = ms != NULL && *ms != '\0' ? atoll(ms) : 3600LL * 1000;
    struct timespec left = {(time_t)(delay / 1000), (long)(delay % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t count) {
    Stall(fd);
    return NEXT(write)(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    Stall(fd);
    return NEXT(pwrite)(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    Stall(fd);
    return NEXT(pwrite64)(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    Stall(fd);
    return NEXT(writev)(fd, iov, iovcnt);
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset) {
    Stall(fd);
    return NEXT(pwritev)(fd, iov, iovcnt, offset);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int iovcnt, off64_t offset) {
    Stall(fd);
    return NEXT(pwritev64)(fd, iov, iovcnt, offset);
}
