/*
 * Smooths a block of 16-bit samples in place with a moving average whose window narrows to three
 * and four points at the ends; every mean reads a 32-bit copy of the original values.
 */
#include "analysis/DSPprocs.h"

#include <vector>

#include "common/Errors.h"

void TDSProutines::Smooth(std::span<int16_t> Data, int16_t Count) {
    if (Count < 4 || Count > MaxCount || static_cast<std::size_t>(Count) > Data.size())
        throw ERangeError("Range check error");

    const int n = Count;
    const std::vector<int32_t> x(Data.begin(), Data.begin() + n);  // x[0] is element 1

    Data[0] = static_cast<int16_t>((x[0] + x[1] + x[2]) / 3);
    Data[1] = static_cast<int16_t>((x[0] + x[1] + x[2] + x[3]) / 4);
    // With Count = 4 this loop runs no times and the four end formulas cover every element.
    for (int i = 2; i <= n - 3; ++i)
        Data[i] = static_cast<int16_t>((x[i - 2] + x[i - 1] + x[i] + x[i + 1] + x[i + 2]) / 5);
    Data[n - 2] = static_cast<int16_t>((x[n - 4] + x[n - 3] + x[n - 2] + x[n - 1]) / 4);
    Data[n - 1] = static_cast<int16_t>((x[n - 3] + x[n - 2] + x[n - 1]) / 3);
}
