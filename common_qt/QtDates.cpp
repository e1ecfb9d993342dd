/*
 * Converts between TDateTime and QDate and turns the regional short date pattern into a Qt display
 * format. Day, month and year runs become Qt fields, '/' becomes the regional separator, and every
 * other character, quoted text included, is written as a literal, so that Qt reads no letter in it
 * as a field.
 */
#include "common_qt/QtDates.h"

#include <algorithm>
#include <string>

namespace {

// A literal for a Qt date format: letters are quoted.
QString Literal(QChar c) {
    // Qt reads unquoted letters as fields, and a single quote is written as two of them.
    if (c.isLetter()) return QStringLiteral("'") + c + QStringLiteral("'");
    if (c == QLatin1Char('\'')) return QStringLiteral("''");
    return QString(c);
}

}  // namespace

QDate ToQDate(TDateTime t) {
    const DateTimeFields f = DecodeDateTime(t);
    return QDate(f.year, f.month, f.day);
}

TDateTime FromQDate(const QDate& d) { return EncodeDate(d.year(), d.month(), d.day()); }

QString QtDateFormat(const RegionalSettings& regional) {
    const std::string& p = regional.shortDateFormat;
    QString out;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        // Lower-cases ASCII only, so bytes above 0x7F are never taken for d, m or y.
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            std::size_t n = 1;
            while (i + n < p.size() && (p[i + n] == c || p[i + n] == (c ^ 0x20))) ++n;
            i += n;
            // Qt takes at most four letters for days and months; "ddddd" becomes "dddd".
            const auto count = static_cast<qsizetype>(std::min<std::size_t>(n, 4));
            if (lower == 'd') out += QString(count, QLatin1Char('d'));
            else if (lower == 'm') out += QString(count, QLatin1Char('M'));
            else out += n <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        } else if (c == '/') {
            // "dd/mm/yyyy" with '.' as separator gives "dd.MM.yyyy"; a separator that is a letter
            // is quoted.
            out += Literal(QLatin1Char(regional.dateSeparator));
            ++i;
        } else if (c == '"' || c == '\'') {
            // Text in double or single quotes is copied as literals; an unclosed quote runs to the
            // end of the pattern.
            const std::size_t end = p.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? p.size() : end;
            for (std::size_t k = i + 1; k < stop; ++k) out += Literal(QLatin1Char(p[k]));
            i = stop == p.size() ? stop : stop + 1;
        } else {
            out += Literal(QLatin1Char(c));
            ++i;
        }
    }
    return out;
}
