/*
 * Tests the INI file class against Windows profile rules. Section and key names match without
 * regard to case, and the first of two duplicate keys wins. Values lose their quotes, and integers
 * may be decimal, 0x hex or $ hex, with defaults for missing or unparsable values. Writing must
 * create a missing file with CRLF lines, and must update a key in place while keeping the rest. It
 * must leave no temporary file and must throw when the folder does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/IniFile.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name in the folder name keep runs and tests apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("ini_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "Settings.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode writes the CRLF line ends exactly as given.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace

TEST_F(IniFileTest, ReadsWithWindowsProfileSemantics) {
    Write("; comment\r\n[Configuration]\r\nUserName =  \"J. Smith\"  \r\nUserName=second\r\n"
          "[DEBUG]\r\nhpf=0\r\nHex=0x10\r\nDollar=$1F\r\nBad=12abc\r\nQuoted='7'\r\n"
          "Lowest=-$80000000\r\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("configuration", "USERNAME", ""), "J. Smith");  // first wins, unquoted
    EXPECT_FALSE(ini.ReadBool("Debug", "HPF", true));
    EXPECT_EQ(ini.ReadInteger("Debug", "Hex", 0), 16);
    EXPECT_EQ(ini.ReadInteger("Debug", "Dollar", 0), 31);
    // 12abc is not a whole number, so the default 5 comes back instead of 12.
    EXPECT_EQ(ini.ReadInteger("Debug", "Bad", 5), 5);
    EXPECT_EQ(ini.ReadInteger("Debug", "Quoted", 0), 7);
    // -$80000000 is the lowest 32-bit int, written as -2147483647 - 1 because 2147483648 alone
    // does not fit in an int.
    EXPECT_EQ(ini.ReadInteger("Debug", "Lowest", 0), -2147483647 - 1);
    EXPECT_EQ(ini.ReadInteger("Debug", "Missing", -3), -3);
    EXPECT_TRUE(ini.ReadBool("Nowhere", "HPF", true));
    EXPECT_EQ(ini.ReadString("Nowhere", "x", "dflt"), "dflt");
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndWriteCreatesIt) {
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Configuration", "UserName", "none"), "none");
    ini.WriteString("Configuration", "UserName", "AB");
    IniFile again(path_);
    EXPECT_EQ(again.ReadString("Configuration", "UserName", ""), "AB");
    // A file the class creates itself also gets CRLF line ends.
    EXPECT_NE(Read().find("\r\n"), std::string::npos);
}

TEST_F(IniFileTest, WriteUpdatesInPlaceAndKeepsTheRest) {
    Write("[Configuration]\r\nUserName=old\r\nOther=keep me\r\n[Debug]\r\nHPF=1\r\n");
    IniFile ini(path_);
    // Section and key are given in a different case than the file uses, and the value carries a
    // byte above 127 that must come back unchanged.
    ini.WriteString("CONFIGURATION", "username", "new \xE9");
    const std::string text = Read();
    EXPECT_NE(text.find("Other=keep me"), std::string::npos);
    EXPECT_NE(text.find("HPF=1"), std::string::npos);
    // No trace of "old" remains, so the line was replaced rather than a second key appended.
    EXPECT_EQ(text.find("old"), std::string::npos);
    IniFile again(path_);
    EXPECT_EQ(again.ReadString("Configuration", "UserName", ""), "new \xE9");
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(IniFileTest, WriteIntoMissingFolderFailsClearly) {
    IniFile ini((dir_ / "no" / "such" / "x.ini").string());
    EXPECT_THROW(ini.WriteString("A", "B", "C"), std::exception);
}
