#pragma once
// Shared by the workbench tests: a temporary program folder, the simulated
// probe interface loaded through the real driver binding, a recording view of
// the main window, and the Qt application for the window tests.
#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common/UiServices.h"
#include "common/tests/TestFiles.h"
#include "common_qt/tests/TestApplication.h"
#include "probesim/ProbeSimClient.h"
#include "workbench/WorkbenchCore.h"
#include "workbench/main.h"

class GuardedApplication;

using Bytes = std::vector<uint8_t>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// A folder that exists for the life of the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, ending in '/'.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Sets a file's last-write time to noon of a local calendar day.
void SetFileDate(const std::string& path, int year, int month, int day);

// A chip image from hex text (blanks and line breaks ignored), padded with pad to 128 bytes.
ChipImage ChipImageFromHex(const std::string& hex, uint8_t pad = 0xFF);
// A board record as a manufacturer would have stored it (hex for
// ChipImageFromHex): stray option bits, a length byte above its field's length,
// reserved bytes and bytes past the record that must all be kept.
extern const char* const kStoredPcbHex;
// The simulator's chip file: the board's 128 bytes, then the probe's.
std::string ChipFileBytes(const ChipImage& pcb, const ChipImage& probe);
// One chip's 128 bytes from the simulator's chip file.
ChipImage ChipFileImage(const std::string& path, ChipKind chip);

// Regional settings pinned for the tests: "dd.mm.yyyy", "hh:nn:ss", decimal comma.
RegionalSettings TestRegional();

// The text of a PDF file as pdftotext reads it (-layout).
QString PdfText(const std::string& pdf);

// The application object of the window tests (offscreen, created once).
inline GuardedApplication& TestApplication() { return TestApplication("workbench_tests"); }

// Records what start-up asks of the window.
class RecordingView : public IMainView {
public:
    void ShowFunctionalTestPage() override { calls.push_back("ShowFunctionalTestPage"); }
    void DisableButtons() override {
        calls.push_back("DisableButtons");
        buttonsEnabled = false;
    }
    void EnableButtons() override {
        calls.push_back("EnableButtons");
        buttonsEnabled = true;
    }
    void HideCancelButton() override { calls.push_back("HideCancelButton"); }
    void SetStatusText(const std::string& text) override {
        calls.push_back("SetStatusText");
        statusText = text;
    }
    void SetCaption(const std::string& text) override {
        calls.push_back("SetCaption");
        caption = text;
    }

    std::vector<std::string> calls;
    bool buttonsEnabled = true;  // as the window is built, before start-up disables them
    std::string statusText;
    std::string caption;
};

// The simulated probe interface as the driver library, a healthy board, a
// temporary program folder, the recording UI and a fake clock.
class SimulatedStartTest : public ::testing::Test {
protected:
    SimulatedStartTest();
    void SetUp() override;
    void TearDown() override;

    void Set(const std::string& key, const std::string& value);
    void Apply(const Settings& settings);
    // Loads the driver binding again from a library that does not exist.
    void LoadMissingLibrary();
    // The frames the program has sent since the last clear.
    std::vector<Bytes> Frames();

    ProgramInfo Info(std::vector<std::string> arguments = {}) const;

    ProbeSimClient sim;
    TempDir dir;
    std::string programFile;  // stands in for the program file (its date is pinned)
    RecordingUi ui;
    FakeClock clock;
    RegionalSettings regional = TestRegional();
};

// The main window's tests: the application object reports to the recording
// UI and writes its bug report into the temporary folder; the window is
// closed at the end.
class WindowTestBase : public SimulatedStartTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TForm1& Open(std::vector<std::string> arguments = {});
    // A print dialog that prints to a PDF file at path without showing
    // anything; each showing counts in printDialogs.
    PrinterDialog PdfPrintDialog(const std::string& path, bool accept = true);

    std::unique_ptr<TForm1> form;
    int printDialogs = 0;
};
