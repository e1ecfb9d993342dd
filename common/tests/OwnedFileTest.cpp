// The lock of ownership on a partial file: held from creation, not lost when
// another descriptor of the file is closed or flock()ed (as the database
// engine does), and a clean-up removes only what nobody holds. Locks of two
// open file descriptions conflict within one process too, so one process
// plays both runs here; the two-process case is Dbcourier's own test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/OwnedFile.h"
#include "common/tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

class OwnedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tessavox-owned-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "backup.gbk.dbcourier-partial").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    static mode_t Mode(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(OwnedFileTest, AHeldFileIsNeitherRemovedNorTakenOver) {
    OwnedFile writer;
    ASSERT_EQ(writer.Create(path_, 0600), 0);
    WriteFileBytes(path_ + ".other", "");
    // What the engine does with the file it writes: opens, flocks and closes
    // descriptors of its own. A classic fcntl lock would be gone after that.
    const int engine = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(engine, 0);
    EXPECT_EQ(::flock(engine, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(engine, "data", 4), 4);
    ::close(engine);

    EXPECT_FALSE(RemoveUnownedFile(path_));
    OwnedFile second;
    EXPECT_EQ(second.Create(path_, 0600), EBUSY);
    EXPECT_EQ(ReadFileBytes(path_), "data");  // not emptied by the refused take-over

    writer.Release();
    EXPECT_TRUE(RemoveUnownedFile(path_));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(RemoveUnownedFile(path_ + ".other"));  // nobody ever held it
    EXPECT_FALSE(RemoveUnownedFile(path_));            // nothing there
}

TEST_F(OwnedFileTest, ALeftoverIsTakenOverEmptyAndNoWider) {
    WriteFileBytes(path_, "what a killed run left");
    ::chmod(path_.c_str(), 0666);
    OwnedFile writer;
    ASSERT_EQ(writer.Create(path_, 0600), 0);
    EXPECT_EQ(ReadFileBytes(path_), "");
    EXPECT_EQ(Mode(path_), 0600u);
    writer.Release();

    OwnedFile fresh;
    EXPECT_EQ(fresh.Create(path_, 0600, true), EEXIST);
    EXPECT_FALSE(fresh.Held());
    fs::create_directory(dir_ / "folder");
    EXPECT_NE(fresh.Create((dir_ / "folder").string(), 0600), 0);
    EXPECT_FALSE(RemoveUnownedFile((dir_ / "folder").string()));
    EXPECT_TRUE(fs::exists(dir_ / "folder"));
}

// Its writer removes the file that it holds, not one that took its name
// meanwhile (the engine removes a database whose restore failed, and another
// run may make a new one of that name).
TEST_F(OwnedFileTest, ItsWriterRemovesOnlyTheFileItHolds) {
    OwnedFile writer;
    ASSERT_EQ(writer.Create(path_, 0600), 0);
    fs::remove(path_);
    WriteFileBytes(path_, "another run's");
    writer.Remove();
    EXPECT_FALSE(writer.Held());
    EXPECT_EQ(ReadFileBytes(path_), "another run's");

    ASSERT_EQ(writer.Create(path_, 0600), 0);
    writer.Remove();
    EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
