#include "common/Regional.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>

#include "common/Errors.h"

namespace {

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

std::string Pad(int v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

// Converts a strftime date or time pattern of the C library into the
// Delphi-style pattern the formatters use.
std::string FromStrftime(const std::string& f, char& separator, bool isDate) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            if (f[i] == '/' || f[i] == '.' || f[i] == '-' || f[i] == ':') {
                separator = f[i];
                out += isDate ? '/' : ':';
            } else {
                out += f[i];
            }
            continue;
        }
        const char c = f[++i];
        switch (c) {
            case 'd': case 'e': out += "dd"; break;
            case 'm': out += "mm"; break;
            case 'y': out += "yy"; break;
            case 'Y': out += "yyyy"; break;
            case 'b': case 'h': out += "mmm"; break;
            case 'H': case 'I': out += "hh"; break;
            case 'M': out += "nn"; break;
            case 'S': out += "ss"; break;
            case 'p': out += "am/pm"; break;
            case 'D': out += "mm/dd/yy"; separator = '/'; break;
            case 'T': out += "hh:nn:ss"; separator = ':'; break;
            case 'r': out += "hh:nn:ss am/pm"; separator = ':'; break;
            default: break;
        }
    }
    return out;
}

}  // namespace

RegionalSettings RegionalSettings::FromSystemLocale() {
    RegionalSettings rs;
    if (const lconv* lc = std::localeconv()) {
        if (lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
            rs.decimalSeparator = lc->decimal_point[0];
        if (lc->thousands_sep && lc->thousands_sep[0] && !lc->thousands_sep[1])
            rs.thousandSeparator = lc->thousands_sep[0];
    }
    const std::string dateFmt = nl_langinfo(D_FMT);
    const std::string timeFmt = nl_langinfo(T_FMT);
    if (!dateFmt.empty()) rs.shortDateFormat = FromStrftime(dateFmt, rs.dateSeparator, true);
    if (!timeFmt.empty()) rs.longTimeFormat = FromStrftime(timeFmt, rs.timeSeparator, false);
    if (rs.shortDateFormat.empty()) rs.shortDateFormat = "dd/mm/yyyy";
    if (rs.longTimeFormat.empty()) rs.longTimeFormat = "hh:nn:ss";
    return rs;
}

std::string FormatDateTime(const std::string& pattern, TDateTime t, const RegionalSettings& rs) {
    const DateTimeFields f = DecodeDateTime(t);
    std::string out;
    const std::string p = pattern;
    bool lastWasHour = false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    auto run = [&](size_t i) {
        size_t n = 1;
        while (i + n < p.size() && lower(p[i + n]) == lower(p[i])) ++n;
        return n;
    };
    for (size_t i = 0; i < p.size();) {
        const char c = lower(p[i]);
        if (p[i] == '"' || p[i] == '\'') {
            const char q = p[i];
            size_t j = i + 1;
            while (j < p.size() && p[j] != q) out += p[j++];
            i = j + 1;
            continue;
        }
        if (c == 'a' && p.compare(i, 5, "am/pm") == 0) {
            out += f.hour < 12 ? "am" : "pm";
            i += 5;
            continue;
        }
        if (c == 'a' && p.compare(i, 5, "AM/PM") == 0) {
            out += f.hour < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        size_t n = run(i);
        switch (c) {
            case 'y':
                out += n <= 2 ? Pad(f.year % 100, 2) : Pad(f.year, 4);
                lastWasHour = false;
                break;
            case 'm':
                if (lastWasHour && n <= 2) {
                    out += n == 1 ? std::to_string(f.minute) : Pad(f.minute, 2);
                } else if (n == 1) out += std::to_string(f.month);
                else if (n == 2) out += Pad(f.month, 2);
                else if (n == 3) out += kShortMonths[f.month - 1];
                else { out += kLongMonths[f.month - 1]; n = 4; }
                lastWasHour = false;
                break;
            case 'd':
                if (n == 1) out += std::to_string(f.day);
                else if (n == 2) out += Pad(f.day, 2);
                else if (n == 3) out += kShortDays[f.dayOfWeek - 1];
                else if (n == 4) out += kLongDays[f.dayOfWeek - 1];
                else if (n == 5) out += FormatDateTime(rs.shortDateFormat, t, rs);
                else { out += FormatDateTime(rs.shortDateFormat, t, rs); n = 5; }
                lastWasHour = false;
                break;
            case 'h': {
                int h = f.hour;
                if (p.find("am/pm") != std::string::npos || p.find("AM/PM") != std::string::npos) {
                    h %= 12;
                    if (h == 0) h = 12;
                }
                out += n == 1 ? std::to_string(h) : Pad(h, 2);
                if (n > 2) n = 2;
                lastWasHour = true;
                break;
            }
            case 'n':
                out += n == 1 ? std::to_string(f.minute) : Pad(f.minute, 2);
                if (n > 2) n = 2;
                lastWasHour = false;
                break;
            case 's':
                out += n == 1 ? std::to_string(f.second) : Pad(f.second, 2);
                if (n > 2) n = 2;
                lastWasHour = false;
                break;
            case 'z':
                out += n >= 3 ? Pad(f.millisecond, 3) : std::to_string(f.millisecond);
                if (n > 3) n = 3;
                break;
            case 't':
                out += FormatDateTime(rs.longTimeFormat, t, rs);
                n = 1;
                break;
            case 'c':
                out += DateTimeToStr(t, rs);
                n = 1;
                break;
            case '/':
                out += rs.dateSeparator;
                n = 1;
                break;
            case ':':
                out += rs.timeSeparator;
                n = 1;
                break;
            default:
                out += p[i];
                n = 1;
                break;
        }
        i += n;
    }
    return out;
}

std::string DateToStr(TDateTime t, const RegionalSettings& rs) {
    return FormatDateTime(rs.shortDateFormat, t, rs);
}

std::string TimeToStr(TDateTime t, const RegionalSettings& rs) {
    return FormatDateTime(rs.longTimeFormat, t, rs);
}

std::string DateTimeToStr(TDateTime t, const RegionalSettings& rs) {
    const DateTimeFields f = DecodeDateTime(t);
    std::string s = DateToStr(t, rs);
    if (f.hour || f.minute || f.second || f.millisecond) s += " " + TimeToStr(t, rs);
    return s;
}

std::string FormatFloat(const std::string& format, long double value, const RegionalSettings& rs) {
    // Digits before and after the decimal point that the format asks for.
    const size_t point = format.find('.');
    const std::string intPart = format.substr(0, point);
    const std::string fracPart = point == std::string::npos ? "" : format.substr(point + 1);
    int minInt = 0;
    for (char c : intPart) minInt += c == '0';
    int minFrac = 0, maxFrac = 0;
    for (char c : fracPart) {
        if (c == '0') { ++minFrac; ++maxFrac; }
        else if (c == '#') ++maxFrac;
    }
    const bool grouping = intPart.find(',') != std::string::npos;

    if (std::isnan(value) || std::isinf(value)) {
        return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    }
    // The value as 18 significant decimal digits, then rounded half away from
    // zero at the last place the format shows.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(value));
    std::string digits;
    const char* e = buf;
    for (; *e && *e != 'e'; ++e)
        if (*e >= '0' && *e <= '9') digits += *e;
    const int exp10 = std::atoi(e + 1);
    // digits represent d.ddd x 10^exp10: the integer part has exp10 + 1 digits.
    int intDigits = exp10 + 1;
    std::string all = digits;
    if (intDigits <= 0) {
        all = std::string(static_cast<size_t>(-intDigits) + 1, '0') + all;
        intDigits = 1;
    }
    const size_t keep = static_cast<size_t>(intDigits + maxFrac);
    if (all.size() < keep + 1) all.append(keep + 1 - all.size(), '0');
    const bool roundUp = all[keep] >= '5';
    all.resize(keep);
    if (roundUp) {
        int i = static_cast<int>(keep) - 1;
        for (; i >= 0; --i) {
            if (all[static_cast<size_t>(i)] == '9') all[static_cast<size_t>(i)] = '0';
            else { ++all[static_cast<size_t>(i)]; break; }
        }
        if (i < 0) { all.insert(all.begin(), '1'); ++intDigits; }
    }
    std::string ip = all.substr(0, static_cast<size_t>(intDigits));
    std::string fp = all.substr(static_cast<size_t>(intDigits));
    while (static_cast<int>(fp.size()) > minFrac && !fp.empty() && fp.back() == '0') fp.pop_back();
    size_t lead = 0;
    while (lead + 1 < ip.size() && ip[lead] == '0') ++lead;
    ip = ip.substr(lead);
    if (ip == "0" && minInt == 0) ip.clear();
    while (static_cast<int>(ip.size()) < minInt) ip.insert(ip.begin(), '0');
    if (grouping && rs.thousandSeparator) {
        std::string g;
        for (size_t i = 0; i < ip.size(); ++i) {
            if (i && (ip.size() - i) % 3 == 0) g += rs.thousandSeparator;
            g += ip[i];
        }
        ip = g;
    }
    bool zero = true;
    for (char c : ip + fp) zero = zero && (c == '0' || c == rs.thousandSeparator);
    std::string s = ip;
    if (!fp.empty()) s += rs.decimalSeparator + fp;
    if (s.empty()) s = "0";
    if (value < 0 && !zero) s.insert(s.begin(), '-');
    return s;
}
