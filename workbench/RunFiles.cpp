/*
 * Builds the fixed texts of the log, the results file and the caption. Reads and writes the ini
 * settings beside the program. Checks start-up conditions: engineering access from the first
 * argument and the firmware version against the minimum.
 */
#include "workbench/RunFiles.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "common/AnsiText.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Paths.h"

#ifndef TESSAVOX_VERSION_MAJOR
#define TESSAVOX_VERSION_MAJOR 0
#define TESSAVOX_VERSION_MINOR 0
#define TESSAVOX_VERSION_PATCH 0
#define TESSAVOX_VERSION_TWEAK 0
#endif

namespace fs = std::filesystem;

std::string LogStartLine(TDateTime now, const RegionalSettings& rs) {
    return "USB Tessavox Test Program started @  " + DateTimeToStr(now, rs);
}

std::string LogUserLine(const std::string& testerName) { return "User = " + testerName; }

std::string CsvHeaderLine() {
    static const char* const kColumns[] = {
        "Date",        "Time",         "Name",     "ID",       "AdcNoise",  "AmpNoise",
        "Amp2Noise",   "2nd Harm",     "3rd Harm", "IMD 2F1-F2", "Atten Slope",
        "Atten Correl", "HiGain",      "LoGain",   "LowCutHz", "HighCutHz"};
    // Each name is wrapped in double quotes, so the line starts "Date","Time",...
    std::string line;
    for (const char* column : kColumns) {
        if (!line.empty()) line += ',';
        line += '"';
        line += column;
        line += '"';
    }
    return line;
}

RunSettings ReadRunSettings(const std::string& iniPath) {
    const IniFile ini(iniPath);
    RunSettings s;
    s.userName = ini.ReadString(kConfigSection, kUserNameKey, "");
    s.useHPF = ini.ReadBool(kDebugSection, kHpfKey, true);
    return s;
}

void WriteTesterName(const std::string& iniPath, const std::string& name) {
    IniFile ini(iniPath);
    ini.WriteString(kConfigSection, kUserNameKey, name);
}

std::string ReadEngineeringCode(const std::string& iniPath) {
    const IniFile ini(iniPath);
    return ini.ReadString(kConfigSection, kEngineeringCodeKey, "");
}

bool IsEngineeringAccess(const std::vector<std::string>& arguments, const std::string& code) {
    // Only the first argument is compared; any later ones are ignored.
    if (code.empty() || arguments.empty()) return false;
    return arguments.front() == code;
}

double FirmwareVersionValue(const std::string& versionText) {
    const std::string text = Trim(versionText);
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars rejects a leading '+', so it is skipped here; from_chars also ignores the
    // locale, which keeps '.' as the decimal point.
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars alone would accept words such as "inf" or "nan"; the character check rejects them
    // and end != last rejects trailing text, so "1.004" passes while "1,004" throws, quoting the
    // untrimmed text.
    const bool onlyNumberCharacters =
        text.find_first_not_of("0123456789.+-eE") == std::string::npos;
    if (text.empty() || !onlyNumberCharacters || ec != std::errc() || end != last)
        throw EConvertError("'" + versionText + "' is not a valid floating point value");
    return value;
}

bool FirmwareNeedsUpdate(const std::string& versionText) {
    // "1.003" needs an update; "1.004" does not.
    return FirmwareVersionValue(versionText) < kMinimumFirmware;
}

std::string ProgramVersionText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", TESSAVOX_VERSION_MAJOR, TESSAVOX_VERSION_MINOR,
                  TESSAVOX_VERSION_PATCH, TESSAVOX_VERSION_TWEAK);
    return text;
}

bool FileDate(const std::string& path, TDateTime& date) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (!::localtime_r(&t, &local)) return false;
    // The modification time is read in local time and cut to the day; tm_year counts from 1900 and
    // tm_mon from 0, and date stays untouched on the false paths.
    date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return true;
}

std::string CaptionText(const std::string& versionText, const std::string& dateText) {
    return "USB Tessavox Test  v" + versionText + "  Issue date = " + dateText;
}
