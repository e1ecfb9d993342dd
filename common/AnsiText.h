#pragma once
// Windows-1252 text helpers. All text of the system is single-byte
// Windows-1252, held as std::string bytes.
#include <string>

// Upper case by the ANSI rules: a-z and the accented lower-case letters of
// Windows-1252 (0x9A, 0x9C, 0x9E, 0xFF, 0xE0-0xFE except 0xF7). Never locale-based.
char AnsiUpperChar(char c);
std::string AnsiUpperCase(const std::string& s);
// Upper case of the ASCII letters a-z only, all other bytes as they are.
std::string AsciiUpperCase(std::string s);
// Case-insensitive equality by the same rules.
bool AnsiSameText(const std::string& a, const std::string& b);

// Removes leading and trailing blanks and control characters (bytes <= 0x20).
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

// The text in double quotes, each quote inside doubled: a quoted CSV field or
// SQL identifier.
std::string DoubleQuoted(const std::string& s);

// Decimal integer as the class library reads it: optional sign, decimal digits
// or $/0x hexadecimal, surrounding blanks allowed. Throws EConvertError with
// "'<text>' is not a valid integer value".
int StrToInt(const std::string& s);
// Same, but returns defaultValue instead of throwing.
int StrToIntDef(const std::string& s, int defaultValue);

// One Windows-1252 byte <-> a Unicode code point. Bytes the code page leaves
// undefined map to the C1 control of the same value.
char32_t Cp1252ToCodePoint(unsigned char b);
bool CodePointToCp1252(char32_t cp, unsigned char& out);  // false: no byte for it

// Windows-1252 <-> UTF-8 (for file names and terminal output).
std::string Cp1252ToUtf8(const std::string& s);
std::string Utf8ToCp1252(const std::string& s);  // characters without a byte become '?'
