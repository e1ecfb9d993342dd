/*
 * Turns the table's definitions and rows into widths, stored rows and text. Each row is kept as
 * wide as the field list: AddField pads existing rows, and AppendRecord pads or drops values and
 * cuts over-long texts. Value and IsNull read cells through bounds-checked access. AsText picks a
 * conversion by the value's alternative and the field's type, and sends reals to FloatToStr, date
 * helpers or the regional separator.
 */
#include "exporter/MemoryTable.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace outwarder {

// A set displayWidth wins. Otherwise text fields use their size and other types a fixed width,
// e.g. ftInteger gives 11.
int TFieldDef::DisplayWidth() const {
    if (displayWidth > 0) return displayWidth;
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString: return size;
        case TFieldType::ftSmallint: return 6;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc: return 11;
        case TFieldType::ftWord: return 5;
        case TFieldType::ftLargeint: return 15;
        case TFieldType::ftBoolean: return 5;
        default: return 10;
    }
}

void TMemoryTable::AddField(TFieldDef def) {
    fields_.push_back(std::move(def));
    // Each existing row gets a null cell, so every row keeps one value per field.
    for (auto& row : rows_) row.emplace_back();
}

void TMemoryTable::AppendRecord(std::vector<TFieldValue> values) {
    // Missing values become null and extra ones are dropped. Only text fields with a size above 0
    // are cut, e.g. size 3 turns "ABCDE" into "ABC".
    values.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        const TFieldDef& f = fields_[i];
        const bool text = f.type == TFieldType::ftString || f.type == TFieldType::ftFixedChar ||
                          f.type == TFieldType::ftWideString;
        if (auto* s = std::get_if<std::string>(&values[i]); s && text && f.size > 0 &&
                                                            s->size() > static_cast<size_t>(f.size))
            s->resize(static_cast<size_t>(f.size));
    }
    rows_.push_back(std::move(values));
    recNo_ = RecordCount() - 1;
}

const TFieldValue& TMemoryTable::Value(int record, int field) const {
    // at() throws std::out_of_range for a bad record or field index.
    return rows_.at(static_cast<size_t>(record)).at(static_cast<size_t>(field));
}

bool TMemoryTable::IsNull(int record, int field) const {
    return std::holds_alternative<std::monostate>(Value(record, field));
}

std::string FloatToStr(double value, const RegionalSettings& rs) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // 15 significant digits, as "%.15G" writes them in the C locale whatever
    // locale the program runs under.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    // A failed conversion leaves the text empty.
    std::string s(buf, ec == std::errc() ? end : buf);
    for (char& c : s)
        if (c == 'e') c = 'E';
    // The exponent without its plus sign and leading zeros.
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        const int exponent = std::atoi(s.c_str() + e + 1);
        // For example, "1e+20" becomes "1E20" and "1.5e-05" becomes "1.5E-5".
        s = mantissa + "E" + std::to_string(exponent);
    }
    const size_t point = s.find('.');
    if (point != std::string::npos) s[point] = rs.decimalSeparator;
    return s;
}

std::string TMemoryTable::AsText(int record, int field, const RegionalSettings& rs) const {
    const TFieldValue& v = Value(record, field);
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    const TFieldType type = Field(field).type;
    if (const auto* i = std::get_if<int64_t>(&v)) {
        // Booleans are stored as 0/1, and any nonzero value reads "True".
        if (type == TFieldType::ftBoolean) return *i ? "True" : "False";
        return std::to_string(*i);
    }
    // Null, text and whole numbers have returned above, so only a real remains here.
    const double d = std::get<double>(v);
    switch (type) {
        case TFieldType::ftDate: return DateToStr(d, rs);
        case TFieldType::ftTime: return TimeToStr(d, rs);
        case TFieldType::ftDateTime: return DateTimeToStr(d, rs);
        default: return FloatToStr(d, rs);
    }
}

}  // namespace outwarder
