#pragma once
// Date-times as the original programs hold them: a double counting days from
// 1899-12-30 in local wall-clock time. Conversions go through calendar fields.
#include <cstdint>

using TDateTime = double;

struct DateTimeFields {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 7;  // 1 = Sunday .. 7 = Saturday (filled by DecodeDateTime)
};

// Throws EConvertError for a date or time that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
DateTimeFields DecodeDateTime(TDateTime t);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Local wall-clock time now.
TDateTime NowLocal();
