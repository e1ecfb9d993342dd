#pragma once
// The clock and the sleeper that every wait of the programs goes through, so
// that tests can replace them with a fake that returns at once.
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/DateTime.h"

class IClock {
public:
    virtual ~IClock() = default;
    // Local wall-clock time as a day count from 1899-12-30.
    virtual TDateTime Now() = 0;
    // Blocks the calling thread for about ms milliseconds.
    virtual void Sleep(uint32_t ms) = 0;
};

// The real clock: local time from the system, std::this_thread::sleep_for.
class SystemClock : public IClock {
public:
    TDateTime Now() override;
    void Sleep(uint32_t ms) override;
};

// Test double: every wait is recorded and returns at once; the time it reports
// starts at a fixed moment and moves on by each wait.
class FakeClock : public IClock {
public:
    explicit FakeClock(TDateTime start = EncodeDateTime(2026, 1, 2, 10, 20, 30, 0));
    TDateTime Now() override;
    void Sleep(uint32_t ms) override;

    std::vector<uint32_t> Waits() const;
    uint64_t TotalWaitMs() const;
    void Clear();
    void SetNow(TDateTime t);

private:
    mutable std::mutex mutex_;
    TDateTime now_;
    std::vector<uint32_t> waits_;
};
