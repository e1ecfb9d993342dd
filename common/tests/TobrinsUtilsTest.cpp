#include "common/TobrinsUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/Errors.h"

namespace fs = std::filesystem;

namespace {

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
        std::string pattern = (fs::temp_directory_path() / "tobrinsutils-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string Contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(WriteLineToFileTest, AppendCreatesMissingFileAndAddsAtTheEnd) {
    const fs::path f = dir_ / "run.Log";
    WriteLineToFile(f.string(), "first", true);
    ASSERT_TRUE(fs::exists(f));
    WriteLineToFile(f.string(), "", true);
    WriteLineToFile(f.string(), "caf\xE9 \x80", true);  // bytes pass through as they are
    EXPECT_EQ(Contents(f), "first\r\n\r\ncaf\xE9 \x80\r\n");
}

TEST_F(WriteLineToFileTest, NoAppendLeavesOnlyTheNewLine) {
    const fs::path f = dir_ / "run.csv";
    {
        std::ofstream out(f, std::ios::binary);
        out << "old line 1\r\nold line 2 that is longer than the new one\r\n";
    }
    WriteLineToFile(f.string(), "new", false);
    EXPECT_EQ(Contents(f), "new\r\n");
    // Creates as well.
    const fs::path g = dir_ / "fresh.txt";
    WriteLineToFile(g.string(), "", false);
    EXPECT_EQ(Contents(g), "\r\n");
}

TEST_F(WriteLineToFileTest, EmptyFileNameDoesNothing) {
    const fs::path before = fs::current_path();
    for (bool append : {false, true}) EXPECT_NO_THROW(WriteLineToFile("", "ignored", append));
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(WriteLineToFileTest, FailureToOpenRaisesInOutError) {
    const fs::path missingFolder = dir_ / "no such folder" / "x.Log";
    for (bool append : {false, true}) {
        EXPECT_THROW(WriteLineToFile(missingFolder.string(), "line", append), EInOutError);
    }
    EXPECT_FALSE(fs::exists(missingFolder.parent_path()));
    // A folder where the file should be.
    EXPECT_THROW(WriteLineToFile(dir_.string(), "line", true), EInOutError);
}

TEST_F(WriteLineToFileTest, FullDiskRaisesInOutError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_THROW(WriteLineToFile("/dev/full", "line", true), EInOutError);
    EXPECT_THROW(WriteLineToFile("/dev/full", std::string(70000, 'x'), false), EInOutError);
}

}  // namespace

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
    EXPECT_TRUE(IsDriveReady("/tmp/anything"));
    EXPECT_FALSE(IsDriveReady("/media/tessavox-no-such-medium-1f3a/Transfer"));
}
