/*
 * Converts between Windows-1252 bytes and Unicode code points, and gives std::string helpers for
 * that code page's upper-casing, case-blind comparison, blank trimming, quoting and integer
 * parsing. One 32-entry table for the bytes 0x80..0x9F drives both directions of the
 * byte/code-point mapping; every other byte equals its own code point. Cp1252ToUtf8 and
 * Utf8ToCp1252 are built on that mapping and put '?' for any input they cannot carry over.
 * StrToInt and StrToIntDef share one parser and differ only in raising EConvertError or returning
 * the default.
 */
#include "common/AnsiText.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "common/Errors.h"

namespace {

// Unicode code points of the bytes 0x80..0x9F in Windows-1252; 0 where the
// code page leaves the byte undefined (those map to the C1 control of the same value).
constexpr uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        const uint16_t cp = kHigh[b - 0x80];
        // A zero entry marks an undefined byte, which maps to itself.
        return cp ? cp : b;
    }
    return b;
}

// Bytes below 0x80 and 0xA0..0xFF are identity. Otherwise the search runs linearly over the table,
// comparing undefined slots as 0x80 + i so those bytes round-trip. Code points with no entry
// return false and leave out unchanged.
bool CodePointToCp1252(char32_t cp, unsigned char& out) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out = static_cast<unsigned char>(cp);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        const char32_t mapped = kHigh[i] ? kHigh[i] : static_cast<char32_t>(0x80 + i);
        if (mapped == cp) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

namespace {

// Every control character as well as the space counts as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

char AnsiUpperChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
    if (b == 0x9A || b == 0x9C || b == 0x9E) return static_cast<char>(b - 0x10);  // š œ ž
    if (b == 0xFF) return static_cast<char>(0x9F);                              // ÿ -> Ÿ
    // The block 0xE0..0xFE maps to 0xC0..0xDE by subtracting 0x20, except 0xF7.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
    return c;
}

std::string AnsiUpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = AnsiUpperChar(c);
    return r;
}

bool AnsiSameText(const std::string& a, const std::string& b) {
    // The comparison goes byte for byte with the code page's upper-casing, so strings of different
    // byte lengths never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AnsiUpperChar(a[i]) != AnsiUpperChar(b[i])) return false;
    return true;
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string TrimRight(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string Trim(const std::string& s) { return TrimRight(TrimLeft(s)); }

// Only ASCII letters change; bytes at or above 0x80 pass through, unlike AnsiUpperCase.
std::string AsciiUpperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string DoubleQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // An embedded quote is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

namespace {

// Accepts surrounding blanks, one optional sign, then "$" or "0x" for hex, and at least one digit.
// Anything else, including a bare prefix, fails.
bool ParseInt(const std::string& text, int& value) {
    const std::string s = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        acc = acc * base + d;
        // The bound is checked after each digit, so acc stays far inside int64. Decimal allows
        // INT_MAX + 1 only so that "-2147483648" can be negated to INT_MIN; "2147483648" passes
        // the loop but fails the range check below.
        if (acc > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{INT_MAX} + 1)) return false;
    }
    if (base == 16) {
        // Hexadecimal texts give the 32-bit pattern, as the class library does,
        // and a sign negates that pattern modulo 2^32 ("-$80000000" is INT_MIN).
        uint32_t bits = static_cast<uint32_t>(acc);
        if (negative) bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    if (negative) acc = -acc;
    if (acc < INT_MIN || acc > INT_MAX) return false;
    value = static_cast<int>(acc);
    return true;
}

}  // namespace

int StrToInt(const std::string& s) {
    int v = 0;
    if (!ParseInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string& s, int defaultValue) {
    int v = 0;
    return ParseInt(s, v) ? v : defaultValue;
}

// Every Windows-1252 code point is below 0x10000, so one or two bytes are emitted for values below
// 0x800 and three above.
std::string Cp1252ToUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const char32_t cp = Cp1252ToCodePoint(static_cast<unsigned char>(ch));
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A byte that cannot start a sequence, or a sequence with a bad continuation byte, gives one '?'
// and decoding resumes at the next byte. A sequence cut off by the end of the string gives one '?'
// and stops. Decoded code points with no Windows-1252 byte also become '?'.
std::string Utf8ToCp1252(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (b < 0x80) { cp = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
        else { out += '?'; ++i; continue; }
        if (i + len > s.size()) { out += '?'; break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) { out += '?'; ++i; continue; }
        unsigned char byte;
        out += CodePointToCp1252(cp, byte) ? static_cast<char>(byte) : '?';
        i += len;
    }
    return out;
}
