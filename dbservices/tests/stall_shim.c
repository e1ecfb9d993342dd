// A stalled disk for the tests: preloaded into a program (LD_PRELOAD), it
// holds up every write to a file whose full path matches the glob pattern in
// TESSAVOX_STALL_PATTERN (fnmatch, e.g. "*.dbcourier-partial") for
// TESSAVOX_STALL_MS milliseconds (default: an hour, a disk that never
// answers) before the write goes through. TESSAVOX_STALL_MARK, when set,
// names a file that is created when the first write is held up, so that a
// test knows the program is stuck in one. TESSAVOX_STALL_UNTIL, when set,
// names a file whose creation ends the hold instead (a disk that comes back
// when the test says so). Writes to other files pass at once. The pattern may
// hold alternatives separated by '|'.
//
// TESSAVOX_STALL_PLAN, when set, names a file that is read at each matching
// write and holds "<bytes> <mark> <until>": a write that would take the file
// past <bytes> is held, <mark> created, until the file <until> exists; with
// no plan file every write passes. With <until> "ENOSPC" such a write fails
// instead, as on a full disk. A test changes the plan between the runs of one
// long-lived process (a server).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int Matches(int fd) {
    const char* patterns = getenv("TESSAVOX_STALL_PATTERN");
    if (patterns == NULL || *patterns == '\0') return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    char pattern[1024];
    for (const char* p = patterns; *p != '\0';) {
        size_t len = strcspn(p, "|");
        if (len >= sizeof pattern) len = sizeof pattern - 1;
        memcpy(pattern, p, len);
        pattern[len] = '\0';
        if (fnmatch(pattern, path, 0) == 0) return 1;
        p += strcspn(p, "|");
        if (*p == '|') ++p;
    }
    return 0;
}

static void Touch(const char* path) {
    const int m = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m >= 0) close(m);
}

static void WaitFor(const char* path) {
    struct timespec poll = {0, 10 * 1000000L};
    while (access(path, F_OK) != 0) nanosleep(&poll, NULL);
}

// Holds a write that ends at `end` when the plan says so; 0, or ENOSPC when
// the write is to fail.
static int FollowPlan(const char* planFile, long long end) {
    FILE* f = fopen(planFile, "re");
    if (f == NULL) return 0;  // no plan now: the write passes
    long long bytes = 0;
    char mark[4096], until[4096];
    const int n = fscanf(f, "%lld %4095s %4095s", &bytes, mark, until);
    fclose(f);
    if (n != 3 || end <= bytes) return 0;
    Touch(mark);
    if (strcmp(until, "ENOSPC") == 0) return ENOSPC;
    WaitFor(until);
    return 0;
}

// 0, or the error number with which the write is to fail.
static int Stall(int fd, long long offset, size_t count) {
    if (!Matches(fd)) return 0;
    const int saved = errno;
    const char* plan = getenv("TESSAVOX_STALL_PLAN");
    if (plan != NULL && *plan != '\0') {
        if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
        const int error = FollowPlan(plan, offset + (long long)count);
        errno = saved;
        return error;
    }
    const char* mark = getenv("TESSAVOX_STALL_MARK");
    if (mark != NULL && *mark != '\0') Touch(mark);
    const char* until = getenv("TESSAVOX_STALL_UNTIL");
    if (until != NULL && *until != '\0') {
        WaitFor(until);
        errno = saved;
        return 0;
    }
    const char* ms = getenv("TESSAVOX_STALL_MS");
    long long delay = ms != NULL && *ms != '\0' ? atoll(ms) : 3600LL * 1000;
    struct timespec left = {(time_t)(delay / 1000), (long)(delay % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
    return 0;
}

#define FAIL_OR(call)   \
    do {                \
        if (error != 0) { \
            errno = error; \
            return -1;  \
        }               \
        return call;    \
    } while (0)

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static size_t Total(const struct iovec* iov, int iovcnt) {
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
    return total;
}

ssize_t write(int fd, const void* buf, size_t count) {
    const int error = Stall(fd, -1, count);
    FAIL_OR(NEXT(write)(fd, buf, count));
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    const int error = Stall(fd, offset, count);
    FAIL_OR(NEXT(pwrite)(fd, buf, count, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    const int error = Stall(fd, offset, count);
    FAIL_OR(NEXT(pwrite64)(fd, buf, count, offset));
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    const int error = Stall(fd, -1, Total(iov, iovcnt));
    FAIL_OR(NEXT(writev)(fd, iov, iovcnt));
}

ssize_t pwritev(int fd, const struct iovec* iov, int iovcnt, off_t offset) {
    const int error = Stall(fd, offset, Total(iov, iovcnt));
    FAIL_OR(NEXT(pwritev)(fd, iov, iovcnt, offset));
}

ssize_t pwritev64(int fd, const struct iovec* iov, int iovcnt, off64_t offset) {
    const int error = Stall(fd, offset, Total(iov, iovcnt));
    FAIL_OR(NEXT(pwritev64)(fd, iov, iovcnt, offset));
}
