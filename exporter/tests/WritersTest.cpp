// The OZ, CSV and HiTrack writers and the transfer-path rule, byte by byte;
// python3's csv module reads the lines back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>

#include "ExporterTestSupport.h"
#include "common/AnsiText.h"
#include "common/Errors.h"
#include "exporter/Config.h"
#include "exporter/ExportFiles.h"
#include "exporter/Writers.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUi::Kind;

// Reads a little-endian 16-bit word from the bytes at and at+1; casting each byte to unsigned char
// stops bytes of 0x80 and above from sign-extending.
uint16_t Word(const std::string& r, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(r[at]) |
                                 static_cast<unsigned char>(r[at + 1]) << 8);
}

TEST(OzRecordTest, NinetySevenPackedBytes) {
    const TDateTime when = EncodeDateTime(2004, 12, 31, 23, 58, 7, 0);
    const std::string thirty = "Abercrombie-Fitzgerald-Smythes";
    ASSERT_EQ(thirty.size(), 30u);
    // Traced layout: 30 bytes of name, 30 of ID, then six words (month, day, year, hour, minute,
    // second) at offsets 60 to 71, the ear letter at 72, two unaligned words at 73 and 75, and 20
    // zero bytes at 77 to 96, giving 97 bytes.
    std::string r = OzRecordBytes(thirty, "ID-1", when, 'l', 2, 2);
    ASSERT_EQ(r.size(), 97u);
    EXPECT_EQ(r.substr(0, 30), thirty);  // the whole field, no zero byte
    EXPECT_EQ(r.substr(30, 30), std::string("ID-1") + std::string(26, '\0'));
    EXPECT_EQ(Word(r, 60), 12);
    EXPECT_EQ(Word(r, 62), 31);
    EXPECT_EQ(Word(r, 64), 2004);
    EXPECT_EQ(Word(r, 66), 23);
    EXPECT_EQ(Word(r, 68), 58);
    EXPECT_EQ(Word(r, 70), 7);
    EXPECT_EQ(r[72], 'L');  // upper-cased
    EXPECT_EQ(Word(r, 73), 2);
    EXPECT_EQ(Word(r, 75), 2);
    EXPECT_EQ(r.substr(77), std::string(20, '\0'));

    // A short name is padded with zero bytes to 30, and a 35-character ID is cut to its first 30
    // characters.
    r = OzRecordBytes("Smith", std::string(35, '9'), when, 'R', 3, 2);
    EXPECT_EQ(r.substr(0, 30), std::string("Smith") + std::string(25, '\0'));
    EXPECT_EQ(r.substr(30, 30), std::string(30, '9'));
}

TEST(CsvTest, SeparatorFollowsTheDecimalSeparatorAndValuesAreQuotedSafely) {
    // The German settings give a semicolon and the US settings a comma.
    EXPECT_EQ(CsvSeparator(Regional("de")), ';');
    EXPECT_EQ(CsvSeparator(Regional("us")), ',');
    const std::string bits = ResultBitsText(5);
    // Under US settings only the date goes unquoted; every text field is quoted, and the line ends
    // in CR LF.
    EXPECT_EQ(CsvLine(Regional("us"), "Smith", "Ann", "ID-1", "3/5/2004", "9:15:30 am", "Left",
                      bits, "OAEpass", "TEtest"),
              "\"Smith\",\"Ann\",\"ID-1\",3/5/2004,\"9:15:30 am\",\"Left\",\"" + bits +
                  "\",\"OAEpass\",\"TEtest\"\r\n");
    // A quote is doubled; the unquoted date is quoted once it holds the separator.
    EXPECT_EQ(CsvLine(Regional("de"), "O'Brien; \"Jr\"", "", "ID", "05;03", "09:15:30", "", "xxxxx",
                      "OAErefer", "TEtest"),
              "\"O'Brien; \"\"Jr\"\"\";\"\";\"ID\";\"05;03\";\"09:15:30\";\"\";\"xxxxx\";"
              "\"OAErefer\";\"TEtest\"\r\n");
}

// Bits 4 down to 0 each become one character, x for clear and \x01 for set. For example, 5 is
// 00101; 32 has its low five bits clear; 300 is 1 0010 1100, whose low five bits are 01100; and -1
// has every bit set.
TEST(ResultBitsTest, BitsFourToZeroOfAnyValue) {
    const std::string set(1, '\x01');
    const struct {
        int32_t results;
        std::string text;
    } cases[] = {
        {0, "xxxxx"},
        {5, "xx" + set + "x" + set},
        {31, set + set + set + set + set},
        {32, "xxxxx"},
        {300, "x" + set + set + "xx"},  // 1 0010 1100: no range error
        {-1, set + set + set + set + set},
    };
    for (const auto& c : cases) EXPECT_EQ(ResultBitsText(c.results), c.text) << c.results;
    // FlagToYes gives Y for true and an empty string for false.
    EXPECT_EQ(FlagToYes(true), "Y");
    EXPECT_EQ(FlagToYes(false), "");
}

// --- HiTrack -------------------------------------------------------------------

struct HiTrackCase {
    tTestRecord test;
    tPatientRecord patient;
    tPatientStatusRecord status;
};

// The values exercise the edge cases: double quotes in the forename and the notes, CR LF inside an
// address, a female child born on 28 February 2004 weighing 3.25 kg, and a right-ear test on 1
// March.
HiTrackCase FullCase() {
    HiTrackCase c;
    c.test.Ear = "Right";
    c.test.StopReason = 13;
    c.test.DateOfTest = EncodeDate(2004, 3, 1);
    c.test.Filename = "T0000001.DAT";
    c.test.OperatorID = "OP1";
    c.patient.IDNumber = "ID-0001";
    c.patient.FamilyName = "Smith";
    c.patient.ForeName = "Ann \"Annie\"";
    c.patient.Male = 0;
    c.patient.DateOfBirth = EncodeDate(2004, 2, 28);
    c.patient.TimeOfBirth = EncodeTime(14, 35, 0, 0);
    c.patient.MultipleBirths = "Twin2";
    c.patient.Status = "NICU";
    c.patient.Weight = 3.25;
    c.patient.MothersName = "Claire";
    // The status record is reset first, so every field not set below keeps its reset value.
    ResetPatientStatusRecord(c.status);
    c.status.MothersForeName = "Claire";
    c.status.MothersAddress1 = "12 Mill Lane\r\nUpper Town";
    c.status.MothersDateOfBirth = EncodeDate(1975, 6, 15);
    c.status.RIFamilyHistory = true;
    c.status.RIOther = true;
    c.status.GuardianRelationShip = "Aunt";
    c.status.Notes = "Says \"hi\"";
    return c;
}

// The fields of each line as python3's csv module reads them (blanks after a
// comma skipped), one row per line.
std::vector<std::vector<QString>> ReadBack(const std::string& text) {
    // Writes the text to a scratch file; python decodes it as cp1252 with skipinitialspace, so the
    // padding blanks are dropped, and prints the rows as JSON, which is parsed back here. A
    // nonzero exit is reported together with python's output.
    fbtest::ScratchDir dir;
    const std::string file = dir.File("lines.txt");
    WriteFileBytes(file, text);
    const Output out = Python(
        "import csv, json, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252'),"
        " skipinitialspace=True))\n"
        "print(json.dumps(rows))\n",
        {file});
    EXPECT_EQ(out.exitCode, 0) << out.text;
    std::vector<std::vector<QString>> rows;
    for (const auto& row : QJsonDocument::fromJson(QByteArray::fromStdString(out.text)).array()) {
        std::vector<QString> fields;
        for (const auto& f : row.toArray()) fields.push_back(f.toString());
        rows.push_back(fields);
    }
    return rows;
}

TEST(HiTrackTest, SeventyFiveFieldsInBothFormsReadBackByCsv) {
    const RegionalSettings rs = Regional("de");
    HiTrackCase full = FullCase();
    HiTrackCase left = FullCase();
    // The ear value " left ", with its blanks, still fills the left-ear fields 25 to 29, as
    // checked below.
    left.test.Ear = " left ";
    left.test.StopReason = 3;
    left.patient.Weight = 123.4567;
    left.patient.Male = 1;
    left.patient.MultipleBirths = "Other";
    left.patient.Status = "SCBU";
    ResetPatientStatusRecord(left.status);  // no status row
    // The fifth argument is 0 for the normal form and 1 for the time-of-birth form, tob.
    const std::string normal = HiTrackLine(full.test, full.patient, full.status, 0, rs);
    const std::string leftLine = HiTrackLine(left.test, left.patient, left.status, 0, rs);
    const std::string tob = HiTrackLine(full.test, full.patient, full.status, 1, rs);
    for (const auto* line : {&normal, &leftLine, &tob}) {
        ASSERT_GE(line->size(), 2u);
        EXPECT_EQ(line->substr(line->size() - 2), "\r\n");
        // The first CR or LF must be the final CR LF, so the line break in the address never
        // splits a record.
        EXPECT_EQ(line->find_first_of("\r\n"), line->size() - 2) << "one line only";
    }
    // Padded fields: blanks in front up to the width, never cut.
    EXPECT_EQ(normal.rfind(std::string(13, ' ') + "\"ID-0001\",", 0), 0u);
    EXPECT_NE(normal.find(",20040228,"), std::string::npos);
    // 3.25 kg gives 3250 grams, padded to five characters. 123.4567 kg gives 123456.7 g, rounded
    // to 123457, which is six characters: longer than the width, yet not cut.
    EXPECT_NE(normal.find(", 3250,\"O\","), std::string::npos);
    EXPECT_NE(leftLine.find(",123457,\"O\","), std::string::npos);
    // Double quotes inside a value become single quotes.
    EXPECT_NE(normal.find(",\"\",\"Aunt\",\"Says 'hi'\"\r\n"), std::string::npos);
    // Fields 30 to 75: two quotes each but 31, 35, 38 and 50.
    auto quotes = [](int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += "\"\",";
        return r;
    };
    // 41 quoted empty fields of 3 characters make 123; the four bare commas for fields 31, 35, 38
    // and 50 bring it to 127; the final "" makes 129, and CR LF makes 131. That is 41 + 4 + 1 = 46
    // fields, fields 30 to 75.
    const std::string fixedTail = quotes(1) + "," + quotes(3) + "," + quotes(2) + "," + quotes(11) +
                                  "," + quotes(24) + "\"\"\r\n";
    ASSERT_EQ(fixedTail.size(), 129u + 2);
    EXPECT_EQ(tob.substr(tob.size() - fixedTail.size()), fixedTail);
    // In the tob form, field 3 is padded to 21 blanks in front of its quotes, field 4 is empty,
    // the date of birth is kept, and field 6 is padded to 5 blanks.
    EXPECT_NE(tob.find("\"Smith\"," + std::string(21, ' ') + "\"\", \"\",20040228," +
                       std::string(5, ' ') + "\"\", \"\","),
              std::string::npos);

    // All three lines go into one file, so python must see exactly three rows.
    const auto rows = ReadBack(normal + leftLine + tob);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 75u);
    const auto& n = rows[0];
    const auto& l = rows[1];
    const auto& t = rows[2];
    // Takes a 1-based field number and trims away the padding blanks.
    auto f = [](const std::vector<QString>& row, int field) { return row[field - 1].trimmed(); };
    EXPECT_EQ(f(n, 1), "ID-0001");
    EXPECT_EQ(f(n, 3), "Ann 'Annie'");
    EXPECT_EQ(f(n, 4), "F");
    EXPECT_EQ(f(l, 4), "M");
    EXPECT_EQ(f(n, 5), "20040228");
    EXPECT_EQ(f(n, 6), "14:35");
    EXPECT_EQ(f(n, 7), "B");
    EXPECT_EQ(f(l, 7), "");
    EXPECT_EQ(f(n, 13), "4");
    EXPECT_EQ(f(l, 13), "2");
    EXPECT_EQ(f(n, 18), "3250");
    EXPECT_EQ(f(l, 18), "123457");
    EXPECT_EQ(f(n, 19), "O");
    // Right ear: the test in fields 20-24; " left ": in fields 25-29.
    EXPECT_EQ(f(n, 20), "1");
    EXPECT_EQ(f(n, 21), "20040301");
    EXPECT_EQ(f(n, 22), "T0000001.DAT");
    EXPECT_EQ(f(n, 23), "OP1");
    EXPECT_EQ(f(n, 25), "");
    EXPECT_EQ(f(l, 20), "");
    EXPECT_EQ(f(l, 25), "2");
    EXPECT_EQ(f(l, 27), "T0000001.DAT");
    EXPECT_EQ(f(n, 39), "Claire");
    EXPECT_EQ(f(n, 43), "12 Mill Lane  Upper Town");  // CR and LF became blanks
    EXPECT_EQ(f(n, 50), "19750615");
    // Without a status row, field 50 keeps the value set by ResetPatientStatusRecord.
    EXPECT_EQ(f(l, 50), "19800101");  // the reset value without a status row
    EXPECT_EQ(f(n, 54), "Y");
    EXPECT_EQ(f(n, 55), "");
    EXPECT_EQ(f(n, 64), "Y");
    EXPECT_EQ(f(l, 64), "");
    EXPECT_EQ(f(n, 74), "Aunt");
    EXPECT_EQ(f(n, 75), "Says 'hi'");
    // The time-of-birth form: blanks for 3, 4, 6, 7, 13 and 18; the rest as usual.
    for (int field : {3, 4, 6, 7, 13, 18}) EXPECT_EQ(f(t, field), "") << field;
    // These fields come out the same in the tob form as in the normal form.
    for (int field : {1, 2, 5, 19, 20, 21, 22}) EXPECT_EQ(f(t, field), f(n, field)) << field;
    for (int field = 30; field <= 75; ++field) EXPECT_EQ(f(t, field), "") << field;
}

// --- transfer path -------------------------------------------------------------

TEST(HiTrackTest, WeightInGramsRoundedTiesToEvenInto64Bits) {
    const struct {
        double kg;
        const char* field;  // field 18 between its neighbours
    } cases[] = {
        {3.25, ",\"\", 3250,\"O\","},
        {0.0625, ",\"\",   62,\"O\","},  // ties: to the even gram
        {0.1875, ",\"\",  188,\"O\","},
        {2147483.647, ",\"\",2147483647,\"O\","},
        {2147483.648, ",\"\",2147483648,\"O\","},
        {5e9, ",\"\",5000000000000,\"O\","},
        {-1.5, ",\"\",-1500,\"O\","},
    };
    // 0.0625 kg is 62.5 g and 0.1875 kg is 187.5 g, and both are exact in binary, so they are true
    // ties that go to the even gram, 62 and 188. 2147483647 is the largest signed 32-bit value;
    // 2147483648 and 5e12 show that 64 bits are used, and -1500 shows a negative weight is kept.
    HiTrackCase c = FullCase();
    for (const auto& w : cases) {
        c.patient.Weight = w.kg;
        const std::string line = HiTrackLine(c.test, c.patient, c.status, 0, Regional("de"));
        EXPECT_NE(line.find(w.field), std::string::npos) << w.kg << ": " << line;
    }
    // Only what 64 bits cannot hold is a range error.
    c.patient.Weight = 1e16;
    EXPECT_THROW(HiTrackLine(c.test, c.patient, c.status, 0, Regional("de")), ERangeError);
}

TEST(TransferPathTest, FolderFallbackAndDoubledSeparators) {
    ProgramFolder dir;
    // The fallback folder TRANSFER/Oz exists and the Transfer folder does not.
    fs::create_directories(dir.App() + "TRANSFER/Oz");
    fs::remove_all(dir.App() + "Transfer");
    const struct {
        const char* what;
        std::string transferDir;
        bool removable, ready;
        std::string expected;
        bool message;
    } cases[] = {
        {"plain", "/data/out", false, true, "/data/out/OzData.bin", false},
        {"trailing separator", "/data/out/", false, true, "/data/out/OzData.bin", false},
        {"network-style start kept", "//server/share", false, true, "//server/share/OzData.bin",
         false},
        {"removable and ready", "/media/usb0/out", true, true, "/media/usb0/out/OzData.bin", false},
        {"removable, not ready", "/media/usb0/out", true, false,
         dir.App() + "TRANSFER/Oz/OzData.Bin", true},
        {"empty folder", "", false, true, dir.App() + "TRANSFER/Oz/OzData.Bin", true},
    };
    // Each case gets its own recorder and drive fakes, so its messages and drive states stay
    // separate; the fallback file name ends in .Bin, not .bin.
    for (const auto& c : cases) {
        RecordingUi ui;
        FakeDriveChecks drives;
        drives.removable = c.removable;
        drives.ready = c.ready;
        TTransferTarget target(c.transferDir, dir.App(), drives, ui);
        EXPECT_EQ(target.PathFor(kOzFile), c.expected) << c.what;
        // A second call for the same target must give the same path; the message check below shows
        // it raises no second message.
        EXPECT_EQ(target.PathFor(kOzFile), c.expected) << c.what;
        if (c.message) {
            // Once per export, whatever the number of tests.
            EXPECT_EQ(ui.Texts(Kind::Message),
                      std::vector<std::string>{"Specified transfer location unavailable, OZ data "
                                               "save to \"" +
                                               c.expected + "\""})
                << c.what;
        } else {
            EXPECT_TRUE(ui.Entries().empty()) << c.what;
        }
    }
}

TEST(WriterFailureTest, NothingHalfWrittenAndClearErrors) {
    ProgramFolder dir;
    RecordingUi ui;
    FakeDriveChecks drives;
    const TDateTime when = EncodeDateTime(2004, 3, 1, 9, 0, 0, 0);

    // Two records after an existing one: 291 bytes.
    TTransferTarget good(dir.App() + "Transfer", dir.App(), drives, ui);
    // An existing 97-byte file plus two 97-byte records makes 3 × 97 = 291 bytes, so the records
    // are appended.
    WriteFileBytes(dir.Transfer() + "OzData.bin", std::string(97, 'z'));
    WriteOzRecord(good, "A", "1", when, 'L', 1, 2);
    WriteOzRecord(good, "B", "2", when, 'R', 2, 2);
    EXPECT_EQ(fs::file_size(dir.Transfer() + "OzData.bin"), 291u);

    // A folder below a regular file cannot exist: an error names the file.
    WriteFileBytes(dir.Root() + "plain", "x");
    // The target folder lies below a regular file, so it can never be created.
    TTransferTarget broken(dir.Root() + "plain/out", dir.App(), drives, ui);
    try {
        WriteOzRecord(broken, "A", "1", when, 'L', 1, 2);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("plain/out/OzData.bin"), std::string::npos) << e.what();
    }
    // The CSV writer fails on the same target with the same error type.
    EXPECT_THROW(WriteCsvRecord(broken, Regional("de"), "A", "", "1", "d", "t", "", "xxxxx",
                                "OAEpass", "TEtest"),
                 EInOutError);

    // The HiTrack file a folder: its own message, and the export is to stop.
    fs::create_directories(dir.Transfer() + "Mirelda.TXT");
    HiTrackCase c = FullCase();
    tConfig config;
    // With a directory where the file should be, the writer raises EExportStopped rather than
    // EInOutError, records kHiTrackOpenMessage once, and leaves the directory in place.
    EXPECT_THROW(WriteHiTrackRecord(good, c.test, c.patient, c.status, config, Regional("de")),
                 EExportStopped);
    EXPECT_EQ(ui.Texts(Kind::Message), std::vector<std::string>{kHiTrackOpenMessage});
    EXPECT_TRUE(fs::is_directory(dir.Transfer() + "Mirelda.TXT"));
}

TEST(WriterFailureTest, ReplacingAFileLeavesTheOldOneWholeOnFailure) {
    ProgramFolder dir;
    const std::string file = dir.Transfer() + "packet.xml";
    ReplaceFile(file, "old");
    // The second, longer content replaces the first completely.
    ReplaceFile(file, "new content");
    EXPECT_EQ(ReadFileBytes(file), "new content");
    fs::create_directories(dir.Transfer() + "folder.xml");
    EXPECT_THROW(ReplaceFile(dir.Transfer() + "folder.xml", "x"), EInOutError);
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Transfer())) ++entries;
    EXPECT_EQ(entries, 3);  // oz, packet.xml, folder.xml
}

}  // namespace
}  // namespace outwarder::test
