#pragma once
// The three per-test records of the export loop, filled from one row of the
// screening database's tables testdata, Patients and PatientStatus.
//
// Texts are held to their lengths (a longer value is cut to its first
// characters); some are trimmed of blanks and control characters first.
// 16-bit fields take values in -32768 .. 32767 only; anything else raises
// ERangeError. A NULL reads as an empty text, 0, or day 0. Every column named
// here must exist in the row (EDatabaseError otherwise).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/DateTime.h"

namespace fb {
class Statement;
}

namespace outwarder {

struct tTestRecord {
    std::string FamilyName;  // 30
    std::string IDNumber;    // 20
    std::string Filename;    // 12
    std::string TestType;    // 3
    std::string Protocol;    // 2
    TDateTime DateOfTest = 0;  // whole day
    TDateTime TimeOfTest = 0;  // time of day
    std::string Ear;         // 5
    int16_t Flags = 0;
    int16_t Results = 0;  // a bit set
    int16_t StopReason = 0;
    int16_t TestDuration = 0;
    std::string OperatorID;    // 3
    std::string ProbeID;       // 12
    std::string HardwareType;  // 20
};

struct tPatientRecord {
    std::string FamilyName;  // 20
    std::string IDNumber;    // 20
    std::string ForeName;    // 20
    std::string MiddleName;  // 20
    TDateTime DateOfBirth = 0;
    TDateTime TimeOfBirth = 0;
    double Weight = 0;
    std::string Notes;        // 80
    std::string MothersName;  // 20
    int32_t Male = 0;         // 0 for Sex "Female", else 1
    std::string Status;          // 6, trimmed
    std::string MultipleBirths;  // 8, trimmed
    int16_t NumberLeftTests = 0;
    int16_t NumberRightTests = 0;
    std::string LeftTestResult;   // 8, trimmed
    std::string RightTestResult;  // 8, trimmed
    std::string InstituteID;  // 3
    std::string MachineID;    // 3
    std::string OperatorID;   // 3
    std::string Protocol;     // 2
    bool operator==(const tPatientRecord&) const = default;
};

struct tPatientStatusRecord {
    std::string FamilyName, IDnumber, DoctorsName;  // 20 each
    std::string Location;        // 15
    std::string NurseryUnit;     // 10
    std::string PediatricianID;  // 36
    std::string InsuranceID;     // 20
    std::string MothersFamilyName, MothersForeName, MothersMaidenName;  // 30 each
    std::string MothersIDnumber;  // 20
    std::string MothersAddress1, MothersAddress2, MothersAddress3, MothersAddress4;  // 50 each
    std::string MothersPostCode;  // 12
    std::string MothersPhoneNum;  // 25
    TDateTime MothersDateOfBirth = 0;
    std::string GuardianFamilyName, GuardianForeName, GuardianMaidenName;  // 30 each
    std::string GuardianIDnumber;  // 20
    std::string GuardianAddress1, GuardianAddress2, GuardianAddress3, GuardianAddress4;  // 50 each
    std::string GuardianPostCode;      // 12
    std::string GuardianPhoneNum;      // 25
    std::string GuardianRelationShip;  // 25
    bool RIFamilyHistory = false;
    bool RILowBirthWeight = false;
    bool RIBacterialMeningitis = false;
    bool RIOtotoxicMedication = false;
    bool RISyndrome = false;
    bool RIHyperbilirubinemia = false;
    bool RICongenitalInfection = false;
    bool RICranioFacialAnomalies = false;
    bool RIMechanicalVentilation = false;
    bool RIAbnormalApgarScores = false;
    bool RIOther = false;
    std::string Notes;  // 100
    bool operator==(const tPatientStatusRecord&) const = default;
};

// The eleven risk flags in record order.
std::array<bool, 11> RiskFlags(const tPatientStatusRecord& r);

// Where a record reader finds its columns in the rows of one statement: each
// column is looked up by name on the first row and its position kept for the
// rows after it. Reset when the statement is made or prepared anew. A row
// that joins tables holds each table's columns in a range of its own: the
// reader of one table looks in that range only.
class RecordColumns {
public:
    RecordColumns() = default;
    // The columns first .. end - 1.
    RecordColumns(int first, int end) : first_(first), end_(end) {}
    void Reset() { positions_.clear(); }
    // The position of the reader's n-th column (a reader asks for its columns
    // in the same order on every row): the first of that name.
    int Position(const fb::Statement& row, size_t n, const char* name);

private:
    int first_ = 0;
    int end_ = -1;  // all columns
    std::vector<int> positions_;
};

// The current row of a "select * from testdata"; dateAndTime gets the row's
// full DateAndTimeOfTest. A missing column raises "Field '...' not found".
void ReadTestRecord(const fb::Statement& row, tTestRecord& r, TDateTime& dateAndTime,
                    RecordColumns& columns);
void ReadPatientRecord(const fb::Statement& row, tPatientRecord& r, RecordColumns& columns);
void ReadPatientStatusRecord(const fb::Statement& row, tPatientStatusRecord& r,
                             RecordColumns& columns);

// Empty texts, clear flags, day 0; the mother's date of birth 1 January 1980.
void ResetPatientStatusRecord(tPatientStatusRecord& r);

// A lookup value: every character outside 0x20 .. 0x7A and 0x80 .. 0xFF
// removed (control characters, "{", "|", "}", "~" and 0x7F go).
std::string CleanLookupText(const std::string& t);

// 'L' when the first character is the capital L, otherwise 'R' (empty too).
char EarLetter(const std::string& ear);
// 1 pass (StopReason 13), 2 refer (3), 3 any other.
int16_t ResultCode(int16_t stopReason);
// "OAEpass", "OAErefer" or "TechFail".
const char* ResultWord(int16_t stopReason);

}  // namespace outwarder
