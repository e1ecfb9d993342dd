// A TERM at the worst moment for the tests: preloaded into a program
// (LD_PRELOAD), it sends the process a TERM from inside the call with which
// the client library puts its own TERM handler in place (the first handler
// for TERM that takes the signal's details, SA_SIGINFO), right after the
// handler is installed and before the call returns. It says so on standard
// error, so that a test knows the signal was sent.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

typedef int (*SigactionFunction)(int, const struct sigaction*, struct sigaction*);

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    static SigactionFunction next = NULL;
    static int sent = 0;
    if (next == NULL) next = (SigactionFunction)dlsym(RTLD_NEXT, "sigaction");
    const int result = next(signal, action, old);
    if (signal == SIGTERM && action != NULL && (action->sa_flags & SA_SIGINFO) != 0 && !sent) {
        sent = 1;
        fprintf(stderr, "signal shim: TERM sent as the library installs its handler\n");
        kill(getpid(), SIGTERM);
    }
    return result;
}
