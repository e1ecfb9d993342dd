/*
 * Shared fixtures and helpers for the workbench tests. TempDir gives each test a private folder
 * that is removed on destruction. SimulatedStartTest loads the simulated probe driver through the
 * program's library variable, creates a dated program file in that folder and queues one login
 * answer. WindowTestBase adds the test application's UI and bug-report hooks and owns the main
 * window, closing it before the driver is unloaded. Chip helpers build and read two-image chip
 * files, and PdfText turns a printed PDF into text through an external tool.
 */
#include "WorkbenchTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utime.h>

#include <QProcess>

#include "common/tests/TestRegional.h"
#include "common_qt/CrashReporter.h"
#include "devicelink/D2XXUnit.h"

// mkdtemp rewrites the XXXXXX in place, so the template needs a writable buffer. The stored path
// ends with a slash so file names can be appended to it.
TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "workbench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// Noon and tm_isdst = -1 let mktime decide daylight saving itself, and the date stays the same
// after an hour's shift. Access and modification times are both set.
void SetFileDate(const std::string& path, int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    utimbuf times{t, t};
    if (::utime(path.c_str(), &times) != 0) throw std::runtime_error("utime failed: " + path);
}

// Spaces and newlines are dropped, then each pair of hex digits fills the next byte. Bytes past
// the text keep the pad value, and a lone final digit is ignored; for example "0A 1" gives 0x0A
// followed by pad. at() throws if the text holds more bytes than the image.
ChipImage ChipImageFromHex(const std::string& hex, uint8_t pad) {
    ChipImage image;
    image.fill(pad);
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != '\n') digits += c;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        image.at(at++) = static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return image;
}

// Adjacent literals join with no space between them, which does no harm because ChipImageFromHex
// only counts digit pairs.
const char* const kStoredPcbHex =
    "00 00 00 00 40 ED E5 40"                            // 0  ManufactureDate 44906.0 (2022-12-11)
    "03 00"                                              // 8  DpOptions: DP, VantexC
    "01 80"                                              // 10 TeOptions: TE and a stray high bit
    "05 41 31 32 33 34 FF FF FF FF FF FF FF FF FF FF"    // 12 AmpSerialNum "A1234"
    "0F 50 43 42 2D 30 30 30 30 30 30 30 30 30 30 39"    // 28 PcbSerialNum, 15 characters
    "02 4A 4B 5A"                                        // 44 AssemblersInitials "JK" (Z past the length)
    "09 41 42 43"                                        // 48 TestersInitials: length byte 9 > 3
    "07 00"                                              // 52 PcbIssueNum 7
    "5A A5"                                              // 54 reserved
    "E8 03 00 00"                                        // 56 TEUsageCount 1000
    "FF FF FF FF"                                        // 60 DPUsageCount -1
    "32 00"                                              // 64 OSVersion 50
    "01 77"                                              // 66 OSType: NT, second byte kept
    "0C 45 45 30 31 32 33 34 35 36 37 38 39"             // 68 EepromId "EE0123456789"
    "03 5A 51 39 00 00 00 00 00 00 00 00 00 00 00 00"    // 81 ZQ9SerNo "ZQ9"
    "11 22 33";                                          // 97.. not part of the record

// A chip file is the PCB image followed by the probe image, each ChipImageSize bytes.
std::string ChipFileBytes(const ChipImage& pcb, const ChipImage& probe) {
    return std::string(pcb.begin(), pcb.end()) + std::string(probe.begin(), probe.end());
}

// A short file records a test failure but still returns an image, with the missing bytes left at
// zero.
ChipImage ChipFileImage(const std::string& path, ChipKind chip) {
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.size(), 2 * ChipImageSize) << path;
    ChipImage image{};
    const std::size_t at = chip == ChipKind::Pcb ? 0 : ChipImageSize;
    for (std::size_t i = 0; i < ChipImageSize && at + i < bytes.size(); ++i)
        image[i] = static_cast<uint8_t>(bytes[at + i]);
    return image;
}

RegionalSettings TestRegional() { return GermanRegional(); }

// Waits up to 30 seconds. A timeout or a nonzero exit is recorded as a failure, and whatever was
// printed is still returned. -layout keeps the columns, and "-" sends the text to standard output.
QString PdfText(const std::string& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), QString::fromStdString(pdf), QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
}

SimulatedStartTest::SimulatedStartTest() : sim(PROBESIM_LIBRARY_PATH) {}

void SimulatedStartTest::SetUp() {
    // The program's own way: the environment names the library to load.
    ::setenv(kDriverLibraryVariable, PROBESIM_LIBRARY_PATH, 1);
    ::unsetenv("PROBESIM_CONFIG");
    // Unloading first makes the load use the path just set in the variable.
    UnloadDriverLibrary();
    LoadDriverLibrary();
    ASSERT_TRUE(DriverLibraryLoaded());
    sim.Reset();
    programFile = dir.File("USBtessavoxTest");
    WriteFileBytes(programFile, "program");
    SetFileDate(programFile, 2024, 3, 5);
    // Each start takes this answer as the login name.
    ui.QueueInput("Tester");
}

void SimulatedStartTest::TearDown() { UnloadDriverLibrary(); }

// ASSERT inside a helper only returns from the helper, so a refused key fails the test while the
// caller carries on.
void SimulatedStartTest::Set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(sim.Set(key, value)) << key << " = " << value;
}

void SimulatedStartTest::Apply(const Settings& settings) {
    for (const auto& [key, value] : settings) Set(key, value);
}

// The variable points at a file that does not exist, so the load fails the way a missing driver
// would.
void SimulatedStartTest::LoadMissingLibrary() {
    UnloadDriverLibrary();
    ::setenv(kDriverLibraryVariable, (dir.Path() + "no-such-driver.so").c_str(), 1);
    LoadDriverLibrary();
    ASSERT_FALSE(DriverLibraryLoaded());
}

std::vector<Bytes> SimulatedStartTest::Frames() {
    std::vector<Bytes> out;
    for (size_t i = 0; i < sim.FrameCount(); ++i) out.push_back(sim.Frame(i));
    return out;
}

ProgramInfo SimulatedStartTest::Info(std::vector<std::string> arguments) const {
    ProgramInfo info;
    info.arguments = std::move(arguments);
    info.appDir = dir.Path();
    info.programFile = programFile;
    info.versionText = "1.0.0.1";
    return info;
}

void WindowTestBase::SetUp() {
    SimulatedStartTest::SetUp();
    // The hooks point at this fixture's recorder and report file and are cleared in TearDown,
    // because the recorder is destroyed with the fixture.
    TestApplication().SetUi(&ui);
    TestApplication().SetReportFile(dir.File("bugreport.txt"));
}

// The window is closed and freed before the driver library is unloaded.
void WindowTestBase::TearDown() {
    if (form) form->close();
    form.reset();
    TestApplication().SetUi(nullptr);
    SimulatedStartTest::TearDown();
}

TForm1& WindowTestBase::Open(std::vector<std::string> arguments) {
    form = std::make_unique<TForm1>(ui, clock, regional, Info(std::move(arguments)));
    form->show();
    return *form;
}

// The returned dialog shows nothing. It counts the call, sends printing to a PDF file at path, and
// reports accept as the user's answer.
PrinterDialog WindowTestBase::PdfPrintDialog(const std::string& path, bool accept) {
    return [this, path, accept](QPrinter& printer) {
        ++printDialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
        return accept;
    };
}
