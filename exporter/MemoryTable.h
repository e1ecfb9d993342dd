#pragma once
// A small typed in-memory table: field definitions and rows of values, a
// current record, an open or closed state and a switch for attached
// controls. It holds the rows of the XML export and is what the XML packet
// writer reads.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/DateTime.h"
#include "common/Regional.h"

namespace outwarder {

// The data types of fields, in the order of the class library's enumeration.
enum class TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet
};

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

struct TFieldDef {
    std::string name;
    TFieldType type = TFieldType::ftString;
    int size = 0;  // characters of a text field
    TFieldKind kind = TFieldKind::fkData;
    bool required = false;
    bool readOnly = false;
    std::string displayLabel;  // empty: the name
    std::string editMask;
    int displayWidth = 0;  // 0: the type's default width

    std::string Label() const { return displayLabel.empty() ? name : displayLabel; }
    int DisplayWidth() const;
};

// A value: null, a text (text, memo and byte fields), a whole number
// (integer kinds, Boolean as 0/1), or a real (float kinds and date-times).
using TFieldValue = std::variant<std::monostate, std::string, int64_t, double>;

class TMemoryTable {
public:
    void AddField(TFieldDef def);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TFieldDef& Field(int index) const { return fields_.at(static_cast<size_t>(index)); }

    bool Active() const { return active_; }
    void Open() { active_ = true; }
    void Close() { active_ = false; }

    int RecordCount() const { return static_cast<int>(rows_.size()); }
    // Adds a row at the end and makes it current. Texts longer than their
    // field are cut to its size.
    void AppendRecord(std::vector<TFieldValue> values);

    // Current record: 0 .. RecordCount()-1; RecordCount() past the end.
    int RecNo() const { return recNo_; }
    void First() { recNo_ = 0; }
    void Next() {
        if (recNo_ < RecordCount()) ++recNo_;
    }
    bool Eof() const { return recNo_ >= RecordCount(); }
    void GotoRecord(int recNo) { recNo_ = recNo; }

    bool ControlsDisabled() const { return controlsDisabled_ > 0; }
    void DisableControls() { ++controlsDisabled_; }
    void EnableControls() {
        if (controlsDisabled_ > 0) --controlsDisabled_;
    }

    bool IsNull(int record, int field) const;
    const TFieldValue& Value(int record, int field) const;
    // The value as text: numbers with the given decimal separator, Booleans
    // "True"/"False", dates in the short date form, times in the long time
    // form, date-times both (no time at midnight).
    std::string AsText(int record, int field, const RegionalSettings& rs) const;

private:
    std::vector<TFieldDef> fields_;
    std::vector<std::vector<TFieldValue>> rows_;
    bool active_ = false;
    int recNo_ = 0;
    int controlsDisabled_ = 0;
};

// A real number as the class library writes it: up to 15 significant digits,
// no trailing zeros, an exponent ("1E20", "1.5E-5") for very large and very
// small values.
std::string FloatToStr(double value, const RegionalSettings& rs);

}  // namespace outwarder
