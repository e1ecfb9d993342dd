/*
 * Builds export records in three formats: fixed-width binary OZ records, CSV lines and quoted
 * HiTrack lines. Each one is appended to a file in the transfer folder. Every Write function
 * builds its bytes, asks TTransferTarget::PathFor for the file's path, and passes both to Append.
 * PathFor falls back to a file in the application folder when the transfer folder is empty or its
 * removable drive is not ready, and shows a message about this once. Append keeps one ExportFile
 * open and reopens it when the path changes or the file was deleted; Close releases it. A HiTrack
 * file that cannot be opened stops the export.
 */
#include "exporter/Writers.h"

#include <cstdio>

#include "common/AnsiText.h"
#include "common/Numeric.h"
#include "common/Paths.h"
#include "common/TobrinsUtils.h"
#include "common/UiServices.h"
#include "exporter/Config.h"
#include "exporter/ExportFiles.h"

namespace outwarder {

// Forwards to the global drive functions, so TTransferTarget reaches drives only through
// IDriveChecks.
bool SystemDriveChecks::IsRemovableDrive(const std::string& path) {
    return ::IsRemovableDrive(path);
}

bool SystemDriveChecks::IsDriveReady(const std::string& path) { return ::IsDriveReady(path); }

// --- transfer path ----------------------------------------------------------

TTransferTarget::TTransferTarget(std::string transferDir, std::string appPath,
                                 IDriveChecks& drives, IUiServices& ui)
    : transferDir_(std::move(transferDir)), appPath_(std::move(appPath)), drives_(drives), ui_(ui) {}

std::string TTransferTarget::PathFor(const TransferFile& file) {
    std::string path = transferDir_ + "/" + file.fileName;
    // An empty folder would put the file at the root of the file system.
    if (transferDir_.empty() ||
        (drives_.IsRemovableDrive(transferDir_) && !drives_.IsDriveReady(transferDir_))) {
        // FindPathIgnoringCase looks for the fallback name inside the application folder.
        path = FindPathIgnoringCase(appPath_, file.fallback);
        // The flag belongs to the target, so the box shows once for all three files together, with
        // the word and path of the first file to fall back.
        if (!unavailableShown_) {
            unavailableShown_ = true;
            ui_.MessageBox(std::string(kUnavailableMessage) + file.word + " \"" + path + "\"");
        }
    }
    const size_t doubled = path.find("//");
    // Removes one slash from the first "//" that is not at the start: a transfer folder
    // "/media/usb/" gives "/media/usb//x", which becomes "/media/usb/x". A leading "//" is kept.
    if (doubled != std::string::npos && doubled > 0) path.erase(doubled, 1);
    return path;
}

void TTransferTarget::Append(const std::string& path, std::string_view bytes) {
    // Only one file is held open. Writing to another path drops the current one, so alternating
    // paths reopens a file on each call.
    if (file_ && filePath_ != path) file_.reset();
    ExportFile::FileState state;
    if (file_) {
        state = file_->State();
        // A file deleted behind the program's back is reopened at its path instead of written
        // through the old handle.
        if (state.deleted) file_.reset();
    }
    if (!file_) {
        file_ = std::make_unique<ExportFile>(path);
        filePath_ = path;
        state = file_->State();
    }
    // One write at the end; a failed one is cut back to the length before it.
    file_->WriteAt(state.size, bytes, state.size);
}

void TTransferTarget::Close() {
    if (!file_) return;
    // Moving the file out first leaves file_ empty even if Close throws, and the ExportFile is
    // destroyed when this scope ends.
    const std::unique_ptr<ExportFile> file = std::move(file_);
    file->Close();
}

// --- OZ ----------------------------------------------------------------------

namespace {

// Cut, then padded with zero bytes: "SMITH" at width 30 becomes 5 characters and 25 zero bytes.
void PutText(std::string& out, const std::string& text, size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    out += field;
}

// Low byte first: 2024 (0x07E8) is written as 0xE8, 0x07.
void PutWord(std::string& out, int value) {
    const auto v = num::Narrow<uint16_t>(value);
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

}  // namespace

// 97 bytes: two 30-byte texts, six words for the date and time, one ear byte, two words and 20
// zero bytes.
std::string OzRecordBytes(const std::string& familyName, const std::string& idNumber,
                          TDateTime testTime, char ear, int16_t resultCode, int16_t constant) {
    const DateTimeFields f = DecodeDateTime(testTime);
    std::string r;
    r.reserve(97);
    PutText(r, familyName, 30);
    PutText(r, idNumber, 30);
    PutWord(r, f.month);
    PutWord(r, f.day);
    PutWord(r, f.year);
    PutWord(r, f.hour);
    PutWord(r, f.minute);
    PutWord(r, f.second);
    r += AnsiUpperChar(ear);
    // The cast to uint16_t comes before narrowing, so a negative code such as -1 is written as
    // 65535 rather than rejected.
    PutWord(r, static_cast<uint16_t>(resultCode));
    PutWord(r, static_cast<uint16_t>(constant));
    r.append(20, '\0');
    return r;
}

void WriteOzRecord(TTransferTarget& target, const std::string& familyName,
                   const std::string& idNumber, TDateTime testTime, char ear, int16_t resultCode,
                   int16_t constant) {
    const std::string record =
        OzRecordBytes(familyName, idNumber, testTime, ear, resultCode, constant);
    target.Append(target.PathFor(kOzFile), record);
}

// --- CSV ---------------------------------------------------------------------

char CsvSeparator(const RegionalSettings& rs) {
    // Formats 1.2 with one decimal. When the locale's decimal separator is a comma ("1,2"), fields
    // are separated by semicolons so that numbers keep their commas.
    return FormatFloat("0.0", 1.2L, rs).find(',') != std::string::npos ? ';' : ',';
}

namespace {

std::string QuotedWhenNeeded(const std::string& value, char separator) {
    // Only a value holding the separator, a double quote, CR or LF is quoted; the date is the only
    // field written this way.
    return value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos
               ? value
               : DoubleQuoted(value);
}

}  // namespace

std::string CsvLine(const RegionalSettings& rs, const std::string& familyName,
                    const std::string& foreName, const std::string& idNumber,
                    const std::string& dateText, const std::string& timeText, const std::string& ear,
                    const std::string& resultBits, const std::string& resultWord,
                    const std::string& kind) {
    const char sep = CsvSeparator(rs);
    // Every field but the date is always quoted, whatever it holds.
    std::string line = DoubleQuoted(familyName);
    line += sep;
    line += DoubleQuoted(foreName);
    line += sep;
    line += DoubleQuoted(idNumber);
    line += sep;
    line += QuotedWhenNeeded(dateText, sep);
    line += sep;
    line += DoubleQuoted(timeText);
    line += sep;
    line += DoubleQuoted(ear);
    line += sep;
    line += DoubleQuoted(resultBits);
    line += sep;
    line += DoubleQuoted(resultWord);
    line += sep;
    line += DoubleQuoted(kind);
    // Every line ends in CR LF, whatever the platform.
    return line + "\r\n";
}

void WriteCsvRecord(TTransferTarget& target, const RegionalSettings& rs,
                    const std::string& familyName, const std::string& foreName,
                    const std::string& idNumber, const std::string& dateText,
                    const std::string& timeText, const std::string& ear,
                    const std::string& resultBits, const std::string& resultWord,
                    const std::string& kind) {
    const std::string line = CsvLine(rs, familyName, foreName, idNumber, dateText, timeText, ear,
                                     resultBits, resultWord, kind);
    target.Append(target.PathFor(kCsvFile), line);
}

std::string ResultBitsText(int32_t results) {
    std::string text;
    // Bits 4 down to 0: a set bit gives byte 0x01, a clear bit gives 'x'. Results 5 (binary 00101)
    // gives "x", "x", 0x01, "x", 0x01.
    for (int bit = 4; bit >= 0; --bit) text += (results >> bit) & 1 ? '\x01' : 'x';
    return text;
}

std::string FlagToYes(bool flag) { return flag ? "Y" : ""; }

// --- HiTrack -----------------------------------------------------------------

namespace {

// A value as it may stand between the line's double quotes.
std::string Clean(const std::string& value) {
    // Each character is replaced one for one (double quote to single quote, CR or LF to a blank),
    // so the length is kept and Padded's widths still hold.
    std::string out = value;
    for (char& c : out) {
        if (c == '"') c = '\'';
        else if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

class HiTrackFields {
public:
    void Quoted(const std::string& x) { line += "\"" + Clean(x) + "\","; }
    // Blanks, a double quote and X, together w characters (never cut), then a
    // double quote and a comma.
    void Padded(const std::string& x, size_t w) {
        // The width counts the opening quote: "SMITH" at width 21 is 6 characters, so 15 blanks go
        // before it. A longer text makes the field wider.
        const std::string text = "\"" + Clean(x);
        if (text.size() < w) line.append(w - text.size(), ' ');
        line += text + "\",";
    }
    void Plain(const std::string& x) { line += Clean(x) + ","; }
    // Four address lines, the post code and the phone number.
    void Address(const std::string& a1, const std::string& a2, const std::string& a3,
                 const std::string& a4, const std::string& postCode, const std::string& phone) {
        // Fixed widths for each of the six fields of an address block, shared by the mother's and
        // the guardian's blocks.
        Padded(a1, 31);
        Padded(a2, 31);
        Padded(a3, 17);
        Padded(a4, 3);
        Padded(postCode, 11);
        Padded(phone, 14);
    }
    void Empty() { line += ","; }
    // A blank before the empty quotes, as used for fields left out of the time-of-birth form.
    void SpacedEmpty() { line += " \"\","; }
    void Raw(const std::string& text) { line += text; }

    std::string line;
};

std::string Ymd(TDateTime t) {
    const DateTimeFields f = DecodeDateTime(t);
    char buf[16];
    // Eight digits, year first: 15 March 2024 gives "20240315".
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", f.year, f.month, f.day);
    return buf;
}

const char* MultipleBirthsCode(const std::string& text) {
    if (text == "Single") return "S";
    if (text == "Twin1" || text == "Triplet1") return "A";
    if (text == "Twin2" || text == "Triplet2") return "B";
    if (text == "Triplet3") return "C";
    // Any other text, an empty one included, gets nullptr, and the caller writes a spaced empty
    // field.
    return nullptr;
}

const char* StatusCode(const std::string& text) {
    if (text == "AtRisk" || text == "SCBU") return "2";
    if (text == "NICU") return "4";
    // Every status other than AtRisk, SCBU and NICU, an empty one included, counts as "1".
    return "1";
}

void TestBlock(HiTrackFields& out, const tTestRecord& test) {
    // Stop reason 13 gives "1", 3 gives "2", and any other gives "I".
    out.Quoted(test.StopReason == 13 ? "1" : test.StopReason == 3 ? "2" : "I");
    out.Plain(Ymd(test.DateOfTest));
    out.Quoted(test.Filename);
    out.Quoted(test.OperatorID);
    out.Quoted("");
}

void BlankBlock(HiTrackFields& out) {
    // Five placeholder fields for the ear that was not tested, written in place of a TestBlock.
    out.Raw(" \"\",");
    out.Raw(std::string(8, ' ') + ",");
    out.Raw(std::string(12, ' ') + "\"\",");
    out.Raw("\"\",");
    out.Raw("\"\",");
}

// Fields 30 to 75 of the time-of-birth form: two double quotes for every
// field but 31, 35, 38 and 50, which stay empty; 129 characters.
std::string FixedTail() {
    std::string tail;
    for (int field = 30; field <= 75; ++field) {
        // Of the 46 fields, 42 get "" (84 characters) and 45 commas separate them: 129 characters,
        // with no comma after field 75.
        if (field != 31 && field != 35 && field != 38 && field != 50) tail += "\"\"";
        if (field != 75) tail += ",";
    }
    return tail;
}

}  // namespace

std::string HiTrackLine(const tTestRecord& test, const tPatientRecord& patient,
                        const tPatientStatusRecord& status, int32_t timeOfBirthMode,
                        const RegionalSettings& rs) {
    // Any nonzero mode writes the time-of-birth form: name, sex, time, births, status and weight
    // are left blank, and the fixed tail replaces fields 30 to 75.
    const bool b = timeOfBirthMode != 0;
    HiTrackFields out;
    out.Padded(patient.IDNumber, 21);                                  // 1
    out.Padded(patient.FamilyName, 21);                                // 2
    if (b) out.Raw(std::string(21, ' ') + "\"\",");                    // 3
    else out.Padded(patient.ForeName, 21);
    if (b) out.SpacedEmpty();                                          // 4
    else out.Quoted(patient.Male ? "M" : "F");
    out.Plain(Ymd(patient.DateOfBirth));                               // 5
    if (b) out.Raw(std::string(5, ' ') + "\"\",");                     // 6
    else out.Quoted(FormatDateTime("hh:mm", patient.TimeOfBirth, rs));
    const char* births = b ? nullptr : MultipleBirthsCode(patient.MultipleBirths);  // 7
    if (births) out.Quoted(births);
    else out.SpacedEmpty();
    for (int i = 8; i <= 12; ++i) out.Quoted("");                      // 8-12
    if (b) out.SpacedEmpty();                                          // 13
    else out.Quoted(StatusCode(patient.Status));
    out.Quoted("");                                                    // 14
    out.Quoted("");                                                    // 15
    out.Empty();                                                       // 16
    out.Quoted("");                                                    // 17
    if (b) {                                                           // 18
        out.Empty();
    } else {
        // Rounded into 64 bits: a weight of 2,147,483.648 kg or more still has its grams.
        std::string grams =
            std::to_string(num::Round<int64_t>(static_cast<long double>(patient.Weight) * 1000));
        // Padded on the left to at least five characters: 950 g becomes "  950", while 3.25 kg
        // gives "3250" padded to " 3250".
        if (grams.size() < 5) grams.insert(0, 5 - grams.size(), ' ');
        out.Plain(grams);
    }
    out.Quoted("O");                                                   // 19
    // Only "LEFT" after trimming and upper-casing puts the blank block first. "Right", an empty
    // ear and anything else put the test block first.
    if (AnsiUpperCase(Trim(test.Ear)) == "LEFT") {                     // 20-29
        BlankBlock(out);
        TestBlock(out, test);
    } else {
        TestBlock(out, test);
        BlankBlock(out);
    }
    if (b) {
        out.Raw(FixedTail());
        return out.line + "\r\n";
    }
    out.Quoted("");                                                    // 30
    out.Empty();                                                       // 31
    for (int i = 32; i <= 34; ++i) out.Quoted("");                     // 32-34
    out.Empty();                                                       // 35
    out.Quoted("");                                                    // 36
    out.Quoted("");                                                    // 37
    out.Empty();                                                       // 38
    out.Padded(patient.MothersName, 21);                               // 39
    out.Padded(status.MothersForeName, 16);                            // 40
    out.Padded(status.MothersMaidenName, 21);                          // 41
    out.Quoted("");                                                    // 42
    out.Address(status.MothersAddress1, status.MothersAddress2,        // 43-48
                status.MothersAddress3, status.MothersAddress4, status.MothersPostCode,
                status.MothersPhoneNum);
    out.Quoted("");                                                    // 49
    // A day of 0 or 1, which includes a NULL date, leaves the field empty; the reset value of 1980
    // is printed.
    out.Plain(status.MothersDateOfBirth > 1 ? Ymd(status.MothersDateOfBirth) : "");  // 50
    for (int i = 51; i <= 53; ++i) out.Quoted("");                     // 51-53
    for (bool flag : RiskFlags(status)) {                              // 54-64
        // A set flag is written as a quoted "Y", a clear one as a spaced empty field.
        if (flag) out.Quoted(FlagToYes(flag));
        else out.SpacedEmpty();
    }
    out.Padded(status.GuardianFamilyName, 21);                         // 65
    out.Padded(status.GuardianForeName, 16);                           // 66
    out.Address(status.GuardianAddress1, status.GuardianAddress2,      // 67-72
                status.GuardianAddress3, status.GuardianAddress4, status.GuardianPostCode,
                status.GuardianPhoneNum);
    out.Quoted("");                                                    // 73
    out.Padded(status.GuardianRelationShip, 2);                        // 74
    // The last field takes no comma after it.
    out.Raw("\"" + Clean(status.Notes) + "\"");                        // 75
    return out.line + "\r\n";
}

void WriteHiTrackRecord(TTransferTarget& target, const tTestRecord& test,
                        const tPatientRecord& patient, const tPatientStatusRecord& status,
                        const tConfig& config, const RegionalSettings& rs) {
    // The path is found before the line is built, so any folder-unavailable box appears before the
    // write.
    const std::string path = target.PathFor(kHiTrackFile);
    const std::string line = HiTrackLine(test, patient, status, config.HiTrackTimeOfBirthMode, rs);
    try {
        target.Append(path, line);
    } catch (const EFileOpenError&) {
        target.Ui().MessageBox(kHiTrackOpenMessage);
        throw EExportStopped(kHiTrackOpenMessage);
    }
}

}  // namespace outwarder
