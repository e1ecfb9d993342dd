#include "common/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "common/Errors.h"

namespace {

// Days from 0001-01-01 to the given date (proleptic Gregorian), day 1 = 0001-01-01.
int64_t DaysFromCivil(int y, int m, int d) {
    int64_t days = d;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    const int64_t yy = y - 1;
    return days + yy * 365 + yy / 4 - yy / 100 + yy / 400;
}

constexpr int64_t kDelta = 693594;  // days from 0001-01-01 to 1899-12-30, plus one
// 9999-12-31, the last day that EncodeDate accepts, counted from 0001-01-01 = 1.
constexpr int64_t kLastDay = 3652059;
// Beyond this many days from 1899-12-30 a value is no date whatever its fraction.
constexpr long double kLimitDays = 4.0e6L;

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

TDateTime EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, month, day) - kDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw EConvertError("Invalid argument to time encode");
    const int64_t ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(ms) / 86400000.0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    const TDateTime d = EncodeDate(year, month, day);
    const TDateTime t = EncodeTime(hour, minute, second, millisecond);
    // Before 1899-12-30 the day count is negative and the time still counts forward.
    return d >= 0 ? d + t : d - t;
}

DateTimeFields DecodeDateTime(TDateTime t) {
    DateTimeFields f;
    // Whole milliseconds since 0001-01-01, as the class library rounds them.
    const long double absolute = std::fabs(static_cast<long double>(t));
    // Not a number, infinite or far outside the calendar: no date at all (and
    // no conversion to a whole number that could not hold it).
    if (!(absolute < kLimitDays)) throw EConvertError("Invalid date-time value");
    int64_t totalMs = static_cast<int64_t>(std::nearbyintl(absolute * 86400000.0L));
    int64_t days = totalMs / 86400000;
    int64_t msOfDay = totalMs % 86400000;
    if (t < 0) days = -days;
    int64_t n = days + kDelta;  // 1 = 0001-01-01
    if (n < 1 || n > kLastDay) throw EConvertError("Invalid date-time value");
    f.dayOfWeek = static_cast<int>(n % 7) + 1;
    // Walk years in 400/100/4/1 cycles.
    int64_t d = n - 1;
    int year = 1;
    year += static_cast<int>(d / 146097) * 400; d %= 146097;
    int64_t c = d / 36524; if (c == 4) c = 3; year += static_cast<int>(c) * 100; d -= c * 36524;
    year += static_cast<int>(d / 1461) * 4; d %= 1461;
    int64_t y = d / 365; if (y == 4) y = 3; year += static_cast<int>(y); d -= y * 365;
    int month = 1;
    while (d >= DaysInMonth(year, month)) { d -= DaysInMonth(year, month); ++month; }
    f.year = year;
    f.month = month;
    f.day = static_cast<int>(d) + 1;
    f.hour = static_cast<int>(msOfDay / 3600000);
    f.minute = static_cast<int>(msOfDay / 60000 % 60);
    f.second = static_cast<int>(msOfDay / 1000 % 60);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    return f;
}

TDateTime NowLocal() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, ms < 0 ? 0 : ms);
}
