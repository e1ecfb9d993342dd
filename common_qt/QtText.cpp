/*
 * Converts each Windows-1252 byte to one QChar through the code page table, and each QChar back to
 * one byte, '?' where it has none.
 */
#include "common_qt/QtText.h"

#include "common/AnsiText.h"

QString FromAnsi(const std::string& bytes) {
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.size()));
    // The cast to unsigned char keeps bytes above 0x7F from turning negative before the table
    // lookup.
    for (char c : bytes) s.append(QChar(static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c)))));
    return s;
}

std::string ToAnsi(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar ch : text) {
        unsigned char b;
        out += CodePointToCp1252(ch.unicode(), b) ? static_cast<char>(b) : '?';
    }
    return out;
}
