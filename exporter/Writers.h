#pragma once
// The writers of the re-export utility: OZ records, CSV lines and HiTrack
// lines, each appended to its exchange file in the transfer folder, and the
// transfer-path rule that the XML export shares.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/DateTime.h"
#include "common/Regional.h"
#include "exporter/ExportFiles.h"
#include "exporter/Records.h"

class IUiServices;

namespace outwarder {

struct tConfig;

// Whether the transfer folder lies on a removable drive and whether that
// drive is ready (common/TobrinsUtils on Linux; a fake in tests).
class IDriveChecks {
public:
    virtual ~IDriveChecks() = default;
    virtual bool IsRemovableDrive(const std::string& path) = 0;
    virtual bool IsDriveReady(const std::string& path) = 0;
};

class SystemDriveChecks : public IDriveChecks {
public:
    bool IsRemovableDrive(const std::string& path) override;
    bool IsDriveReady(const std::string& path) override;
};

// One exchange file: its name in the transfer folder, its fallback below the
// program folder and the words of the fallback message.
struct TransferFile {
    const char* fileName;
    const char* fallback;
    const char* word;
};
inline constexpr TransferFile kOzFile{"OzData.bin", "transfer/oz/OzData.Bin", "OZ data save to"};
inline constexpr TransferFile kCsvFile{"VantexData.CSV", "transfer/VantexData.CSV",
                                       "CSV data saved to"};
inline constexpr TransferFile kHiTrackFile{"Mirelda.TXT", "Transfer/Mirelda.TXT",
                                           "HiTrack data saved to"};
inline constexpr TransferFile kXmlFile{"Mireldatests.xml", "Transfer/Mireldatests.xml",
                                       "XML data saved to"};

inline constexpr const char* kUnavailableMessage = "Specified transfer location unavailable, ";
inline constexpr const char* kHiTrackOpenMessage =
    "Error writing to Hi-Track file, check correct path (File-Options-Environment).";

// The export ended after a message was already shown; nothing more to report.
class EExportStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the writers put their files during one export.
class TTransferTarget {
public:
    TTransferTarget(std::string transferDir, std::string appPath, IDriveChecks& drives,
                    IUiServices& ui);

    // The transfer-path rule: TransferDir + "/" + the file name; when
    // TransferDir is empty or lies on a removable drive that is not ready,
    // the fallback below AppPath (its folders and file found whatever their
    // letter case), with the message "Specified transfer location
    // unavailable, <word> "<path>"" once per export. The first doubled '/'
    // after the first character is made single.
    std::string PathFor(const TransferFile& file);

    // Appends the bytes to the file at the path in one write, creating it when
    // missing. The file stays open from one test to the next while the path
    // stays the same (opened anew when it was deleted meanwhile), so that a
    // long export does not open and close it for every test. Throws
    // EFileOpenError or EInOutError.
    void Append(const std::string& path, std::string_view bytes);
    // Closes the file that Append keeps open; throws when closing fails. The
    // destructor closes it too, ignoring errors.
    void Close();

    IUiServices& Ui() { return ui_; }

private:
    std::unique_ptr<ExportFile> file_;
    std::string filePath_;
    std::string transferDir_;
    std::string appPath_;
    IDriveChecks& drives_;
    IUiServices& ui_;
    bool unavailableShown_ = false;
};

// The 97-byte OZ record.
std::string OzRecordBytes(const std::string& familyName, const std::string& idNumber,
                          TDateTime testTime, char ear, int16_t resultCode, int16_t constant);
// Appends one OZ record to "OzData.bin".
void WriteOzRecord(TTransferTarget& target, const std::string& familyName,
                   const std::string& idNumber, TDateTime testTime, char ear, int16_t resultCode,
                   int16_t constant);

// ";" when the regional decimal separator is a comma, else ",".
char CsvSeparator(const RegionalSettings& rs);
// Nine fields and CR LF. Fields 1-3 and 5-9 stand in double quotes; field 4
// only when it holds the separator, a quote or a line break. Quotes inside a
// quoted value are doubled.
std::string CsvLine(const RegionalSettings& rs, const std::string& familyName,
                    const std::string& foreName, const std::string& idNumber,
                    const std::string& dateText, const std::string& timeText, const std::string& ear,
                    const std::string& resultBits, const std::string& resultWord,
                    const std::string& kind);
// Appends one line to "VantexData.CSV".
void WriteCsvRecord(TTransferTarget& target, const RegionalSettings& rs,
                    const std::string& familyName, const std::string& foreName,
                    const std::string& idNumber, const std::string& dateText,
                    const std::string& timeText, const std::string& ear,
                    const std::string& resultBits, const std::string& resultWord,
                    const std::string& kind);

// Five characters for bits 4 .. 0 of results: the character of code 1 for a
// set bit, "x" for a clear one.
std::string ResultBitsText(int32_t results);
// "Y" when set, else empty.
std::string FlagToYes(bool flag);

// The 75 fields of a HiTrack line and CR LF (the second form when
// timeOfBirthMode is not 0). In values a double quote becomes an apostrophe
// and CR and LF a blank.
std::string HiTrackLine(const tTestRecord& test, const tPatientRecord& patient,
                        const tPatientStatusRecord& status, int32_t timeOfBirthMode,
                        const RegionalSettings& rs);
// Appends one line to "Mirelda.TXT". A file that cannot be opened shows the
// HiTrack message and raises EExportStopped.
void WriteHiTrackRecord(TTransferTarget& target, const tTestRecord& test,
                        const tPatientRecord& patient, const tPatientStatusRecord& status,
                        const tConfig& config, const RegionalSettings& rs);

}  // namespace outwarder
