// Least-squares statistics, 5-point smoothing and the band-filter coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/DSPprocs.h"
#include "analysis/bandfilt.h"
#include "analysis/stats.h"
#include "common/Errors.h"

namespace {

// Reads the stored values and sets the count directly.
struct StatisticsProbe : TStatistics {
    // FSlope is the stored slope, read directly so a test can see whether Xintercept wrote it,
    // apart from the Slope() getter.
    double StoredSlope() const { return FSlope; }
    void SetCount(int32_t n) { FCount = n; }
};

using Getter = double (TStatistics::*)();
struct Expectation {
    const char* property;
    // Filled through the PROP macro, which expands to the stringized name and the member pointer.
    Getter get;
    std::optional<double> value;  // nullopt: the getter raises ERangeError
};
struct StatisticsCase {
    std::string name;
    std::vector<std::pair<double, double>> points;
    std::vector<Expectation> expect;
};

// Inclusive on both ends and steps toward `to`. Series(-1, -90, ...) gives 90 points: -1, -2, ...,
// -90.
std::vector<std::pair<double, double>> Series(int from, int to, double (*y)(double)) {
    std::vector<std::pair<double, double>> p;
    for (int x = from; from <= to ? x <= to : x >= to; x += from <= to ? 1 : -1) p.emplace_back(x, y(x));
    return p;
}

#define PROP(name) #name, &TStatistics::name

// The extremes evidently start at 0: Xmax and Ymax read 0 for all-negative points, and Xmin and
// Ymin read 0 for positive ones, so XRange is 0 - (-90) = 90. Standard deviations divide by n: y =
// 1, 2, 3 has squared deviations summing to 2, giving sqrt(2/3). Scattered points: the means are
// 2.5, Sxy = 3 and Sxx = Syy = 5, so the slope and r are 0.6, the y-intercept is 2.5 - 0.6 * 2.5 =
// 1 and the x-intercept is -1 / 0.6 = -5/3. A zero slope makes Xintercept raise.
const StatisticsCase kStatisticsCases[] = {
    {"attenuator line -1 .. -90",
     Series(-1, -90, [](double x) { return x; }),
     {{PROP(Slope), 1.0}, {PROP(Regression), 1.0}, {PROP(Yintercept), 0.0}, {PROP(Xintercept), 0.0},
      {PROP(Xmin), -90.0}, {PROP(Xmax), 0.0}, {PROP(XRange), 90.0}, {PROP(Ymax), 0.0},
      {PROP(Xmean), -45.5}, {PROP(XStDev), std::sqrt((90.0 * 90.0 - 1) / 12)}, {PROP(XTotal), -4095.0}}},
    {"no points",
     {},
     {{PROP(Xmean), 0.0}, {PROP(Ymean), 0.0}, {PROP(XStDev), 0.0}, {PROP(YStDev), 0.0},
      {PROP(Regression), 0.0}, {PROP(XRange), 0.0},
      {PROP(Slope), std::nullopt}, {PROP(Xintercept), std::nullopt}, {PROP(Yintercept), std::nullopt}}},
    {"flat Y over 1 .. 10",
     Series(1, 10, [](double) { return 5.0; }),
     {{PROP(Regression), 0.0}, {PROP(Slope), 0.0}, {PROP(Yintercept), 5.0}, {PROP(Xintercept), std::nullopt},
      {PROP(YStDev), 0.0}, {PROP(Ymin), 0.0}, {PROP(Ymax), 5.0}, {PROP(YRange), 5.0}}},
    {"one X value",
     {{3, 1}, {3, 2}, {3, 3}},
     {{PROP(Slope), std::nullopt}, {PROP(Xintercept), std::nullopt}, {PROP(Yintercept), std::nullopt},
      {PROP(Regression), 0.0}, {PROP(XStDev), 0.0}, {PROP(Ymean), 2.0}, {PROP(YStDev), std::sqrt(2.0 / 3)}}},
    {"falling line",
     Series(1, 5, [](double x) { return 10 - 2 * x; }),
     {{PROP(Slope), -2.0}, {PROP(Regression), -1.0}, {PROP(Yintercept), 10.0}, {PROP(Xintercept), 5.0},
      {PROP(Xmin), 0.0}, {PROP(Xmax), 5.0}, {PROP(YTotal), 20.0}}},
    {"scattered points",
     {{1, 2}, {2, 1}, {3, 4}, {4, 3}},
     {{PROP(Slope), 0.6}, {PROP(Regression), 0.6}, {PROP(Yintercept), 1.0}, {PROP(Xintercept), -5.0 / 3}}},
};

// Each case first adds an extreme point and clears it. A Clear that left the extremes or totals
// would show up as 1e6 in Xmax or XTotal.
TEST(TStatistics, CasesGiveTheirValues) {
    for (const StatisticsCase& c : kStatisticsCases) {
        SCOPED_TRACE(c.name);
        TStatistics s;
        s.AddPoint(1e6, -1e6);  // cleared before use
        s.Clear();
        for (auto [x, y] : c.points) s.AddPoint(x, y);
        EXPECT_EQ(s.NumberPoints(), static_cast<int32_t>(c.points.size()));
        for (const Expectation& e : c.expect) {
            if (e.value)
                EXPECT_NEAR((s.*e.get)(), *e.value, 1e-9) << e.property;
            else
                EXPECT_THROW((s.*e.get)(), ERangeError) << e.property;
        }
    }
}

// For y = 3x + 1 the x-intercept is -1/3. The stored slope stays 0 until Xintercept runs and sets
// it to 3.
TEST(TStatistics, XinterceptAlsoStoresTheSlope) {
    StatisticsProbe s;
    for (int x = 1; x <= 5; ++x) s.AddPoint(x, 3.0 * x + 1);
    EXPECT_EQ(s.StoredSlope(), 0.0);
    EXPECT_NEAR(s.Xintercept(), -1.0 / 3, 1e-12);
    EXPECT_NEAR(s.StoredSlope(), 3.0, 1e-12);
}

// With the count at INT32_MAX, AddPoint must raise before touching the count, the totals or the
// extremes.
TEST(TStatistics, CountOverflowRaisesAndAddsNothing) {
    StatisticsProbe s;
    s.SetCount(std::numeric_limits<int32_t>::max());
    EXPECT_THROW(s.AddPoint(5, 7), ERangeError);
    EXPECT_EQ(s.NumberPoints(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(s.XTotal(), 0.0);
    EXPECT_EQ(s.Xmax(), 0.0);
}

struct SmoothCase {
    std::string name;
    std::vector<int16_t> data;
    int16_t count;
    std::vector<int16_t> expected;  // empty: ERangeError, data unchanged
};

// Edges average 3 or 4 inputs and the middle 5, truncating toward zero. For 1..6: (1+2+3)/3 = 2,
// (1+2+3+4)/4 = 2.5 -> 2, (1..5)/5 = 3, (3+4+5+6)/4 = 4.5 -> 4, (4+5+6)/3 = 5. Count must be at
// least 4, at most the data size and at most 20000. Five full-scale values sum past int16, so the
// sums need a wider type.
std::vector<SmoothCase> SmoothCases() {
    std::vector<SmoothCase> cases = {
        {"1..6", {1, 2, 3, 4, 5, 6}, 6, {2, 2, 3, 4, 4, 5}},
        {"truncation toward zero", {-1, -2, -2, -2}, 4, {-1, -1, -1, -2}},
        {"from the input, not from smoothed values", {10, 0, 0, 0, 0, 0, 10}, 7, {3, 2, 2, 0, 2, 2, 3}},
        {"elements past Count stay", {1, 2, 3, 4, 5, 6, 100, -100}, 6, {2, 2, 3, 4, 4, 5, 100, -100}},
        {"full scale sums in 32 bits", std::vector<int16_t>(8, 32767), 8, std::vector<int16_t>(8, 32767)},
        {"negative full scale", std::vector<int16_t>(8, -32768), 8, std::vector<int16_t>(8, -32768)},
        {"Count 3", {1, 2, 3, 4}, 3, {}},
        {"Count 0", {1, 2, 3, 4}, 0, {}},
        {"Count -5", {1, 2, 3, 4}, -5, {}},
        {"Count beyond the data", {1, 2, 3, 4, 5}, 6, {}},
        {"Count 20001", std::vector<int16_t>(20001, 1), 20001, {}},
        {"Count 20000", std::vector<int16_t>(20000, -7), 20000, std::vector<int16_t>(20000, -7)},
    };
    return cases;
}

TEST(TDSProutines, SmoothCases) {
    TDSProutines dsp;
    // Each case is taken by value so Smooth can modify its data. A refused count must leave the
    // data exactly as before.
    for (SmoothCase c : SmoothCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> before = c.data;
        if (c.expected.empty()) {
            EXPECT_THROW(dsp.Smooth(c.data, c.count), ERangeError);
            EXPECT_EQ(c.data, before);
        } else {
            dsp.Smooth(c.data, c.count);
            EXPECT_EQ(c.data, c.expected);
        }
    }
}

TEST(TDSProutines, SmoothsTheSampleBufferOfTheMainWindow) {
    int16_t samples[4096];
    for (int i = 0; i < 4096; ++i) samples[i] = static_cast<int16_t>(i % 2 == 0 ? 100 : -100);
    // Elements 510 and 511 are the last two of the block: (100 - 100 + 100 - 100) / 4 = 0 and
    // (-100 + 100 - 100) / 3 = -33. Element 512 lies past Count and keeps its 100.
    TDSProutines().Smooth(samples, 512);
    EXPECT_EQ(samples[0], 33);   // (100 - 100 + 100) / 3
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[2], 20);   // (100 - 100 + 100 - 100 + 100) / 5
    EXPECT_EQ(samples[3], -20);
    EXPECT_EQ(samples[510], 0);
    EXPECT_EQ(samples[511], -33);
    EXPECT_EQ(samples[512], 100);
}

struct Coefficients {
    int uSPerSample, HPcoef, HPgain, LPcoef, LPgain;
    bool operator==(const Coefficients&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Coefficients& c) {
    return o << "{" << c.uSPerSample << ", " << c.HPcoef << ", " << c.HPgain << ", " << c.LPcoef << ", "
             << c.LPgain << "}";
}
// Gathers the five computed values so a whole filter state compares in one EXPECT_EQ.
Coefficients Of(const TBandfilter& f) {
    return {f.uSPerSample(), f.HPcoef(), f.HPgain(), f.LPcoef(), f.LPgain()};
}

TEST(TBandfilter, CreateSetsDefaultsWithoutCoefficients) {
    TBandfilter f;
    EXPECT_EQ(f.LowFrequency(), 400);
    EXPECT_EQ(f.HighFrequency(), 6400);
    EXPECT_TRUE(f.RemoveDC());
    EXPECT_EQ(f.SampleRate(), 25000);
    EXPECT_EQ(f.NumberPoints(), 512);
    EXPECT_TRUE(f.ForwardFilter());
    EXPECT_TRUE(f.ReverseFilter());
    // Construction sets the properties but computes no coefficients; they stay 0 until a setter
    // changes a value.
    EXPECT_EQ(Of(f), (Coefficients{0, 0, 0, 0, 0}));
}

TEST(TBandfilter, SettersUpdateOrIgnore) {
    using Step = void (*)(TBandfilter&);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Coefficients expected;
    };
    // uSPerSample is 1000000 / rate truncated: 40 at 25000, 20 at 50000, and 32258 at 31 Hz.
    const Coefficients defaults{40, 29633, 31200, 6560, 26207};
    const Coefficients none{0, 0, 0, 0, 0};
    // Setting a property to its current value, or to a refused value, computes nothing, so the
    // "ignored values" case ends all zero. A zero frequency skips its own pair and leaves whatever
    // pair was there before, even across a later rate change.
    const Case cases[] = {
        {"a new NumberPoints computes the defaults' coefficients",
         {[](TBandfilter& f) { f.SetNumberPoints(1024); }}, defaults},
        {"sample rate changed and back", {[](TBandfilter& f) { f.SetSampleRate(24999); },
                                          [](TBandfilter& f) { f.SetSampleRate(25000); }}, defaults},
        {"ignored values",
         {[](TBandfilter& f) { f.SetSampleRate(0); }, [](TBandfilter& f) { f.SetSampleRate(-1); },
          [](TBandfilter& f) { f.SetLowFrequency(-1); }, [](TBandfilter& f) { f.SetHighFrequency(-6400); },
          [](TBandfilter& f) { f.SetNumberPoints(0); }, [](TBandfilter& f) { f.SetSampleRate(25000); },
          [](TBandfilter& f) { f.SetLowFrequency(400); }, [](TBandfilter& f) { f.SetHighFrequency(6400); }},
         none},
        {"low frequency 0 leaves the high-pass pair",
         {[](TBandfilter& f) { f.SetLowFrequency(0); }}, {40, 0, 0, 6560, 26207}},
        {"zero frequencies keep earlier pairs",
         {[](TBandfilter& f) { f.SetNumberPoints(256); }, [](TBandfilter& f) { f.SetLowFrequency(0); },
          [](TBandfilter& f) { f.SetHighFrequency(0); }, [](TBandfilter& f) { f.SetSampleRate(50000); }},
         {20, 29633, 31200, 6560, 26207}},
        {"50 kHz", {[](TBandfilter& f) { f.SetSampleRate(50000); }}, {20, 31161, 31964, 14661, 18106}},
        {"31 Hz is the lowest rate", {[](TBandfilter& f) { f.SetSampleRate(31); }}, {32258, 0, 16384, 0, 32767}},
    };
    for (const Case& c : cases) {
        TBandfilter f;
        for (Step s : c.steps) s(f);
        EXPECT_EQ(Of(f), c.expected) << c.name;
    }

    TBandfilter f;
    f.SetSampleRate(0);
    f.SetLowFrequency(-1);
    // Refused values also leave the stored properties unchanged.
    EXPECT_EQ(f.SampleRate(), 25000);
    EXPECT_EQ(f.LowFrequency(), 400);
}

TEST(TBandfilter, SampleRateOf30HzOrLessRaises) {
    for (int rate : {30, 16, 1}) {
        TBandfilter f;
        EXPECT_THROW(f.SetSampleRate(rate), ERangeError) << rate;
        // The rate is already stored when the error is raised.
        EXPECT_EQ(f.SampleRate(), rate);
    }
}

}  // namespace
