/*
 * Tests the file and drive helpers against a private folder that mkdtemp makes for each test. They
 * cover line writing with CR LF endings in append and replace mode, failures reported as
 * EInOutError, counting and picking the oldest entry that matches a wildcard mask, and telling
 * media below /media from other paths. MatchingFilesTest reuses the folder set-up of
 * WriteLineToFileTest and adds a helper that sets exact last-write times, so the oldest-file
 * results do not depend on the clock.
 */
#include "common/TobrinsUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/Errors.h"

namespace fs = std::filesystem;

namespace {

// Values 0 to 15 become upper-case hex digits; anything above gives '-' rather than wrapping.
TEST(HexDigitTest, DigitsLettersAndDashAboveFifteen) {
    const struct {
        uint8_t value;
        char digit;
    } cases[] = {
        {0, '0'}, {9, '9'}, {10, 'A'}, {11, 'B'}, {15, 'F'}, {16, '-'}, {0x7F, '-'}, {255, '-'},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigit(c.value), c.digit) << int(c.value);
}

class WriteLineToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place and creates the folder, so the pattern must be a
        // writable buffer and afterwards holds the resulting path.
        std::string pattern = (fs::temp_directory_path() / "tobrinsutils-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The error-code overload keeps a failed clean-up from throwing inside TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string Contents(const fs::path& p) {
        // Read in binary so that the CR LF endings are compared exactly as written.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(WriteLineToFileTest, AppendCreatesMissingFileAndAddsAtTheEnd) {
    const fs::path f = dir_ / "run.Log";
    // The file does not exist yet; appending must create it.
    WriteLineToFile(f.string(), "first", true);
    ASSERT_TRUE(fs::exists(f));
    WriteLineToFile(f.string(), "", true);
    WriteLineToFile(f.string(), "caf\xE9 \x80", true);  // bytes pass through as they are
    // Every line ends in CR LF, the empty one included.
    EXPECT_EQ(Contents(f), "first\r\n\r\ncaf\xE9 \x80\r\n");
}

TEST_F(WriteLineToFileTest, NoAppendLeavesOnlyTheNewLine) {
    const fs::path f = dir_ / "run.csv";
    {
        std::ofstream out(f, std::ios::binary);
        out << "old line 1\r\nold line 2 that is longer than the new one\r\n";
    }
    // Replace mode truncates: nothing of the longer old second line may remain.
    WriteLineToFile(f.string(), "new", false);
    EXPECT_EQ(Contents(f), "new\r\n");
    // Creates as well.
    const fs::path g = dir_ / "fresh.txt";
    WriteLineToFile(g.string(), "", false);
    EXPECT_EQ(Contents(g), "\r\n");
}

TEST_F(WriteLineToFileTest, EmptyFileNameDoesNothing) {
    const fs::path before = fs::current_path();
    // An empty name must not throw, create a file in the test folder or change the current folder,
    // in either mode.
    for (bool append : {false, true}) EXPECT_NO_THROW(WriteLineToFile("", "ignored", append));
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(WriteLineToFileTest, FailureToOpenRaisesInOutError) {
    const fs::path missingFolder = dir_ / "no such folder" / "x.Log";
    for (bool append : {false, true}) {
        EXPECT_THROW(WriteLineToFile(missingFolder.string(), "line", append), EInOutError);
    }
    // Neither mode creates the missing folder.
    EXPECT_FALSE(fs::exists(missingFolder.parent_path()));
    // A folder where the file should be.
    EXPECT_THROW(WriteLineToFile(dir_.string(), "line", true), EInOutError);
}

TEST_F(WriteLineToFileTest, FullDiskRaisesInOutError) {
    // /dev/full opens but fails every write for lack of space, which tests the write-error path
    // rather than the open error.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_THROW(WriteLineToFile("/dev/full", "line", true), EInOutError);
    // Replace mode with a long line must fail the same way as a short append.
    EXPECT_THROW(WriteLineToFile("/dev/full", std::string(70000, 'x'), false), EInOutError);
}

// ---------------------------------------------------------------- file masks

class MatchingFilesTest : public WriteLineToFileTest {
protected:
    // A file (or, with a trailing '/', a folder) whose last-write time is the
    // given number of seconds after the epoch.
    void Make(const std::string& name, int64_t seconds) {
        const fs::path p = dir_ / fs::path(name);
        // A trailing '/' in the name makes a folder instead of a file.
        if (name.back() == '/') fs::create_directories(p);
        else std::ofstream(p) << "x";
        // Access and last-write times are both set to the given whole second.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    std::string Dir() const { return dir_.string() + "/"; }
};

// "*.gbk" gives 6: a.gbk, B.GBK, the folder folder.gbk, Backups1.gbk, backupsX.Gbk and the name
// made at 1000 seconds; c.gbk1 and c.gb do not end in ".gbk", and sub/d.gbk lies one level down.
// "?.gbk" gives 2, a.gbk and B.GBK.
TEST_F(MatchingFilesTest, CountsEveryMatchingEntryWhateverItsLetterCase) {
    Make("a.gbk", 100);
    Make("B.GBK", 200);
    Make("folder.gbk/", 300);  // a folder counts
    Make("c.gbk1", 400);
    Make("c.gb", 500);
    Make("Backups1.gbk", 600);
    Make("backupsX.Gbk", 700);
    Make("sub/", 800);
    Make("sub/d.gbk", 900);
    // The test expects a Windows-1252 mask, in either case, to match this UTF-8 name on disk.
    Make("M\xC3\xBCller.gbk", 1000);  // UTF-8 on disk, Windows-1252 in the mask
    const struct {
        std::string mask;
        int count;
    } cases[] = {
        {Dir() + "*.gbk", 6},
        {Dir() + "*.GBK", 6},
        {Dir() + "Backups*.gbk", 2},  // no slash: a folder plus the start of the names
        {Dir() + "?.gbk", 2},
        {Dir() + "M\xFCller.gbk", 1},
        {Dir() + "M\xDCLLER.GBK", 1},
        {Dir() + "sub\\*.gbk", 1},  // a backslash separates too
        {Dir() + "none/*.gbk", 0},
        {Dir() + "*.zip", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountMatchingFiles(c.mask), c.count) << c.mask;

    // Without a folder the mask looks in the current folder.
    const fs::path before = fs::current_path();
    // The current folder is process-wide, so it is set back before the test ends and later tests
    // see the original.
    fs::current_path(dir_ / "sub");
    EXPECT_EQ(CountMatchingFiles("*.gbk"), 1);
    // With a relative mask the result is relative too, and it carries the letter case of the name
    // on disk.
    EXPECT_EQ(OldestMatchingFile("*.GBK"), "d.gbk");
    fs::current_path(before);
}

TEST_F(MatchingFilesTest, OldestByRealLastWriteTime) {
    // 2366841600 is above 2147483647, so a time cut to a signed 32-bit count would turn negative
    // and make this look the oldest.
    Make("late.gbk", 2366841600);   // 2045-01-01: after 2044, still the newest
    Make("mid.gbk", 1700000000);
    Make("early.gbk/", 1600000000);  // a folder can be the oldest
    // The oldest entry of all does not match the mask and must be ignored.
    Make("earliest.zip", 1000);
    EXPECT_EQ(OldestMatchingFile(Dir() + "*.gbk"), Dir() + "early.gbk");
    // The second argument lists paths to skip: each skipped entry moves the answer to the next
    // oldest, and skipping all three leaves an empty result.
    EXPECT_EQ(OldestMatchingFile(Dir() + "*.gbk", {Dir() + "early.gbk"}), Dir() + "mid.gbk");
    EXPECT_EQ(OldestMatchingFile(Dir() + "*.gbk", {Dir() + "early.gbk", Dir() + "mid.gbk"}),
              Dir() + "late.gbk");
    EXPECT_EQ(OldestMatchingFile(Dir() + "*.gbk",
                                 {Dir() + "early.gbk", Dir() + "mid.gbk", Dir() + "late.gbk"}),
              "");
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_EQ(OldestMatchingFile(Dir() + "none/*.gbk"), "");
    // The folder comes back with '/' for '\'.
    std::string backslashed = Dir();
    // The trailing '/' is turned into '\' to check that the returned path has '/' again.
    backslashed.back() = '\\';
    EXPECT_EQ(OldestMatchingFile(backslashed + "m*.GBK"), Dir() + "mid.gbk");
}

}  // namespace

// A path is removable when it lies inside a folder directly below /media or two levels below
// /run/media; that folder is its root, and '/' is the root of everything else. '..' is resolved
// first, so "/tmp/../media/card/x" counts and "/media/../tmp/x" does not.
TEST(DriveChecksTest, RemovableBelowMediaAndReadyWhenItsFolderAnswers) {
    const struct {
        const char* path;
        bool removable;
        const char* root;
    } cases[] = {
        {"/media/usb0/Transfer", true, "/media/usb0"},
        {"/media/usb0", true, "/media/usb0"},
        {"/run/media/anna/STICK/out/", true, "/run/media/anna/STICK"},
        {"/media", false, "/"},
        {"/run/media/anna", false, "/"},
        {"/home/anna/media/x", false, "/"},
        {"/tmp/../media/card/x", true, "/media/card"},
        {"/media/../tmp/x", false, "/"},
        {"", false, "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRemovableDrive(c.path), c.removable) << c.path;
        EXPECT_EQ(DriveRoot(c.path), c.root) << c.path;
    }
    // The test expects a missing folder below /tmp to be ready, and a folder below /media that
    // does not exist not to be.
    EXPECT_TRUE(IsDriveReady("/tmp/anything"));
    EXPECT_FALSE(IsDriveReady("/media/tessavox-no-such-medium-1f3a/Transfer"));
}
