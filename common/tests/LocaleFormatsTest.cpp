// The date and time patterns of every locale the system's C library ships,
// read from the locale sources (the "locales" package), converted into the
// regional patterns and formatted: no locale may crash a program at start-up,
// and each must put the date's digits where its own pattern puts them.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <locale.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Regional.h"

namespace {

const char* const kLocaleSources = "/usr/share/i18n/locales";

// The LC_TIME section of a locale source: its logical lines (continuations
// joined, comments dropped), or nothing when the file has no such section.
std::optional<std::vector<std::string>> TimeSection(const std::string& name) {
    std::ifstream in(std::string(kLocaleSources) + "/" + name);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line, pending;
    bool inside = false, found = false;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        const std::string trimmed = first == std::string::npos ? "" : line.substr(first);
        if (!inside) {
            if (trimmed == "LC_TIME") inside = found = true;
            continue;
        }
        if (trimmed.rfind("END LC_TIME", 0) == 0) break;
        if (pending.empty() && (trimmed.empty() || trimmed[0] == '%')) continue;
        // Every source of the package uses "/" as escape and "%" as comment character.
        if (!trimmed.empty() && trimmed.back() == '/' &&
            (trimmed.size() < 2 || trimmed[trimmed.size() - 2] != '/')) {
            pending += trimmed.substr(0, trimmed.size() - 1);
            continue;
        }
        lines.push_back(pending + trimmed);
        pending.clear();
    }
    if (!found) return std::nullopt;
    return lines;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A quoted string of a locale source as UTF-8: <Uxxxx> characters decoded,
// "/" escapes resolved.
std::string DecodeString(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == 'U') {
            const size_t end = s.find('>', i);
            const std::string hex = s.substr(i + 2, end - i - 2);
            AppendUtf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
            i = end;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The value of a key of LC_TIME, following "copy" to the source it names.
std::optional<std::string> TimeValue(const std::string& name, const std::string& key,
                                     int depth = 0) {
    const auto section = TimeSection(name);
    if (!section || depth > 8) return std::nullopt;
    for (const std::string& line : *section) {
        if (line.rfind("copy", 0) == 0) {
            const size_t a = line.find('"'), b = line.rfind('"');
            return TimeValue(line.substr(a + 1, b - a - 1), key, depth + 1);
        }
    }
    for (const std::string& line : *section) {
        if (line.rfind(key, 0) != 0 || line.size() == key.size() ||
            (line[key.size()] != ' ' && line[key.size()] != '\t'))
            continue;
        const size_t a = line.find('"'), b = line.rfind('"');
        if (a == std::string::npos || b == a) return std::nullopt;
        return DecodeString(line.substr(a + 1, b - a - 1));
    }
    return std::nullopt;
}

struct LocaleFormats {
    std::string dateFormat, timeFormat;
};

// Every locale source with both patterns, by name.
const std::map<std::string, LocaleFormats>& AllLocales() {
    static const std::map<std::string, LocaleFormats> all = [] {
        std::map<std::string, LocaleFormats> m;
        for (const auto& entry : std::filesystem::directory_iterator(kLocaleSources)) {
            const std::string name = entry.path().filename().string();
            const auto date = TimeValue(name, "d_fmt");
            const auto time = TimeValue(name, "t_fmt");
            if (date && time) m[name] = {*date, *time};
        }
        return m;
    }();
    return all;
}

std::string Digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

// The digits the C library itself writes for a pattern, in the C locale
// (which takes the modifiers E and O as the plain conversion). The time zone
// has no counterpart in the regional patterns and is left out of both.
std::string StrftimeDigits(std::string pattern, const DateTimeFields& f) {
    for (const char* zone : {"%z", "%Z"})
        for (size_t at; (at = pattern.find(zone)) != std::string::npos;) pattern.erase(at, 2);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_wday = f.dayOfWeek - 1;
    char buf[512];
    const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    return Digits(std::string(buf, n));
}

class LocaleFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_directory(kLocaleSources))
            << kLocaleSources << " is missing: the package \"locales\" is not installed";
        previous_ = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C");
    }
    void TearDown() override { std::setlocale(LC_TIME, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(LocaleFormatsTest, EveryShippedLocaleFormatsTheDateItsOwnPatternGives) {
    const auto& all = AllLocales();
    ASSERT_GT(all.size(), 300u);
    for (const char* named : {"my_MM", "mnw_MM", "shn_MM", "lzh_TW", "mt_MT", "nb_NO", "eu_ES"})
        ASSERT_EQ(all.count(named), 1u) << named;

    // An afternoon hour of two digits and single-digit fields, so that a
    // 12-hour clock, a lost field and wrong padding all change the digits.
    const TDateTime times[] = {EncodeDateTime(2023, 11, 25, 14, 37, 52, 0),
                               EncodeDateTime(2004, 3, 7, 9, 5, 8, 0)};
    for (const auto& [name, formats] : all) {
        const RegionalSettings rs =
            RegionalSettings::FromLocaleFormats(formats.dateFormat, formats.timeFormat, true);
        for (const TDateTime t : times) {
            const DateTimeFields f = DecodeDateTime(t);
            const std::string date = DateToStr(t, rs);
            const std::string time = TimeToStr(t, rs);
            EXPECT_EQ(Digits(date), StrftimeDigits(formats.dateFormat, f))
                << name << ": \"" << formats.dateFormat << "\" became \"" << rs.shortDateFormat
                << "\" and gave \"" << date << "\"";
            EXPECT_EQ(Digits(time), StrftimeDigits(formats.timeFormat, f))
                << name << ": \"" << formats.timeFormat << "\" became \"" << rs.longTimeFormat
                << "\" and gave \"" << time << "\"";
            EXPECT_EQ(DateTimeToStr(t, rs), date + " " + time) << name;
            // The patterns that expand the regional ones.
            EXPECT_EQ(FormatDateTime("ddddd", t, rs), date) << name;
            EXPECT_EQ(FormatDateTime("c", t, rs), date + " " + time) << name;
        }
    }
}

TEST_F(LocaleFormatsTest, TheLocalesThatBrokeStartUpGiveTheirOwnText) {
    struct Case {
        const char* locale;
        const char* date;
        const char* time;
        char dateSeparator;
        char timeSeparator;
    };
    // Burmese-script and literary Chinese patterns name the century and
    // alternative digits (%OC%Oy); Maltese has literal letters ("ta"); a
    // 24-hour clock with am/pm keeps the 24-hour clock alone; text that
    // Windows-1252 cannot hold becomes "?"; Norwegian puts text before the time.
    const Case cases[] = {
        {"my_MM", "2023 Nov 25 Saturday", "02:37:52 PM", '/', ':'},
        {"mnw_MM", "2023 Nov 25 Saturday", "02:37:52 PM", '/', ':'},
        {"shn_MM", "2023 Nov 25 Saturday", "14:37:52", '/', ':'},
        {"lzh_TW", "2023?November25?", "14?37?52?", '/', ':'},
        {"mt_MT", "Saturday, 25 ta Nov, 2023", "14:37:52", '/', ':'},
        {"nb_NO", "25. Nov 2023", "kl. 14.37", '/', '.'},
        {"eu_ES", "Sat, 2023.eko Novren 25a", "14:37:52", '/', ':'},
    };
    const TDateTime t = EncodeDateTime(2023, 11, 25, 14, 37, 52, 0);
    for (const Case& c : cases) {
        const LocaleFormats& formats = AllLocales().at(c.locale);
        const RegionalSettings rs =
            RegionalSettings::FromLocaleFormats(formats.dateFormat, formats.timeFormat, true);
        EXPECT_EQ(DateToStr(t, rs), c.date) << c.locale << " " << rs.shortDateFormat;
        EXPECT_EQ(TimeToStr(t, rs), c.time) << c.locale << " " << rs.longTimeFormat;
        EXPECT_EQ(rs.dateSeparator, c.dateSeparator) << c.locale;
        EXPECT_EQ(rs.timeSeparator, c.timeSeparator) << c.locale;
        EXPECT_EQ(DateTimeToStr(t, rs), std::string(c.date) + " " + c.time) << c.locale;
    }
}

// The process locale goes through the same conversion (here the C library's
// own UTF-8 locale, which every system has).
TEST(RegionalPatterns, TheProcessLocaleGoesThroughTheSameConversion) {
    const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    ASSERT_NE(utf8, locale_t(0));
    const locale_t previous = uselocale(utf8);
    const RegionalSettings rs = RegionalSettings::FromSystemLocale();
    uselocale(previous);
    freelocale(utf8);
    EXPECT_EQ(rs.shortDateFormat, "mm/dd/yy");
    EXPECT_EQ(rs.longTimeFormat, "hh:nn:ss");
    EXPECT_EQ(rs.dateSeparator, '/');
    EXPECT_EQ(rs.decimalSeparator, '.');
}

TEST(RegionalPatterns, APatternThatNamesItselfExpandsOnce) {
    // Short date and long time set by hand to patterns that expand the
    // regional patterns again: each expands one level, never without end.
    struct Case {
        const char* date;
        const char* time;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"ddddd", "hh:nn", "ddddd", ""},
        {"dd/mm c", "hh:nn", "ddddd", "25/11 "},
        {"dd/mm", "t hh", "t", " 14"},
        {"dd/mm", "hh:nn", "c", "25/11 14:37"},
        {"c", "t", "c", " "},
    };
    const TDateTime t = EncodeDateTime(2023, 11, 25, 14, 37, 52, 0);
    for (const Case& c : cases) {
        RegionalSettings rs;
        rs.shortDateFormat = c.date;
        rs.longTimeFormat = c.time;
        EXPECT_EQ(FormatDateTime(c.pattern, t, rs), c.expected) << c.date << " | " << c.time;
    }
}

}  // namespace
