// Counts a program's requests to a database server: preloaded into a program
// (LD_PRELOAD), it counts the calls of send(), through which the database
// client library sends every packet, and after each writes the count so far
// into the file that TESSAVOX_SEND_COUNT_FILE names (the program may end
// without running its exit handlers).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*SendFunction)(int, const void*, size_t, int);

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static long gSends = 0;
static int gFile = -2;  // not opened yet

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    static SendFunction next = NULL;
    if (next == NULL) next = (SendFunction)dlsym(RTLD_NEXT, "send");
    const ssize_t result = next(fd, buffer, length, flags);
    pthread_mutex_lock(&gLock);
    ++gSends;
    if (gFile == -2) {
        const char* path = getenv("TESSAVOX_SEND_COUNT_FILE");
        gFile = path != NULL ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (gFile >= 0) {
        char text[32];
        const int n = snprintf(text, sizeof text, "%20ld\n", gSends);
        if (pwrite(gFile, text, (size_t)n, 0) != n) {
            // The count is checked by the test that reads it.
        }
    }
    pthread_mutex_unlock(&gLock);
    return result;
}
