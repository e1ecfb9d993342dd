#include <gtest/gtest.h>

#include <cmath>

#include "common/Errors.h"
#include "workbench/measurement/ToneTables.h"

namespace {

struct Telling {
    int index;
    int16_t value;
};

TEST(ToneTables, SineTableHasItsTellingValues) {
    THannWindow hann;
    TSineTable sine;
    BuildToneTables(hann, sine);
    // 6.2830586 for two pi leaves the cycle open: the last entry is -4, not 0.
    for (const Telling t : {Telling{1, 402}, Telling{128, 32766}, Telling{256, 2},
                            Telling{384, -32766}, Telling{512, -4}})
        EXPECT_EQ(sine[t.index], t.value) << "SineTable[" << t.index << "]";
}

TEST(ToneTables, HannWindowFillsTheFirst512AndLeavesTheRestZero) {
    THannWindow hann;
    hann.Fill(7.0);
    TSineTable sine;
    BuildToneTables(hann, sine);
    // Peak in the middle, near zero at the end of the (slightly short) cycle.
    EXPECT_NEAR(hann[256], 1.0, 1e-8);
    EXPECT_NEAR(hann[512], 0.0, 1e-7);
    EXPECT_GT(hann[512], 0.0);
    EXPECT_NEAR(hann[1], (1 - std::cos(6.2830586 / 512)) / 2, 1e-15);
    for (int i = 513; i <= 2048; ++i) ASSERT_EQ(hann[i], 0.0) << i;
}

TEST(BoundedArray, AnIndexOutsideTheBoundsRaises) {
    TSineTable sine;
    EXPECT_THROW(sine[0], ERangeError);
    EXPECT_THROW(sine[513], ERangeError);
    EXPECT_NO_THROW(sine[1]);
    EXPECT_NO_THROW(sine[512]);
}

}  // namespace
