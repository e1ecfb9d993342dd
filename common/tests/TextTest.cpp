/*
 * Tests the Windows-1252 text helpers: case mapping and comparison by code page rather than by
 * locale, trimming of blanks and control characters, integer parsing with '$' and '0x' hexadecimal
 * prefixes, and conversion to and from UTF-8.
 */
#include <gtest/gtest.h>

#include "common/AnsiText.h"
#include "common/Errors.h"

TEST(AnsiText, UpperCaseFollowsWindows1252NotTheLocale) {
    EXPECT_EQ(AnsiUpperCase("abc xyz 09"), "ABC XYZ 09");
    EXPECT_EQ(AnsiUpperCase("\xE9\xE0\xF6\xFE"), "\xC9\xC0\xD6\xDE");  // é à ö þ
    EXPECT_EQ(AnsiUpperCase("\xF7"), "\xF7");                          // division sign stays
    EXPECT_EQ(AnsiUpperCase("\xDF\xB5"), "\xDF\xB5");                  // sharp s and micro stay
    EXPECT_EQ(AnsiUpperCase("\x9A\x9C\x9E\xFF"), "\x8A\x8C\x8E\x9F");  // š œ ž ÿ
    // The comparison ignores case across the whole code page, accented letters included; strings
    // of different length never match.
    EXPECT_TRUE(AnsiSameText("c:/Data/\xE9t\xE9.GDB", "C:/DATA/\xC9T\xC9.gdb"));
    EXPECT_FALSE(AnsiSameText("abc", "abcd"));
}

TEST(AnsiText, TrimRemovesBlanksAndControlCharacters) {
    EXPECT_EQ(Trim(" \t1.004\r\n"), "1.004");
    // The trailing NUL counts as a control character and is trimmed.
    EXPECT_EQ(Trim(std::string("USBPIC\0", 7)), "USBPIC");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(AnsiText, StrToIntAcceptsDecimalAndHexadecimal) {
    struct Case { const char* text; int value; };
    // Hexadecimal text is read as a 32-bit pattern, so '$FFFFFFFF' gives -1, and a leading minus
    // negates the wrapped value, so '-$FFFFFFFF' gives 1.
    const Case ok[] = {{"0", 0}, {" 42 ", 42}, {"-17", -17}, {"+5", 5}, {"$FF", 255},
                       {"0x1A", 26}, {"0XfeA8", 0xFEA8}, {"2147483647", 2147483647},
                       {"-2147483648", -2147483647 - 1}, {"$FFFFFFFF", -1},
                       {"$80000000", -2147483647 - 1}, {"-$80000000", -2147483647 - 1},
                       {"-0x7FFFFFFF", -2147483647}, {"-$FFFFFFFF", 1}};
    for (const auto& c : ok) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    // Decimal text must fit a signed 32-bit int, so 2147483648 is rejected while the hexadecimal
    // forms above wrap; a prefix with no digits, a fraction or an inner space also fails.
    for (const char* bad : {"", "abc", "1.5", "12a", "0x", "$", "2147483648", "1 2"}) {
        EXPECT_EQ(StrToIntDef(bad, -99), -99) << bad;
    }
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        // The message quotes the text exactly as it was given.
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
}

TEST(AnsiText, Utf8ConversionKeepsTheCodePage) {
    EXPECT_EQ(Cp1252ToUtf8("\x80 \xE9"), "\xE2\x82\xAC \xC3\xA9");
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC \xC3\xA9"), "\x80 \xE9");
    // A character with no Windows-1252 byte becomes a single '?', however long its UTF-8 sequence
    // is.
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");
}
