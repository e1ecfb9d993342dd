/*
 * SystemClock hands off to the local clock and a real thread sleep. FakeClock keeps its time and
 * its list of waits under one mutex, so a test can read them while other threads sleep; each Sleep
 * moves the time on by the wait.
 */
#include "common/Clock.h"

#include <chrono>
#include <thread>

TDateTime SystemClock::Now() { return NowLocal(); }

void SystemClock::Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

FakeClock::FakeClock(TDateTime start) : now_(start) {}

TDateTime FakeClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::Sleep(uint32_t ms) {
    std::lock_guard lock(mutex_);
    waits_.push_back(ms);
    // The milliseconds become a fraction of a day. For example, 1500 ms adds 1500 / 86400000 ≈
    // 0.0000174.
    now_ += ms / 86400000.0;
}

std::vector<uint32_t> FakeClock::Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

uint64_t FakeClock::TotalWaitMs() const {
    std::lock_guard lock(mutex_);
    uint64_t total = 0;
    for (uint32_t w : waits_) total += w;
    return total;
}

void FakeClock::Clear() {
    std::lock_guard lock(mutex_);
    waits_.clear();
}

void FakeClock::SetNow(TDateTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}
