// Faults during an export: refused exports, a value out of range, folders that
// cannot be written, an unavailable drive, a full disk and a killed process.
// After each the files hold whole records only and the XML file stays valid.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "ExporterTestSupport.h"
#include "common/AnsiText.h"
#include "fbclient/DatabaseError.h"

namespace outwarder::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingUi::Kind;

// Fixture for single-process faults: one database per suite, and for each case a fresh program
// folder and rig from Start. next_ lets a test learn a folder's path, through dir_App, before
// Start makes that folder the current dir_.
class FaultTest : public ScreeningSuite {
protected:
    // Runs once for the suite. Of the four May tests, the third carries 40000, so an export of 3
    // May stops after two tests (see ValueOutOfRangeEndsTheExportAndKeepsTheTestsBefore).
    static void SetUpTestSuite() {
        // The fixture, 60 tests in April, and in May a third test whose Flags do
        // not fit 16 bits.
        MakeDatabase(
            FixtureRows() + ManyTestsRows(60) + R"SQL(
insert into testdata values ('May', 'ID-5001', 'M1.DAT', 'TEO', 'P1', '2004-05-03 09:00:00', 'Left',
  0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into testdata values ('May', 'ID-5002', 'M2.DAT', 'TEO', 'P1', '2004-05-03 10:00:00', 'Left',
  0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into testdata values ('May', 'ID-5003', 'M3.DAT', 'TEO', 'P1', '2004-05-03 11:00:00', 'Left',
  40000, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into testdata values ('May', 'ID-5004', 'M4.DAT', 'TEO', 'P1', '2004-05-03 12:00:00', 'Left',
  0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
)SQL");
    }
    // Starts on the fixture with the settings lines and chooses the days.
    CoreRig& Start(const std::vector<std::string>& settings, TDateTime from, TDateTime to) {
        // A folder made earlier by dir_App is taken over, so paths computed before Start point
        // into the folder Start uses. Moving leaves next_ empty, so the next dir_App call makes a
        // new folder.
        dir_ = next_ ? std::move(next_) : std::make_unique<ProgramFolder>();
        // Every settings file begins with the database section; the caller's lines come after it.
        std::vector<std::string> lines = {"[DBserver]", "DatabaseLocalPath=" + DatabaseFolder()};
        lines.insert(lines.end(), settings.begin(), settings.end());
        dir_->WriteSettings(lines);
        // Replaces any previous rig. Settings are written above first, since the rig starts from
        // that folder.
        rig_ = std::make_unique<CoreRig>();
        // EXPECT rather than ASSERT: a failed start is reported, and the rig is still returned.
        EXPECT_EQ(rig_->Start(dir_->App()), TExporterCore::Startup::Ready);
        rig_->SetRange(from, to);
        return *rig_;
    }
    // 1 to 5 March; TransferDir the program folder's "Transfer" unless given.
    CoreRig& StartMarch(const std::string& exportTo,
                        const std::optional<std::string>& transferDir = std::nullopt) {
        // dir_App() runs while the argument list is built, before Start consumes next_, so the
        // default Transfer path lies in the folder Start then takes.
        return Start({"[Environment]", "ExportTo=" + exportTo,
                      "TransferDir=" + transferDir.value_or(dir_App() + "Transfer")},
                     EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 5));
    }
    // The program folder the next Start makes (known before it exists).
    std::string dir_App() {
        // Repeated calls before Start return the same folder.
        if (!next_) next_ = std::make_unique<ProgramFolder>();
        return next_->App();
    }
    // Counts regular files only, at any depth; a folder created at an export file's name counts as
    // 0. A missing folder makes the iterator throw filesystem_error.
    static int Entries(const std::string& folder) {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
        return n;
    }

    // Folder prepared by dir_App for the next Start; empty once Start has taken it.
    std::unique_ptr<ProgramFolder> next_;
    // Program folder of the current rig.
    std::unique_ptr<ProgramFolder> dir_;
    // Current rig; it lives until the next Start replaces it or the fixture ends.
    std::unique_ptr<CoreRig> rig_;
};

// Each refused export must show one message, keep the progress hidden and leave Transfer without
// files. The cases are a lower-case "xml" and "None" (not configured), a reversed range 7 to 5
// March, and a year with no tests.
TEST_F(FaultTest, RefusedExportsReadAndWriteNothing) {
    const struct {
        const char* exportTo;
        TDateTime from, to;
        const char* message;
    } cases[] = {
        {"xml", EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 5), kNotConfiguredMessage},
        {"None", EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 5), kNotConfiguredMessage},
        {"XML", EncodeDate(2004, 3, 7), EncodeDate(2004, 3, 5), kNoTestsMessage},
        {"XML", EncodeDate(2003, 1, 1), EncodeDate(2003, 12, 31), kNoTestsMessage},
    };
    for (const auto& c : cases) {
        CoreRig& rig = Start({"[Environment]", std::string("ExportTo=") + c.exportTo}, c.from, c.to);
        rig.core->BitBtn1Click();
        EXPECT_EQ(rig.ui.Texts(Kind::Message), std::vector<std::string>{c.message}) << c.exportTo;
        // One UI entry in all, so no error box comes with the message.
        EXPECT_EQ(rig.ui.Entries().size(), 1u);
        EXPECT_FALSE(rig.view.progressVisible);
        EXPECT_EQ(Entries(dir_->Transfer()), 0);
    }
}

TEST_F(FaultTest, ValueOutOfRangeEndsTheExportAndKeepsTheTestsBefore) {
    // Both the binary and the XML export must keep the two tests that precede the out-of-range
    // one.
    for (const std::string exportTo : {"Oz data systems", "XML"}) {
        CoreRig& rig = Start({"[Environment]", "ExportTo=" + exportTo}, EncodeDate(2004, 5, 3),
                             EncodeDate(2004, 5, 3));
        // Guards the fixture: the four May tests must all fall in the range.
        ASSERT_EQ(rig.core->TestCount, 4);
        rig.core->BitBtn1Click();
        EXPECT_EQ(rig.ui.Texts(Kind::Error), std::vector<std::string>{"Range check error"});
        // Progress stops after the two good tests, before the bad third one.
        EXPECT_EQ(rig.view.progress, "2 complete");
        EXPECT_TRUE(rig.view.buttonsEnabled);
        // The wait cursor must be released even though the export ended with an error.
        EXPECT_EQ(rig.view.waitCursors, 0);
        if (exportTo == "XML") {
            const std::string file = dir_->Transfer() + "Mireldatests.xml";
            EXPECT_EQ(XmlLint(file).exitCode, 0);
            EXPECT_NE(ReadFileBytes(file).find("<recorddata count=\"2\">"), std::string::npos);
        } else {
            // Two fixed-size records: 2 × 97 = 194 bytes, with nothing of the failed third test.
            EXPECT_EQ(fs::file_size(dir_->Transfer() + "OzData.bin"), 2u * 97);
        }
    }
}

// Each case makes the export file impossible to create, either through a path below a regular file
// or because a folder has the export file's name, and checks which box reports it.
TEST_F(FaultTest, FilesThatCannotBeWritten) {
    ProgramFolder scratch;
    WriteFileBytes(scratch.Root() + "regular", "x");
    // Creating a folder below "regular" fails because that path is a file, which the error text
    // shows as "Not a directory".
    const std::string throughFile = scratch.Root() + "regular/out";
    struct Case {
        const char* what;
        const char* exportTo;
        std::optional<std::string> transferDir;
        std::function<void(const std::string& transfer)> arrange;
        const char* error;    // part of the one error box, or nullptr
        const char* message;  // the one message box, or nullptr
    };
    const Case cases[] = {
        {"OZ through a regular file", "Oz data systems", throughFile, nullptr, "Not a directory",
         nullptr},
        {"CSV through a regular file", "CSV (Excel etc.)", throughFile, nullptr, "Not a directory",
         nullptr},
        {"XML through a regular file", "XML", throughFile, nullptr, "Not a directory", nullptr},
        {"HiTrack file a folder", "NCHAM, HI*TRACK", std::nullopt,
         [](const std::string& t) { fs::create_directories(t + "Mirelda.TXT"); }, nullptr,
         kHiTrackOpenMessage},
        {"XML file a folder", "XML", std::nullopt,
         [](const std::string& t) { fs::create_directories(t + "Mireldatests.xml"); },
         "Mireldatests.xml", nullptr},
    };
    for (const Case& c : cases) {
        // The same folder StartMarch will use when transferDir is not given, since next_ is kept
        // until Start.
        const std::string transfer = dir_App() + "Transfer/";
        // Runs before Start, so the folder already stands at the export file's name when the
        // export opens it.
        if (c.arrange) c.arrange(transfer);
        CoreRig& rig = StartMarch(c.exportTo, c.transferDir);
        rig.core->BitBtn1Click();
        if (c.error) {
            // ASSERT so that the index [0] below is never read on an empty list.
            ASSERT_EQ(rig.ui.Count(Kind::Error), 1u) << c.what;
            EXPECT_NE(rig.ui.Texts(Kind::Error)[0].find(c.error), std::string::npos)
                << c.what << ": " << rig.ui.Texts(Kind::Error)[0];
        } else {
            EXPECT_EQ(rig.ui.Count(Kind::Error), 0u) << c.what;
        }
        if (c.message) EXPECT_EQ(rig.ui.Texts(Kind::Message), std::vector<std::string>{c.message});
        else EXPECT_EQ(rig.ui.Count(Kind::Message), 0u) << c.what;
        // The export ended at its first test.
        EXPECT_EQ(rig.view.progress, "0 complete") << c.what;
        // The folders made by arrange are not regular files, so 0 means no export file was
        // written.
        EXPECT_EQ(Entries(dir_->Transfer()), 0) << c.what;
        EXPECT_TRUE(rig.view.buttonsEnabled) << c.what;
    }
}

// The first export fails at its first test and keeps that row. A second export on the same rig,
// once the file can be made, writes it together with its own rows.
TEST_F(FaultTest, AnXmlRowThatCouldNotBeWrittenComesWithTheNextFile) {
    const std::string transfer = dir_App() + "Transfer/";
    fs::create_directories(transfer + "Mireldatests.xml");
    CoreRig& rig = StartMarch("XML");
    rig.core->BitBtn1Click();
    // Counts are cumulative over the rig, so the later check of 1 means the second export added no
    // error.
    EXPECT_EQ(rig.ui.Count(Kind::Error), 1u);
    // Removes the obstructing folder so the second export can create the file.
    fs::remove(transfer + "Mireldatests.xml");
    rig.SetRange(EncodeDate(2004, 3, 2), EncodeDate(2004, 3, 2));
    rig.core->BitBtn1Click();
    EXPECT_EQ(rig.ui.Count(Kind::Error), 1u);
    const std::string text = ReadFileBytes(transfer + "Mireldatests.xml");
    // The count of 2 includes the row held back from the failed export as well as the 2 March
    // export.
    EXPECT_NE(text.find("<recorddata count=\"2\">"), std::string::npos);
    EXPECT_NE(text.find("ABERCROMBIE"), std::string::npos);  // the row of the failed export
}

// Deletes the export file partway through, with no UI entry, and checks that the remaining tests
// go into a new file. Example: 7 tests in 1 to 5 March, 2 written before the deletion, so 7 − 2 =
// 5 in the new file.
TEST_F(FaultTest, AFileDeletedDuringTheExportIsMadeAnewForTheTestsAfter) {
    const struct {
        const char* exportTo;
        const char* file;
    } cases[] = {
        {"Oz data systems", "OzData.bin"},
        {"CSV (Excel etc.)", "VantexData.CSV"},
        {"NCHAM, HI*TRACK", "Mirelda.TXT"},
    };
    for (const auto& c : cases) {
        CoreRig& rig = StartMarch(c.exportTo);
        const std::string path = dir_->Transfer() + c.file;
        std::string before;
        // Called by the view as tests are processed; at n == 2 the file holds the first two tests,
        // as before shows.
        rig.view.onProcess = [&](int n) {
            if (n == 2) {
                before = ReadFileBytes(path);
                fs::remove(path);
            }
        };
        rig.core->BitBtn1Click();
        // The deletion is reported neither as an error nor as a message.
        EXPECT_TRUE(rig.ui.Entries().empty()) << c.exportTo;
        EXPECT_EQ(rig.view.progress, "7 complete");
        // The file holds the five tests after the deletion, written as the
        // first two were.
        const std::string after = ReadFileBytes(path);
        if (std::string(c.exportTo) == "Oz data systems") {
            EXPECT_EQ(before.size(), 2u * 97);
            // 5 × 97 = 485 bytes: only the tests after the deletion.
            EXPECT_EQ(after.size(), 5u * 97);
        } else {
            EXPECT_EQ(Lines(before).size(), 2u) << c.exportTo;
            EXPECT_EQ(Lines(after).size(), 5u) << c.exportTo;
            EXPECT_NE(after.find("ID-0003"), std::string::npos) << c.exportTo;
            // ID-0002 was written before the deletion, so it must not reappear.
            EXPECT_EQ(after.find("ID-0002"), std::string::npos) << c.exportTo;
        }
    }
}

// With the target drive not ready, each format writes below the program folder and shows exactly
// one message naming the path. HiTrack is checked with an empty TransferDir on a fixed drive
// rather than a removable one.
TEST_F(FaultTest, UnavailableDriveOrNoFolderWritesBelowTheProgramFolderWithOneMessage) {
    const struct {
        const char* exportTo;
        const char* fallback;  // below the program folder, as the files were made
        bool removable;
        const char* word;
    } cases[] = {
        {"Oz data systems", "Transfer/oz/OzData.Bin", true, "OZ data save to"},
        {"CSV (Excel etc.)", "Transfer/VantexData.CSV", true, "CSV data saved to"},
        {"NCHAM, HI*TRACK", "Transfer/Mirelda.TXT", false, "HiTrack data saved to"},
        {"XML", "Transfer/Mireldatests.xml", true, "XML data saved to"},
    };
    for (const auto& c : cases) {
        // Read before StartMarch, which moves next_ into dir_; a call afterwards would make
        // another folder.
        const std::string app = dir_App();
        CoreRig& rig = StartMarch(c.exportTo, c.removable ? "/media/usb9/out" : "");
        // Set after Start and before the click, so the export itself sees an unavailable drive.
        rig.drives.removable = c.removable;
        rig.drives.ready = false;
        rig.core->BitBtn1Click();
        const std::string path = app + c.fallback;
        // Exact text, for example for CSV: kUnavailableMessage, then CSV data saved to, then the
        // quoted path app + "Transfer/VantexData.CSV".
        EXPECT_EQ(rig.ui.Texts(Kind::Message),
                  std::vector<std::string>{std::string(kUnavailableMessage) + c.word + " \"" + path +
                                           "\""})
            << c.exportTo;
        EXPECT_EQ(rig.ui.Count(Kind::Error), 0u) << c.exportTo;
        EXPECT_EQ(rig.view.progress, "7 complete") << c.exportTo;
        EXPECT_TRUE(FileExists(path)) << path;
    }
}

// --- a family name longer than the patient tables' column --------------------

class NarrowColumnTest : public ScreeningSuite {
protected:
    // Three tests on 1 March; two names are longer than the narrow schema's column. Patients holds
    // the 20-character cut of the first long name under the same ID, and that row must not match.
    static void SetUpTestSuite() {
        MakeDatabase(R"SQL(
insert into testdata values ('Abercrombie-Fitzgerald-Smythes', 'ID-0001', 'T1.DAT', 'TEO', 'P1',
  '2004-03-01 09:00:00', 'Left', 0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into testdata values ('Brown', 'ID-0002', 'T2.DAT', 'TEO', 'P1',
  '2004-03-01 10:00:00', 'Left', 0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into testdata values ('Featherstonehaugh-Cholmondeley', 'ID-0003', 'T3.DAT', 'TEO', 'P1',
  '2004-03-01 11:00:00', 'Left', 0, 0, 13, 30, 'OP1', 'PRB', 'Tessavox 2');
insert into Patients (FamilyName, IDNumber, ForeName)
  values ('ABERCROMBIE-FITZGERA', 'ID-0001', 'Cut');
insert into Patients (FamilyName, IDNumber, ForeName) values ('BROWN', 'ID-0002', 'Bob');
insert into PatientStatus (FamilyName, IDnumber, Notes) values ('ABERCROMBIE-FITZGERA', 'ID-0001', 'Cut');
)SQL",
                     NarrowScreeningSchema());
    }
};

// Runs the narrow-column checks once per engine.
class NarrowColumnEngineTest : public NarrowColumnTest, public ::testing::WithParamInterface<Engine> {};

TEST_P(NarrowColumnEngineTest, LongerNameFindsNoPatientAndTheExportGoesOn) {
    ProgramFolder dir;
    // The server case is skipped when no server is reachable.
    if (!WriteSettingsFor(GetParam(), dir, "CSV (Excel etc.)")) GTEST_SKIP() << fbtest::kNoServer;
    CoreRig rig;
    ASSERT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
    rig.SetRange(EncodeDate(2004, 3, 1), EncodeDate(2004, 3, 1));
    ASSERT_EQ(rig.core->TestCount, 3);
    rig.core->BitBtn1Click();
    // The streamed text is only evaluated when the check fails, so [0] is read only if an entry
    // exists.
    EXPECT_TRUE(rig.ui.Entries().empty()) << rig.ui.Entries()[0].text;
    EXPECT_EQ(rig.view.progress, "3 complete");
    // No patient for the long names (not the one of the cut name, not the one
    // of the test before): an empty fore name.
    const auto lines = Lines(ReadFileBytes(dir.Transfer() + "VantexData.CSV"));
    ASSERT_EQ(lines.size(), 3u);
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix; the second field is the
    // empty fore name.
    EXPECT_EQ(lines[0].rfind("\"Abercrombie-Fitzgerald-Smythes\";\"\";\"ID-0001\";", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("\"Brown\";\"Bob\";\"ID-0002\";", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"Featherstonehaugh-Cholmondeley\";\"\";\"ID-0003\";", 0), 0u)
        << lines[2];

    // The lookup itself: reset records, for names of any length.
    for (const std::string& name : {std::string("Abercrombie-Fitzgerald-Smythes"), std::string(40, 'X'),
                                    std::string(9000, 'Y')}) {
        // Loads Bob first, so the next lookup shows whether the records are reset instead of
        // keeping the previous patient's values.
        rig.core->ReadPatientRecords("Brown", "ID-0002");
        ASSERT_EQ(rig.core->PatientRecord.ForeName, "Bob");
        // Names of 30, 40 and 9000 characters, none of which may match.
        rig.core->ReadPatientRecords(name, "ID-0001");
        EXPECT_EQ(rig.core->PatientRecord.ForeName, "") << name.size();
        EXPECT_EQ(rig.core->PatientStatusRecord.Notes, "") << name.size();
    }
}

// Test names take the engine's name from EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, NarrowColumnEngineTest,
                         ::testing::Values(Engine::Embedded, Engine::Server), EngineName);

// The reader must find columns by name in any select order and raise EDatabaseError naming the
// first column it cannot find.
TEST_F(NarrowColumnTest, RecordReadersFindTheirColumnsByNameAndReportAMissingOne) {
    ProgramFolder dir;
    dir.WriteStandardSettings(DatabaseFolder(), "CSV (Excel etc.)");
    CoreRig rig;
    ASSERT_EQ(rig.Start(dir.App()), TExporterCore::Startup::Ready);
    fb::Database& db = rig.core->Database();
    fb::Transaction& tr = *rig.core->Transaction();
    // The columns in another order than the table's, over several rows.
    fb::Statement q(db, tr,
                    "select HardwareType, ProbeID, OperatorID, TestDuration, StopReason, Results, "
                    "Flags, Ear, DateAndTimeOfTest, Protocol, TestType, Filename, IDNumber, "
                    "FamilyName from testdata order by DateAndTimeOfTest");
    // One RecordColumns object serves every fetched row.
    RecordColumns columns;
    q.Execute();
    std::vector<std::string> read;
    while (q.Fetch()) {
        tTestRecord r;
        TDateTime when = 0;
        ReadTestRecord(q, r, when, columns);
        read.push_back(r.FamilyName + " " + r.IDNumber + " " + r.Filename + " " + r.Ear);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"Abercrombie-Fitzgerald-Smythes ID-0001 T1.DAT Left",
                                              "Brown ID-0002 T2.DAT Left",
                                              "Featherstonehaugh-Cholmondeley ID-0003 T3.DAT Left"}));

    // A missing column, also where the row holds it for another table than
    // the reader's (a join of two tables, each read in its own columns).
    fb::Statement narrow(db, tr, "select FamilyName, Filename from testdata");
    // IDNumber is present here, in the fourth column, yet the reader given RecordColumns(0, 2)
    // must still report it missing.
    fb::Statement joined(db, tr, "select FamilyName, Filename, 0 as other, IDNumber from testdata");
    for (fb::Statement* q : {&narrow, &joined}) {
        RecordColumns narrowColumns = q == &joined ? RecordColumns(0, 2) : RecordColumns();
        q->Execute();
        ASSERT_TRUE(q->Fetch());
        tTestRecord r;
        TDateTime when = 0;
        // Reading twice with the same columns object checks that the error is raised again on the
        // second call.
        for (int row = 0; row < 2; ++row) {
            try {
                ReadTestRecord(*q, r, when, narrowColumns);
                ADD_FAILURE() << "no error for the missing column";
            } catch (const EDatabaseError& e) {
                EXPECT_STREQ(e.what(), "Field 'IDNumber' not found") << row;
            }
        }
    }
}

// --- a full disk and a killed process, in a child process ---------------------

struct ChildCase {
    // Used for the test names and for printing the case.
    const char* name;
    // ExportTo value written to the settings.
    const char* exportTo;
    // Export file name inside Transfer.
    const char* file;
};

// Runs the exporter in a separate process, so a full disk and a kill end the child rather than the
// test binary, and the files it leaves are checked afterwards.
class ChildFaultTest : public FaultTest, public ::testing::WithParamInterface<ChildCase> {
protected:
    // The child gets the program folder and then the mode arguments, such as "full", "4", path or
    // "kill", "50".
    fbtest::RunResult RunChild(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {EXPORTER_CHILD_PATH, dir_->App()};
        argv.insert(argv.end(), args.begin(), args.end());
        return fbtest::Run(argv);
    }
    // Makes a fresh folder with standard settings and no rig, since the export runs in the child.
    void Prepare() {
        dir_ = std::make_unique<ProgramFolder>();
        dir_->WriteStandardSettings(DatabaseFolder(), GetParam().exportTo);
    }
    // Whole records only: n of them, and for XML a valid packet of n rows.
    void ExpectWhole(int n) {
        const ChildCase& c = GetParam();
        // WholeRecords counts complete records, and for XML requires a valid packet; it must equal
        // n.
        EXPECT_EQ(WholeRecords(c.exportTo, dir_->Transfer() + c.file), n);
    }
};

// Makes gtest print a parameter as its name rather than as raw bytes.
void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

// Gives instances the suffixes Oz, Csv, HiTrack and Xml.
std::string ChildCaseName(const ::testing::TestParamInfo<ChildCase>& info) { return info.param.name; }

// The child hits a full disk at the fourth test; it must report the write error and exit normally
// with three whole records.
TEST_P(ChildFaultTest, DiskFullAtTheFourthTestKeepsThreeWholeRecords) {
    Prepare();
    const fbtest::RunResult r =
        RunChild({"full", "4", dir_->Transfer() + GetParam().file});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("error: I/O error writing"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("progress: 3 complete"), std::string::npos) << r.output;
    ExpectWhole(3);
    // Nothing but the export file is left in the folder (no temporary file).
    int files = 0;
    // Only the top level of Transfer is counted, where any temporary file would sit beside the
    // export file.
    for (const auto& e : fs::directory_iterator(dir_->Transfer())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_P(ChildFaultTest, KilledAtTheFiftiethTestLeavesFiftyWholeRecords) {
    Prepare();
    const fbtest::RunResult r = RunChild({"kill", "50"});
    // 128 + 9 = 137 is the shell-style status for a process ended by signal 9 (SIGKILL).
    EXPECT_EQ(r.exitCode, 128 + 9) << r.output;
    ExpectWhole(50);
}

// Each of the four export formats runs both child tests.
INSTANTIATE_TEST_SUITE_P(
    Formats, ChildFaultTest,
    ::testing::Values(ChildCase{"Oz", "Oz data systems", "OzData.bin"},
                      ChildCase{"Csv", "CSV (Excel etc.)", "VantexData.CSV"},
                      ChildCase{"HiTrack", "NCHAM, HI*TRACK", "Mirelda.TXT"},
                      ChildCase{"Xml", "XML", "Mireldatests.xml"}),
    ChildCaseName);

}  // namespace
}  // namespace outwarder::test
