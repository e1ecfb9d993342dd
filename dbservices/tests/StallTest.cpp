// Dbcourier on a disk that stops answering (a network share, a USB drive): a
// small library preloaded into the program holds up every write to the files
// it writes under a partial name, for an hour each. The silence limit must
// give the request up, the task end with status 1 and its box, the old files
// stay as they were, and the program end in bounded time although a thread of
// the embedded engine is still stuck in its write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;
using dbctest::Installation;

namespace {

const char* const kPassword = "Pw-5tall";
// The silence limit of the jobs below, and how long a run may take in all:
// the limit, the engine's bounded shutdown and a wide margin for a loaded
// machine. A run past it hangs.
const char* const kSilenceSeconds = "2";
constexpr int kEndLimitSeconds = 90;

// A database, its last good backup, and an older live database of 3 rows
// that a restore would replace; all private to their owner.
class DbcourierStall : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = inst_.File("Clinic.fdb");
        gbk_ = inst_.File("backups/Clinic.gbk");
        live_ = inst_.File("Live.fdb");
        mark_ = inst_.File("stalled");
        fs::create_directory(inst_.File("backups"));
        fbtest::CreateDatabase(db_, dbctest::Table("visits", 300));
        fbtest::CreateDatabase(live_, dbctest::Table("visits", 3));
        const auto gbak = fbtest::Run({"gbak", "-b", db_, gbk_}, {}, "SYSDBA");
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
        for (const std::string& f : {db_, gbk_, live_}) ::chmod(f.c_str(), 0600);
        good_ = ReadFileBytes(gbk_);
    }
    void WriteJob(std::vector<std::pair<std::string, std::string>> keys) {
        keys.insert(keys.end(), {{"UserName", "SYSDBA"},
                                 {"Password", kPassword},
                                 {"ServiceSilenceSeconds", kSilenceSeconds}});
        inst_.WriteJob(keys);
    }
    // The job, run on the stalled disk; one that does not end in time fails.
    Installation::Result RunStalled(const std::string& pattern) {
        fs::remove(mark_);
        dbctest::ChildProcess child({dbctest::DbcourierProgram()},
                                    inst_.Environment(dbctest::StalledWrites(pattern, mark_)));
        auto r = inst_.FinishWithin(child, kEndLimitSeconds, "the job hangs on the stalled disk");
        EXPECT_TRUE(fs::exists(mark_)) << "no write was held up";
        fs::remove(mark_);
        return r;
    }

    Installation inst_;
    std::string db_, gbk_, live_, mark_, good_;
};

TEST_F(DbcourierStall, ASilentBackupOrRestoreIsGivenUpAndTheOldFilesStay) {
    const struct {
        const char* task;
        std::string target;
        std::string box;  // the start of the only box
    } cases[] = {
        {"BACKUP", db_, "Error: The backup of " + db_ + " into " + gbk_ + " failed:\\n"},
        {"RESTORE", live_,
         "Error: The backup " + gbk_ + " cannot be restored; " + live_ + " is left as it was:\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        WriteJob({{"GDBpath", c.target}, {"GBKpath", gbk_}, {"Task", c.task}});
        const auto r = RunStalled("*.dbcourier-partial*");
        ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(r, c.box));
        EXPECT_NE(r.boxes[0].find("no sign for 2 seconds"), std::string::npos) << r.boxes[0];
        EXPECT_TRUE(ReadFileBytes(gbk_) == good_);
        EXPECT_EQ(dbctest::Rows(db_, "visits"), 300);
        EXPECT_EQ(dbctest::Rows(live_, "visits"), 3);
        // The partial file is gone with the run.
        EXPECT_EQ(dbctest::Listing(inst_.File("backups")), std::vector<std::string>{"Clinic.gbk"});
        EXPECT_EQ(dbctest::Listing(inst_.Scratch()),
                  (std::vector<std::string>{"Clinic.fdb", "Live.fdb", "app", "backups", "runtime"}));
    }
}

// On a server the files are the server's and the server writes them: the
// same wait on the service's output gives up a backup or a restore that the
// server's disk holds up. The last good backup stays as it was once the
// server has ended the backup too (it removes the file it was writing), the
// database stays as it was, and the next restore removes the scratch database
// that the given-up one left.
TEST(DbcourierStallOnAServer, ASilentBackupOrRestoreIsGivenUp) {
    if (::access("/usr/sbin/firebird", X_OK) != 0)
        GTEST_SKIP() << "no Firebird server program (firebird3.0-server) to stall";
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    const std::string gbk = inst.File("stalled.gbk");
    const std::string mark = inst.File("stalled");
    const std::string plan = inst.File("plan");
    const std::string release = inst.File("release");
    // The server's user must be able to load the shim, wherever the build is.
    const std::string shim = dbctest::ReadableStallShim(inst.Scratch());
    dbctest::StalledServer server(
        dbctest::PlannedStalls(
            "*/stalled.gbk|*/stalled.gbk.dbcourier-partial|*/Live.fdb|*/Live.fdb.dbcourier-scratch",
            plan, shim),
        release);
    if (server.Server().empty() || server.Password().empty())
        GTEST_SKIP() << "scripts/services/firebird.sh could not start a private Firebird server";
    const std::string connection = server.Server() + ":" + db;
    fbtest::CreateDatabase(connection, dbctest::BigTable(20000), "SYSDBA", server.Password());
    const auto gbak = fbtest::Run({"gbak", "-b", "-se", server.Server() + ":service_mgr", db, gbk},
                                  {}, "SYSDBA", server.Password());
    ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    const std::string good = ReadFileBytes(gbk);
    // A backup now differs from the good one.
    fbtest::Isql("connect '" + connection + "';\ninsert into visits values (-1, 'new');\ncommit;\n",
                 "SYSDBA", server.Password());
    // Every write past half the backup's size waits: the server has the
    // database open then.
    WriteFileBytes(plan, std::to_string(good.size() / 2) + " " + mark + " " + release + "\n");
    inst.WriteJob({{"ServerName", server.Server()},
                   {"GDBpath", db},
                   {"GBKpath", gbk},
                   {"UserName", "SYSDBA"},
                   {"Password", server.Password()},
                   {"ServiceSilenceSeconds", kSilenceSeconds},
                   {"Task", "BACKUP"}});

    dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst.Environment());
    const auto r =
        inst.FinishWithin(child, kEndLimitSeconds, "the job hangs on the server's stalled disk");
    EXPECT_TRUE(fs::exists(mark)) << "the server's write was not held up";
    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        r, "Error: The backup of " + db + " into " + gbk + " failed:\\n"));
    EXPECT_NE(r.boxes[0].find("no sign for 2 seconds"), std::string::npos) << r.boxes[0];
    // The disk comes back: the server ends its backup.
    fs::remove(plan);
    WriteFileBytes(release, "");
    dbctest::WaitUntilClosed(db);
    EXPECT_TRUE(ReadFileBytes(gbk) == good) << "the last good backup is lost";
    EXPECT_EQ(dbctest::Rows(connection, "visits", "SYSDBA", server.Password()), 20001);

    const std::string live = inst.File("Live.fdb");
    const std::string onLive = server.Server() + ":" + live;
    fbtest::CreateDatabase(onLive, dbctest::Table("visits", 3), "SYSDBA", server.Password());
    const std::string restoreJob = "[InBound]\r\nServerName=" + server.Server() + "\r\nGDBpath=" +
                                   live + "\r\nGBKpath=" + gbk + "\r\nUserName=SYSDBA\r\nPassword=" +
                                   server.Password() + "\r\nServiceSilenceSeconds=" +
                                   kSilenceSeconds + "\r\nTask=RESTORE\r\n";
    const std::string restoreMark = inst.File("restore-stalled");
    const std::string restoreRelease = inst.File("restore-release");
    WriteFileBytes(plan, std::to_string(fs::file_size(db) / 2) + " " + restoreMark + " " +
                             restoreRelease + "\n");
    WriteFileBytes(inst.AppDir() + "Dbcourier.INI", restoreJob);
    dbctest::ChildProcess restore({dbctest::DbcourierProgram()}, inst.Environment());
    const auto given = inst.FinishWithin(restore, kEndLimitSeconds,
                                         "the restore hangs on the server's stalled disk");
    EXPECT_TRUE(fs::exists(restoreMark)) << "the server's write was not held up";
    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        given, "Error: The backup " + gbk + " cannot be restored; " + live +
                   " is left as it was:\\n"));
    EXPECT_NE(given.boxes[0].find("no sign for 2 seconds"), std::string::npos) << given.boxes[0];
    fs::remove(plan);
    WriteFileBytes(restoreRelease, "");
    dbctest::WaitUntilClosed(live + ".dbcourier-scratch");
    EXPECT_EQ(dbctest::Rows(onLive, "visits", "SYSDBA", server.Password()), 3);

    WriteFileBytes(inst.AppDir() + "Dbcourier.INI", restoreJob);
    const auto next = inst.Run();
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(next.boxes.empty()) << next.boxes.front();
    EXPECT_EQ(dbctest::Rows(onLive, "visits", "SYSDBA", server.Password()), 20000);
    // No scratch database of either restore is left beside the database.
    for (const std::string& entry : dbctest::Listing(inst.Scratch()))
        EXPECT_NE(entry.rfind("Live.fdb.", 0), 0u) << entry << " is left";
}

}  // namespace
