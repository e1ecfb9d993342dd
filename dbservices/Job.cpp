/*
 * Turns the job INI file into a TJob, with a defaults file filling two keys, and supplies the
 * path, time and purge helpers that the tasks use. CmpFileTime takes the fields that UtcNowFields
 * produces. PurgeOldBackups works in two passes. The first scan, oldest first, finds whether the
 * new backup is among the matches. The second deletes the oldest entries until the count fits.
 */
#include "dbservices/Job.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/AnsiText.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/TobrinsUtils.h"

namespace fs = std::filesystem;

std::string JobFilePath(const std::string& appPath) {
    return FindFileIgnoringCase(appPath, kJobFileName);
}

TJob ReadJob(const std::string& appPath) {
    // The defaults file supplies only EmailAddr and ServiceSilenceSeconds; a key present in the
    // job file wins over it.
    const IniFile defaults(FindFileIgnoringCase(appPath, kDefaultsFileName));
    const IniFile ini(JobFilePath(appPath));
    const auto text = [&ini](const char* key, const std::string& def = {}) {
        return ini.ReadString(kJobSection, key, def);
    };
    TJob job;
    job.ServerName = text("ServerName");
    job.GDBpath = text("GDBpath");
    job.NewGDBpath = text("NewGDBpath");
    job.GBKpath = text("GBKpath");
    job.NumBackupsToKeep = static_cast<int32_t>(ini.ReadInteger(kJobSection, "NumBackupsToKeep", 1));
    job.GBKCorePath = text("GBKCorePath");
    job.UserName = text("UserName");
    job.Password = text("Password");
    job.Task = text("Task");
    job.EmailAddr = text("EmailAddr", defaults.ReadString(kDefaultsSection, "EmailAddr", ""));
    job.ErrorLogPath = text("ErrorLogPath");
    job.EmailSMTPServer = text("EmailSMTPServer");
    job.DialUpConnection = text("DialUpConnection");
    const long silence = ini.ReadInteger(
        kJobSection, "ServiceSilenceSeconds",
        defaults.ReadInteger(kDefaultsSection, "ServiceSilenceSeconds", 0));
    // Zero or a negative value gives 0, the default; a larger value is capped, so 5000000000
    // becomes 4294967295.
    job.ServiceSilenceSeconds =
        silence > 0 ? static_cast<uint32_t>(std::min<long>(silence, UINT32_MAX)) : 0;
    return job;
}

std::string ServerText(const std::string& serverName) {
    // "H" gives "H:", which is put before "service_mgr" or a path; an empty name gives empty text.
    return serverName.empty() ? std::string() : serverName + ":";
}

std::string DiskPath(const std::string& path) { return Cp1252ToUtf8(path); }

std::string FileNamePart(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    // nameStart is where the file name begins. A dot at or before it lies in the folder or leads
    // the name, so "a.b/c" gives "a.b/c.cmp", "/x/.cfg" gives "/x/.cfg.cmp", and "db.gdb" gives
    // "db.cmp".
    const size_t nameStart = path.size() - FileNamePart(path).size();
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) return path + ext;
    return path.substr(0, dot) + ext;
}

DateTimeFields UtcNowFields() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    DateTimeFields f;
    f.year = utc.tm_year + 1900;
    f.month = utc.tm_mon + 1;
    f.day = utc.tm_mday;
    f.hour = utc.tm_hour;
    f.minute = utc.tm_min;
    f.second = utc.tm_sec;
    // The remainder of the epoch milliseconds by 1000 is the part of the current second.
    f.millisecond =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return f;
}

std::optional<std::time_t> CmpFileTime(const DateTimeFields& utc) {
    if (utc.year < 1980 || utc.year > 2107) return std::nullopt;
    std::tm local{};
    local.tm_year = utc.year - 1900;
    local.tm_mon = utc.month - 1;
    local.tm_mday = utc.day;
    local.tm_hour = utc.hour;
    local.tm_min = utc.minute;
    // An odd second is rounded down to the 2-second step, so 13:05:07 becomes 13:05:06.
    local.tm_sec = utc.second - utc.second % 2;
    local.tm_isdst = -1;  // whatever the local rules say for that wall-clock time
    const std::time_t t = std::mktime(&local);
    // mktime reports a time it cannot represent as -1.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::vector<std::string> PurgeOldBackups(const std::string& gbkCorePath, int32_t numBackupsToKeep,
                                         const std::string& newBackup) {
    const std::string mask = gbkCorePath + "*.gbk";
    const auto isNewBackup = [&newBackup](const std::string& name) {
        std::error_code ec;
        // Files are compared by identity, not by spelling. A missing file sets the error code and
        // counts as not equal.
        return fs::equivalent(DiskPath(name), DiskPath(newBackup), ec);
    };
    // Whether the new backup is one of the matching entries: then it takes
    // one of the places that are kept.
    std::vector<std::string> passOver;
    bool newMatches = false;
    // Each pass asks for the oldest match not yet passed over; an empty name ends the scan.
    for (std::string name; !(name = OldestMatchingFile(mask, passOver)).empty();) {
        passOver.push_back(name);
        if (isNewBackup(name)) {
            newMatches = true;
            break;
        }
    }
    // For example, keeping 3 with the new backup among the matches leaves 4 entries. A negative
    // limit counts as 0.
    const int64_t keep = std::max<int64_t>(numBackupsToKeep, 0) + (newMatches ? 1 : 0);

    std::vector<std::string> deleted;
    passOver.clear();
    while (CountMatchingFiles(mask) > keep) {
        const std::string oldest = OldestMatchingFile(mask, passOver);
        if (oldest.empty()) break;
        // The new backup, and an entry that unlink refuses, are passed over so they are not picked
        // again. The break ends the loop when only such entries remain above the limit.
        if (isNewBackup(oldest) || ::unlink(DiskPath(oldest).c_str()) != 0)
            passOver.push_back(oldest);
        else
            deleted.push_back(oldest);
    }
    return deleted;
}
