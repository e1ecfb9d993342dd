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
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// How often boxes that open after the signal are closed, until the program ends.
constexpr int kRetryMs = 100;

int wakeFds[2] = {-1, -1};
struct sigaction previous[kSignalCount];
bool installed[kSignalCount] = {};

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
    if (wakeFds[0] >= 0) throw std::logic_error("one SignalCloser at a time");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        throw std::runtime_error("The signal handling could not be set up");
    notifier_ = std::make_unique<QSocketNotifier>(wakeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this,
            Guarded([this] { SignalArrived(); }));
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, Guarded([this] { Step(); }));
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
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
    for (int i = 0; i < kSignalCount; ++i) {
        if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
    notifier_.reset();
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

void SignalCloser::SignalArrived() {
    char buf[64];
    while (::read(wakeFds[0], buf, sizeof buf) > 0) {
    }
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
