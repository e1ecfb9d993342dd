#include "common_qt/SignalClose.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "common_qt/CrashReporter.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often boxes that open after the signal are closed, until the program ends.
constexpr int kRetryMs = 100;

// The handler and the socket it writes to stay in place until the process
// has ended, also after the SignalCloser is gone (while the program shuts
// down): a signal then is the same request as the close under way. A later
// SignalCloser takes the socket over.
int wakeFds[2] = {-1, -1};
bool active = false;

// The signals that HoldSignals held back and the SignalCloser lets through.
sigset_t held;
bool holding = false;

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full socket already holds a wake-up; the byte is not needed then.
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalCloser::SignalCloser(std::function<bool()> closeMainWindow)
    : closeMainWindow_(std::move(closeMainWindow)) {
    if (active) throw std::logic_error("one SignalCloser at a time");
    if (wakeFds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        throw std::runtime_error("The signal handling could not be set up");
    // What arrived while no SignalCloser existed belonged to the close before.
    DrainWakeUps();
    active = true;
    notifier_ = std::make_unique<QSocketNotifier>(wakeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this,
            Guarded([this] { SignalArrived(); }));
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, Guarded([this] { Step(); }));
    for (const int s : kSignals) {
        struct sigaction current {};
        ::sigaction(s, nullptr, &current);
        if (current.sa_handler == SIG_IGN || current.sa_handler == OnSignal) continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
    if (holding) {
        holding = false;
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    }
}

void SignalCloser::HoldSignals() {
    sigset_t all, before;
    sigemptyset(&all);
    for (const int s : kSignals) sigaddset(&all, s);
    if (::pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return;
    sigemptyset(&held);
    for (const int s : kSignals)
        if (!sigismember(&before, s)) sigaddset(&held, s);
    holding = true;
}

SignalCloser::~SignalCloser() {
    // The handler and its socket stay: see above.
    notifier_.reset();
    active = false;
}

void SignalCloser::DrainWakeUps() {
    char buf[64];
    while (::read(wakeFds[0], buf, sizeof buf) > 0) {
    }
}

void SignalCloser::SignalArrived() {
    DrainWakeUps();
    requested_ = true;
    // Before the step: the close it starts may show a box that a retry closes.
    if (!retry_.isActive()) retry_.start();
    Step();
}

void SignalCloser::Step() {
    // A box is closed whenever it shows, also one that opened inside a step
    // (the close reporting an error): that step waits for it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    // A close that processes messages (a worker being stopped) is still under way.
    if (inStep_) return;
    inStep_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inStep_};
    if (!mainAsked_) mainAsked_ = closeMainWindow_();
}
