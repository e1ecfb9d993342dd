/*
 * Fills the three export records from the current row of a statement. Each reader wraps the row in
 * a Row that numbers its column requests, and RecordColumns turns each number into a position: it
 * looks the name up on the first row and reuses the stored position on later rows. A reader must
 * therefore ask for its columns in the same order on every row. Texts are cut to their widths,
 * some after trimming. 16-bit fields go through num::Narrow. Date-times are split into whole day
 * and time of day. Small helpers reset a status record, clean lookup text and map ears and stop
 * reasons to codes.
 */
#include "exporter/Records.h"

#include <cmath>

#include "common/AnsiText.h"
#include "common/Numeric.h"
#include "fbclient/Database.h"
#include "fbclient/DatabaseError.h"

namespace outwarder {

namespace {

// One row read through the reader's column positions.
class Row {
public:
    // The Row is made anew for each record, so next_ restarts at 0 while the RecordColumns, and
    // its stored positions, live across rows.
    Row(const fb::Statement& row, RecordColumns& columns) : row_(row), columns_(columns) {}
    // The request number comes from next_, not from the name. The n-th call on any row gets the
    // position stored for the n-th call on the first row, so reordering the calls would read the
    // wrong columns.
    fb::Field operator[](const char* column) {
        return row_.Column(columns_.Position(row_, next_++, column));
    }

private:
    const fb::Statement& row_;
    RecordColumns& columns_;
    size_t next_ = 0;
};

// Cuts after conversion: a 35-character family name read with length 30 keeps its first 30
// characters.
std::string Text(Row& row, const char* column, size_t length) {
    return row[column].AsString().substr(0, length);
}

// Trims before cutting, so leading blanks do not use up the width: " AtRisk " with length 6
// becomes "AtRisk".
std::string Trimmed(Row& row, const char* column, size_t length) {
    return Trim(row[column].AsString()).substr(0, length);
}

// Narrowing a value such as 40000 raises an error instead of wrapping it into int16_t.
int16_t Short(Row& row, const char* column) {
    return num::Narrow<int16_t>(row[column].AsInt64());
}

TDateTime WholeDay(TDateTime t) { return std::trunc(t); }
TDateTime TimeOfDay(TDateTime t) { return t - std::trunc(t); }

// Only the exact text "T" is true. "t", "Y" and a NULL, which reads as empty, are all false.
bool Flag(Row& row, const char* column) {
    return row[column].AsString() == "T";
}

}  // namespace

// Stored positions are returned at once, so the name and the row are looked at only on the first
// request with this number.
int RecordColumns::Position(const fb::Statement& row, size_t n, const char* name) {
    if (n < positions_.size()) return positions_[n];
    int position = -1;
    // A negative end_ means the whole row, and the lookup is left to the statement's FindColumn.
    if (end_ < 0) {
        position = row.FindColumn(name);
    } else {
        // Inside a range, names match without regard to case. The loop stops at the first match,
        // so a name repeated in the range resolves to its lowest position.
        const std::string wanted = AnsiUpperCase(name);
        for (int i = first_; i < end_ && position < 0; ++i)
            if (AnsiUpperCase(row.ColumnName(i)) == wanted) position = i;
    }
    if (position < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    // n is at least the current size here. Growing to n + 1 fills any skipped slots with -1 before
    // this one is stored.
    positions_.resize(n + 1, -1);
    positions_[n] = position;
    return position;
}

// The order is the order of HiTrack fields 54 to 64, which WriteHiTrackRecord writes by iterating
// this array.
std::array<bool, 11> RiskFlags(const tPatientStatusRecord& r) {
    return {r.RIFamilyHistory,         r.RILowBirthWeight,       r.RIBacterialMeningitis,
            r.RIOtotoxicMedication,    r.RISyndrome,             r.RIHyperbilirubinemia,
            r.RICongenitalInfection,   r.RICranioFacialAnomalies, r.RIMechanicalVentilation,
            r.RIAbnormalApgarScores,   r.RIOther};
}

void ReadTestRecord(const fb::Statement& statement, tTestRecord& r, TDateTime& dateAndTime,
                    RecordColumns& columns) {
    Row row(statement, columns);
    r.FamilyName = Text(row, "FamilyName", 30);
    r.IDNumber = Text(row, "IDNumber", 20);
    r.Filename = Text(row, "Filename", 12);
    r.TestType = Text(row, "TestType", 3);
    r.Protocol = Text(row, "Protocol", 2);
    // The full date-time goes to the caller before it is split into the record's two fields.
    dateAndTime = row["DateAndTimeOfTest"].AsDateTime();
    r.DateOfTest = WholeDay(dateAndTime);
    r.TimeOfTest = TimeOfDay(dateAndTime);
    r.Ear = Text(row, "Ear", 5);
    r.Flags = Short(row, "Flags");
    r.Results = Short(row, "Results");
    r.StopReason = Short(row, "StopReason");
    r.TestDuration = Short(row, "TestDuration");
    r.OperatorID = Text(row, "OperatorID", 3);
    r.ProbeID = Text(row, "ProbeID", 12);
    r.HardwareType = Text(row, "HardwareType", 20);
}

void ReadPatientRecord(const fb::Statement& statement, tPatientRecord& r, RecordColumns& columns) {
    Row row(statement, columns);
    r.FamilyName = Text(row, "FamilyName", 20);
    r.IDNumber = Text(row, "IDNumber", 20);
    r.ForeName = Text(row, "ForeName", 20);
    r.MiddleName = Text(row, "MiddleName", 20);
    const TDateTime born = row["DateAndTimeOfBirth"].AsDateTime();
    r.DateOfBirth = WholeDay(born);
    r.TimeOfBirth = TimeOfDay(born);
    r.Weight = row["Weight"].AsDouble();
    r.Notes = Text(row, "Notes", 80);
    r.MothersName = Text(row, "MothersName", 20);
    // Only the exact text "Female" gives 0. "female", an empty value or NULL all give 1.
    r.Male = row["Sex"].AsString() == "Female" ? 0 : 1;
    r.Status = Trimmed(row, "Status", 6);
    r.MultipleBirths = Trimmed(row, "MultipleBirths", 8);
    r.NumberLeftTests = Short(row, "NumberLeftTests");
    r.NumberRightTests = Short(row, "NumberRightTests");
    r.LeftTestResult = Trimmed(row, "LeftTestResult", 8);
    r.RightTestResult = Trimmed(row, "RightTestResult", 8);
    r.InstituteID = Text(row, "InstituteID", 3);
    r.MachineID = Text(row, "MachineID", 3);
    r.OperatorID = Text(row, "OperatorID", 3);
    r.Protocol = Text(row, "Protocol", 2);
}

void ReadPatientStatusRecord(const fb::Statement& statement, tPatientStatusRecord& r,
                             RecordColumns& columns) {
    Row row(statement, columns);
    r.FamilyName = Text(row, "FamilyName", 20);
    r.IDnumber = Text(row, "IDnumber", 20);
    r.DoctorsName = Text(row, "DoctorsName", 20);
    r.Location = Text(row, "Location", 15);
    r.NurseryUnit = Text(row, "NurseryUnit", 10);
    r.PediatricianID = Text(row, "PediatricianID", 36);
    r.InsuranceID = Text(row, "InsuranceID", 20);
    r.MothersFamilyName = Text(row, "MothersFamilyName", 30);
    r.MothersForeName = Text(row, "MothersForeName", 30);
    r.MothersMaidenName = Text(row, "MothersMaidenName", 30);
    r.MothersIDnumber = Text(row, "MothersIDnumber", 20);
    r.MothersAddress1 = Text(row, "MothersAddress1", 50);
    r.MothersAddress2 = Text(row, "MothersAddress2", 50);
    r.MothersAddress3 = Text(row, "MothersAddress3", 50);
    r.MothersAddress4 = Text(row, "MothersAddress4", 50);
    r.MothersPostCode = Text(row, "MothersPostCode", 12);
    r.MothersPhoneNum = Text(row, "MothersPhoneNum", 25);
    // Only the day is kept: any time of day in the column is dropped.
    r.MothersDateOfBirth = WholeDay(row["MothersDateOfBirth"].AsDateTime());
    r.GuardianFamilyName = Text(row, "GuardianFamilyName", 30);
    r.GuardianForeName = Text(row, "GuardianForeName", 30);
    r.GuardianMaidenName = Text(row, "GuardianMaidenName", 30);
    r.GuardianIDnumber = Text(row, "GuardianIDnumber", 20);
    r.GuardianAddress1 = Text(row, "GuardianAddress1", 50);
    r.GuardianAddress2 = Text(row, "GuardianAddress2", 50);
    r.GuardianAddress3 = Text(row, "GuardianAddress3", 50);
    r.GuardianAddress4 = Text(row, "GuardianAddress4", 50);
    r.GuardianPostCode = Text(row, "GuardianPostCode", 12);
    r.GuardianPhoneNum = Text(row, "GuardianPhoneNum", 25);
    r.GuardianRelationShip = Text(row, "GuardianRelationShip", 25);
    r.RIFamilyHistory = Flag(row, "RIFamilyHistory");
    r.RILowBirthWeight = Flag(row, "RILowBirthWeight");
    r.RIBacterialMeningitis = Flag(row, "RIBacterialMeningitis");
    r.RIOtotoxicMedication = Flag(row, "RIOtotoxicMedication");
    r.RISyndrome = Flag(row, "RISyndrome");
    r.RIHyperbilirubinemia = Flag(row, "RIHyperbilirubinemia");
    r.RICongenitalInfection = Flag(row, "RICongenitalInfection");
    r.RICranioFacialAnomalies = Flag(row, "RICranioFacialAnomalies");
    r.RIMechanicalVentilation = Flag(row, "RIMechanicalVentilation");
    r.RIAbnormalApgarScores = Flag(row, "RIAbnormalApgarScores");
    r.RIOther = Flag(row, "RIOther");
    r.Notes = Text(row, "Notes", 100);
}

void ResetPatientStatusRecord(tPatientStatusRecord& r) {
    r = tPatientStatusRecord{};
    // The default 0 is replaced by a date well above day 1, so HiTrack field 50 prints this date
    // rather than leaving the field empty.
    r.MothersDateOfBirth = EncodeDate(1980, 1, 1);
}

std::string CleanLookupText(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    for (char c : t) {
        // Comparing as unsigned puts bytes 0x80 and above at 128 .. 255, not at negative char
        // values, so they pass the second test.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 0x20 && b <= 0x7A) || b >= 0x80) out += c;
    }
    return out;
}

// Only a capital L counts: "left", "Left " with a blank first, and an empty text all give 'R'.
char EarLetter(const std::string& ear) { return !ear.empty() && ear[0] == 'L' ? 'L' : 'R'; }

// The same mapping as ResultWord and HiTrack's TestBlock: 13 gives 1, 3 gives 2, anything else 3.
int16_t ResultCode(int16_t stopReason) {
    return stopReason == 13 ? 1 : stopReason == 3 ? 2 : 3;
}

const char* ResultWord(int16_t stopReason) {
    return stopReason == 13 ? "OAEpass" : stopReason == 3 ? "OAErefer" : "TechFail";
}

}  // namespace outwarder
