// The identity-chip records against chip images written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "WorkbenchTestSupport.h"
#include "workbench/chips/IdChipRecords.h"

namespace {

// Image wraps ChipImageFromHex, and pad fills every byte the hex text leaves unset, so Image("")
// is an erased image of 0xFF bytes and Image("", 0x00) is an all-zero one.
ChipImage Image(const std::string& hex, uint8_t pad = 0xFF) { return ChipImageFromHex(hex, pad); }

// The stored board image is shared with the window tests, so its field values below must match
// what those tests expect too.
const char* const StoredPcb = kStoredPcbHex;

}  // namespace

// Each getter reads its field from a fixed offset, so one shifted offset would break several of
// these checks at once.
TEST(IdChipRecordsTest, BoardRecordFieldsSitAtTheirOffsets) {
    PcbIdRecord r;
    r.LoadFromImage(Image(StoredPcb));
    EXPECT_FALSE(r.Blank());
    EXPECT_EQ(r.ManufactureDate(), 44906.0);
    EXPECT_EQ(r.DpOptions(), 3);
    EXPECT_EQ(r.TeOptions(), 0x8001);
    EXPECT_EQ(r.AmpSerialNum(), "A1234");
    EXPECT_EQ(r.PcbSerialNum(), "PCB-00000000009");
    EXPECT_EQ(r.AssemblersInitials(), "JK");
    EXPECT_EQ(r.TestersInitials(), "ABC");  // a length above the declared 3 counts as 3
    EXPECT_EQ(r.PcbIssueNum(), 7);
    EXPECT_EQ(r.TEUsageCount(), 1000);
    // The -1 shows that this usage count is read as a signed value.
    EXPECT_EQ(r.DPUsageCount(), -1);
    EXPECT_EQ(r.OSVersion(), 50);
    EXPECT_TRUE(r.OSTypeNT());
    EXPECT_EQ(r.EepromId(), "EE0123456789");
    EXPECT_EQ(r.ZQ9SerNo(), "ZQ9");
}

// Storing writes only the record's Size bytes; bytes outside the record that are not part of a set
// field keep what the target image already held.
TEST(IdChipRecordsTest, BoardRecordGoesBackAsReadAroundTheFieldsThatAreSet) {
    const ChipImage read = Image(StoredPcb);
    PcbIdRecord r;
    r.LoadFromImage(read);

    ChipImage unchanged = Image("", 0x00);
    r.StoreToImage(unchanged);
    // Storing an untouched record into a zeroed image must reproduce every record byte that was
    // read.
    for (std::size_t i = 0; i < PcbIdRecord::Size; ++i) EXPECT_EQ(unchanged[i], read[i]) << i;
    EXPECT_EQ(unchanged[97], 0x00);  // past the record the target image is left alone

    // The setters are given out-of-range text and numbers to test how they are cut and stored.
    r.SetAmpSerialNum("SERIAL-NUMBER-TOO-LONG");
    r.SetAssemblersInitials("Q");
    r.SetPcbIssueNum(12);
    r.SetDpOptions(0);
    r.SetManufactureDate(45000.5);
    // Storing into a copy of the read image lets the bytes outside the changed fields be checked
    // against known values.
    ChipImage image = read;
    r.StoreToImage(image);
    PcbIdRecord back;
    back.LoadFromImage(image);
    EXPECT_EQ(back.AmpSerialNum(), "SERIAL-NUMBER-T");  // cut to 15
    // Byte 12 is the serial number's length prefix, and it holds the cut length rather than the
    // length of the text given.
    EXPECT_EQ(image[12], 15);
    EXPECT_EQ(back.AssemblersInitials(), "Q");
    EXPECT_EQ(image[46], 0x4B);  // bytes after the new text stay as they were
    EXPECT_EQ(back.PcbIssueNum(), 12);
    EXPECT_EQ(back.DpOptions(), 0);
    // A fractional date round-trips exactly because the eight stored bytes hold the double itself.
    EXPECT_EQ(back.ManufactureDate(), 45000.5);
    // Fields the program never sets, and the reserved bytes, are kept.
    EXPECT_EQ(image[54], 0x5A);
    EXPECT_EQ(image[55], 0xA5);
    EXPECT_EQ(image[67], 0x77);
    EXPECT_EQ(back.EepromId(), "EE0123456789");
    EXPECT_EQ(back.TEUsageCount(), 1000);
    EXPECT_EQ(image[97], 0x11);
}

// A record is blank only when every one of its own bytes is erased; byte 96 is the last one that
// counts.
TEST(IdChipRecordsTest, BlankRuleLooksAtTheRecordBytesOnly) {
    struct Case {
        const char* name;
        ChipImage image;
        bool blank;
    };
    ChipImage oneByteSet = Image("");
    oneByteSet[96] = 0xFE;
    ChipImage tailOnly = Image("");
    tailOnly[97] = 0x00;
    tailOnly[127] = 0x00;
    for (const Case& c : {Case{"erased", Image(""), true},
                          Case{"last record byte set", oneByteSet, false},
                          Case{"bytes past the record set", tailOnly, true}}) {
        SCOPED_TRACE(c.name);
        PcbIdRecord r;
        r.LoadFromImage(c.image);
        EXPECT_EQ(r.Blank(), c.blank);
        // A blank record reads as zero, empty or false in every field, whatever its bytes hold.
        if (c.blank) {
            EXPECT_EQ(r.ManufactureDate(), 0.0);
            EXPECT_EQ(r.TeOptions(), 0);
            EXPECT_EQ(r.AmpSerialNum(), "");
            EXPECT_EQ(r.TEUsageCount(), 0);
            EXPECT_FALSE(r.OSTypeNT());
            // Stored back, an erased record becomes zeros; the rest stays.
            ChipImage image = c.image;
            r.StoreToImage(image);
            EXPECT_EQ(image[0], 0x00);
            EXPECT_EQ(image[96], 0x00);
            EXPECT_EQ(image[97], c.image[97]);
        } else {
            // A record that is not blank keeps its raw bytes, so the erased 0xFF at byte 0 is not
            // replaced.
            EXPECT_EQ(r.Bytes()[96], 0xFE);
            EXPECT_EQ(r.Bytes()[0], 0xFF);
        }
    }
}

TEST(IdChipRecordsTest, ProbeRecordFieldsAndItsOwnBlankLength) {
    const char* const probe =
        "0C 50 52 30 30 30 30 30 30 30 30 30 31"   // 0  EepromId "PR0000000001"
        "01"                                        // 13 ProbeType neonate
        "00 00 00 00 00 E0 E2 40"                   // 14 StartDate 38656
        "00 00 00 00 00 00 E3 40"                   // 22 CalibationDate 38912
        "00 00 00 00 00 00 F0 3F"                   // 30 LevelAt1k 1.0
        "00 00 00 00 00 00 04 C0"                   // 38 LevelAt2k -2.5
        "9A 99 99 99 99 99 B9 3F"                   // 46 LevelAt4k 0.1
        "0A 00 00 00"                               // 54 NumOfTests 10
        "02 00 00 00"                               // 58 NumOfCalibrations 2
        "00 00 00 80"                               // 62 NumOfCalChecks INT32_MIN
        "00 00 00 00 00 00 F8 7F"                   // 66 LastCalCheckDate NaN
        "00 00 00 00 00 00 00 00"                   // 74 LastUsedDate 0
        "20 4E 75 72 73 65 20 4F 27 42 72 69 65 6E 20 20";  // 82 UserName, length 32 > 15
    ProbeIdRecord r;
    r.LoadFromImage(Image(probe));
    EXPECT_EQ(r.EepromId(), "PR0000000001");
    EXPECT_EQ(r.ProbeType(), 1);
    EXPECT_EQ(r.StartDate(), 38656.0);
    EXPECT_EQ(r.CalibationDate(), 38912.0);
    EXPECT_EQ(r.LevelAt1k(), 1.0);
    EXPECT_EQ(r.LevelAt2k(), -2.5);
    EXPECT_EQ(r.LevelAt4k(), 0.1);
    EXPECT_EQ(r.NumOfTests(), 10);
    EXPECT_EQ(r.NumOfCalibrations(), 2);
    EXPECT_EQ(r.NumOfCalChecks(), INT32_MIN);
    // Only NaN compares unequal to itself, which shows the stored NaN date is passed through
    // unchanged.
    EXPECT_TRUE(r.LastCalCheckDate() != r.LastCalCheckDate());
    EXPECT_EQ(r.LastUsedDate(), 0.0);
    // The length byte of 32 exceeds the declared 15, so exactly 15 characters are read, trailing
    // spaces included.
    EXPECT_EQ(r.UserName(), "Nurse O'Brien  ");

    // 97 erased bytes are not a blank probe record: it has 98.
    ChipImage image = Image("");
    // Setting byte 97 makes the record non-blank, because the probe record is one byte longer than
    // the board record.
    image[97] = 0x00;
    ProbeIdRecord notBlank;
    notBlank.LoadFromImage(image);
    EXPECT_FALSE(notBlank.Blank());
    image[97] = 0xFF;
    ProbeIdRecord blank;
    blank.LoadFromImage(image);
    EXPECT_TRUE(blank.Blank());
    EXPECT_EQ(blank.ProbeType(), 0);
    EXPECT_EQ(blank.LevelAt1k(), 0.0);
}

// ChipDateText counts days from 30.12.1899 as day 0 and ignores the time of day, so 44906.75 shows
// as 11.12.2022.
TEST(IdChipRecordsTest, ChipDatesThatCannotBeShownGiveNothing) {
    RegionalSettings rs;
    rs.dateSeparator = '.';
    rs.shortDateFormat = "dd.mm.yyyy";
    EXPECT_EQ(ChipDateText(0.0, rs), "30.12.1899");
    EXPECT_EQ(ChipDateText(44906.75, rs), "11.12.2022");
    EXPECT_EQ(ChipDateText(-693593.0, rs), "01.01.0001");
    // NaN, the infinities, 1e300, the day before 01.01.0001 and 2958466 all give no text instead
    // of a wrong date.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2958466.0, -693594.0, 1e300})
        EXPECT_FALSE(ChipDateText(bad, rs).has_value()) << bad;
}
