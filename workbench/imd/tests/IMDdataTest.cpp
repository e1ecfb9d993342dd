// The .IMDdata file: a hand-made fixture, round trips, refused files and a
// save that fails half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "WorkbenchTestSupport.h"
#include "workbench/imd/IMDdata.h"
#include "workbench/imd/IMDmapChart.h"

namespace {

// Turns a hex string into raw bytes: spaces are dropped first, then each pair of digits becomes
// one byte, so a trailing odd digit is ignored.
std::string Hex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// A map of 2 levels and 3 frequencies, and stale records outside its grid.
// Records: F2 (Int32), then L1, L2, DP, Noise, Phase (Doubles), little-endian.
std::string Fixture() {
    // The file is 70440 zero bytes: a 40-byte header, then 44-byte records (Int32 F2 plus five
    // Doubles), ten levels per frequency. Record (f, l) starts at 40 + ((f - 1) * 10 + (l - 1)) *
    // 44, e.g. (2, 1) at 480 and (160, 10) at 70396, which ends exactly at 70440.
    std::string bytes(70440, '\0');
    struct Piece {
        std::size_t offset;
        const char* hex;
    };
    const Piece pieces[] = {
        // Start 700, Stop 6000, L1 0, L2 -5, Points/octave 2, ratio 1.22, inc 1, levels 2, NFreqs 3
        {0, "bc020000 70170000 00000000 fbffffff 02000000 85eb51b81e85f33f 01000000 02000000 03000000"},
        // (1, 1): 700 Hz, -0.5, -5.25, -62.5, -80.75, 0
        {40, "bc020000 000000000000e0bf 00000000000015c0 0000000000404fc0 00000000003054c0 0000000000000000"},
        // (1, 2): 700 Hz, -1.5, -6.25, -70.5, -82, 0
        {84, "bc020000 000000000000f8bf 00000000000019c0 0000000000a051c0 00000000008054c0 0000000000000000"},
        // (1, 3), stale: 700 Hz, -2, -7, -30, -70, phase -0
        {128, "bc020000 00000000000000c0 0000000000001cc0 0000000000003ec0 00000000008051c0 0000000000000080"},
        // (2, 1): 1154 Hz, -0.25, -5.5, -58, -81.5, 0
        {480, "82040000 000000000000d0bf 00000000000016c0 0000000000004dc0 00000000006054c0 0000000000000000"},
        // (2, 2): 1154 Hz, -1.25, -6.5, -66, -83.25, 0
        {524, "82040000 000000000000f4bf 0000000000001ac0 00000000008050c0 0000000000d054c0 0000000000000000"},
        // (3, 1): 1903 Hz, -0.75, -5, -140, -79, 0
        {920, "6f070000 000000000000e8bf 00000000000014c0 00000000008061c0 0000000000c053c0 0000000000000000"},
        // (3, 2): 1903 Hz, -1.75, -6, -130, -84.5, 0
        {964, "6f070000 000000000000fcbf 00000000000018c0 00000000004060c0 00000000002055c0 0000000000000000"},
        // (4, 1), stale: 3137 Hz, -1, -5, -44.5, -90, 0
        {1360, "410c0000 000000000000f0bf 00000000000014c0 00000000004046c0 00000000008056c0 0000000000000000"},
        // (160, 10), the last record, stale: 12345 Hz, 1, 2, -1, -2, 0
        {70396, "39300000 000000000000f03f 0000000000000040 000000000000f0bf 00000000000000c0 0000000000000000"},
    };
    for (const Piece& p : pieces) {
        const std::string b = Hex(p.hex);
        // Each piece overwrites bytes of its own length, so the size stays 70440 and every record
        // not listed stays all zero.
        bytes.replace(p.offset, b.size(), b);
    }
    return bytes;
}

TEST(IMDdataFile, HandMadeFileLoadsAsWrittenAndSavesBackByteIdentical) {
    TempDir dir;
    const std::string path = dir.File("map.IMDdata");
    WriteFileBytes(path, Fixture());
    const TIMDfile f = LoadIMDfile(path);

    const TIMDfileHeader expected{700, 6000, 0, -5, 2, 1.22, 1, 2, 3};
    EXPECT_EQ(f.Header, expected);
    EXPECT_EQ(f.Points[1][1], (TIMDpoint{700, -0.5, -5.25, -62.5, -80.75, 0}));
    EXPECT_EQ(f.Points[1][2], (TIMDpoint{700, -1.5, -6.25, -70.5, -82, 0}));
    EXPECT_EQ(f.Points[2][2], (TIMDpoint{1154, -1.25, -6.5, -66, -83.25, 0}));
    EXPECT_EQ(f.Points[3][1], (TIMDpoint{1903, -0.75, -5, -140, -79, 0}));
    // Records outside the grid load as they stand.
    EXPECT_EQ(f.Points[4][1].F2, 3137);
    // The stale records prove the loader keeps every record as stored, not just the NFreqs x
    // NumLevels grid.
    EXPECT_EQ(f.Points[1][3].DP, -30);
    EXPECT_TRUE(std::signbit(f.Points[1][3].Phase));
    EXPECT_EQ(f.Points[160][10], (TIMDpoint{12345, 1, 2, -1, -2, 0}));
    // An untouched zero record must load as a default point.
    EXPECT_EQ(f.Points[80][5], TIMDpoint{});

    const std::string again = dir.File("again.IMDdata");
    SaveIMDfile(again, f.Header, f.Points);
    // Saving the loaded data must give the fixture back byte for byte, header and stale records
    // included.
    EXPECT_EQ(ReadFileBytes(again), Fixture());
}

TEST(IMDdataFile, ALoadedMapDrawsItsGridOnly) {
    TIMDmap map;
    int32_t levels = 1;
    // The chart reads the level count through this lambda, so changing levels later changes what
    // RedrawAll draws.
    TIMDmapChart chart(map, [&] { return levels; });
    const TIMDfile f = DecodeIMDfile(Fixture(), "map.IMDdata");
    // The window takes the file over in one step, then redraws.
    map.Points = f.Points;
    map.NFreqs = f.Header.NFreqs;
    levels = f.Header.NumLevels;
    chart.RedrawAll();
    // Each level's series holds one point per frequency, NFreqs = 3, so the stale (1, 3) and (4,
    // 1) are left out.
    ASSERT_EQ(chart.Series(1).size(), 3u);
    ASSERT_EQ(chart.Series(2).size(), 3u);
    EXPECT_TRUE(chart.Series(3).empty());  // the stale (1, 3) is not drawn
    // The x axis is in kHz: 1154 Hz plots at 1.154.
    EXPECT_EQ(chart.Series(1)[1].x, 1.154);
    EXPECT_EQ(chart.Series(1)[1].y, -58);
    EXPECT_EQ(chart.Series(1)[2].y, -130);  // -140 sits on the axis minimum
    EXPECT_EQ(chart.Series(2)[2].y, -130);
    chart.DisplayButtonClick(TIMDquantity::Noise, false);
    // With Noise displayed, point (1, 2) shows its noise -82 less its L2 of -6.25, giving -75.75.
    EXPECT_EQ(chart.Series(2)[0].y, -82 + 6.25);
}

TEST(IMDdataFile, RoundTripKeepsEveryBit) {
    TIMDmap map;
    int n = 0;
    // Every record gets distinct values: huge magnitudes, subnormals and a phase that alternates
    // between 0 and -0, so any lost bit changes the encoding.
    for (int fi = 1; fi <= kIMDmaxFreqs; ++fi)
        for (int level = 1; level <= kIMDmaxLevels; ++level, ++n)
            map.Points[fi][level] = {500 + n, -0.1 * n, 1e300 / (n + 1), -130 + n / 7.0,
                                     std::numeric_limits<double>::denorm_min() * n, n % 2 ? -0.0 : 0.0};
    map.NFreqs = 23;
    // Controls outside their ranges are saved as they stand; boxes round halves to even.
    const TIMDfileHeader header = IMDfileHeader({100, 9000, -60, 3, 2.5, 1.2345678901234567, 3.5, 12}, map.NFreqs);
    EXPECT_EQ(header, (TIMDfileHeader{100, 9000, -60, 3, 2, 1.2345678901234567, 4, 12, 23}));

    TempDir dir;
    const std::string path = dir.File("round.IMDdata");
    WriteFileBytes(path, "old");
    // The existing file is given mode 0640 first so the save can be checked to keep it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SaveIMDfile(path, header, map.Points);
    EXPECT_EQ(std::filesystem::file_size(path), 70440u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions

    const TIMDfile loaded = LoadIMDfile(path);
    EXPECT_EQ(loaded.Header, header);
    // The encodings are compared, not the points, because == would treat -0 and 0 as equal.
    EXPECT_EQ(EncodeIMDfile(loaded.Header, loaded.Points), EncodeIMDfile(header, map.Points));
    // Points[1][2] was filled with n = 1, which is odd, so its phase is -0.
    EXPECT_TRUE(std::signbit(loaded.Points[1][2].Phase));

    // Bytes after the map are ignored.
    WriteFileBytes(path, Fixture() + "trailing bytes");
    EXPECT_EQ(LoadIMDfile(path).Header.NFreqs, 3);
}

struct RefusedCase {
    const char* name;
    // Sizes below 70440 test the length check.
    std::size_t size;     // bytes kept of the fixture
    // Offset 0 marks no change, so the first header field can't be changed this way.
    std::size_t offset;   // where a Double is replaced (0: none)
    double value;
    const char* message;  // part of the error text
};

class IMDdataRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IMDdataRefused, RefusedWithAMessageAndNothingReturned) {
    const RefusedCase& r = GetParam();
    std::string bytes = Fixture().substr(0, r.size);
    if (r.offset) {
        uint64_t bits = 0;
        // The double's bits are written low byte first, matching the file's little-endian layout.
        std::memcpy(&bits, &r.value, 8);
        for (int i = 0; i < 8; ++i) bytes[r.offset + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
    }
    TempDir dir;
    const std::string path = dir.File("bad.IMDdata");
    WriteFileBytes(path, bytes);

    // What the window holds stays as it is: the load gives nothing to take over.
    TIMDmap map;
    map.NFreqs = 5;
    map.Points[1][1].DP = -42;
    try {
        const TIMDfile f = LoadIMDfile(path);
        map.Points = f.Points;
        map.NFreqs = f.Header.NFreqs;
        FAIL() << "loaded";
    } catch (const EIMDfileError& e) {
        // The message must name both the fault and the file.
        EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("bad.IMDdata"), std::string::npos) << e.what();
    }
    EXPECT_EQ(map.NFreqs, 5);
    EXPECT_EQ(map.Points[1][1].DP, -42);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, IMDdataRefused,
    ::testing::Values(RefusedCase{"OneByteShort", 70439, 0, 0, "holds 70439 bytes, an IMD map needs 70440"},
                      RefusedCase{"Empty", 0, 0, 0, "holds 0 bytes"},
                      RefusedCase{"NaNRatio", 70440, 20, kNaN, "the F1/F2 ratio is not a finite number"},
                      RefusedCase{"NaNInTheGrid", 70440, 40 + 4 + 16, kNaN, "point 1 of level 1"},
                      RefusedCase{"InfiniteNoise", 70440, 964 + 28, -kInf, "point 3 of level 2"},
                      RefusedCase{"NaNInAStaleRecord", 70440, 70396 + 36, kNaN, "point 160 of level 10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IMDdataFile, AMissingFileIsAnInputOutputError) {
    TempDir dir;
    EXPECT_THROW(LoadIMDfile(dir.File("none.IMDdata")), EInOutError);
    TIMDpoints points;
    // The folder does not exist, so the save cannot create its file.
    EXPECT_THROW(SaveIMDfile(dir.File("no/such/folder/x.IMDdata"), {}, points), EInOutError);
}

TEST(IMDdataFile, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("map.IMDdata");
    WriteFileBytes(path, Fixture());
    TIMDpoints points;
    points[7][7].DP = -1;
    {
        // With the file size limited to 4096 bytes, the 70440-byte save cannot be written in full
        // and must throw; the limit lasts only for this block.
        FileSizeLimit limit(4096);
        EXPECT_THROW(SaveIMDfile(path, TIMDfileHeader{}, points), EInOutError);
    }
    // The failed save must leave the earlier file's bytes exactly as they were.
    EXPECT_EQ(ReadFileBytes(path), Fixture());
    // No temporary file is left beside it.
    int files = 0;
    // Only map.IMDdata may remain in the folder.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 1);
}

}  // namespace
