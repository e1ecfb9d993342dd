#include "WorkbenchTestSupport.h"

#include <QProcess>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utime.h>

#include "common_qt/CrashReporter.h"
#include "devicelink/D2XXUnit.h"

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "workbench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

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

RegionalSettings TestRegional() {
    RegionalSettings rs;
    rs.decimalSeparator = ',';
    rs.thousandSeparator = '.';
    rs.dateSeparator = '.';
    rs.timeSeparator = ':';
    rs.shortDateFormat = "dd/mm/yyyy";
    rs.longTimeFormat = "hh:nn:ss";
    return rs;
}

GuardedApplication& TestApplication() {
    static GuardedApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "workbench_tests";
        static char* argv[] = {name, nullptr};
        // Kept for the whole run: the application object must outlive every widget.
        return new GuardedApplication(argc, argv);
    }();
    return *app;
}

QString PdfText(const std::string& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(pdf), QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
}

SimulatedStartTest::SimulatedStartTest() : sim(PROBESIM_LIBRARY_PATH) {}

void SimulatedStartTest::SetUp() {
    // The program's own way: the environment names the library to load.
    ::setenv(kDriverLibraryVariable, PROBESIM_LIBRARY_PATH, 1);
    ::unsetenv("PROBESIM_CONFIG");
    UnloadDriverLibrary();
    LoadDriverLibrary();
    ASSERT_TRUE(DriverLibraryLoaded());
    sim.Reset();
    programFile = dir.File("USBtessavoxTest");
    WriteFileBytes(programFile, "program");
    SetFileDate(programFile, 2024, 3, 5);
    ui.QueueInput("Tester");
}

void SimulatedStartTest::TearDown() { UnloadDriverLibrary(); }

void SimulatedStartTest::Set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(sim.Set(key, value)) << key << " = " << value;
}

void SimulatedStartTest::Apply(const Settings& settings) {
    for (const auto& [key, value] : settings) Set(key, value);
}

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
