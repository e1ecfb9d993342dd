#pragma once
// The job of one Dbcourier run: the settings another program writes into
// "Dbcourier.INI" beside Dbcourier, and the names, times and purge that the
// tasks derive from them.
//
// Texts of a job are Windows-1252; paths in it may use '/' or '\'. Files are
// reached by the UTF-8 spelling of those paths (DiskPath).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"

inline constexpr const char* kJobFileName = "Dbcourier.INI";
inline constexpr const char* kJobSection = "InBound";
// Settings of the installation that a job may leave out.
inline constexpr const char* kDefaultsFileName = "DbcourierDefaults.INI";
inline constexpr const char* kDefaultsSection = "Defaults";

struct TJob {
    std::string ServerName;        // empty: the local (embedded) engine
    std::string GDBpath;           // the database, as the server sees it
    std::string NewGDBpath;        // restore target of BACKUP-RESTORE; names the .cmp file
    std::string GBKpath;           // the backup file, as the server sees it
    int32_t NumBackupsToKeep = 1;  // purge limit
    std::string GBKCorePath;       // put before "*.gbk" to find old backups; empty: no purge
    std::string UserName;
    std::string Password;
    std::string Task;              // the task word
    std::string EmailAddr;         // report recipients, comma-separated
    std::string ErrorLogPath;      // must be set for EMAILREPORT; nothing else uses it
    std::string EmailSMTPServer;   // host, or host:port
    std::string DialUpConnection;  // dial-up entry for the report; empty: no dialling
    // How long a server request may go without output before it is given up;
    // 0: the default of 30 minutes.
    uint32_t ServiceSilenceSeconds = 0;
};

// The job file in appPath (ending in '/'), found whatever its letter case.
std::string JobFilePath(const std::string& appPath);

// Reads the job file of appPath; a missing file or key gives the default.
// EmailAddr defaults to [Defaults] EmailAddr of DbcourierDefaults.INI in
// appPath, else to empty; ServiceSilenceSeconds likewise to [Defaults]
// ServiceSilenceSeconds, else to 0 (a value below 1 gives 0). NumBackupsToKeep is decimal or 0x/$ hexadecimal;
// anything else gives 1.
TJob ReadJob(const std::string& appPath);

// The text put before "service_mgr" or a database path: ServerName + ":", or
// empty for the local engine.
std::string ServerText(const std::string& serverName);

// The UTF-8 spelling under which the file of a job path is found.
std::string DiskPath(const std::string& path);

// The file-name part of a path: everything after its last '/' or '\'.
std::string FileNamePart(const std::string& path);

// The path with the extension of its file replaced by `ext` (".cmp"); a file
// name without an extension (a leading dot does not start one) gets `ext`
// added. The folder part is kept as it is.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The UTC clock now, as calendar fields.
DateTimeFields UtcNowFields();

// The last-write time of a .cmp file: the UTC clock fields of the backup's
// start taken as local wall-clock time, in the 2-second steps of the DOS
// date-time form (milliseconds and an odd second dropped). nullopt outside the
// years 1980 to 2107 that the DOS form holds.
std::optional<std::time_t> CmpFileTime(const DateTimeFields& utc);

// The purge after a new backup: old backups are the entries that
// gbkCorePath + "*.gbk" matches. While more than numBackupsToKeep old ones
// and the new one (when it matches) are left, the oldest old one by its last
// write is deleted; the new backup is never deleted, and an entry that cannot
// be deleted (a folder, a file without the right) is tried once and then
// passed over. Returns the names deleted, oldest first.
std::vector<std::string> PurgeOldBackups(const std::string& gbkCorePath, int32_t numBackupsToKeep,
                                         const std::string& newBackup);
