#pragma once
// Settings of the re-export utility: the four keys it reads from the screening
// product's settings file VantexSuite.INI (never written), and its own
// Outwarder.INI with the database login.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace outwarder {

inline constexpr const char* kSettingsFileName = "VantexSuite.INI";
inline constexpr const char* kProgramSettingsFileName = "Outwarder.INI";
inline constexpr const char* kDefaultDatabaseUser = "AYPsygj";
// ExportTo is held to this many characters.
inline constexpr size_t kExportToLength = 30;

struct tConfig {
    std::string TransferDir;
    std::string DatabaseLocalPath;
    std::string ExportTo;
    int32_t HiTrackTimeOfBirthMode = 0;
};

// AppPath + "VantexSuite.INI" when it exists, else the one in the parent
// folder of AppPath, each found whatever its letter case; empty when neither
// exists.
std::string FindSettingsFile(const std::string& appPath);

// The four keys with their defaults: [Environment] TransferDir (AppPath +
// "Transfer"), [DBserver] DatabaseLocalPath (AppPath + "database"),
// [Environment] ExportTo ("None", cut to 30 characters) and [Debugging]
// HiTrackTimeOfBirthMode (0, also for a value that is not an integer). A key
// present with an empty value gives an empty text.
tConfig ReadConfig(const std::string& settingsFile, const std::string& appPath);

// The database login, from [Database] User and Password of Outwarder.INI in
// AppPath (found whatever its letter case); user "AYPsygj" and an empty
// password when the file or a key is missing.
struct DatabaseLogin {
    std::string user = kDefaultDatabaseUser;
    std::string password;
};

// A password is kept only in a file that its owner alone may read.
class ELoginSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ELoginSettingsError when the file holds a password and its group or
// other users may read it.
DatabaseLogin ReadDatabaseLogin(const std::string& appPath);

}  // namespace outwarder
