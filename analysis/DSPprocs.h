#pragma once
// Signal routines without state.
#include <cstdint>
#include <span>

class TDSProutines {
public:
    // Largest number of elements Smooth works on.
    static constexpr int MaxCount = 20000;

    // 5-point moving average of Data[0 .. Count-1] in place; the two elements
    // at either end take 3- and 4-point means. Every new value comes from the
    // original values; sums are 32-bit and divided with truncation toward zero.
    // ERangeError when Count lies outside 4 .. 20000 or beyond Data.
    void Smooth(std::span<int16_t> Data, int16_t Count);
};
