#pragma once
// The regional settings that number, date and time texts follow. Built once
// from the system locale and handed to the formatters; tests pin it.
#include <string>

#include "common/DateTime.h"

struct RegionalSettings {
    char decimalSeparator = '.';
    char thousandSeparator = ',';
    char dateSeparator = '/';
    char timeSeparator = ':';
    // Delphi-style patterns: d, dd, m, mm, mmm, yy, yyyy for dates; h, hh, n, nn, s, ss for times.
    std::string shortDateFormat = "dd/mm/yyyy";
    std::string longTimeFormat = "hh:nn:ss";

    // From the process locale (LC_NUMERIC / LC_TIME); falls back to the defaults above.
    static RegionalSettings FromSystemLocale();
    // The date and time patterns of a C library locale (its D_FMT and T_FMT,
    // strftime patterns) as short date and long time, with their separators;
    // the rest at the defaults. utf8: the patterns are UTF-8, and their text is
    // taken over in Windows-1252 (a character without a byte becomes "?").
    static RegionalSettings FromLocaleFormats(const std::string& dateFormat,
                                              const std::string& timeFormat, bool utf8);
};

// Formats a date-time with a Delphi-style pattern: d dd ddd dddd m mm mmm mmmm yy yyyy
// h hh n nn s ss z zzz am/pm AM/PM, "/" and ":" give the regional separators,
// text in quotes is copied; ddddd (short date), t (long time) and c (both)
// expand the regional patterns, but not inside a regional pattern's own
// expansion again. English month and day names.
std::string FormatDateTime(const std::string& pattern, TDateTime t, const RegionalSettings& rs);
// Short date in the regional format.
std::string DateToStr(TDateTime t, const RegionalSettings& rs);
// Long time in the regional format.
std::string TimeToStr(TDateTime t, const RegionalSettings& rs);
// Short date, a blank and the long time (the time left off at midnight exactly).
std::string DateTimeToStr(TDateTime t, const RegionalSettings& rs);

// Number formats such as "0", "0.0", "0.00", "0.000", "00.0": the value is
// rounded half away from zero on its decimal value, the regional decimal
// separator is used, and at least as many integer digits as the format has
// zeros before its point are written. A negative value that rounds to zero
// prints without its sign.
std::string FormatFloat(const std::string& format, long double value, const RegionalSettings& rs);
