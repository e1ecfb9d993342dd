#include "fbclient/Signals.h"

#include <firebird/Interface.h>
#include <ibase.h>
#include <pthread.h>

#include <csignal>
#include <mutex>

namespace fb {

namespace {

constexpr int kLibrarySignals[] = {SIGTERM, SIGINT};
constexpr int kLibrarySignalCount = sizeof kLibrarySignals / sizeof kLibrarySignals[0];

int RefuseSignalShutdown(const int reason, const int, void*) {
    // A non-zero answer keeps every attachment; other shutdowns (the
    // program's own, the process exiting) go ahead.
    return reason == fb_shutrsn_signal ? 1 : 0;
}

// The library's one-time set-up of its signal handling runs on the first
// call that enters its dispatcher; an attach without a database name enters
// it and fails before it reaches any provider.
void RunLibrarySignalSetUp() {
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();
    Firebird::CheckStatusWrapper wrapper(status);
    Firebird::IProvider* dispatcher = master->getDispatcher();
    if (Firebird::IAttachment* none = dispatcher->attachDatabase(&wrapper, nullptr, 0, nullptr))
        none->release();
    dispatcher->release();
    status->dispose();
}

}  // namespace

void SettleSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr);

        sigset_t both, before;
        sigemptyset(&both);
        for (const int s : kLibrarySignals) sigaddset(&both, s);
        ::pthread_sigmask(SIG_BLOCK, &both, &before);
        struct sigaction saved[kLibrarySignalCount];
        for (int i = 0; i < kLibrarySignalCount; ++i) ::sigaction(kLibrarySignals[i], nullptr, &saved[i]);
        RunLibrarySignalSetUp();
        for (int i = 0; i < kLibrarySignalCount; ++i) ::sigaction(kLibrarySignals[i], &saved[i], nullptr);
        // A signal that came meanwhile is delivered now, to the program's handling.
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    });
}

}  // namespace fb
