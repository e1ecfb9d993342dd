// The job of a Dbcourier run without the program: reading the job file, the
// names and the time of the compressed copy, and the purge of old backups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dbservices/Job.h"
#include "dbservices/StatisticsReport.h"
#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// Each case writes only the files it lists into a fresh scratch folder, so an absent file, key or
// readable number shows the fallback: one backup kept, no address and no silence limit.
TEST(JobFile, KeysDefaultsAndNumbers) {
    struct Case {
        const char* name;
        std::string job;       // Dbcourier.INI; empty: none
        std::string defaults;  // DbcourierDefaults.INI; empty: none
        int32_t keep;
        std::string emailAddr;
        uint32_t silence = 0;  // ServiceSilenceSeconds
    };
    const Case cases[] = {
        {"no files", "", "", 1, ""},
        {"hexadecimal", "[InBound]\nNumBackupsToKeep=0x10\n", "", 16, ""},
        {"dollar hexadecimal", "[InBound]\nNumBackupsToKeep=$10\n", "", 16, ""},
        {"negative", "[InBound]\nNumBackupsToKeep=-2\n", "", -2, ""},
        {"junk", "[InBound]\nNumBackupsToKeep=three\n", "", 1, ""},
        {"address from the defaults", "[InBound]\nTask=REPORT\n",
         "[Defaults]\nEmailAddr=ops@example.org\n", 1, "ops@example.org"},
        {"address of the job", "[inbound]\nemailaddr=a@b.org, c@d.org\n",
         "[Defaults]\nEmailAddr=ops@example.org\n", 1, "a@b.org, c@d.org"},
        {"an empty address is one", "[InBound]\nEmailAddr=\n",
         "[Defaults]\nEmailAddr=ops@example.org\n", 1, ""},
        {"silence limit of the installation", "", "[Defaults]\nServiceSilenceSeconds=7200\n", 1,
         "", 7200},
        {"silence limit of the job", "[InBound]\nServiceSilenceSeconds=60\n",
         "[Defaults]\nServiceSilenceSeconds=7200\n", 1, "", 60},
        {"no silence limit below one second", "[InBound]\nServiceSilenceSeconds=-5\n", "", 1, "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::ScratchDir dir;
        const std::string app = dir.Path() + "/";
        // The job file is written here in lower case and below in mixed case, so ReadJob is
        // expected to find it under either spelling.
        if (!c.job.empty()) WriteFileBytes(app + "dbcourier.ini", c.job);
        // A key in the job file wins over the same key in the defaults file, even with an empty
        // value, and section and key names match in any letter case.
        if (!c.defaults.empty()) WriteFileBytes(app + "DbcourierDefaults.INI", c.defaults);
        const TJob job = ReadJob(app);
        // Both 0x10 and $10 read as 16, a negative count is kept as given, and text that is no
        // number leaves the default of one.
        EXPECT_EQ(job.NumBackupsToKeep, c.keep);
        EXPECT_EQ(job.EmailAddr, c.emailAddr);
        // The job's 60 replaces the installation's 7200, and a negative value gives 0, no limit.
        EXPECT_EQ(job.ServiceSilenceSeconds, c.silence);
    }

    fbtest::ScratchDir dir;
    const std::string app = dir.Path() + "/";
    // CR LF line ends, blanks around the Task value, a quoted password and a second section that
    // repeats Task; the checks below require each to be handled.
    WriteFileBytes(app + "Dbcourier.INI",
              "[InBound]\r\nServerName=db1\r\nGDBpath=C:\\Data\\Clinic.gdb\r\nNewGDBpath=/n.fdb\r\n"
              "GBKpath=/b.gbk\r\nGBKCorePath=/bk/\r\nUserName=SYSDBA\r\nPassword=\"pw\"\r\n"
              "Task= backup \r\nErrorLogPath=e\r\nEmailSMTPServer=mail:2525\r\n"
              "DialUpConnection=provider\r\n[Other]\r\nTask=REPORT\r\n");
    const TJob job = ReadJob(app);
    EXPECT_EQ(JobFilePath(app), app + "Dbcourier.INI");
    EXPECT_EQ(job.ServerName, "db1");
    EXPECT_EQ(job.GDBpath, "C:\\Data\\Clinic.gdb");
    EXPECT_EQ(job.NewGDBpath, "/n.fdb");
    EXPECT_EQ(job.GBKpath, "/b.gbk");
    EXPECT_EQ(job.GBKCorePath, "/bk/");
    EXPECT_EQ(job.UserName, "SYSDBA");
    EXPECT_EQ(job.Password, "pw");
    // The blanks around the value are trimmed, and the Task under [Other] does not replace the one
    // under [InBound].
    EXPECT_EQ(job.Task, "backup");
    EXPECT_EQ(job.ErrorLogPath, "e");
    EXPECT_EQ(job.EmailSMTPServer, "mail:2525");
    EXPECT_EQ(job.DialUpConnection, "provider");
}

// Only the extension of the last path part is replaced, so dots in folder names are ignored; a
// name with no extension, or one that is only .fdb, gets .cmp appended.
TEST(JobNames, CompressedCopyAndStatisticsFileTakeTheFilesOwnExtension) {
    const struct {
        std::string path;
        std::string cmp;
        std::string csv;  // in the program folder /app/
    } cases[] = {
        {"D:\\Data.1\\Db.gdb", "D:\\Data.1\\Db.cmp", "/app/Db.CSV"},
        {"/data/Copy.fdb", "/data/Copy.cmp", "/app/Copy.CSV"},
        {"/data.1/Copy", "/data.1/Copy.cmp", "/app/Copy.CSV"},
        {"/data/archive.tar.fdb", "/data/archive.tar.cmp", "/app/archive.tar.CSV"},
        {"/data/.fdb", "/data/.fdb.cmp", "/app/.fdb.CSV"},
        {"Copy", "Copy.cmp", "/app/Copy.CSV"},
        {"/data/M\xFCller.gdb", "/data/M\xFCller.cmp", "/app/M\xC3\xBCller.CSV"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChangeFileExt(c.path, ".cmp"), c.cmp) << c.path;
        // The CSV path is the program folder, the file name without its extension and .CSV; for
        // the name with a high byte the CSV name is expected with a two-byte sequence, while the
        // .cmp name keeps the input bytes.
        EXPECT_EQ(StatisticsCsvPath("/app/", FileNamePart(c.path)), c.csv) << c.path;
    }
    // A server name is followed by a colon; an empty one gives nothing.
    EXPECT_EQ(ServerText(""), "");
    EXPECT_EQ(ServerText("db1"), "db1:");
}

// Pins the time zone for one test.
class TimeZone {
public:
    // Saves any current TZ for the destructor; tzset makes the C time functions use the new zone
    // at once.
    explicit TimeZone(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts the saved TZ back, or removes the variable if there was none, and calls tzset again so
    // later tests see the old zone.
    ~TimeZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

// timegm reads the fields as UTC whatever TZ says; tm_year counts from 1900 and tm_mon from zero.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// The fields are read as wall time in the pinned zone and the expected instant is that time in
// UTC, seconds rounded down to even and milliseconds dropped: 12:00:01 in summer becomes 10:00:00,
// and 23:59:59.999 in winter becomes 22:59:58.
TEST(JobNames, CompressedCopyShowsTheUtcStartAsLocalTimeInTwoSecondSteps) {
    const struct {
        const char* tz;
        DateTimeFields utc;
        std::optional<time_t> expected;
    } cases[] = {
        // Five hours behind UTC: 10:20:31.900 as local time is 15:20:30 UTC.
        {"EST5", {2026, 1, 2, 10, 20, 31, 900}, Utc(2026, 1, 2, 15, 20, 30)},
        // Central European summer time, two hours ahead.
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 1, 12, 0, 1, 0}, Utc(2026, 7, 1, 10, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 1, 15, 23, 59, 59, 999}, Utc(2026, 1, 15, 22, 59, 58)},
        {"UTC0", {1979, 12, 31, 23, 59, 59, 0}, std::nullopt},  // before the DOS form
        {"UTC0", {2108, 1, 1, 0, 0, 0, 0}, std::nullopt},       // after it
    };
    // The zone is set anew for each case and restored after it; times outside the two-second DOS
    // date and time form give no value.
    for (const auto& c : cases) {
        TimeZone zone(c.tz);
        EXPECT_EQ(CmpFileTime(c.utc), c.expected) << c.tz << " " << c.utc.year;
    }
}

// The new backup is never removed or counted, even when oldest: keeping 3 of b1 to b5 removes b1
// and b2, and a keep of 0 or below removes every match but the new one.
TEST(JobPurge, KeepsTheNewestAndNeverTheNewBackup) {
    struct File {
        std::string name;  // a trailing '/' makes a folder
        long long time;
    };
    struct Case {
        const char* name;
        std::string core;  // relative to the scratch folder
        int32_t keep;
        std::vector<File> files;
        std::string newBackup;
        std::vector<std::string> left;
    };
    const std::vector<File> five = {{"b1.gbk", 100}, {"b2.gbk", 200}, {"b3.gbk", 300},
                                    {"b4.gbk", 400}, {"b5.gbk", 500}, {"new.gbk", 600}};
    const std::vector<Case> cases = {
        {"keep 3 of 5", "/", 3, five, "new.gbk", {"b3.gbk", "b4.gbk", "b5.gbk", "new.gbk"}},
        {"keep 0", "/", 0, five, "new.gbk", {"new.gbk"}},
        {"keep -1", "/", -1, five, "new.gbk", {"new.gbk"}},
        {"new backup with an old time", "/", 1,
         {{"b1.gbk", 100}, {"b2.gbk", 200}, {"new.gbk", 50}}, "new.gbk", {"b2.gbk", "new.gbk"}},
        {"letter case", "/", 1, {{"B1.GBK", 100}, {"b2.Gbk", 200}, {"new.gbk", 300}}, "new.gbk",
         {"b2.Gbk", "new.gbk"}},
        {"a folder counts and stays", "/", 1,
         {{"dir.gbk/", 10}, {"b1.gbk", 100}, {"b2.gbk", 200}, {"new.gbk", 300}}, "new.gbk",
         {"dir.gbk", "new.gbk"}},
        {"mask without a slash", "/Clinic", 0,
         {{"Clinic1.gbk", 100}, {"Other.gbk", 50}, {"ClinicNew.gbk", 300}}, "ClinicNew.gbk",
         {"ClinicNew.gbk", "Other.gbk"}},
        {"new backup elsewhere", "/", 2, five, "../elsewhere.gbk", {"b5.gbk", "new.gbk"}},
        {"other files", "/", 0, {{"a.txt", 1}, {"b.gbk1", 2}, {"new.gbk", 3}}, "new.gbk",
         {"a.txt", "b.gbk1", "new.gbk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::ScratchDir dir;
        const std::string folder = dir.File("bk");
        fs::create_directory(folder);
        for (const File& f : c.files) {
            const std::string path = folder + "/" + f.name;
            // A name ending in '/' becomes a folder holding one file, so it is not empty.
            if (f.name.back() == '/') {
                fs::create_directory(path);
                WriteFileBytes(path + "keep", "x");
            } else {
                WriteFileBytes(path, "backup");
            }
            dbctest::SetFileTime(path, f.time);
        }
        const std::string newBackup = folder + "/" + c.newBackup;
        // A new backup outside the folder is created so its path exists; then new.gbk in the
        // folder counts as an ordinary backup, and keeping 2 leaves new.gbk (600) and b5 (500).
        if (!fs::exists(newBackup)) WriteFileBytes(newBackup, "elsewhere");
        // The core path is a folder plus a name prefix: with /Clinic, Clinic1.gbk goes and
        // Other.gbk stays; only names ending in .gbk, in any letter case, are candidates.
        PurgeOldBackups(folder + c.core, c.keep, newBackup);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
