#pragma once
// Least-squares accumulator of (X, Y) pairs.
//
// Every getter computes its value from the running sums on each call and
// keeps it as the property's stored value.
#include <cstdint>

class TStatistics {
public:
    TStatistics();
    virtual ~TStatistics() = default;

    // Sets the count, every stored value and the five sums to 0.
    void Clear();
    // Adds one pair. The count is overflow-checked (ERangeError past 2^31-1).
    void AddPoint(double X, double Y);

    virtual int32_t GetNumberPoints();
    virtual double GetXRange();
    virtual double GetYRange();
    virtual double GetXmin();
    virtual double GetXmax();
    virtual double GetYmin();
    virtual double GetYmax();
    // Least-squares slope of Y over X. ERangeError when the X values do not
    // spread (zero denominator).
    virtual double GetSlope();
    // X where the fitted line crosses Y = 0. ERangeError without spread in X
    // or with a zero slope.
    virtual double GetXintercept();
    // Y where the fitted line crosses X = 0. ERangeError without spread in X.
    virtual double GetYintercept();
    // Signed correlation coefficient r; 0 when either series does not spread.
    virtual double GetRegression();
    virtual double GetXmean();
    virtual double GetYmean();
    // Population standard deviations; 0 when there is no spread.
    virtual double GetXStDev();
    virtual double GetYStDev();
    virtual double GetXTotal();
    virtual double GetYTotal();

    // Property-style names for the getters.
    int32_t NumberPoints() { return GetNumberPoints(); }
    double XRange() { return GetXRange(); }
    double YRange() { return GetYRange(); }
    double Xmin() { return GetXmin(); }
    double Xmax() { return GetXmax(); }
    double Ymin() { return GetYmin(); }
    double Ymax() { return GetYmax(); }
    double Slope() { return GetSlope(); }
    double Xintercept() { return GetXintercept(); }
    double Yintercept() { return GetYintercept(); }
    double Regression() { return GetRegression(); }
    double Xmean() { return GetXmean(); }
    double Ymean() { return GetYmean(); }
    double XStDev() { return GetXStDev(); }
    double YStDev() { return GetYStDev(); }
    double XTotal() { return GetXTotal(); }
    double YTotal() { return GetYTotal(); }

protected:
    int32_t FCount;
    // Stored property values; FXmin..FYmax are also the running extremes.
    double FXRange, FYRange, FXmin, FXmax, FYmin, FYmax, FSlope, FXintercept, FYintercept,
        FRegression, FXmean, FYmean, FXStDev, FYStDev, FXTotal, FYTotal;
    double SumX, SumY, SumXX, SumYY, SumXY;
};
