// The compressor component with files that hold patient data: the compressed
// copy is no more readable than its input, an in-place compression keeps the
// input's owner and mode and follows a symbolic link, and an input that
// changes while it is read gives no copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "common/Errors.h"
#include "common/UiServices.h"
#include "fbclient/tests/TestDatabase.h"
#include "lh5/LHcompression.h"

namespace fs = std::filesystem;

namespace {

// The fixed seed makes every call write the same bytes.
void WriteRandom(const fs::path& p, size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    // Masking to six bits leaves 64 distinct byte values, so the compressed copy comes out smaller
    // than the input, which the in-place test checks.
    for (auto& c : s) c = static_cast<char>(gen() & 0x3F);  // compressible a little
    std::ofstream(p, std::ios::binary) << s;
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's. If the call fails,
// st stays zeroed and the mode is 0.
mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class LHcompressionFiles : public ::testing::Test {
protected:
    // A fixed umask of 022 makes the expected modes below independent of the runner's umask.
    // TearDown restores the old one.
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }
    fs::path File(const std::string& name) const { return fs::path(dir_.Path()) / name; }

    fbtest::ScratchDir dir_;
    RecordingUi ui_;
    TLHcompress comp_{&ui_};
    mode_t oldMask_ = 0;
};

TEST_F(LHcompressionFiles, CopyGetsNoWiderPermissionsThanItsInput) {
    const struct {
        mode_t input;
        mode_t cmp;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0755, 0644}, {0400, 0400}};
    for (const auto& c : cases) {
        const std::string base = "db" + std::to_string(c.input);
        WriteRandom(File(base + ".fdb"), 1000);
        fs::permissions(File(base + ".fdb"), fs::perms(c.input));
        comp_.SetInputFile(File(base + ".fdb").string());
        comp_.SetOutputFile(File(base + ".cmp").string());
        comp_.Compress();
        ASSERT_TRUE(fs::exists(File(base + ".cmp"))) << base;
        EXPECT_EQ(Mode(File(base + ".cmp")), c.cmp) << base;
    }
    // No case may have reported anything to the UI.
    EXPECT_TRUE(ui_.Entries().empty());
}

TEST_F(LHcompressionFiles, InPlaceKeepsOwnerAndModeAndReplacesTheTargetOfALink) {
    // Only root may give a file an owner other than itself.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
    fs::create_directory(File("data"));
    WriteRandom(File("data/Db.fdb"), 50000);
    ASSERT_EQ(::chown(File("data/Db.fdb").c_str(), 1234, 5678), 0);
    fs::permissions(File("data/Db.fdb"), fs::perms(0640));
    fs::create_symlink(File("data/Db.fdb"), File("Link.fdb"));

    comp_.SetInputFile(File("Link.fdb").string());
    comp_.SetAllowOverride(true);
    comp_.Compress();

    EXPECT_TRUE(ui_.Entries().empty());
    EXPECT_TRUE(fs::is_symlink(File("Link.fdb")));
    // The link must survive and still point at the same target, which now holds the compressed
    // data.
    EXPECT_EQ(fs::read_symlink(File("Link.fdb")), File("data/Db.fdb"));
    struct stat st {};
    ASSERT_EQ(::stat(File("data/Db.fdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_LT(st.st_size, 50000);  // the compressed form
    // No temporary file may be left in either the link's folder or the target's folder.
    EXPECT_FALSE(fs::exists(File("data/Temp.tmp")));
    EXPECT_FALSE(fs::exists(File("Temp.tmp")));
}

TEST_F(LHcompressionFiles, InputThatChangesWhileReadGivesNoCopy) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "to a new file");
        const fs::path input = File("Busy.fdb");
        const fs::path output = File(inPlace ? "Temp.tmp" : "Busy.cmp");
        WriteRandom(input, 4 << 20);
        comp_.SetInputFile(input.string());
        comp_.SetAllowOverride(inPlace);
        if (!inPlace) comp_.SetOutputFile(output.string());

        // Another writer adds to the database once the compression has begun.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop && !fs::exists(output)) std::this_thread::yield();
            if (!stop) std::ofstream(input, std::ios::binary | std::ios::app) << "new row";
        });
        EXPECT_THROW(comp_.Compress(), EInOutError);
        stop = true;
        writer.join();
        EXPECT_FALSE(fs::exists(output));
        // The input is 4 MiB plus the 7 bytes of "new row". The compressor must not have replaced
        // or shortened it.
        EXPECT_EQ(fs::file_size(input), (4u << 20) + 7);  // the input as the writer left it
        fs::remove(input);
    }
}

}  // namespace
