#pragma once
// The client library puts handlers of its own on TERM and INT the first time
// a process attaches to a database or a service. From then on such a signal
// shuts down every attachment of the process at once, racing whatever the
// program is doing with them, and a signal that was ignored at start (nohup,
// a service manager) is no longer ignored.
//
// The programs own these signals: they end through their normal close. So
// every attach runs inside a KeepSignals. It puts the handling found before the
// attach back after it, and a shutdown that the library starts from a signal
// in the meantime is refused (the library passes the signal on to a handler
// of the program that it replaced, so the program still sees it).
#include <csignal>

namespace fb {

class KeepSignals {
public:
    KeepSignals();
    ~KeepSignals();
    KeepSignals(const KeepSignals&) = delete;
    KeepSignals& operator=(const KeepSignals&) = delete;

private:
    struct sigaction saved_[2];
};

}  // namespace fb
