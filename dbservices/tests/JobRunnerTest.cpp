// The job runner in this process, with its flushes to disk observed: every
// file that takes the place of another (the backup, the restored copy, the
// compressed copy) is flushed under its temporary name before the rename, and
// its folder after it, so that a power cut leaves the old file or the new
// one, never an empty one.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "dbservices/IBApi.h"
#include "dbservices/JobRunner.h"
#include "dbservices/tests/DbcourierTestSupport.h"
#include "fbclient/tests/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

class NoView : public ITaskView {
public:
    void SetHint(const std::string&) override {}
    void StartAnimation() override {}
    void ProcessMessages() override {}
};

// One flush, and which of the files in question stood on disk under their
// temporary and their real names at that moment.
struct Flush {
    std::string path;
    bool folder;
    std::vector<bool> tempThere, targetThere;
};

TEST(JobRunnerFlush, EachReplacedFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    fbtest::ScratchDir dir;
    const std::string db = dir.File("Clinic.fdb");
    fbtest::CreateDatabase(db, dbctest::Table("visits", 20));
    const std::string gbk = dir.File("Clinic.gbk");
    const std::string copy = dir.File("Copy.fdb");
    const std::string cmp = dir.File("Copy.cmp");
    WriteFileBytes(gbk, "the last good backup");
    WriteFileBytes(cmp, "the last good copy");

    // Which temporary name belongs to which real one.
    const struct {
        std::string temp, target;
    } files[] = {{gbk + ".dbcourier-partial", gbk},
                 {copy + ".dbcourier-partial/Copy.fdb", copy},
                 {cmp + ".tmp", cmp}};
    std::vector<Flush> flushes;
    RecordingUi ui;
    FakeClock clock;
    TIButils services(&ui, &clock);
    NoView view;
    DbcourierServices s;
    s.ui = &ui;
    s.clock = &clock;
    s.services = &services;
    s.view = &view;
    s.syncToDisk = [&](const std::string& path, bool folder) {
        Flush flush{path, folder, {}, {}};
        for (const auto& f : files) {
            flush.tempThere.push_back(fs::exists(f.temp));
            flush.targetThere.push_back(fs::exists(f.target));
        }
        flushes.push_back(flush);
        return 0;
    };
    TJobRunner runner(dir.Path() + "/", s);
    TJob job;
    job.GDBpath = db;
    job.GBKpath = gbk;
    job.NewGDBpath = copy;
    job.UserName = "SYSDBA";
    job.Password = "unused";
    runner.SetJob(job);

    ASSERT_EQ(runner.Dispatch("BACKUP-RESTORE"), kExitDone);
    EXPECT_TRUE(ui.Entries().empty()) << ui.Entries().front().text;
    EXPECT_NE(ReadFileBytes(cmp), "the last good copy");
    for (size_t k = 0; k < std::size(files); ++k) {
        const auto& f = files[k];
        SCOPED_TRACE(f.temp);
        // The file itself, while it still has its temporary name...
        size_t fileFlush = flushes.size();
        for (size_t i = 0; i < flushes.size() && fileFlush == flushes.size(); ++i)
            if (flushes[i].path == f.temp && !flushes[i].folder && flushes[i].tempThere[k])
                fileFlush = i;
        ASSERT_LT(fileFlush, flushes.size()) << "never flushed before its rename";
        // ...then its folder, once it has its real name.
        bool folderAfter = false;
        for (size_t i = fileFlush + 1; i < flushes.size(); ++i)
            folderAfter = folderAfter || (flushes[i].folder && flushes[i].path == dir.Path() &&
                                          !flushes[i].tempThere[k] && flushes[i].targetThere[k]);
        EXPECT_TRUE(folderAfter) << "its folder was not flushed after the rename";
    }
}

}  // namespace
