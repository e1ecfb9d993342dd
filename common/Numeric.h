#pragma once
// Rounding and checked integer arithmetic.
//
// Rounding to an integer is to the nearest, ties to even (std::nearbyint in the
// default rounding mode). Every narrowing and every 32-bit sum is checked and
// throws ERangeError instead of wrapping.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "common/Errors.h"

namespace num {

// Nearest integer, ties to even, as a long double (no range check).
long double RoundHalfEven(long double x);

// Converts a value to an integer type, throwing ERangeError when it does not fit.
template <class To, class From>
To Narrow(From v) {
    static_assert(std::is_integral_v<To>);
    if constexpr (std::is_floating_point_v<From>) {
        if (!(v >= static_cast<From>(std::numeric_limits<To>::min()) &&
              v <= static_cast<From>(std::numeric_limits<To>::max())))
            throw ERangeError("Range check error");
        return static_cast<To>(v);
    } else {
        if (!std::in_range<To>(v)) throw ERangeError("Range check error");
        return static_cast<To>(v);
    }
}

// Rounds ties-to-even and narrows with a range check.
template <class To>
To Round(long double x) {
    return Narrow<To>(RoundHalfEven(x));
}

// 32-bit signed sum and product with overflow check.
int32_t AddChecked(int32_t a, int32_t b);
int32_t MulChecked(int32_t a, int32_t b);

}  // namespace num
