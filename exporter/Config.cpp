/*
 * Finds and reads the utility's settings: FindSettingsFile tries the program folder, then its
 * parent; ReadConfig fills each key from the found file or a default built from the program
 * folder; ReadDatabaseLogin reads only the program folder's login file and checks its permission
 * bits before a password is returned.
 */
#include "exporter/Config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/IniFile.h"
#include "common/Paths.h"

namespace outwarder {

namespace {

bool IsFile(const std::string& path) {
    std::error_code ec;
    // The error_code form never throws: a path that cannot be examined counts as no file.
    return std::filesystem::is_regular_file(path, ec);
}

// The folder above a folder that ends in '/', itself ending in '/'.
std::string ParentFolder(const std::string& folder) {
    std::filesystem::path p(folder);
    // "/opt/app/" stays as is, has no file name, becomes "/opt/app", and its parent "/opt" comes
    // back as "/opt/".
    p = p.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();  // drop the trailing separator
    return IncludeTrailingSlash(p.parent_path().string());
}

}  // namespace

std::string FindSettingsFile(const std::string& appPath) {
    const std::string here = FindFileIgnoringCase(appPath, kSettingsFileName);
    if (IsFile(here)) return here;
    const std::string above = FindFileIgnoringCase(ParentFolder(appPath), kSettingsFileName);
    if (IsFile(above)) return above;
    return {};
}

tConfig ReadConfig(const std::string& settingsFile, const std::string& appPath) {
    const IniFile ini(settingsFile);
    tConfig c;
    c.DatabaseLocalPath = ini.ReadString("DBserver", "DatabaseLocalPath", appPath + "database");
    c.TransferDir = ini.ReadString("Environment", "TransferDir", appPath + "Transfer");
    c.ExportTo = ini.ReadString("Environment", "ExportTo", "None").substr(0, kExportToLength);
    const long mode = ini.ReadInteger("Debugging", "HiTrackTimeOfBirthMode", 0);
    c.HiTrackTimeOfBirthMode = static_cast<int32_t>(mode);  // ReadInteger stays within 32 bits
    return c;
}

DatabaseLogin ReadDatabaseLogin(const std::string& appPath) {
    const std::string file = FindFileIgnoringCase(appPath, kProgramSettingsFileName);
    DatabaseLogin login;
    if (!IsFile(file)) return login;
    const IniFile ini(file);
    login.user = ini.ReadString("Database", "User", kDefaultDatabaseUser);
    login.password = ini.ReadString("Database", "Password", "");
    struct stat st{};
    // Any group or other bit counts, not only read: 0640 and 0601 throw, 0600 passes; an empty
    // password or a failed stat skips the check.
    if (!login.password.empty() && ::stat(file.c_str(), &st) == 0 &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        login.password.clear();
        throw ELoginSettingsError(
            "The database password in \"" + file +
            "\" may be read by other users. Make the file readable by its owner only "
            "(chmod 600) and start again.");
    }
    return login;
}

}  // namespace outwarder
