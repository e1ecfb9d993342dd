/*
 * Sends a repeating series of end signals to a process until the caller's wait reports that it has
 * ended.
 */
#include "common/tests/SignalStorm.h"

#include <csignal>

int SignalUntilEnded(pid_t pid, const std::function<bool(int ms)>& endedWithin, int limitMs) {
    constexpr int kEveryMs = 10;
    int sent = 0;
    for (int waited = 0; waited <= limitMs; waited += kEveryMs) {
        // The first signal is TERM, then HUP and INT alternate: TERM, HUP, INT, HUP, INT.
        const int signal = sent == 0 ? SIGTERM : sent % 2 == 1 ? SIGHUP : SIGINT;
        if (::kill(pid, signal) != 0) break;
        ++sent;
        if (endedWithin(kEveryMs)) break;
    }
    return sent;
}
