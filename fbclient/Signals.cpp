#include "fbclient/Signals.h"

#include <ibase.h>

#include <mutex>

namespace fb {

namespace {

constexpr int kLibrarySignals[] = {SIGTERM, SIGINT};

// Two threads attaching at once must not save each other's half-way state.
std::mutex guardMutex;

int RefuseSignalShutdown(const int reason, const int, void*) {
    // A non-zero answer keeps every attachment; other shutdowns (the
    // program's own, the process exiting) go ahead.
    return reason == fb_shutrsn_signal ? 1 : 0;
}

void RegisterRefusal() {
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

}  // namespace

KeepSignals::KeepSignals() {
    RegisterRefusal();
    guardMutex.lock();
    for (int i = 0; i < 2; ++i) ::sigaction(kLibrarySignals[i], nullptr, &saved_[i]);
}

KeepSignals::~KeepSignals() {
    for (int i = 0; i < 2; ++i) ::sigaction(kLibrarySignals[i], &saved_[i], nullptr);
    guardMutex.unlock();
}

}  // namespace fb
