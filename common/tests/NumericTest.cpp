/*
 * Tests the numeric helpers. Rounding sends ties to even, narrowing throws ERangeError instead of
 * truncating, and 32-bit sums and products throw on overflow instead of wrapping.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "common/Numeric.h"

TEST(Numeric, RoundsTiesToEven) {
    struct Case { long double in; long long out; };
    const Case cases[] = {{0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {3.5L, 4}, {-0.5L, 0}, {-1.5L, -2},
                          {-2.5L, -2}, {2.4999L, 2}, {2.5001L, 3}, {-32768.5L, -32768}};
    for (const auto& c : cases) EXPECT_EQ(num::Round<long long>(c.in), c.out) << double(c.in);
}

TEST(Numeric, NarrowingOutOfRangeThrows) {
    EXPECT_EQ(num::Round<int16_t>(32767.4L), 32767);
    EXPECT_EQ(num::Round<int16_t>(-32768.4L), -32768);
    EXPECT_THROW(num::Round<int16_t>(32767.5L), ERangeError);   // ties to even: 32768
    EXPECT_THROW(num::Round<int16_t>(-32769.0L), ERangeError);
    EXPECT_THROW(num::Narrow<uint8_t>(256), ERangeError);
    EXPECT_THROW(num::Narrow<uint8_t>(-1), ERangeError);
    // 1e300 is far outside int32, and it must throw rather than give an undefined conversion.
    EXPECT_THROW(num::Narrow<int32_t>(1e300), ERangeError);
    EXPECT_EQ(num::Narrow<uint8_t>(255), 255);
}

TEST(Numeric, CheckedSumsThrowInsteadOfWrapping) {
    // 2147483600 + 47 is exactly the largest int32, and adding 48 would be one past it.
    EXPECT_EQ(num::AddChecked(2147483600, 47), 2147483647);
    EXPECT_THROW(num::AddChecked(2147483600, 48), ERangeError);
    EXPECT_THROW(num::AddChecked(-2147483647, -2), ERangeError);
    // 65536 × 32768 = 2^31, one past the largest int32.
    EXPECT_THROW(num::MulChecked(65536, 32768), ERangeError);
}
