/*
 * FakeClock's Sleep must log each wait and move Now on by their sum: 300 + 700 ms is one second.
 */
#include <gtest/gtest.h>

#include "common/Clock.h"

TEST(FakeClock, RecordsWaitsAndMovesTimeOn) {
    FakeClock clock(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0));
    clock.Sleep(300);
    clock.Sleep(700);
    EXPECT_EQ(clock.Waits(), (std::vector<uint32_t>{300, 700}));
    EXPECT_EQ(clock.TotalWaitMs(), 1000u);
    EXPECT_EQ(DecodeDateTime(clock.Now()).second, 1);
}
