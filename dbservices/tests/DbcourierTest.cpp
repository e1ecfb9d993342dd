// Dbcourier as a program: a job file in a scratch installation, databases
// made by isql-fb, the program run to its end, and the outcome checked with
// gbak, isql-fb, fbstat, lhasa and an SMTP sink on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/SignalStorm.h"
#include "common_qt/tests/VirtualDisplay.h"
#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;
using dbctest::Installation;

namespace {

const char* const kPassword = "Pw-7f3q";  // must never show up anywhere

using dbctest::BigTable;
using dbctest::Listing;
using dbctest::Rows;
using dbctest::Table;

void ExpectNoPassword(const Installation::Result& r) {
    for (const std::string& b : r.boxes) EXPECT_EQ(b.find(kPassword), std::string::npos) << b;
}

// ---------------------------------------------------------------- lhasa

uint16_t Crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void PutLe(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The lh5 stream of a .cmp file in a level-0 LHA archive of one member, so
// that lhasa's own tool extracts it and checks it against the CRC of the
// original.
std::string LhaArchive(const std::string& cmp, const std::string& original) {
    const std::string stream = cmp.substr(4);
    const std::string name = "restored.fdb";
    std::string h = "-lh5-";
    PutLe(h, static_cast<uint32_t>(stream.size()), 4);
    PutLe(h, static_cast<uint32_t>(original.size()), 4);
    PutLe(h, 0x5A210000, 4);  // a DOS time
    h += '\x20';             // attribute
    h += '\0';               // level 0
    h += static_cast<char>(name.size());
    h += name;
    PutLe(h, Crc16(original), 2);
    uint8_t sum = 0;
    for (unsigned char c : h) sum = static_cast<uint8_t>(sum + c);
    std::string archive;
    archive += static_cast<char>(h.size());
    archive += static_cast<char>(sum);
    return archive + h + stream + std::string(1, '\0');
}

// What lhasa extracts from the .cmp file, checked against the original's CRC.
std::string ExtractWithLhasa(const std::string& cmpPath, const std::string& original,
                             const std::string& scratch) {
    const std::string archive = scratch + "/check.lzh";
    const std::string out = scratch + "/lhasa-out";
    fs::create_directories(out);
    WriteFileBytes(archive, LhaArchive(ReadFileBytes(cmpPath), original));
    const auto run = fbtest::Run({"lha", "xqw=" + out, archive});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto test = fbtest::Run({"lha", "t", archive});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    return ReadFileBytes(out + "/restored.fdb");
}

// ---------------------------------------------------------------- backup

TEST(DbcourierBackup, PurgesTheOldestBackupsOnceTheNewOneIsThere) {
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    fbtest::CreateDatabase(db, Table("visits", 12));
    const std::string folder = inst.File("backups");
    fs::create_directory(folder);
    const long long day = 86400, base = 1700000000;
    for (int i = 1; i <= 5; ++i) {
        WriteFileBytes(folder + "/old" + std::to_string(i) + ".gbk", "old backup");
        dbctest::SetFileTime(folder + "/old" + std::to_string(i) + ".gbk", base + i * day);
    }
    WriteFileBytes(folder + "/notes.txt", "not a backup");
    dbctest::SetFileTime(folder + "/notes.txt", base);
    inst.WriteJob({{"GDBpath", db},
                   {"GBKpath", folder + "/new.gbk"},
                   {"GBKCorePath", folder + "/"},
                   {"NumBackupsToKeep", "3"},
                   {"UserName", "SYSDBA"},
                   {"Password", kPassword},
                   {"Task", "BACKUP"}});

    const auto r = inst.Run();

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.waits, "3000");
    EXPECT_FALSE(fs::exists(inst.AppDir() + "Dbcourier.INI"));  // the job is consumed
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"new.gbk", "notes.txt", "old3.gbk",
                                                          "old4.gbk", "old5.gbk"}));
    const std::string check = inst.File("check.fdb");
    const auto gbak = fbtest::Run({"gbak", "-c", folder + "/new.gbk", check}, {}, "SYSDBA");
    ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    EXPECT_EQ(Rows(check, "visits"), 12);
}

// ---------------------------------------------------------------- restore

// A backup made by gbak of a database of 25 rows, and a database of 3 rows
// for it to replace.
class DbcourierRestore : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = inst_.File("source.fdb");
        target_ = inst_.File("target.fdb");
        backup_ = inst_.File("source.gbk");
        fbtest::CreateDatabase(source_, Table("visits", 25));
        fbtest::CreateDatabase(target_, Table("visits", 3));
        const auto gbak = fbtest::Run({"gbak", "-b", source_, backup_}, {}, "SYSDBA");
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
    }
    void CutBackupShort() { fs::resize_file(backup_, fs::file_size(backup_) / 2); }
    Installation::Result RunJob(const std::string& task,
                                const std::vector<std::pair<std::string, std::string>>& paths) {
        auto keys = paths;
        keys.insert(keys.end(), {{"GBKpath", backup_},
                                 {"UserName", "SYSDBA"},
                                 {"Password", kPassword},
                                 {"Task", task}});
        inst_.WriteJob(keys);
        return inst_.Run();
    }
    std::vector<std::string> ScratchListing() const { return Listing(inst_.Scratch()); }

    Installation inst_;
    std::string source_, target_, backup_;
    const std::vector<std::string> untouched_ = {"app", "runtime", "source.fdb", "source.gbk",
                                                 "target.fdb"};
};

TEST_F(DbcourierRestore, ReplacesTheDatabaseWithTheBackupsRows) {
    const auto r = RunJob("Restore", {{"GDBpath", target_}});

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Rows(target_, "visits"), 25);
    // The scratch database of the check before the replace is gone again.
    EXPECT_EQ(ScratchListing(), untouched_);
}

TEST_F(DbcourierRestore, ABackupThatCannotBeRestoredLeavesTheDatabaseAlone) {
    CutBackupShort();
    const auto r = RunJob("RESTORE", {{"GDBpath", target_}});

    ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(
        r, "Error: The backup " + backup_ + " cannot be restored; " + target_ +
               " is left as it was:\\n"));
    ExpectNoPassword(r);
    EXPECT_EQ(Rows(target_, "visits"), 3);
    EXPECT_EQ(ScratchListing(), untouched_);
}

TEST_F(DbcourierRestore, ARestoreThatStopsEarlyInBackupRestoreMakesNoCompressedCopy) {
    CutBackupShort();
    WriteFileBytes(inst_.File("Copy.cmp"), "the last good copy");
    // No database: only the restore part runs, from the backup file there.
    const auto r = RunJob("BACKUP-RESTORE", {{"NewGDBpath", inst_.File("Copy.fdb")}});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.waits, "3000,1000");
    EXPECT_EQ(r.boxes, std::vector<std::string>{"Error: The backup " + backup_ +
                                                " cannot be restored; " + inst_.File("Copy.fdb") +
                                                " is left as it was:\\nThe restore stopped "
                                                "before the end of the backup."});
    EXPECT_EQ(ReadFileBytes(inst_.File("Copy.cmp")), "the last good copy");
    EXPECT_FALSE(fs::exists(inst_.File("Copy.cmp.tmp")));
    EXPECT_FALSE(fs::exists(inst_.File("Copy.fdb")));  // nothing half-restored stands there
    EXPECT_EQ(ScratchListing(), (std::vector<std::string>{"Copy.cmp", "app", "runtime",
                                                          "source.fdb", "source.gbk",
                                                          "target.fdb"}));
}

// ---------------------------------------------------------------- backup-restore

TEST(DbcourierBackupRestore, CompressedCopyReplacesTheOldOneWithTheBackupsStartTime) {
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    const std::string copy = inst.File("copy.1/Copy.fdb");
    const std::string cmp = inst.File("copy.1/Copy.cmp");
    fs::create_directory(inst.File("copy.1"));
    ::chmod(inst.File("copy.1").c_str(), 0777);
    fbtest::CreateDatabase(db, Table("visits", 40));
    WriteFileBytes(cmp, "the last good copy");
    inst.WriteJob({{"GDBpath", db},
                   {"NewGDBpath", copy},
                   {"GBKpath", inst.File("Clinic.gbk")},
                   {"UserName", "SYSDBA"},
                   {"Password", kPassword},
                   {"Task", "backup-restore"}});

    const long long before = std::time(nullptr);
    const auto r = inst.Run({"TZ=EST5"});  // local time five hours behind UTC
    const long long after = std::time(nullptr);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.waits, "3000,1000");
    const std::string restored = ReadFileBytes(copy);  // before a connection changes it
    EXPECT_TRUE(ExtractWithLhasa(cmp, restored, inst.Scratch()) == restored);
    EXPECT_EQ(Rows(copy, "visits"), 40);
    EXPECT_FALSE(fs::exists(cmp + ".tmp"));
    // The UTC clock time of the backup's start, read as local (EST) time, in
    // two-second steps.
    const long long shown = dbctest::FileTime(cmp) - 5 * 3600;
    EXPECT_GE(shown, before - before % 2);
    EXPECT_LE(shown, after);
    EXPECT_EQ(shown % 2, 0);
    // No wider permissions than the database it holds.
    struct stat dbStat {}, cmpStat {};
    ASSERT_EQ(::stat(copy.c_str(), &dbStat), 0);
    ASSERT_EQ(::stat(cmp.c_str(), &cmpStat), 0);
    EXPECT_EQ(cmpStat.st_mode & 0777 & ~dbStat.st_mode, 0u);
}

TEST(DbcourierBackupRestore, OnTheServerMakesNoCompressedCopy) {
    const auto login = fbtest::ServerFromEnvironment();
    if (!login) GTEST_SKIP() << fbtest::kNoServer;
    Installation inst;
    const std::string db = inst.File("srv.fdb");
    const std::string copy = inst.File("srvcopy.fdb");
    fbtest::CreateDatabase(login->server + ":" + db, Table("visits", 7), login->user,
                           login->password);
    inst.WriteJob({{"ServerName", login->server},
                   {"GDBpath", db},
                   {"NewGDBpath", copy},
                   {"GBKpath", inst.File("srv.gbk")},
                   {"UserName", login->user},
                   {"Password", login->password},
                   {"Task", "BACKUP-RESTORE"}});

    const auto r = inst.Run();

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Rows(login->server + ":" + copy, "visits", login->user, login->password), 7);
    EXPECT_FALSE(fs::exists(inst.File("srvcopy.cmp")));
}

// A database large enough that its compression can be caught half-way.
class DbcourierCompression : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = inst_.File("Big.fdb");
        copy_ = inst_.File("BigCopy.fdb");
        cmp_ = inst_.File("BigCopy.cmp");
        fbtest::CreateDatabase(db_, BigTable(60000));
        WriteFileBytes(cmp_, "the last good copy");
    }
    void WriteJob() {
        inst_.WriteJob({{"GDBpath", db_},
                        {"NewGDBpath", copy_},
                        {"GBKpath", inst_.File("Big.gbk")},
                        {"UserName", "SYSDBA"},
                        {"Password", kPassword},
                        {"Task", "BACKUP-RESTORE"}});
    }
    // Starts the program and waits until it writes the compressed copy.
    std::unique_ptr<dbctest::ChildProcess> StartAndCatchCompression() {
        WriteJob();
        auto child = std::make_unique<dbctest::ChildProcess>(
            std::vector<std::string>{dbctest::DbcourierProgram()}, inst_.Environment(),
            1LL << 40);
        while (!fs::exists(cmp_ + ".tmp")) {
            int status = 0;
            if (::waitpid(child->Pid(), &status, WNOHANG) == child->Pid()) {
                ADD_FAILURE() << "the program ended before it compressed";
                return nullptr;
            }
            std::this_thread::yield();
        }
        return child;
    }

    Installation inst_;
    std::string db_, copy_, cmp_;
};

TEST_F(DbcourierCompression, AFullDiskKeepsTheOldCopy) {
    auto child = StartAndCatchCompression();
    ASSERT_TRUE(child);
    const rlimit small{4096, 4096};
    ASSERT_EQ(::prlimit(child->Pid(), RLIMIT_FSIZE, &small, nullptr), 0);
    const auto r = inst_.Finish(*child);

    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "Error: The compressed copy " + cmp_ +
                              " could not be made; the older one stays. Stream write error. File too large");
    ExpectNoPassword(r);
    EXPECT_EQ(ReadFileBytes(cmp_), "the last good copy");
    EXPECT_FALSE(fs::exists(cmp_ + ".tmp"));
    EXPECT_EQ(Rows(copy_, "visits"), 60000);
}

TEST_F(DbcourierCompression, AKilledRunKeepsTheOldCopyAndTheNextRunStarts) {
    auto child = StartAndCatchCompression();
    ASSERT_TRUE(child);
    child->Kill(SIGKILL);
    EXPECT_EQ(child->Wait(), 128 + SIGKILL);
    EXPECT_EQ(ReadFileBytes(cmp_), "the last good copy");

    WriteJob();
    const auto r = inst_.Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_FALSE(fs::exists(cmp_ + ".tmp"));
    EXPECT_TRUE(ExtractWithLhasa(cmp_, ReadFileBytes(copy_), inst_.Scratch()) == ReadFileBytes(copy_));
}

// A TERM while a task runs is refused without a box: the task goes on to its
// end, which ends the program as always.
TEST_F(DbcourierCompression, ATermSignalLetsTheTaskFinishAndEndsWithIt) {
    auto child = StartAndCatchCompression();
    ASSERT_TRUE(child);
    child->Kill(SIGTERM);
    const auto r = inst_.Finish(*child);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_FALSE(fs::exists(cmp_ + ".tmp"));
    const std::string copy = ReadFileBytes(copy_);
    EXPECT_TRUE(ExtractWithLhasa(cmp_, copy, inst_.Scratch()) == copy);
}

// ---------------------------------------------------------------- signals

// A TERM, INT or HUP while the program waits for its job closes it as the
// close box would: it ends at once, and the job file stays for the next start.
TEST(DbcourierSignals, TermIntAndHupBeforeTheJobEndTheProgramAndKeepTheJob) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Installation inst;
        inst.WriteJob({{"Task", "REPORT"}});
        // The real three seconds before the job.
        std::vector<std::string> env = inst.Environment();
        std::erase(env, "TESSAVOX_FAKE_SLEEPER=1");
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, env);
        // The program handles the signals before it takes its lock.
        const std::string lock = inst.File("runtime/DbcourierMutex.lock");
        bool running = true;
        while (running && !fs::exists(lock)) {
            int status = 0;
            running = ::waitpid(child.Pid(), &status, WNOHANG) != child.Pid();
            std::this_thread::yield();
        }
        ASSERT_TRUE(running) << "the program ended before it took its lock";
        child.Kill(signal);
        const auto r = inst.Finish(child);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
        EXPECT_TRUE(fs::exists(inst.AppDir() + "Dbcourier.INI"));
    }
}

// ---------------------------------------------------------------- faults

// Every run of these tests must end by then; one that does not has hung.
constexpr int kRunLimitSeconds = 180;

// A backup cut to 70 % and with 100 KB at `at` (a fraction of what is left)
// overwritten by bytes of a fixed seed.
std::string Corrupted(std::string bytes, double at) {
    bytes.resize(bytes.size() * 7 / 10);
    std::mt19937 random(17);
    const size_t start = static_cast<size_t>(static_cast<double>(bytes.size()) * at);
    for (size_t i = start; i < start + 100 * 1024 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(random() & 0xFF);
    return bytes;
}

using dbctest::Mode;

// A database big enough that its backup and its restore can be caught
// half-way, its backup by gbak, and an older database of 3 rows that a
// restore replaces. The databases and the backup are private to their owner.
class DbcourierFaults : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = inst_.File("Big.fdb");
        gbk_ = inst_.File("backups/Big.gbk");
        target_ = inst_.File("Live.fdb");
        fs::create_directory(inst_.File("backups"));
        fbtest::CreateDatabase(db_, BigTable(60000));
        fbtest::CreateDatabase(target_, Table("visits", 3));
        const auto gbak = fbtest::Run({"gbak", "-b", db_, gbk_}, {}, "SYSDBA");
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
        for (const std::string& f : {db_, gbk_, target_}) ::chmod(f.c_str(), 0600);
    }
    void WriteJob(const std::string& task, const std::string& gbk,
                  std::vector<std::pair<std::string, std::string>> keys) {
        keys.insert(keys.end(), {{"GBKpath", gbk},
                                 {"UserName", "SYSDBA"},
                                 {"Password", kPassword},
                                 {"Task", task}});
        inst_.WriteJob(keys);
    }
    // The end of a run; one that has not ended in time fails and is killed.
    Installation::Result FinishInTime(dbctest::ChildProcess& child) {
        return inst_.FinishWithin(child, kRunLimitSeconds);
    }
    // The job, run until it ends.
    Installation::Result Run(long long fileSizeLimit = -1) {
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment(),
                                    fileSizeLimit);
        return FinishInTime(child);
    }
    // The job, killed once `file` has its first bytes.
    void RunAndKillAt(const std::string& file) {
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment(), 1LL << 40);
        ASSERT_TRUE(child.WaitForFile(file, 1)) << "the program ended before it wrote " << file;
        child.Kill(SIGKILL);
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        inst_.Finish(child);
    }
    // The job, with a disk that is full once `file` has its first bytes: no
    // file may grow past `limit` bytes from then on.
    Installation::Result RunUntilDiskFullAt(const std::string& file, rlim_t limit) {
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment(), 1LL << 40);
        EXPECT_TRUE(child.WaitForFile(file, 1)) << "the program ended before it wrote " << file;
        const rlimit full{limit, limit};
        EXPECT_EQ(::prlimit(child.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
        return FinishInTime(child);
    }
    // The box of a full disk names its reason: the system's ("File too
    // large", from the file-size limit that stands in for the full disk), or
    // the engine's own, which depends on its configuration (the system's
    // Firebird says "free disk space exhausted" when it cannot grow a file).
    static void ExpectFullDiskReason(const std::string& box) {
        EXPECT_TRUE(box.find("File too large") != std::string::npos ||
                    box.find("free disk space exhausted") != std::string::npos)
            << box;
    }
    void ExpectOneBox(const Installation::Result& r, const std::string& start) {
        ASSERT_NO_FATAL_FAILURE(dbctest::ExpectFailedWithOneBox(r, start));
        ExpectNoPassword(r);
    }
    long long RowsRestoredFrom(const std::string& gbk) {
        return dbctest::RowsRestoredFrom(gbk, inst_.File("check.fdb"));
    }

    Installation inst_;
    std::string db_, gbk_, target_;
};

// The service's messages are read while it runs: a corrupt backup ends the
// restore at once with the server's reason, and what was there stays.
TEST_F(DbcourierFaults, ACorruptBackupFailsFastAndLeavesTheDatabaseAlone) {
    // The first damage, in steps of 5 % of the file, that makes gbak write
    // more messages than the server keeps for a client that does not read
    // them: they stop a service whose output nobody reads.
    const std::string original = ReadFileBytes(gbk_);
    bool found = false;
    for (int step = 1; step < 20 && !found; ++step) {
        WriteFileBytes(gbk_, Corrupted(original, step / 20.0));
        const auto gbak = fbtest::Run({"gbak", "-c", gbk_, inst_.File("gbak.fdb")}, {}, "SYSDBA");
        fs::remove(inst_.File("gbak.fdb"));
        ASSERT_NE(gbak.exitCode, 0) << "the damage must stop gbak";
        found = gbak.output.size() > 1024;
    }
    ASSERT_TRUE(found) << "no damage makes gbak write enough messages";
    const std::string copy = inst_.File("Copy.fdb");
    fs::copy_file(target_, copy);
    WriteFileBytes(inst_.File("Copy.cmp"), "the last good copy");
    const struct {
        const char* task;
        std::string key, target;
    } cases[] = {{"RESTORE", "GDBpath", target_}, {"BACKUP-RESTORE", "NewGDBpath", copy}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        WriteJob(c.task, gbk_, {{c.key, c.target}});
        const auto r = Run();
        ExpectOneBox(r, "Error: The backup " + gbk_ + " cannot be restored; " + c.target +
                            " is left as it was:\\n");
        EXPECT_EQ(Rows(c.target, "visits"), 3);
        EXPECT_EQ(ReadFileBytes(inst_.File("Copy.cmp")), "the last good copy");
        EXPECT_EQ(Listing(inst_.Scratch()),
                  (std::vector<std::string>{"Big.fdb", "Copy.cmp", "Copy.fdb", "Live.fdb", "app",
                                            "backups", "runtime"}));
    }
}

// A backup goes under another name until it is complete: a kill or a full
// disk leave the last good backup as it was, and what they left is neither
// counted by the purge nor kept by the next run.
TEST_F(DbcourierFaults, AKilledOrFullBackupKeepsTheLastGoodOne) {
    const std::string good = ReadFileBytes(gbk_);
    const std::string partial = gbk_ + ".dbcourier-partial";

    WriteJob("BACKUP", gbk_, {{"GDBpath", db_}});
    RunAndKillAt(partial);
    EXPECT_EQ(ReadFileBytes(gbk_), good);

    WriteJob("BACKUP", gbk_, {{"GDBpath", db_}});
    const auto full = RunUntilDiskFullAt(partial, 4096);
    ExpectOneBox(full, "Error: The backup of " + db_ + " into " + gbk_ + " failed:\\n");
    ExpectFullDiskReason(full.boxes.at(0));
    EXPECT_TRUE(ReadFileBytes(gbk_) == good);
    EXPECT_FALSE(fs::exists(partial));

    // A killed backup under a new name, then the next backup with a purge
    // that keeps one old backup: the good one, not what the kill left.
    const std::string killed = inst_.File("backups/Big-2.gbk");
    WriteJob("BACKUP", killed, {{"GDBpath", db_}});
    RunAndKillAt(killed + ".dbcourier-partial");
    EXPECT_FALSE(fs::exists(killed));
    dbctest::SetFileTime(gbk_, 1700000000);
    const std::string next = inst_.File("backups/Big-3.gbk");
    WriteJob("BACKUP", next,
             {{"GDBpath", db_}, {"GBKCorePath", inst_.File("backups/")}, {"NumBackupsToKeep", "1"}});
    const auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Listing(inst_.File("backups")), (std::vector<std::string>{"Big-3.gbk", "Big.gbk"}));
    EXPECT_EQ(RowsRestoredFrom(gbk_), 60000);
    EXPECT_EQ(RowsRestoredFrom(next), 60000);
    EXPECT_EQ(Mode(next), 0600u);  // no wider than the database
}

// A restore goes into a scratch database that takes the live one's place only
// when it is complete: a kill or a full disk leave the live database with all
// its rows, and the next run removes the scratch file.
TEST_F(DbcourierFaults, AKilledOrFullRestoreKeepsTheLiveDatabase) {
    // The restore's own folder, and the database in it.
    const std::string scratch = target_ + ".dbcourier-partial";
    const std::string scratchDb = scratch + "/Live.fdb";
    WriteJob("RESTORE", gbk_, {{"GDBpath", target_}});
    RunAndKillAt(scratchDb);
    EXPECT_EQ(Rows(target_, "visits"), 3);
    EXPECT_TRUE(fs::exists(scratch));

    WriteJob("RESTORE", gbk_, {{"GDBpath", target_}});
    // The engine's shared files must keep their size: only the database grows.
    const auto full = RunUntilDiskFullAt(scratchDb, 4 << 20);
    ExpectOneBox(full, "Error: The backup " + gbk_ + " cannot be restored; " + target_ +
                           " is left as it was:\\n");
    ExpectFullDiskReason(full.boxes.at(0));
    EXPECT_EQ(Rows(target_, "visits"), 3);
    EXPECT_FALSE(fs::exists(scratch));

    // A database that an engine has open (it holds an exclusive lock on the
    // file) is not replaced under it.
    {
        const int engine = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(engine, LOCK_EX | LOCK_NB), 0);
        WriteJob("RESTORE", gbk_, {{"GDBpath", target_}});
        const auto inUse = Run();
        ::close(engine);
        ExpectOneBox(inUse, "Error: The database " + target_ + " is in use; it is left as it was");
        EXPECT_FALSE(fs::exists(scratch));
    }
    EXPECT_EQ(Rows(target_, "visits"), 3);

    // The scratch copy that the check of an older version left behind goes too.
    WriteFileBytes(target_ + ".0123abcd.check", "scratch copy of an older version");
    WriteJob("RESTORE", gbk_, {{"GDBpath", target_}});
    const auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Rows(target_, "visits"), 60000);
    EXPECT_EQ(Mode(target_), 0600u);
    EXPECT_EQ(Listing(inst_.Scratch()),
              (std::vector<std::string>{"Big.fdb", "Live.fdb", "app", "backups", "runtime"}));
}

// BACKUP-RESTORE puts its restore in the place of the previous copy the same
// way: killed half-way, the previous copy and its .cmp stay.
TEST_F(DbcourierFaults, AKilledBackupRestoreKeepsThePreviousCopy) {
    const std::string copy = inst_.File("Copy.fdb");
    fs::copy_file(target_, copy);
    WriteFileBytes(inst_.File("Copy.cmp"), "the last good copy");
    WriteJob("BACKUP-RESTORE", gbk_, {{"NewGDBpath", copy}});
    RunAndKillAt(copy + ".dbcourier-partial/Copy.fdb");
    EXPECT_EQ(Rows(copy, "visits"), 3);
    EXPECT_EQ(ReadFileBytes(inst_.File("Copy.cmp")), "the last good copy");

    WriteJob("BACKUP-RESTORE", gbk_, {{"NewGDBpath", copy}});
    const auto r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(Rows(copy, "visits"), 60000);
    EXPECT_NE(ReadFileBytes(inst_.File("Copy.cmp")), "the last good copy");
    EXPECT_EQ(Listing(inst_.Scratch()),
              (std::vector<std::string>{"Big.fdb", "Copy.cmp", "Copy.fdb", "Live.fdb", "app",
                                        "backups", "runtime"}));
}

// A TERM, INT or HUP in the middle of a backup or a restore belongs to the
// program, not to the database client: the task runs to its end, which ends
// the program as always, with nothing lost and no box.
TEST_F(DbcourierFaults, ASignalInTheMiddleOfATaskLetsItFinish) {
    int run = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const std::string task : {"BACKUP", "RESTORE", "BACKUP-RESTORE"}) {
            SCOPED_TRACE(task + ", signal " + std::to_string(signal));
            const std::string n = std::to_string(++run);
            const std::string gbk = inst_.File("backups/New-" + n + ".gbk");
            const std::string live = inst_.File("Live-" + n + ".fdb");
            const std::string copy = inst_.File("Copy-" + n + ".fdb");
            std::string caught;  // the file whose first bytes show the service at work
            if (task == "BACKUP") {
                WriteJob(task, gbk, {{"GDBpath", db_}});
                caught = gbk + ".dbcourier-partial";
            } else if (task == "RESTORE") {
                fs::copy_file(target_, live);
                WriteJob(task, gbk_, {{"GDBpath", live}});
                caught = live + ".dbcourier-partial/Live-" + n + ".fdb";
            } else {
                WriteJob(task, gbk, {{"GDBpath", db_}, {"NewGDBpath", copy}});
                caught = copy + ".dbcourier-partial/Copy-" + n + ".fdb";
            }
            dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment(),
                                        1LL << 40);
            ASSERT_TRUE(child.WaitForFile(caught, 1)) << "the program ended before it wrote " << caught;
            child.Kill(signal);
            const auto r = FinishInTime(child);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
            // The partial file, or the restore's partial folder, is gone.
            EXPECT_FALSE(fs::exists(caught.substr(0, caught.find(".dbcourier-partial")) +
                                    ".dbcourier-partial"));
            if (task == "BACKUP") {
                EXPECT_EQ(RowsRestoredFrom(gbk), 60000);
            } else if (task == "RESTORE") {
                EXPECT_EQ(Rows(live, "visits"), 60000);
            } else {
                EXPECT_EQ(Rows(copy, "visits"), 60000);
                EXPECT_TRUE(fs::exists(inst_.File("Copy-" + n + ".cmp")));
            }
        }
    }
}

// TERM, then HUP and INT every 10 ms from the middle of a backup until the
// program has ended: the task runs to its end, and every later signal, also
// one that comes while the program ends after the task, is the same request.
// The program ends with the task's own status: 0 for a backup made, 1 for one
// that a full disk stopped (with its box).
TEST_F(DbcourierFaults, SignalsUntilTheEndLeaveTheTasksOwnStatus) {
    for (int round = 0; round < 3; ++round) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(full ? "full disk" : "backup made") + ", round " +
                         std::to_string(round));
            const std::string gbk =
                inst_.File("backups/New-" + std::to_string(round) + (full ? "-full" : "") + ".gbk");
            const std::string partial = gbk + ".dbcourier-partial";
            WriteJob("BACKUP", gbk, {{"GDBpath", db_}});
            dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst_.Environment(), 1LL << 40);
            ASSERT_TRUE(child.WaitForFile(partial, 1)) << "the program ended before it wrote " << partial;
            if (full) {
                const rlimit limit{4096, 4096};
                EXPECT_EQ(::prlimit(child.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
            }
            SignalUntilEnded(
                child.Pid(), [&child](int ms) { return child.EndsWithin(std::chrono::milliseconds(ms)); },
                kRunLimitSeconds * 1000);
            const auto r = FinishInTime(child);
            if (full) {
                ExpectOneBox(r, "Error: The backup of " + db_ + " into " + gbk + " failed:\\n");
                EXPECT_FALSE(fs::exists(gbk));
            } else {
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
                EXPECT_EQ(RowsRestoredFrom(gbk), 60000);
            }
            EXPECT_FALSE(fs::exists(partial));
        }
    }
}

// The same with the program on a real X display: Xvfb and the window manager,
// as scripts/run starts it.
TEST(DbcourierSignalsOnADisplay, SignalsUntilTheEndLeaveTheTasksOwnStatus) {
    if (InVirtualDisplayChild()) GTEST_SKIP() << "the child runs the signal test only";
    ExpectPassOnVirtualDisplay("DbcourierFaults.SignalsUntilTheEndLeaveTheTasksOwnStatus", "[  PASSED  ] 1 test");
}

// The same with the server's engine: a TERM or an INT in the middle of its
// backup leaves the service to finish.
TEST(DbcourierSignals, OnTheServerASignalInTheMiddleOfABackupLetsItFinish) {
    const auto login = fbtest::ServerFromEnvironment();
    if (!login) GTEST_SKIP() << fbtest::kNoServer;
    Installation inst;
    const std::string db = inst.File("srv.fdb");
    fbtest::CreateDatabase(login->server + ":" + db, BigTable(60000), login->user, login->password);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string gbk = inst.File("srv-" + std::to_string(signal) + ".gbk");
        inst.WriteJob({{"ServerName", login->server},
                       {"GDBpath", db},
                       {"GBKpath", gbk},
                       {"UserName", login->user},
                       {"Password", login->password},
                       {"Task", "BACKUP"}});
        dbctest::ChildProcess child({dbctest::DbcourierProgram()}, inst.Environment());
        // The server writes the backup under its partial name (its files are
        // this machine's).
        const std::string partial = gbk + ".dbcourier-partial";
        ASSERT_TRUE(child.WaitForFile(partial, 1))
            << "the program ended before the server wrote " << partial;
        child.Kill(signal);
        const auto r = inst.Finish(child);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
        const std::string check = inst.File("check.fdb");
        fs::remove(check);
        const auto gbak = fbtest::Run({"gbak", "-c", gbk, check}, {}, "SYSDBA");
        ASSERT_EQ(gbak.exitCode, 0) << gbak.output;
        EXPECT_EQ(Rows(check, "visits"), 60000);
    }
}

// ---------------------------------------------------------------- report

// The counters of fbstat -h, in the CSV's order.
std::string FbstatCounters(const std::string& connection, const std::string& user = "SYSDBA",
                           const std::string& password = {}) {
    const auto fbstat = fbtest::Run({"fbstat", "-h", connection}, {}, user, password);
    EXPECT_EQ(fbstat.exitCode, 0) << fbstat.output;
    std::string text;
    for (const char* label :
         {"Oldest transaction", "Oldest active", "Oldest snapshot", "Next transaction"}) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(fbstat.output, m,
                                      std::regex(std::string(label) + "\\s+(\\d+)")));
        text += (text.empty() ? "" : ",") + m[1].str();
    }
    return text;
}

TEST(DbcourierReport, AppendsALinePerRunUnderTheFirstHeader) {
    Installation inst;
    const std::string db = inst.File("Clinic.gdb");
    fbtest::CreateDatabase(db, Table("CUSTOMER", 12) + Table("ORDERS", 40) +
                                   Table("\"Order Items\"", 2));
    const auto job = [&] {
        inst.WriteJob({{"GDBpath", db},
                       {"UserName", "SYSDBA"},
                       {"Password", kPassword},
                       {"Task", "REPORT"}});
    };
    const std::string csv = inst.AppDir() + "Clinic.CSV";
    const std::string header =
        "\"CUSTOMER\",\"ORDERS\",\"Order Items\",\"OldestTransaction\",\"OldestActive\","
        "\"OldestSnapshot\",\"NextTransaction\"\r\n";

    job();
    auto r = inst.Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    const std::string first = "12,40,2," + FbstatCounters(db) + "\r\n";
    EXPECT_EQ(ReadFileBytes(csv), header + first);

    job();
    r = inst.Run();
    EXPECT_EQ(r.status, 0);
    const std::string second = "12,40,2," + FbstatCounters(db) + "\r\n";
    EXPECT_EQ(ReadFileBytes(csv), header + first + second);

    // The header fixes the columns: a dropped table gives an empty field, a
    // new one is left out.
    fbtest::Isql("connect '" + db + "';\ndrop table ORDERS;\n" + Table("NEWTAB", 5) + "commit;\n");
    job();
    r = inst.Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFileBytes(csv), header + first + second + "12,,2," + FbstatCounters(db) + "\r\n");
}

TEST(DbcourierReport, MailsTheFiguresWhenNoDialUpCanBeMade) {
    Installation inst;
    const std::string db = inst.File("Clinic.gdb");
    fbtest::CreateDatabase(db, Table("CUSTOMER", 12) + Table("ORDERS", 40));
    dbctest::SmtpSink sink(inst.File("mail"));
    inst.WriteJob({{"GDBpath", db},
                   {"UserName", "SYSDBA"},
                   {"Password", kPassword},
                   {"Task", "EmailReport"},
                   {"EmailAddr", "\"Smith, John\" <js@example.org>, ops@example.org"},
                   {"ErrorLogPath", inst.File("errors.log")},
                   {"EmailSMTPServer", sink.Server()},
                   {"DialUpConnection", "provider"}});
    fs::create_directory(inst.File("bin"));

    const auto r = inst.Run({"PATH=" + inst.File("bin")});  // no pon to dial with

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    const std::string counters = FbstatCounters(db);
    EXPECT_EQ(ReadFileBytes(inst.AppDir() + "Clinic.CSV"),
              "\"CUSTOMER\",\"ORDERS\",\"OldestTransaction\",\"OldestActive\",\"OldestSnapshot\","
              "\"NextTransaction\"\r\n12,40," + counters + "\r\n");
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& m = messages[0];
    EXPECT_EQ(m.rfind("MAIL FROM:<>\r\nRCPT TO:<js@example.org>\r\nRCPT TO:<ops@example.org>\r\n\r\n",
                      0),
              0u)
        << m;
    EXPECT_NE(m.find("\r\nFrom: Clinic.gdb@Dunmarsh\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nTo: \"Smith, John\" <js@example.org>, ops@example.org\r\n"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("\r\nSubject: Clinic.gdb Status Report\r\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\r\nContent-Type: text/plain; charset=windows-1252\r\n"), std::string::npos);
    std::string values[4];
    std::istringstream in(counters);
    for (auto& v : values) std::getline(in, v, ',');
    const std::string body = "\r\n\r\n--- Counts ---\r\nNumber of CUSTOMER = 12\r\n"
                             "Number of ORDERS = 40\r\n\r\n--- Transaction conditions ---\r\n"
                             "OldestTransaction = " + values[0] + "\r\nOldestActive = " + values[1] +
                             "\r\nOldestSnapshot = " + values[2] + "\r\nNextTransaction = " +
                             values[3] + "\r\n\r\n";
    const size_t start = m.find("\r\n\r\nClinic.gdb Status Report - ");
    ASSERT_NE(start, std::string::npos) << m;
    EXPECT_EQ(m.substr(m.size() - body.size()), body) << m;
    EXPECT_EQ(m.find(kPassword), std::string::npos);
}

// ---------------------------------------------------------------- dispatch

TEST(DbcourierDispatch, TaskWordsAndIncompleteJobs) {
    struct Case {
        const char* name;
        std::string job;  // the whole job file; empty: none
        int status;
        bool backedUp;
    };
    const std::string dbKey = "GDBpath=@DB@\r\nGBKpath=@GBK@\r\nUserName=SYSDBA\r\n";
    const Case cases[] = {
        {"lower case", "[InBound]\r\n" + dbKey + "Password=x\r\nTask=backup\r\n", 0, true},
        {"trailing full stop", "[InBound]\r\n" + dbKey + "Password=x\r\nTask=BACKUP.\r\n", 1,
         false},
        {"unknown word", "[InBound]\r\n" + dbKey + "Password=x\r\nTask=COPY\r\n", 1, false},
        {"no task", "[InBound]\r\n" + dbKey + "Password=x\r\n", 0, false},
        {"no job file", "", 0, false},
        {"empty password", "[InBound]\r\n" + dbKey + "Password=\r\nTask=BACKUP\r\n", 0, false},
        {"junk", std::string("\x7F\x45LF\x02\x01\x01\0\0garbage\r\n=\r\n[\r\n", 24), 0, false},
    };
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    fbtest::CreateDatabase(db, Table("visits", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gbk = inst.File(std::string("case-") + c.name + ".gbk");
        std::string job = c.job;
        job = std::regex_replace(job, std::regex("@DB@"), db);
        job = std::regex_replace(job, std::regex("@GBK@"), gbk);
        if (!c.job.empty()) WriteFileBytes(inst.AppDir() + "dbcourier.ini", job);  // any letter case
        const auto r = inst.Run();
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
        EXPECT_EQ(fs::exists(gbk), c.backedUp);
        EXPECT_FALSE(fs::exists(inst.AppDir() + "dbcourier.ini"));
    }
}

// ---------------------------------------------------------------- failures

TEST(DbcourierFailures, EachEndsWithItsBoxAndStatusOneAndLosesNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> job;
        std::string box;  // the start of the only box
    };
    Installation inst;
    const std::string db = inst.File("Clinic.fdb");
    fbtest::CreateDatabase(db, Table("visits", 4));
    WriteFileBytes(inst.File("plain-file"), "a file, not a folder");
    const std::string backups = inst.File("backups");
    fs::create_directory(backups);
    for (int i = 0; i < 3; ++i) WriteFileBytes(backups + "/old" + std::to_string(i) + ".gbk", "old");
    const auto login9 = [&](std::vector<std::pair<std::string, std::string>> keys) {
        keys.insert(keys.end(), {{"UserName", "SYSDBA"}, {"Password", kPassword}});
        return keys;
    };
    const std::vector<Case> cases = {
        {"database missing",
         login9({{"GDBpath", inst.File("missing.fdb")},
                 {"GBKpath", backups + "/new.gbk"},
                 {"GBKCorePath", backups + "/"},
                 {"NumBackupsToKeep", "0"},
                 {"Task", "BACKUP"}}),
         "Error: The backup of " + inst.File("missing.fdb") + " into " + backups +
             "/new.gbk failed:\\n"},
        {"backup folder is a file",
         login9({{"GDBpath", db},
                 {"NewGDBpath", inst.File("copy.fdb")},
                 {"GBKpath", inst.File("plain-file/new.gbk")},
                 {"Task", "BACKUP-RESTORE"}}),
         "Error: The backup of " + db + " into " + inst.File("plain-file/new.gbk") + " failed:\\n"},
        {"server down, backup",
         login9({{"ServerName", "127.0.0.2"},
                 {"GDBpath", db},
                 {"GBKpath", backups + "/new.gbk"},
                 {"Task", "BACKUP"}}),
         "Message: Could not locate the database server to perform backup, operation aborted!"},
        {"server down, report",
         login9({{"ServerName", "127.0.0.2"}, {"GDBpath", db}, {"Task", "REPORT"}}),
         "Error: Unable to complete network request to host \"127.0.0.2\""},
        {"SMTP server down",
         login9({{"GDBpath", db},
                 {"Task", "EMAILREPORT"},
                 {"EmailAddr", "ops@example.org"},
                 {"ErrorLogPath", "x"},
                 {"EmailSMTPServer", "127.0.0.1:1"}}),
         "Error: The report could not be sent through 127.0.0.1:1: "},
        {"SMTP server name with a path",
         login9({{"GDBpath", db},
                 {"Task", "EMAILREPORT"},
                 {"EmailAddr", "ops@example.org"},
                 {"ErrorLogPath", "x"},
                 {"EmailSMTPServer", "mail.example.org/x?y"}}),
         "Error: \"mail.example.org/x?y\" is not the name of an SMTP server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst.WriteJob(c.job);
        const auto r = inst.Run();
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0].rfind(c.box, 0), 0u) << r.boxes[0];
        ExpectNoPassword(r);
        EXPECT_EQ(Listing(backups), (std::vector<std::string>{"old0.gbk", "old1.gbk", "old2.gbk"}));
        EXPECT_FALSE(fs::exists(inst.File("copy.fdb")));
        EXPECT_EQ(Rows(db, "visits"), 4);
    }
}

TEST(DbcourierFailures, RefusedMailStillLeavesTheStatisticsLine) {
    Installation inst;
    const std::string db = inst.File("Clinic.gdb");
    fbtest::CreateDatabase(db, Table("CUSTOMER", 12));
    dbctest::SmtpSink sink(inst.File("mail"), "rcpt");
    inst.WriteJob({{"GDBpath", db},
                   {"UserName", "SYSDBA"},
                   {"Password", kPassword},
                   {"Task", "EMAILREPORT"},
                   {"EmailAddr", "ops@example.org"},
                   {"ErrorLogPath", "x"},
                   {"EmailSMTPServer", sink.Server()}});

    const auto r = inst.Run();

    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].rfind("Error: The report could not be sent through " + sink.Server(), 0),
              0u)
        << r.boxes[0];
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_EQ(ReadFileBytes(inst.AppDir() + "Clinic.CSV").substr(0, 12), "\"CUSTOMER\",\"");
}

TEST(DbcourierFailures, ASecondCopyShowsItsBoxAndLeavesTheJob) {
    Installation inst;
    inst.WriteJob({{"Task", "REPORT"}});
    const std::string lockPath = inst.File("runtime/DbcourierMutex.lock");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // the first copy

    const auto r = inst.Run();
    ::close(fd);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.boxes,
              std::vector<std::string>{
                  "Error: Only allow single instance of Vantex data services applet!"});
    EXPECT_TRUE(fs::exists(inst.AppDir() + "Dbcourier.INI"));
    EXPECT_EQ(r.waits, "");
}

}  // namespace
