// Dbcourier on a disk that stops answering (a network share, a USB drive): a
// small library preloaded into the program holds up every write to the files
// it writes under a partial name, for an hour each. The silence limit must
// give the request up, the task end with status 1 and its box, the old files
// stay as they were, and the program end in bounded time although a thread of
// the embedded engine is still stuck in its write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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
        if (!child.EndsWithin(kEndLimitSeconds)) {
            ADD_FAILURE() << "the job hangs on the stalled disk";
            child.Kill(SIGKILL);
        }
        auto r = inst_.Finish(child);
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
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].rfind(c.box, 0), 0u) << r.boxes[0];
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

}  // namespace
