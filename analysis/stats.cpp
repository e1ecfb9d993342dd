/*
 * Fits a least-squares line and simple statistics to (X, Y) pairs from running sums and extremes
 * kept by AddPoint; each getter works out its value when called and writes it to the matching
 * stored field.
 */
#include "analysis/stats.h"

#include <cmath>

#include "common/Errors.h"
#include "common/Numeric.h"

namespace {

// A quotient whose denominator vanishes (or whose value is not finite) has no
// meaning here; it raises instead of yielding infinity or NaN.
double CheckedQuotient(double numerator, double denominator) {
    if (denominator == 0.0) throw ERangeError("Floating point division by zero");
    const double q = numerator / denominator;
    if (!std::isfinite(q)) throw ERangeError("Floating point overflow");
    return q;
}

}  // namespace

TStatistics::TStatistics() { Clear(); }

void TStatistics::Clear() {
    FCount = 0;
    FXRange = FYRange = FXmin = FXmax = FYmin = FYmax = 0.0;
    FSlope = FXintercept = FYintercept = FRegression = 0.0;
    FXmean = FYmean = FXStDev = FYStDev = FXTotal = FYTotal = 0.0;
    SumX = SumY = SumXX = SumYY = SumXY = 0.0;
}

void TStatistics::AddPoint(double X, double Y) {
    // The count is checked before any field changes, so an overflow leaves the accumulator as it
    // was.
    FCount = num::AddChecked(FCount, 1);
    if (X < FXmin) FXmin = X;
    if (X > FXmax) FXmax = X;
    if (Y < FYmin) FYmin = Y;
    if (Y > FYmax) FYmax = Y;
    SumX += X;
    SumY += Y;
    SumXX += X * X;
    SumYY += Y * Y;
    SumXY += X * Y;
}

int32_t TStatistics::GetNumberPoints() { return FCount; }

double TStatistics::GetXRange() { return FXRange = FXmax - FXmin; }
double TStatistics::GetYRange() { return FYRange = FYmax - FYmin; }
double TStatistics::GetXmin() { return FXmin; }
double TStatistics::GetXmax() { return FXmax; }
double TStatistics::GetYmin() { return FYmin; }
double TStatistics::GetYmax() { return FYmax; }

double TStatistics::GetSlope() {
    const double n = FCount;
    // For (0,1), (1,3), (2,5): n = 3, SumX = 3, SumY = 9, SumXY = 13, SumXX = 5, so (39 - 27) /
    // (15 - 9) = 2.
    FSlope = CheckedQuotient(n * SumXY - SumX * SumY, n * SumXX - SumX * SumX);
    return FSlope;
}

double TStatistics::GetXintercept() {
    const double n = FCount;
    const double slope = GetSlope();  // also raises for n = 0
    // Mean X minus mean Y over the slope; the example above gives 1 - 3 / 2 = -0.5.
    FXintercept = SumX / n - CheckedQuotient(SumY / n, slope);
    return FXintercept;
}

double TStatistics::GetYintercept() {
    const double n = FCount;
    const double slope = GetSlope();
    // Same example: 3 - 2 * 3 / 3 = 1.
    FYintercept = SumY / n - slope * SumX / n;
    return FYintercept;
}

double TStatistics::GetRegression() {
    const double n = FCount;
    const double D = (n * SumXX - SumX * SumX) * (n * SumYY - SumY * SumY);
    // A zero product, from a series without spread, gives 0 instead of dividing by zero.
    if (D > 0.0)
        FRegression = (n * SumXY - SumX * SumY) / std::sqrt(D);
    else
        FRegression = 0.0;
    return FRegression;
}

double TStatistics::GetXmean() {
    // An empty accumulator reports 0 rather than dividing by zero.
    FXmean = FCount > 0 ? SumX / FCount : 0.0;
    return FXmean;
}

double TStatistics::GetYmean() {
    FYmean = FCount > 0 ? SumY / FCount : 0.0;
    return FYmean;
}

double TStatistics::GetXStDev() {
    const double n = FCount;
    const double radicand = n * SumXX - SumX * SumX;
    // sqrt(n SumXX - SumX^2) / n is the population deviation; X = 0, 1, 2 gives sqrt(15 - 9) / 3,
    // about 0.816. Empty input also gives 0, since the radicand is then 0.
    FXStDev = radicand > 0.0 ? std::sqrt(radicand) / n : 0.0;
    return FXStDev;
}

double TStatistics::GetYStDev() {
    const double n = FCount;
    const double radicand = n * SumYY - SumY * SumY;
    FYStDev = radicand > 0.0 ? std::sqrt(radicand) / n : 0.0;
    return FYStDev;
}

double TStatistics::GetXTotal() { return FXTotal = SumX; }
double TStatistics::GetYTotal() { return FYTotal = SumY; }
