#pragma once
// The run files beside the program (log, settings, results) and the small
// steps of start-up that depend only on them: the engineering access check,
// the firmware check, the caption.
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Paths.h"
#include "common/Regional.h"

inline constexpr const char* kLogFileName = "USBTessavoxTest.Log";
inline constexpr const char* kIniFileName = "USBTessavoxTest.ini";
inline constexpr const char* kCsvFileName = "USBTessavoxTest.csv";

// Settings of USBTessavoxTest.ini.
inline constexpr const char* kConfigSection = "Configuration";
inline constexpr const char* kUserNameKey = "UserName";
inline constexpr const char* kEngineeringCodeKey = "EngineeringCode";
inline constexpr const char* kDebugSection = "Debug";
inline constexpr const char* kHpfKey = "HPF";

// "USB Tessavox Test Program started @  " and the regional date and time.
std::string LogStartLine(TDateTime now, const RegionalSettings& rs);
// "User = " and the tester's name.
std::string LogUserLine(const std::string& testerName);

// The 16 quoted column names of the results file, joined by commas: one per
// value of a row (both amplifiers' noise floors have a column).
std::string CsvHeaderLine();

struct RunSettings {
    std::string userName;  // Configuration/UserName, default empty
    bool useHPF = true;    // Debug/HPF, default true
};
RunSettings ReadRunSettings(const std::string& iniPath);
void WriteTesterName(const std::string& iniPath, const std::string& name);

// Configuration/EngineeringCode, empty when missing.
std::string ReadEngineeringCode(const std::string& iniPath);
// True when there is a first argument and it equals the code exactly (case
// counts). An empty code never grants access.
bool IsEngineeringAccess(const std::vector<std::string>& arguments, const std::string& code);

// The firmware version text read with '.' as decimal point whatever the
// regional settings. Throws EConvertError for a text that is not a number.
double FirmwareVersionValue(const std::string& versionText);
// Versions below this one need an update for the issue 5 board.
inline constexpr double kMinimumFirmware = 1.0035;
bool FirmwareNeedsUpdate(const std::string& versionText);
inline constexpr const char* kExpectedProductId = "FEA8";

inline constexpr const char* kFirmwareWarning =
    "WARNING!. This firmware needs update to v1.004 or later in order to function with an issue 5 "
    "PCB";
inline constexpr const char* kProductIdWarning =
    "This USB Tessavox has not yet been custom programmed to set the Brevalon product ID etc. It is "
    "ESSENTIAL that this is completed before dispatching to a customer!";
inline constexpr const char* kSignedOnStatus = "Device present! UsbPic";
inline constexpr const char* kLoginCaption = "USB Tessavox Test Program Login";
inline constexpr const char* kLoginPrompt = "Please enter your name or initials";
inline constexpr const char* kDesignCaption = "USB Tessavox Test";

// The program version as "major.minor.release.build".
std::string ProgramVersionText();
// Last-write date of a file as a whole day; false when it cannot be read.
bool FileDate(const std::string& path, TDateTime& date);
// "USB Tessavox Test  v" + version + "  Issue date = " + date.
std::string CaptionText(const std::string& versionText, const std::string& dateText);
