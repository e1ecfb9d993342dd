/*
 * Checks two conversions. The first turns a regional short-date pattern and its separator into a
 * Qt date format. The second turns a TDateTime into a QDate and back.
 */
#include <gtest/gtest.h>

#include "common_qt/QtDates.h"

namespace {

// A date picker shows the regional short date.
TEST(QtDateFormatTest, RegionalShortDateAsQtFormat) {
    struct Case {
        const char* pattern;
        char separator;
        const char* qt;
    };
    // Each slash becomes the separator and each mm becomes MM, so "dd/mm/yyyy" with '.' gives
    // "dd.MM.yyyy". A letter used as the separator is quoted, giving dd'x'MM'x'yyyy.
    for (const Case& c : {Case{"dd/mm/yyyy", '.', "dd.MM.yyyy"}, Case{"mm/dd/yy", '/', "MM/dd/yy"},
                          Case{"yyyy/mm/dd", '-', "yyyy-MM-dd"}, Case{"d mmm yyyy", '/', "d MMM yyyy"},
                          Case{"dd/mm/yyyy 'r.'", 'x', "dd'x'MM'x'yyyy 'r'."}}) {
        RegionalSettings rs;
        rs.shortDateFormat = c.pattern;
        rs.dateSeparator = c.separator;
        EXPECT_EQ(QtDateFormat(rs), QString::fromLatin1(c.qt)) << c.pattern;
    }
}

TEST(QtDatesTest, CalendarDayBothWays) {
    const TDateTime day = EncodeDate(2004, 2, 29);
    // The day's fraction, 0.75, is dropped, so the leap day 2004-02-29 comes back as the same
    // date.
    EXPECT_EQ(ToQDate(day + 0.75), QDate(2004, 2, 29));
    EXPECT_EQ(FromQDate(QDate(2004, 2, 29)), day);
}

}  // namespace
