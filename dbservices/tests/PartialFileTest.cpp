// The files that Dbcourier writes under a partial name while a backup or a
// restore runs: two runs that share a folder (two users, a scheduled job and
// a person) leave each other's partial files alone, and a partial restore is
// never open to more users than its source, also after a kill -9.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;
using dbctest::Installation;

namespace {

const char* const kPassword = "Pw-2runs";
// A run that has not ended by then hangs.
constexpr int kRunLimitSeconds = 180;

std::vector<std::pair<std::string, std::string>> Login(
    std::vector<std::pair<std::string, std::string>> keys) {
    keys.insert(keys.end(), {{"UserName", "SYSDBA"}, {"Password", kPassword}});
    return keys;
}

// Starts a run whose writes to the files matching `pattern` wait until the
// file `release` exists, and returns once the first of them waits.
std::unique_ptr<dbctest::ChildProcess> StartHeldUp(const Installation& inst,
                                                   const std::string& pattern,
                                                   const std::string& mark,
                                                   const std::string& release = {}) {
    auto child = std::make_unique<dbctest::ChildProcess>(
        std::vector<std::string>{dbctest::DbcourierProgram()},
        inst.Environment(dbctest::StalledWrites(pattern, mark, release)));
    EXPECT_TRUE(child->WaitForFile(mark, 0)) << "the run ended before it wrote " << pattern;
    return child;
}

// Two installations of Dbcourier (each with its own program folder and
// runtime folder, so that both run at once) and the data folder they share:
// two databases, a backup of the first, the backup folder and the folder of
// the live databases.
class DbcourierTwoRuns : public ::testing::Test {
protected:
    void SetUp() override {
        dbA_ = a_.File("A.fdb");
        dbB_ = a_.File("B.fdb");
        backups_ = a_.File("bk");
        live_ = a_.File("live");
        fs::create_directory(backups_);
        fs::create_directory(live_);
        fbtest::CreateDatabase(dbA_, dbctest::BigTable(20000));
        fbtest::CreateDatabase(dbB_, dbctest::Table("visits", 7));
        const auto gbak = fbtest::Run({"gbak", "-b", dbA_, backups_ + "/src.gbk"}, {}, "SYSDBA");
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    }
    long long RowsRestoredFrom(const std::string& gbk) {
        return dbctest::RowsRestoredFrom(gbk, a_.File("check.fdb"));
    }

    Installation a_, b_;
    std::string dbA_, dbB_, backups_, live_;
};

// Run A is held up in the middle of its backup or restore; run B, of another
// user, does the same task beside it into another file and ends; then A goes
// on and must end with its own work in place.
TEST_F(DbcourierTwoRuns, ASecondRunLeavesTheFirstOnesWorkAlone) {
    const struct {
        const char* task;
        std::vector<std::pair<std::string, std::string>> jobA, jobB;
        std::string heldUp;  // what A writes when it is held up
        std::string folder;  // where both write
    } cases[] = {
        {"BACKUP",
         {{"GDBpath", dbA_}, {"GBKpath", backups_ + "/a.gbk"}},
         {{"GDBpath", dbB_}, {"GBKpath", backups_ + "/b.gbk"}},
         "*/a.gbk.dbcourier-partial",
         backups_},
        {"RESTORE",
         {{"GDBpath", live_ + "/a.fdb"}, {"GBKpath", backups_ + "/src.gbk"}},
         {{"GDBpath", live_ + "/b.fdb"}, {"GBKpath", backups_ + "/src.gbk"}},
         "*/a.fdb.dbcourier-partial*",
         live_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        const std::string mark = a_.File(std::string("held-") + c.task);
        const std::string release = a_.File(std::string("release-") + c.task);
        auto jobA = c.jobA;
        jobA.push_back({"Task", c.task});
        a_.WriteJob(Login(jobA));
        auto runA = StartHeldUp(a_, c.heldUp, mark, release);
        ASSERT_TRUE(runA);

        auto jobB = c.jobB;
        jobB.push_back({"Task", c.task});
        b_.WriteJob(Login(jobB));
        const auto r = b_.Run();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();

        WriteFileBytes(release, "");
        if (!runA->EndsWithin(kRunLimitSeconds)) ADD_FAILURE() << "run A hangs";
        const auto rA = a_.Finish(*runA);
        EXPECT_EQ(rA.status, 0);
        EXPECT_TRUE(rA.boxes.empty()) << rA.boxes.front();
        for (const std::string& entry : dbctest::Listing(c.folder))
            EXPECT_EQ(entry.find(".dbcourier-partial"), std::string::npos) << entry;
    }
    EXPECT_EQ(RowsRestoredFrom(backups_ + "/a.gbk"), 20000);
    EXPECT_EQ(RowsRestoredFrom(backups_ + "/b.gbk"), 7);
    EXPECT_EQ(dbctest::Rows(live_ + "/a.fdb", "visits"), 20000);
    EXPECT_EQ(dbctest::Rows(live_ + "/b.fdb", "visits"), 20000);
}

// With a database private to its owner and the usual umask 022, nothing that
// a restore writes may be open to the group or others at any moment: not
// while the engine writes it, and not after a kill -9 in the middle. The next
// run removes what the killed one left and restores.
TEST(DbcourierPartialFiles, AKilledRestoreLeavesNothingWiderThanItsSource) {
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    const std::string gbk = inst.File("Clinic.gbk");
    const std::string live = inst.File("Live.fdb");
    fbtest::CreateDatabase(db, dbctest::Table("visits", 30));
    fbtest::CreateDatabase(live, dbctest::Table("visits", 3));
    const auto gbak = fbtest::Run({"gbak", "-b", db, gbk}, {}, "SYSDBA");
    ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    for (const std::string& f : {db, gbk, live}) ::chmod(f.c_str(), 0600);
    inst.WriteJob(Login({{"GDBpath", live}, {"GBKpath", gbk}, {"Task", "RESTORE"}}));

    const mode_t umaskBefore = ::umask(022);
    const std::string mark = inst.File("held");
    auto run = StartHeldUp(inst, "*.dbcourier-partial*", mark);
    ::umask(umaskBefore);
    ASSERT_TRUE(run);
    // The engine is writing the restored database now.
    bool partialSeen = false;
    for (const std::string& entry : dbctest::Listing(inst.Scratch())) {
        if (entry.rfind("Live.fdb.dbcourier-partial", 0) != 0) continue;
        partialSeen = true;
        EXPECT_EQ(dbctest::Mode(inst.File(entry)) & 077, 0u) << entry << " is open to others";
    }
    EXPECT_TRUE(partialSeen);
    run->Kill(SIGKILL);
    EXPECT_EQ(run->Wait(), 128 + SIGKILL);
    inst.Finish(*run);
    fs::remove(mark);
    EXPECT_EQ(dbctest::Rows(live, "visits"), 3);

    inst.WriteJob(Login({{"GDBpath", live}, {"GBKpath", gbk}, {"Task", "RESTORE"}}));
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(dbctest::Rows(live, "visits"), 30);
    EXPECT_EQ(dbctest::Mode(live), 0600u);
    EXPECT_EQ(dbctest::Listing(inst.Scratch()),
              (std::vector<std::string>{"Clinic.fdb", "Clinic.gbk", "Live.fdb", "app", "runtime"}));
}

}  // namespace
