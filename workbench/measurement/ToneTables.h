#pragma once
// The two tables the main window builds once at start-up and every stimulus
// and noise measurement relies on: one cycle of a full-scale sine and a
// 512-point Hann window.
#include <cstdint>

#include "workbench/BoundedArray.h"

// Element 1..512 hold the window; the rest of the 2048 stay 0.
using THannWindow = BoundedArray<double, 1, 2048>;
using TSineTable = BoundedArray<int16_t, 1, 512>;

// The value the tables use for two pi. The stored tables were built with it,
// so the last entries do not close the cycle exactly (SineTable[512] = -4).
inline constexpr long double kTableTwoPi = 6.2830586L;
inline constexpr long double kSineAmplitude = 32766.0L;

// For i = 1..512, in extended precision:
//   HannWindow[i] = (1 - cos((i / 512) * 6.2830586)) / 2
//   SineTable[i]  = Round(sin((i / 512) * 6.2830586) * 32766), ties to even.
void BuildToneTables(THannWindow& hannWindow, TSineTable& sineTable);
