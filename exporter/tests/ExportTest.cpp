// Whole exports of the fixture (1 to 5 March 2004, 7 tests) in every format
// under two regional settings, with the embedded engine and through a
// server: golden files, and outside readers reading each file back (python3
// struct for OZ, csv for CSV and HiTrack, xmllint and ElementTree for XML).
//
// TESSAVOX_UPDATE_GOLDEN=1 writes the golden files instead of comparing.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <filesystem>

#include "ExporterTestSupport.h"
#include "common/AnsiText.h"
#include "common_qt/QtText.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUi::Kind;

// TESSAVOX_SOURCE_DIR comes from the build. The golden files live in the source tree, so update
// mode rewrites them there.
const std::string kGoldenDir = std::string(TESSAVOX_SOURCE_DIR) + "/exporter/tests/golden/";

// The tests of the range in the order of the export.
struct ExpectedTest {
    // Held as stored in the fixture; the format checks derive their expected values from these
    // fields.
    const char* family;
    const char* id;
    const char* filename;
    // The ear text exactly as stored, with its case and blanks; each format maps it differently.
    const char* ear;
    int month, day, hour, minute, second;
    // The stored stop reason: OZ maps 13, 3 and anything else to 1, 2 and 3, and CSV maps them to
    // OAEpass, OAErefer and TechFail.
    int stopReason;
};
// The Nguyen rows share one patient. The first has an empty file name, and the last two share a
// timestamp.
const ExpectedTest kTests[] = {
    {"Abercrombie-Fitzgerald-Smythes", "ID-0001", "T0000001.DAT", "left", 3, 1, 0, 0, 0, 13},
    {"O'Brien, \"Junior\"", "ID-0002", "T0000002.DAT", " left ", 3, 1, 9, 15, 30, 3},
    {"M\xFCller", "ID-0003", "T0000003.DAT", "L", 3, 2, 12, 0, 0, 7},
    {"Nopatient", "ID-0004", "T0000004.DAT", "", 3, 3, 8, 0, 0, 13},
    {"Nguyen", "ID-0005", "", "Right", 3, 4, 10, 0, 0, 13},
    {"Nguyen", "ID-0005", "A.DAT", "Right", 3, 5, 16, 0, 0, 13},
    {"Nguyen", "ID-0005", "B.DAT", "Left", 3, 5, 16, 0, 0, 3},
};
// Must equal the number of kTests rows and the fixture's count for the chosen range.
constexpr int kTestCount = 7;

// A failing script is reported with its output. Output that is not a JSON array becomes an empty
// array, so the caller's size assertion then fails.
QJsonArray JsonRows(const Output& out) {
    EXPECT_EQ(out.exitCode, 0) << out.text;
    return QJsonDocument::fromJson(QByteArray::fromStdString(out.text)).array();
}

class ExportFixture : public FixtureSuite {
protected:
    // Starts the program on the fixture with the export target and the pinned
    // regional settings, and chooses 1 to 5 March; false when the engine has
    // no server.
    bool Start(const std::string& exportTo, const std::string& regional, int mode = 0,
               Engine engine = Engine::Embedded) {
        // Each Start uses a fresh program folder and rig, so a test's exports never see files from
        // an earlier case.
        dir_ = std::make_unique<ProgramFolder>();
        if (!WriteSettingsFor(engine, *dir_, exportTo, mode)) return false;
        rig_ = std::make_unique<CoreRig>(Regional(regional));
        EXPECT_EQ(rig_->Start(dir_->App()), TExporterCore::Startup::Ready);
        rig_->SetRange(EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 5));
        // TestCount is refreshed by choosing the range, before any export.
        EXPECT_EQ(rig_->core->TestCount, kTestCount);
        return true;
    }

    std::unique_ptr<ProgramFolder> dir_;
    std::unique_ptr<CoreRig> rig_;
};

struct GoldenCase {
    const char* name;        // of the case and its golden file
    const char* exportTo;
    const char* regional;
    int mode;                // HiTrackTimeOfBirthMode
    const char* file;        // in the transfer folder
    const char* golden;
};

// Makes gtest print the case name instead of the structure's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

using GoldenParam = std::tuple<GoldenCase, Engine>;

// Builds names such as Oz_de_ followed by the engine's name.
std::string CaseName(const ::testing::TestParamInfo<GoldenParam>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           EngineName({std::get<1>(info.param), info.index});
}

// Every format with the embedded engine and through a server: the same bytes.
class GoldenTest : public ExportFixture, public ::testing::WithParamInterface<GoldenParam> {
protected:
    static const GoldenCase& Case() { return std::get<0>(GetParam()); }

    // In update mode the bytes are written and nothing is compared. Otherwise a missing golden
    // file ends the test before the comparison.
    void CheckGolden(const std::string& bytes) {
        const std::string golden = kGoldenDir + Case().golden;
        const char* update = std::getenv("TESSAVOX_UPDATE_GOLDEN");
        if (update && std::string(update) == "1") {
            fs::create_directories(kGoldenDir);
            WriteFileBytes(golden, bytes);
            return;
        }
        ASSERT_TRUE(FileExists(golden)) << golden;
        EXPECT_TRUE(ReadFileBytes(golden) == bytes)
            << "differs from " << golden << " (TESSAVOX_UPDATE_GOLDEN=1 writes it anew)";
    }

    // Each OZ record is 97 packed little-endian bytes: two 30-byte names, six 16-bit fields, a
    // one-byte ear, two 16-bit fields and 20 bytes that must be zero. The names are cut at the
    // first NUL and decoded as cp1252.
    void CheckOz(const std::string& path) {
        const auto rows = JsonRows(Python(
            "import json, struct, sys\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "assert len(data) % 97 == 0, len(data)\n"
            "out = []\n"
            "for i in range(0, len(data), 97):\n"
            "    f = struct.unpack('<30s30s6Hc2H20s', data[i:i + 97])\n"
            "    assert f[11] == bytes(20)\n"
            "    text = lambda b: b.split(b'\\0', 1)[0].decode('cp1252')\n"
            "    out.append([text(f[0]), text(f[1])] + list(f[2:8]) + [f[8].decode(), f[9], f[10]])\n"
            "print(json.dumps(out))\n",
            {path}));
        ASSERT_EQ(rows.size(), kTestCount);
        for (int i = 0; i < kTestCount; ++i) {
            const ExpectedTest& t = kTests[i];
            const QJsonArray r = rows[i].toArray();
            EXPECT_EQ(r[0].toString(), FromAnsi(t.family)) << i;
            EXPECT_EQ(r[1].toString(), FromAnsi(t.id)) << i;
            EXPECT_EQ(r[2].toInt(), t.month) << i;
            EXPECT_EQ(r[3].toInt(), t.day) << i;
            EXPECT_EQ(r[4].toInt(), 2004) << i;
            EXPECT_EQ(r[5].toInt(), t.hour) << i;
            EXPECT_EQ(r[6].toInt(), t.minute) << i;
            EXPECT_EQ(r[7].toInt(), t.second) << i;
            // Only a stored capital L gives the left ear.
            EXPECT_EQ(r[8].toString(), std::string(t.ear).rfind('L', 0) == 0 ? "L" : "R") << i;
            EXPECT_EQ(r[9].toInt(), t.stopReason == 13 ? 1 : t.stopReason == 3 ? 2 : 3) << i;
            // The last 16-bit field is 2 in every record.
            EXPECT_EQ(r[10].toInt(), 2) << i;
        }
    }

    void CheckCsv(const std::string& path) {
        // The German settings use a semicolon as list separator and the US settings a comma, so
        // the reader is told which one to split on.
        const std::string sep = std::string(Case().regional) == "de" ? ";" : ",";
        const auto rows = JsonRows(Python(
            "import csv, json, sys\n"
            "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252'),"
            " delimiter=sys.argv[2]))\n"
            "print(json.dumps(rows))\n",
            {path, sep}));
        ASSERT_EQ(rows.size(), kTestCount);
        // Each expected bit string has five characters, mixing 'x' with character code 1.
        const QString set(QChar(1));
        const QString bits[kTestCount] = {"xxxxx",
                                          "xx" + set + "x" + set,
                                          set + set + set + set + set,
                                          "x" + set + set + "xx",  // Results 300
                                          set + "xxxx",
                                          "xxx" + set + "x",
                                          "xxxx" + set};
        // The second forename holds a bell control character, which CSV keeps as it is.
        const char* fore[kTestCount] = {"Ren\xE9" "e", "Se\x07" "an", "J\xFCrgen", "", "An", "An", "An"};
        for (int i = 0; i < kTestCount; ++i) {
            const ExpectedTest& t = kTests[i];
            const QJsonArray r = rows[i].toArray();
            ASSERT_EQ(r.size(), 9) << i;
            EXPECT_EQ(r[0].toString(), FromAnsi(t.family)) << i;
            EXPECT_EQ(r[1].toString(), FromAnsi(fore[i])) << i;
            EXPECT_EQ(r[2].toString(), FromAnsi(t.id)) << i;
            // Example: " left " is written as " left", its first five characters.
            EXPECT_EQ(r[5].toString(), FromAnsi(std::string(t.ear).substr(0, 5))) << i;  // held to 5
            EXPECT_EQ(r[6].toString(), bits[i]) << i;
            EXPECT_EQ(r[7].toString(),
                      t.stopReason == 13 ? "OAEpass" : t.stopReason == 3 ? "OAErefer" : "TechFail")
                << i;
            EXPECT_EQ(r[8].toString(), "TEtest") << i;
        }
        const bool de = std::string(Case().regional) == "de";
        // Only row 1 has a non-midnight time, so it checks both the regional date order and the
        // time style, such as 9:15:30 am.
        EXPECT_EQ(rows[1].toArray()[3].toString(), de ? "01.03.2004" : "3/1/2004");
        EXPECT_EQ(rows[1].toArray()[4].toString(), de ? "09:15:30" : "9:15:30 am");
    }

    void CheckHiTrack(const std::string& path) {
        // skipinitialspace and strip remove HI*TRACK's padding, so fields compare by their trimmed
        // text.
        const auto rows = JsonRows(Python(
            "import csv, json, sys\n"
            "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='cp1252'),"
            " skipinitialspace=True))\n"
            "print(json.dumps([[f.strip() for f in r] for r in rows]))\n",
            {path}));
        ASSERT_EQ(rows.size(), kTestCount);
        for (int i = 0; i < kTestCount; ++i) {
            const ExpectedTest& t = kTests[i];
            const QJsonArray r = rows[i].toArray();
            ASSERT_EQ(r.size(), 75) << i;
            // "left" in any case and with blanks: fields 25-29; "L" and the rest: 20-24.
            const std::string ear = t.ear;
            // Example: test 3's "L" counts as right, so field 22 holds T0000003.DAT and field 25
            // is empty. Test 5's empty file name expects an empty field 22.
            const bool left = ear.find("left") != std::string::npos || ear == "Left";
            EXPECT_EQ(r[(left ? 27 : 22) - 1].toString(), FromAnsi(t.filename)) << i;
            EXPECT_EQ(r[(left ? 20 : 25) - 1].toString(), "") << i;
        }
        // The test without a patient shows no patient, not the one before.
        EXPECT_EQ(rows[3].toArray()[1].toString(), "");
        // Field 39 of the patientless row must also stay empty and not inherit from test 3.
        EXPECT_EQ(rows[3].toArray()[38].toString(), "");
        // Family names are upper-cased, including the cp1252 umlaut.
        EXPECT_EQ(rows[2].toArray()[1].toString(), FromAnsi("M\xDCLLER"));
        // The birth-mode cases change these fields, so their values are checked only in mode 0.
        if (Case().mode == 0) {
            EXPECT_EQ(rows[0].toArray()[17].toString(), "3250");
            EXPECT_EQ(rows[1].toArray()[17].toString(), "123457");
            EXPECT_EQ(rows[1].toArray()[49].toString(), "19800101");  // no status row
            EXPECT_EQ(rows[0].toArray()[49].toString(), "19750615");
            EXPECT_EQ(rows[2].toArray()[49].toString(), "");  // a status row without the date
        }
    }

    void CheckXml(const std::string& path) {
        // xmllint must accept the whole file before ElementTree reads it.
        const Output lint = XmlLint(path);
        EXPECT_EQ(lint.exitCode, 0) << lint.text;
        // Each row becomes a map from field name to stripped text. The script also asserts that
        // the count attribute equals the number of rows.
        const auto rows = JsonRows(Python(
            "import json, sys, xml.etree.ElementTree as ET\n"
            "root = ET.parse(sys.argv[1]).getroot()\n"
            "data = root.find('recorddata')\n"
            "rows = [{f.get('name'): (f.text or '').strip() for f in r} for r in data.findall('row')]\n"
            "assert int(data.get('count')) == len(rows)\n"
            "print(json.dumps(rows))\n",
            {path}));
        ASSERT_EQ(rows.size(), kTestCount);
        const bool de = std::string(Case().regional) == "de";
        for (int i = 0; i < kTestCount; ++i) {
            const QJsonObject r = rows[i].toObject();
            EXPECT_EQ(r["TestType"].toString(), "TEOAE") << i;
            // The XML ear is the stored text trimmed: " left " becomes "left".
            EXPECT_EQ(r["Ear"].toString(), FromAnsi(kTests[i].ear).trimmed()) << i;
        }
        const QJsonObject first = rows[0].toObject();
        EXPECT_EQ(first["FamilyName"].toString(), "ABERCROMBIE-FITZGERA");  // cut to 20
        EXPECT_EQ(first["ForeName"].toString(), FromAnsi("Ren\xE9" "e"));
        EXPECT_EQ(first["DateOfBirth"].toString(), de ? "28.02.2004" : "2/28/2004");
        // The bell character in the forename appears as a blank here.
        EXPECT_EQ(rows[1].toObject()["ForeName"].toString(), "Se an");  // control character
        EXPECT_EQ(rows[1].toObject()["FamilyName"].toString(), "O'BRIEN, \"JUNIOR\"");
        EXPECT_EQ(rows[3].toObject()["FamilyName"].toString(), "");  // no patient
        // The US format shortens the period marker to "p".
        EXPECT_EQ(rows[2].toObject()["TimeOfTest"].toString(), de ? "12:00:00" : "12:00:00 p");
    }
};

TEST_P(GoldenTest, FileMatchesAndIsReadBack) {
    const GoldenCase& c = Case();
    // The server variant is skipped when no server is available.
    if (!Start(c.exportTo, c.regional, c.mode, std::get<1>(GetParam())))
        GTEST_SKIP() << fbtest::kNoServer;
    CoreRig& rig = *rig_;
    rig.core->BitBtn1Click();
    // gtest evaluates streamed text only on failure, so Entries()[0] is read only when an entry
    // exists.
    EXPECT_TRUE(rig.ui.Entries().empty()) << rig.ui.Entries()[0].text;
    // After the export the last progress text shows all seven tests, the buttons are back on and
    // every wait cursor has been restored.
    EXPECT_EQ(rig.view.progress, "7 complete");
    EXPECT_TRUE(rig.view.buttonsEnabled);
    EXPECT_EQ(rig.view.waitCursors, 0);
    EXPECT_EQ(rig.core->TestCount, kTestCount);
    const std::string path = dir_->Transfer() + c.file;
    ASSERT_TRUE(FileExists(path));
    const std::string bytes = ReadFileBytes(path);
    CheckGolden(bytes);
    const std::string exportTo = c.exportTo;
    // The format is chosen by the export target's name; any other target is checked as XML.
    if (exportTo == "Oz data systems") CheckOz(path);
    else if (exportTo == "CSV (Excel etc.)") CheckCsv(path);
    else if (exportTo == "NCHAM, HI*TRACK") CheckHiTrack(path);
    else CheckXml(path);
}

// Ten cases times two engines gives twenty tests. Both OZ cases compare with one golden file, so
// OZ bytes must not depend on the regional settings.
INSTANTIATE_TEST_SUITE_P(
    Formats, GoldenTest,
    ::testing::Combine(::testing::Values(
        GoldenCase{"Oz_de", "Oz data systems", "de", 0, "OzData.bin", "OzData.bin"},
        GoldenCase{"Oz_us", "Oz data systems", "us", 0, "OzData.bin", "OzData.bin"},
        GoldenCase{"Csv_de", "CSV (Excel etc.)", "de", 0, "VantexData.CSV", "VantexData-de.CSV"},
        GoldenCase{"Csv_us", "CSV (Excel etc.)", "us", 0, "VantexData.CSV", "VantexData-us.CSV"},
        GoldenCase{"HiTrack_de", "NCHAM, HI*TRACK", "de", 0, "Mirelda.TXT", "Mirelda-de.TXT"},
        GoldenCase{"HiTrack_us", "NCHAM, HI*TRACK", "us", 0, "Mirelda.TXT", "Mirelda-us.TXT"},
        GoldenCase{"HiTrackBirthMode_de", "NCHAM, HI*TRACK", "de", 1, "Mirelda.TXT",
                   "Mirelda-de-tob.TXT"},
        GoldenCase{"HiTrackBirthMode_us", "NCHAM, HI*TRACK", "us", 1, "Mirelda.TXT",
                   "Mirelda-us-tob.TXT"},
        GoldenCase{"Xml_de", "XML", "de", 0, "Mireldatests.xml", "Mireldatests-de.xml"},
        GoldenCase{"Xml_us", "XML", "us", 0, "Mireldatests.xml", "Mireldatests-us.xml"}),
                       ::testing::Values(Engine::Embedded, Engine::Server)),
    CaseName);

class XmlExportTest : public ExportFixture {};

TEST_F(XmlExportTest, ValidAfterEveryTestAndTwoExportsHoldBoth) {
    ASSERT_TRUE(Start("XML", "de"));
    CoreRig& rig = *rig_;
    const std::string file = dir_->Transfer() + "Mireldatests.xml";
    int checked = 0;
    // Runs after each test n: the file must then be valid XML with both the count attribute and
    // the row count equal to n.
    rig.view.onProcess = [&](int n) {
        const Output lint = XmlLint(file);
        EXPECT_EQ(lint.exitCode, 0) << "after test " << n << ": " << lint.text;
        EXPECT_EQ(XmlCountAndRows(file), std::to_string(n) + " " + std::to_string(n) + "\n");
        ++checked;
    };
    rig.core->BitBtn1Click();
    EXPECT_EQ(checked, kTestCount);
    EXPECT_TRUE(rig.ui.Entries().empty());
    // After the export the packet stands without spare blanks.
    const std::string once = ReadFileBytes(file);
    // A " >" left in the file would mean leftover padding after the final rewrite.
    EXPECT_EQ(once.find(" >"), std::string::npos);

    rig.view.onProcess = nullptr;
    // Choosing only 1 March selects two tests. The second export appends them to the existing
    // packet, so the count becomes 9.
    rig.SetRange(EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 1));
    ASSERT_EQ(rig.core->TestCount, 2);
    rig.core->BitBtn1Click();
    EXPECT_EQ(rig.view.progress, "2 complete");
    const std::string twice = ReadFileBytes(file);
    EXPECT_NE(twice.find("<recorddata count=\"9\">"), std::string::npos);
    // The rows in the order they were added: the seven, then the first two again.
    const std::string idField = "<field name=\"IDnumber\" size=\"7\">\r\n<![CDATA[\r\n";
    std::vector<std::string> names;
    // Collects the seven characters that follow each IDnumber field. Test 4's row does not match
    // this pattern, so nine rows give eight names.
    for (size_t at = 0; (at = twice.find(idField, at)) != std::string::npos;) {
        at += idField.size();
        names.push_back(twice.substr(at, 7));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ID-0001", "ID-0002", "ID-0003", "ID-0005",
                                               "ID-0005", "ID-0005", "ID-0001", "ID-0002"}));
    EXPECT_EQ(XmlLint(file).exitCode, 0);
}

TEST_F(XmlExportTest, AFileChangedByOthersIsWrittenWhole) {
    ASSERT_TRUE(Start("XML", "de"));
    CoreRig& rig = *rig_;
    const std::string file = dir_->Transfer() + "Mireldatests.xml";
    rig.view.onProcess = [&](int n) {
        // The file is replaced with other content after test 2 and deleted after test 4; the
        // export must still end with all seven rows in valid XML and no message.
        if (n == 2) WriteFileBytes(file, "<junk/>");
        if (n == 4) fs::remove(file);
    };
    rig.core->BitBtn1Click();
    EXPECT_TRUE(rig.ui.Entries().empty());
    EXPECT_EQ(XmlLint(file).exitCode, 0);
    EXPECT_NE(ReadFileBytes(file).find("<recorddata count=\"7\">"), std::string::npos);
}

}  // namespace
}  // namespace outwarder::test
