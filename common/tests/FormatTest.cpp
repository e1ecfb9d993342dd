/*
 * Tests the number and date formatting helpers with two regional settings that differ in their
 * decimal and date separators. FormatFloat must round half away from zero on the decimal value
 * that the long double holds. Dates must count days from 30 December 1899 across the calendar from
 * year 1 to 9999, and values outside that range must be refused.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/Regional.h"

namespace {

RegionalSettings Point() {
    RegionalSettings rs;
    rs.decimalSeparator = '.';
    rs.dateSeparator = '/';
    rs.timeSeparator = ':';
    rs.shortDateFormat = "dd/mm/yyyy";
    rs.longTimeFormat = "hh:nn:ss";
    return rs;
}

// Only the decimal and date separators differ from Point, so each pair of results shows just the
// separator substitution.
RegionalSettings Comma() {
    RegionalSettings rs = Point();
    rs.decimalSeparator = ',';
    rs.dateSeparator = '.';
    rs.shortDateFormat = "dd/mm/yyyy";
    return rs;
}

}  // namespace

TEST(FormatFloat, RoundsHalfAwayFromZeroOnTheDecimalValue) {
    struct Case { const char* fmt; long double v; const char* point; const char* comma; };
    // -0.0004 rounds to zero and prints without a minus sign, and 123.45 with the pattern 00.0
    // keeps all three integer digits, not just two.
    const Case cases[] = {
        {"0.0", 0.05L, "0.1", "0,1"},       {"0.0", -0.05L, "-0.1", "-0,1"},
        {"0.0", 0.25L, "0.3", "0,3"},       {"0.0", 0.35L, "0.4", "0,4"},
        {"0.00", 1.005L, "1.01", "1,01"},   {"0.00", 2.675, "2.67", "2,67"},  // double below .675
        {"0.000", 0.9995L, "1.000", "1,000"}, {"0.000", -0.0004L, "0.000", "0,000"},
        {"00.0", 5.04L, "05.0", "05,0"},    {"00.0", 123.45L, "123.5", "123,5"},
        {"0", 2.5L, "3", "3"},              {"0", -2.5L, "-3", "-3"},
        {"0.0", -61.37L, "-61.4", "-61,4"}, {"0.00", 0.0L, "0.00", "0,00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFloat(c.fmt, c.v, Point()), c.point) << c.fmt << " " << double(c.v);
        EXPECT_EQ(FormatFloat(c.fmt, c.v, Comma()), c.comma) << c.fmt << " " << double(c.v);
    }
}

TEST(DateTime, DayCountFrom1899_12_30ThroughCalendarFields) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Day 0 is 1899-12-30, so 1900-01-01 falls two days later.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
    EXPECT_EQ(EncodeDate(2026, 12, 17), 46373.0);
    const TDateTime t = EncodeDateTime(2024, 2, 29, 23, 59, 58, 999);
    const DateTimeFields f = DecodeDateTime(t);
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.minute, 59);
    EXPECT_EQ(f.second, 58);
    EXPECT_EQ(f.millisecond, 999);
    // Thursday comes out as 5, so the count starts with Sunday as 1.
    EXPECT_EQ(f.dayOfWeek, 5);  // Thursday
    // 2023 is not a leap year, so 29 February must throw.
    EXPECT_THROW(EncodeDate(2023, 2, 29), std::exception);
}

TEST(DateTime, DecodesTheWholeCalendarAndRefusesWhatLiesOutside) {
    const DateTimeFields first = DecodeDateTime(EncodeDate(1, 1, 1));
    EXPECT_EQ(first.year * 10000 + first.month * 100 + first.day, 10101);
    const DateTimeFields last = DecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, 99991231);
    EXPECT_EQ(last.millisecond, 999);
    const double inf = std::numeric_limits<double>::infinity();
    // Tests one day past each end of the calendar, huge magnitudes, and 9.3e18, which lies just
    // past the largest 64-bit signed integer, plus both infinities and NaN.
    for (double t : {EncodeDate(1, 1, 1) - 1, EncodeDate(9999, 12, 31) + 1, 1e300, -1e300, 9.3e18,
                     inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(DecodeDateTime(t), EConvertError) << t;
}

TEST(DateTime, FormatsWithRegionalSeparators) {
    const TDateTime t = EncodeDateTime(2026, 3, 7, 9, 5, 4, 0);
    // Date and time are joined by one space, and the slashes of the pattern become the regional
    // date separator.
    EXPECT_EQ(DateTimeToStr(t, Point()), "07/03/2026 09:05:04");
    EXPECT_EQ(DateTimeToStr(t, Comma()), "07.03.2026 09:05:04");
    // At midnight the time part is dropped.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 7), Point()), "07/03/2026");
    // mmm gives the English month abbreviation, and the slashes still turn into the regional '.'.
    EXPECT_EQ(FormatDateTime("dd/mmm/yy hh:nn:ss", t, Comma()), "07.Mar.26 09:05:04");
    // Text in double quotes is copied literally.
    EXPECT_EQ(FormatDateTime("yyyymmdd\"T\"hhmm", t, Point()), "20260307T0905");
    // Single letters print without padding, and mm right after an hour means minutes.
    EXPECT_EQ(FormatDateTime("d/m/yyyy h:mm", t, Point()), "7/3/2026 9:05");
}
