#pragma once
// Regional settings of two countries for tests of what the programs format.
#include "common/Regional.h"

// Germany: 1.234,5 and 17.03.2004 13:05:09.
inline RegionalSettings GermanRegional() {
    RegionalSettings rs;
    rs.decimalSeparator = ',';
    rs.thousandSeparator = '.';
    rs.dateSeparator = '.';
    rs.timeSeparator = ':';
    rs.shortDateFormat = "dd/mm/yyyy";
    rs.longTimeFormat = "hh:nn:ss";
    return rs;
}

// United States: 1,234.5 and 3/17/2004 1:05:09 pm.
inline RegionalSettings UsRegional() {
    RegionalSettings rs;
    rs.decimalSeparator = '.';
    rs.thousandSeparator = ',';
    rs.dateSeparator = '/';
    rs.timeSeparator = ':';
    rs.shortDateFormat = "m/d/yyyy";
    rs.longTimeFormat = "h:nn:ss am/pm";
    return rs;
}
