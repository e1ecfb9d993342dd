// Dbcourier with a Firebird server on this machine (a private one per test,
// which runs as its own user when the tests run as root): a backup or a
// restore that is killed half-way or that fails on the server loses neither
// the last good backup nor the database, and the next run removes what the
// killed one left, the server's scratch databases included; with a server
// elsewhere, a backup is checked before the server restores over a database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/Database.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;
using dbctest::Installation;

namespace {

// A run that takes longer hangs.
constexpr int kLimitSeconds = 120;

// A private server (see dbctest::StalledServer) whose writes to the files of
// the tasks below can be held at a given size, a database big enough to catch
// its backup and restore there, its backup by gbak through the server, and an
// older live database of 3 rows.
class DbcourierOnTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/sbin/firebird", X_OK) != 0)
            GTEST_SKIP() << "no Firebird server program (firebird3.0-server)";
        db_ = inst_.File("Big.fdb");
        gbk_ = inst_.File("backups/Big.gbk");
        live_ = inst_.File("Live.fdb");
        plan_ = control_.File("plan");
        server_ = std::make_unique<dbctest::StalledServer>(
            dbctest::PlannedStalls("*/Big.gbk|*/Big.gbk.dbcourier-partial|"
                                   "*/Live.fdb|*/Live.fdb.dbcourier-scratch|"
                                   "*/Copy.fdb|*/Copy.fdb.dbcourier-scratch",
                                   plan_, dbctest::ReadableStallShim(control_.Path())),
            control_.File("release"));
        if (server_->Server().empty() || server_->Password().empty())
            GTEST_SKIP() << "scripts/services/firebird.sh could not start a private Firebird server";
        fs::create_directory(inst_.File("backups"));
        ::chmod(inst_.File("backups").c_str(), 0777);
        fbtest::CreateDatabase(On(db_), dbctest::BigTable(30000), "SYSDBA", server_->Password());
        fbtest::CreateDatabase(On(live_), dbctest::Table("visits", 3), "SYSDBA",
                               server_->Password());
        const auto gbak = fbtest::Run({"gbak", "-b", "-se", On("service_mgr"), db_, gbk_}, {},
                                      "SYSDBA", server_->Password());
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
        good_ = ReadFileBytes(gbk_);
    }
    std::string On(const std::string& path) const { return server_->Server() + ":" + path; }
    long long Rows(const std::string& db) const {
        return dbctest::Rows(On(db), "visits", "SYSDBA", server_->Password());
    }
    void WriteJob(const std::string& task, std::vector<std::pair<std::string, std::string>> keys) {
        keys.insert(keys.end(), {{"ServerName", server_->Server()},
                                 {"GBKpath", gbk_},
                                 {"UserName", "SYSDBA"},
                                 {"Password", server_->Password()},
                                 {"Task", task}});
        inst_.WriteJob(keys);
    }
    Installation::Result Run() {
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment());
        return inst_.FinishWithin(child, kLimitSeconds);
    }
    // Runs the job, holds the server once it is to write a task's file past
    // `bytes`, kills the program there, and lets the server go on (it ends
    // the service of a client that has gone).
    void RunAndKillAt(long long bytes) {
        const std::string n = std::to_string(++kills_);
        const std::string held = control_.File("held-" + n);
        const std::string release = control_.File("release-" + n);
        WriteFileBytes(plan_, std::to_string(bytes) + " " + held + " " + release + "\n");
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment());
        const bool caught = child.WaitForFile(held, 0);
        child.Kill(SIGKILL);
        child.Wait();
        inst_.Finish(child);
        fs::remove(plan_);
        WriteFileBytes(release, "");
        ASSERT_TRUE(caught) << "the program ended before the server wrote " << bytes << " bytes";
    }
    long long RowsRestoredFrom(const std::string& gbk) {
        return dbctest::RowsRestoredFrom(gbk, inst_.File("check.fdb"));
    }

    Installation inst_;
    fbtest::ScratchDir control_;  // the stall's plan, marks and shim
    std::string db_, gbk_, live_, plan_, good_;
    std::unique_ptr<dbctest::StalledServer> server_;
    int kills_ = 0;
};

// The server removes the file of a backup that does not end well; killed at a
// quarter, at 60 % and at 90 % of the size of the last good backup, the
// backup leaves that one as it was.
TEST_F(DbcourierOnTheServer, AKilledBackupKeepsTheLastGoodOne) {
    const long long size = static_cast<long long>(good_.size());
    for (const double at : {0.25, 0.6, 0.9}) {
        SCOPED_TRACE(at);
        WriteJob("BACKUP", {{"GDBpath", db_}});
        RunAndKillAt(static_cast<long long>(size * at));
        dbctest::WaitUntilClosed(db_);  // the server has ended the backup
        EXPECT_TRUE(ReadFileBytes(gbk_) == good_) << "the last good backup is lost";
    }
    // What a run killed while the server made its probe would leave.
    fbtest::CreateDatabase(On(gbk_ + ".dbcourier-probe"), "", "SYSDBA", server_->Password());
    WriteJob("BACKUP", {{"GDBpath", db_}});
    const auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(RowsRestoredFrom(gbk_), 30000);
    EXPECT_EQ(dbctest::Listing(inst_.File("backups")), std::vector<std::string>{"Big.gbk"});
    // No wider than the database it comes from.
    EXPECT_EQ(dbctest::Mode(gbk_) & ~dbctest::Mode(db_), 0u);
}

// A restore goes into a scratch database of the server, which takes the
// database's place only once it is complete: killed at a quarter, a half and three quarters of the
// server's restore, RESTORE leaves the database and BACKUP-RESTORE the last
// copy with their rows; the next backup of the database or the next restore
// removes the scratch database through the server.
TEST_F(DbcourierOnTheServer, AKilledRestoreKeepsTheDatabase) {
    const std::string copy = inst_.File("Copy.fdb");
    fbtest::CreateDatabase(On(copy), dbctest::Table("visits", 3), "SYSDBA", server_->Password());
    const long long size = static_cast<long long>(fs::file_size(db_));
    const struct {
        const char* task;
        std::string key, target;
    } cases[] = {{"RESTORE", "GDBpath", live_}, {"BACKUP-RESTORE", "NewGDBpath", copy}};
    for (const auto& c : cases) {
        for (const double at : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE(std::string(c.task) + " at " + std::to_string(at));
            WriteJob(c.task, {{c.key, c.target}});
            const std::string scratch = c.target + ".dbcourier-scratch";
            RunAndKillAt(static_cast<long long>(size * at));
            dbctest::WaitUntilClosed(scratch);
            dbctest::WaitUntilClosed(c.target);
            EXPECT_EQ(Rows(c.target), 3);
        }
        if (c.key == std::string("GDBpath")) {
            // The next backup of the database removes the scratch database too
            // (into a backup of its own: the first GBKpath of the job counts).
            WriteJob("BACKUP", {{"GBKpath", inst_.File("backups/Live.gbk")}, {"GDBpath", c.target}});
            const auto b = Run();
            EXPECT_EQ(b.status, 0);
            EXPECT_TRUE(b.boxes.empty()) << b.boxes.front();
            EXPECT_FALSE(fs::exists(c.target + ".dbcourier-scratch"));
            fs::remove(inst_.File("backups/Live.gbk"));
        }
        WriteJob(c.task, {{c.key, c.target}});
        const auto r = Run();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
        EXPECT_EQ(Rows(c.target), 30000);
        EXPECT_EQ(dbctest::Listing(inst_.Scratch()),
                  (std::vector<std::string>{"Big.fdb", "Copy.fdb", "Live.fdb", "app", "backups",
                                            "runtime"}));
    }
}

// A backup that the server cannot restore, and a database that another
// attachment has open: either way the database stays as it was, and the
// server's scratch database goes.
TEST_F(DbcourierOnTheServer, AFailedOrRefusedRestoreKeepsTheDatabase) {
    {
        fb::Database other;
        other.Connect(On(live_), "SYSDBA", server_->Password());
        WriteJob("RESTORE", {{"GDBpath", live_}});
        const auto r = Run();
        ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
            r, "Error: The database " + live_ + " is in use; it is left as it was"));
    }
    EXPECT_EQ(Rows(live_), 3);

    fs::resize_file(gbk_, good_.size() / 2);
    WriteJob("RESTORE", {{"GDBpath", live_}});
    const auto r = Run();
    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        r, "Error: The backup " + gbk_ + " cannot be restored; " + live_ +
               " is left as it was:\\n"));
    EXPECT_EQ(Rows(live_), 3);
    EXPECT_EQ(dbctest::Listing(inst_.Scratch()),
              (std::vector<std::string>{"Big.fdb", "Live.fdb", "app", "backups", "runtime"}));
}

// A backup that fails on the server (its disk is full half-way) leaves the
// last good backup as it was.
TEST_F(DbcourierOnTheServer, AFailedBackupKeepsTheLastGoodOne) {
    WriteFileBytes(plan_, std::to_string(good_.size() / 2) + " " + control_.File("full") +
                              " ENOSPC\n");
    WriteJob("BACKUP", {{"GDBpath", db_}});
    const auto r = Run();
    fs::remove(plan_);
    EXPECT_TRUE(fs::exists(control_.File("full"))) << "the disk did not fill up";
    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        r, "Error: The backup of " + db_ + " into " + gbk_ + " failed:\\n"));
    dbctest::WaitUntilClosed(db_);
    EXPECT_TRUE(ReadFileBytes(gbk_) == good_) << "the last good backup is lost";
    EXPECT_EQ(dbctest::Listing(inst_.File("backups")), std::vector<std::string>{"Big.gbk"});
}

// A server elsewhere: its folder is hidden from the program (a mount
// namespace of its own with an empty file system over it), so that the probe
// finds nothing here. A backup that cannot be restored is found out in the
// server's scratch database before the server restores over the last copy;
// a good one is restored over the database; no scratch database stays; a
// backup goes straight into GBKpath.
TEST_F(DbcourierOnTheServer, ElsewhereABackupIsCheckedBeforeTheServerRestoresOverTheDatabase) {
    if (fbtest::Run({"unshare", "--mount", "true"}).exitCode != 0)
        GTEST_SKIP() << "a mount namespace (root) is needed to hide the server's folder";
    const std::string folder = inst_.File("srv");
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string copy = folder + "/Copy.fdb";
    fbtest::CreateDatabase(On(copy), dbctest::Table("visits", 3), "SYSDBA", server_->Password());
    const auto runElsewhere = [&] {
        dbctest::ChildProcess child({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                     "/bin/sh", "-c", "mount -t tmpfs none \"$0\" && exec \"$1\"",
                                     folder, dbctest::DbcourierProgram()},
                                    inst_.Environment());
        return inst_.FinishWithin(child, kLimitSeconds);
    };

    fs::resize_file(gbk_, good_.size() / 2);
    WriteJob("BACKUP-RESTORE", {{"NewGDBpath", copy}});
    auto r = runElsewhere();
    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        r, "Error: The backup " + gbk_ + " cannot be restored; " + copy +
               " is left as it was:\\n"));
    EXPECT_EQ(Rows(copy), 3);
    EXPECT_EQ(dbctest::Listing(folder), std::vector<std::string>{"Copy.fdb"});

    WriteFileBytes(gbk_, good_);
    WriteJob("RESTORE", {{"GDBpath", copy}});
    r = runElsewhere();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Rows(copy), 30000);
    EXPECT_EQ(dbctest::Listing(folder), std::vector<std::string>{"Copy.fdb"});

    // A backup there goes straight into GBKpath; the probe is gone again.
    const std::string there = folder + "/Copy.gbk";
    inst_.WriteJob({{"ServerName", server_->Server()},
                    {"GDBpath", copy},
                    {"GBKpath", there},
                    {"UserName", "SYSDBA"},
                    {"Password", server_->Password()},
                    {"Task", "BACKUP"}});
    r = runElsewhere();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(RowsRestoredFrom(there), 30000);
    EXPECT_EQ(dbctest::Listing(folder), (std::vector<std::string>{"Copy.fdb", "Copy.gbk"}));
}

}  // namespace
