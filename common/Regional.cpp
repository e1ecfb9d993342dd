#include "common/Regional.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <vector>

#include "common/AnsiText.h"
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

// One piece of a date or time pattern while it is converted.
struct Piece {
    enum Kind { Field, Text, Separator } kind;
    // Field: the pattern letters; Text: the literal text; Separator: its character.
    std::string text;
    char hourClock = 0;  // Field of an hour: 24 or 12
};

char LowerAscii(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool IsSeparatorChar(char c) { return c == '/' || c == '.' || c == '-' || c == ':'; }

// Splits a strftime pattern into fields and literal text. Flags ("-", "_",
// "0", "^", "#"), a field width and the modifiers "E" and "O" are read with
// their conversion; a conversion without a counterpart in the regional
// patterns (time zone, week and day numbers, seconds since the epoch) is
// left out.
void ParseStrftime(const std::string& f, std::vector<Piece>& out, int depth) {
    auto text = [&out](const std::string& t) {
        if (!out.empty() && out.back().kind == Piece::Text) out.back().text += t;
        else out.push_back({Piece::Text, t});
    };
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            text(std::string(1, f[i]));
            continue;
        }
        size_t j = i + 1;
        bool noPad = false, zeroPad = false;
        while (j < f.size() && std::strchr("-_0^#", f[j]) != nullptr) {
            if (f[j] == '-' || f[j] == '_') noPad = true;
            if (f[j] == '0') zeroPad = true;
            ++j;
        }
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
        if (j < f.size() && (f[j] == 'E' || f[j] == 'O')) ++j;
        if (j >= f.size()) break;  // a pattern that ends inside a conversion
        i = j;
        const char c = f[j];
        auto field = [&](const char* padded, const char* plain, char hourClock = 0) {
            const bool pad = zeroPad || !noPad;
            out.push_back({Piece::Field, pad ? padded : plain, hourClock});
        };
        auto expand = [&](const char* pattern) {
            if (depth < 2) ParseStrftime(pattern, out, depth + 1);
        };
        switch (c) {
            case 'd': field("dd", "d"); break;
            case 'e': zeroPad ? field("dd", "d") : field("d", "d"); break;
            case 'm': field("mm", "m"); break;
            case 'y': case 'g': field("yy", "yy"); break;
            case 'Y': case 'G': field("yyyy", "yyyy"); break;
            case 'C': {
                // The century and a two-digit year that follows it make the year.
                size_t k = j + 1;
                if (k < f.size() && f[k] == '%') {
                    ++k;
                    while (k < f.size() && std::strchr("-_0^#", f[k]) != nullptr) ++k;
                    while (k < f.size() && f[k] >= '0' && f[k] <= '9') ++k;
                    if (k < f.size() && (f[k] == 'E' || f[k] == 'O')) ++k;
                    if (k < f.size() && f[k] == 'y') {
                        out.push_back({Piece::Field, "yyyy"});
                        i = k;
                    }
                }
                break;
            }
            case 'a': field("ddd", "ddd"); break;
            case 'A': field("dddd", "dddd"); break;
            case 'b': case 'h': field("mmm", "mmm"); break;
            case 'B': field("mmmm", "mmmm"); break;
            case 'H': field("hh", "h", 24); break;
            case 'k': zeroPad ? field("hh", "h", 24) : field("h", "h", 24); break;
            case 'I': field("hh", "h", 12); break;
            case 'l': zeroPad ? field("hh", "h", 12) : field("h", "h", 12); break;
            case 'M': field("nn", "n"); break;
            case 'S': field("ss", "s"); break;
            case 'p': out.push_back({Piece::Field, "AM/PM"}); break;
            case 'P': out.push_back({Piece::Field, "am/pm"}); break;
            case 'D': case 'x': expand("%m/%d/%y"); break;
            case 'F': expand("%Y-%m-%d"); break;
            case 'T': case 'X': expand("%H:%M:%S"); break;
            case 'R': expand("%H:%M"); break;
            case 'r': expand("%I:%M:%S %p"); break;
            case 'n': case 't': text(" "); break;
            case '%': text("%"); break;
            default: break;  // c, j, s, u, U, V, w, W, z, Z and unknown letters
        }
    }
}

// Literal text in quotes: in double quotes, or in single quotes where the
// text holds a double quote.
std::string QuotedText(const std::string& t) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        const char q = t[i] == '"' ? '\'' : '"';
        const size_t end = std::min(t.find(q, i), t.size());
        out += q + t.substr(i, end - i) + q;
        i = end;
    }
    return out;
}

// Converts a strftime date or time pattern of the C library into the
// Delphi-style pattern the formatters use. Every letter of literal text is
// quoted, so no text of the locale can become a pattern letter (a "C" read as
// "c" would format the date again, and again). A date separator is a "/", ".",
// "-" or ":" between two fields; the first one found becomes the regional
// separator, written as "/" (dates) or ":" (times).
std::string FromStrftime(const std::string& f, char& separator, bool isDate) {
    std::vector<Piece> pieces;
    ParseStrftime(f, pieces, 0);

    // A Delphi pattern gives a 12-hour clock exactly when it shows am/pm: an
    // am/pm beside a 24-hour clock is left out, the hour tells it already.
    bool hour24 = false;
    for (const Piece& p : pieces) hour24 = hour24 || p.hourClock == 24;
    if (hour24) {
        std::erase_if(pieces, [](const Piece& p) {
            return p.kind == Piece::Field && (p.text == "AM/PM" || p.text == "am/pm");
        });
    }
    // Blanks left at either end by a field that was left out.
    if (!pieces.empty() && pieces.front().kind == Piece::Text) {
        std::string& t = pieces.front().text;
        t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    }
    if (!pieces.empty() && pieces.back().kind == Piece::Text) {
        std::string& t = pieces.back().text;
        t.erase(t.find_last_not_of(' ') + 1);
    }
    std::erase_if(pieces, [](const Piece& p) { return p.kind == Piece::Text && p.text.empty(); });

    bool found = false;
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
        Piece& p = pieces[k];
        if (p.kind != Piece::Text || p.text.size() != 1 || !IsSeparatorChar(p.text[0])) continue;
        if (pieces[k - 1].kind != Piece::Field || pieces[k + 1].kind != Piece::Field) continue;
        if (!found) {
            separator = p.text[0];
            found = true;
        }
        if (p.text[0] == separator) p.kind = Piece::Separator;
    }

    std::string out;
    char lastLetter = 0;
    for (const Piece& p : pieces) {
        if (p.kind == Piece::Text) {
            out += QuotedText(p.text);
        } else if (p.kind == Piece::Separator) {
            out += isDate ? '/' : ':';
        } else {
            // Two fields of one letter side by side would read as one.
            const char first = LowerAscii(p.text[0]);
            if (first == lastLetter) out += "\"\"";
            out += p.text;
            lastLetter = LowerAscii(p.text.back());
            continue;
        }
        lastLetter = 0;
    }
    return out;
}

}  // namespace

RegionalSettings RegionalSettings::FromSystemLocale() {
    const std::string codeset = nl_langinfo(CODESET);
    RegionalSettings rs = FromLocaleFormats(nl_langinfo(D_FMT), nl_langinfo(T_FMT),
                                            codeset == "UTF-8" || codeset == "utf8");
    if (const lconv* lc = std::localeconv()) {
        if (lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
            rs.decimalSeparator = lc->decimal_point[0];
        if (lc->thousands_sep && lc->thousands_sep[0] && !lc->thousands_sep[1])
            rs.thousandSeparator = lc->thousands_sep[0];
    }
    return rs;
}

RegionalSettings RegionalSettings::FromLocaleFormats(const std::string& dateFormat,
                                                     const std::string& timeFormat, bool utf8) {
    RegionalSettings rs;
    const std::string dateFmt = utf8 ? Utf8ToCp1252(dateFormat) : dateFormat;
    const std::string timeFmt = utf8 ? Utf8ToCp1252(timeFormat) : timeFormat;
    if (!dateFmt.empty()) rs.shortDateFormat = FromStrftime(dateFmt, rs.dateSeparator, true);
    if (!timeFmt.empty()) rs.longTimeFormat = FromStrftime(timeFmt, rs.timeSeparator, false);
    if (rs.shortDateFormat.empty()) rs.shortDateFormat = "dd/mm/yyyy";
    if (rs.longTimeFormat.empty()) rs.longTimeFormat = "hh:nn:ss";
    return rs;
}

namespace {

// Patterns that name another pattern ("ddddd", "t", "c") expand it only at
// the first two levels, so a regional pattern that holds such a letter cannot
// expand itself without end.
constexpr int kMaxFormatLevel = 2;

std::string FormatAtLevel(const std::string& pattern, TDateTime t, const RegionalSettings& rs,
                          int level) {
    const DateTimeFields f = DecodeDateTime(t);
    std::string out;
    const std::string p = pattern;
    bool lastWasHour = false;
    auto run = [&](size_t i) {
        size_t n = 1;
        while (i + n < p.size() && LowerAscii(p[i + n]) == LowerAscii(p[i])) ++n;
        return n;
    };
    for (size_t i = 0; i < p.size();) {
        const char c = LowerAscii(p[i]);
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
                else {
                    if (level < kMaxFormatLevel)
                        out += FormatAtLevel(rs.shortDateFormat, t, rs, level + 1);
                    n = 5;
                }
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
                if (level < kMaxFormatLevel)
                    out += FormatAtLevel(rs.longTimeFormat, t, rs, level + 1);
                n = 1;
                break;
            case 'c':
                if (level < kMaxFormatLevel) {
                    out += FormatAtLevel(rs.shortDateFormat, t, rs, level + 1);
                    if (f.hour || f.minute || f.second || f.millisecond)
                        out += " " + FormatAtLevel(rs.longTimeFormat, t, rs, level + 1);
                }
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

}  // namespace

std::string FormatDateTime(const std::string& pattern, TDateTime t, const RegionalSettings& rs) {
    return FormatAtLevel(pattern, t, rs, 1);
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
