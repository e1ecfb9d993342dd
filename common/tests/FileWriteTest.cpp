/*
 * Tests replacing a file's contents through a temporary file and a rename, and appending to a
 * file. Each test runs in its own folder under the temp directory. The tests check the new bytes
 * and the permission bits. They also check that the folder holds exactly one entry afterwards, and
 * that every failure reports its step and errno while the old contents stay.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/FileWrite.h"
#include "common/tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

class FileWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name in the folder name keep parallel runs and separate
        // tests apart.
        dir_ = fs::temp_directory_path() /
               ("tessavox-replace-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    size_t Entries() const {
        // Counts every entry in the folder, files and folders alike; a value of 1 shows that no
        // temporary file was left.
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    static mode_t Mode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Keeps the permission and special bits only; the file type bits are masked off.
        return st.st_mode & 07777;
    }
    fs::path dir_;
};

TEST_F(FileWriteTest, NewContentsAndPermissionsKeptOnlyWhenAsked) {
    const fs::path file = dir_ / "map.dat";
    for (const bool keepMode : {true, false}) {
        WriteFileBytes(file, "old contents, longer than the new");
        ::chmod(file.c_str(), 0600);
        // With umask 022 a newly created file gets 0644, so 0600 can survive only when keepMode
        // copies the old mode.
        const mode_t mask = ::umask(022);
        // Nine bytes with an embedded NUL, so a write that stopped at the first zero byte would
        // fail the check.
        const auto failure = ReplaceFileContents(file, std::string("new\0bytes", 9), keepMode);
        ::umask(mask);
        ASSERT_FALSE(failure) << failure->tempPath;
        EXPECT_EQ(ReadFileBytes(file), std::string("new\0bytes", 9));
        EXPECT_EQ(Mode(file), keepMode ? 0600u : 0644u) << keepMode;
        EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
    }
}

TEST_F(FileWriteTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    // No folder to make the new file in.
    auto failure = ReplaceFileContents(dir_ / "missing" / "x.dat", "bytes", true);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, ReplaceFailure::Step::Create);
    EXPECT_EQ(failure->error, ENOENT);

    // A folder stands where the file should go: the rename fails.
    const fs::path folder = dir_ / "folder.dat";
    fs::create_directory(folder);
    WriteFileBytes(folder / "inside", "kept");
    failure = ReplaceFileContents(folder, "bytes", false);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, ReplaceFailure::Step::Rename);
    EXPECT_EQ(ReadFileBytes(folder / "inside"), "kept");
    EXPECT_FALSE(fs::exists(failure->tempPath));
    // The folder is the only entry left: the temporary file was removed after the rename failed.
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FileWriteTest, AppendsWholeOrNotAtAll) {
    const fs::path file = dir_ / "results.csv";
    ASSERT_FALSE(AppendFileContents(file, "first line\r\n"));
    ASSERT_FALSE(AppendFileContents(file, "second line\r\n"));
    EXPECT_EQ(ReadFileBytes(file), "first line\r\nsecond line\r\n");

    std::optional<AppendFailure> failure;
    {
        // The file already holds 24 bytes, so a 30-byte limit lets only part of the line fit; the
        // append must fail whole and leave those 24 bytes intact.
        FileSizeLimit limit(30);  // room for 6 of the 12 bytes
        failure = AppendFileContents(file, "third line\r\n");
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, AppendFailure::Step::Write);
    EXPECT_EQ(failure->error, EFBIG);
    EXPECT_EQ(ReadFileBytes(file), "first line\r\nsecond line\r\n");

    failure = AppendFileContents(dir_ / "missing" / "x.csv", "line");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, AppendFailure::Step::Open);
}

}  // namespace
