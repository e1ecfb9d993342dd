/*
 * Rounding follows the current rounding mode through nearbyintl. The checked operations use
 * compiler overflow builtins and throw ERangeError instead of returning a wrapped result.
 */
#include "common/Numeric.h"

#include <cmath>

namespace num {

long double RoundHalfEven(long double x) {
    return std::nearbyintl(x);
}

int32_t AddChecked(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

int32_t MulChecked(int32_t a, int32_t b) {
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw ERangeError("Integer overflow");
    return r;
}

}  // namespace num
