#pragma once
// A program asked to end by a signal, and asked again while it ends: a user
// who presses Ctrl+C after a kill, a terminal closed, a shutdown that repeats
// its request. Compiled into the test programs that need it.
#include <sys/types.h>

#include <functional>

// Sends TERM to the process, then HUP and INT in turn every 10 ms until it
// has ended. endedWithin(ms) waits at most ms for the end and tells whether it
// came; it must reap the process (so that no signal can reach another process
// that took its id). Gives up after limitMs. The number of signals sent.
int SignalUntilEnded(pid_t pid, const std::function<bool(int ms)>& endedWithin, int limitMs = 120000);
