/*
 * Fills both tables in one pass over i = 1..512 from the same angle, after zeroing the whole
 * window so that its elements past 512 stay 0.
 */
#include "workbench/measurement/ToneTables.h"

#include <cmath>

#include "common/Numeric.h"

void BuildToneTables(THannWindow& hannWindow, TSineTable& sineTable) {
    hannWindow.Fill(0.0);
    for (int i = 1; i <= 512; ++i) {
        const long double angle = (static_cast<long double>(i) / 512.0L) * kTableTwoPi;
        hannWindow[i] = static_cast<double>((1.0L - std::cos(angle)) / 2.0L);
        sineTable[i] = num::Round<int16_t>(std::sin(angle) * kSineAmplitude);
    }
}
