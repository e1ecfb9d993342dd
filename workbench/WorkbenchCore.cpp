/*
 * Implements the main window's widget-free core. The constructor connects the UI services to the
 * device link and the FFT component and sets the FFT's fixed parameters. FormCreate runs start-up
 * in a fixed order under one exception guard: engineering check, AppPath, driver open and sign-on,
 * tone tables, log lines, settings, login box, CSV header, caption. testerNameLoaded_ records
 * whether the settings file was read, and FormClose uses it to decide whether to store the
 * tester's name.
 */
#include "workbench/WorkbenchCore.h"

#include <filesystem>

#include "common/TobrinsUtils.h"
#include "workbench/RunFiles.h"

TWorkbenchCore::TWorkbenchCore(IUiServices& ui, IClock& clock, const RegionalSettings& regional)
    : ui_(ui),
      clock_(clock),
      regional_(regional),
      RealFFT1(&ui),
      FFTchart("FFTchart", "Series1", "Series2", "SignalSpec", "IMDbar"),
      Chart1("Chart1", "LineSeries1", "LineSeries2", "LineSeries3", "BarSeries1") {
    reportException_ = [this](const std::string& message) { ui_.ErrorBox(message); };
    Device.SetUi(&ui);
    RealFFT1.SetGainAdjustment(-73);
    RealFFT1.SetPrecision(p10mdB);
    RealFFT1.SetNumberDataPoints(512);
    RealFFT1.SetDataType(tInteger);
    RealFFT1.SetuSPerPoint(40);
}

// Each call repeats the case-insensitive search in AppPath, so a file created after start-up is
// found by later calls.
std::string TWorkbenchCore::LogFileName() const { return FindFileIgnoringCase(AppPath, kLogFileName); }
std::string TWorkbenchCore::IniFileName() const { return FindFileIgnoringCase(AppPath, kIniFileName); }
std::string TWorkbenchCore::CsvFileName() const { return FindFileIgnoringCase(AppPath, kCsvFileName); }

void TWorkbenchCore::FormCreate(IMainView& view, const ProgramInfo& info) {
    try {
        RunStartup(view, info);
    } catch (const std::exception& e) {
        reportException_(e.what());
    } catch (...) {
        reportException_("Unknown exception");
    }
}

void TWorkbenchCore::RunStartup(IMainView& view, const ProgramInfo& info) {
    // The access code is a setting, so the folder of the settings file is
    // needed before AppPath is formally set below.
    const std::string folder = ResolveAppFolder(info.appDir);
    // Cleared before the check, so a throw inside the check leaves it false.
    EngineeringMode = false;
    Amp1Selected = true;
    EngineeringMode =
        IsEngineeringAccess(info.arguments, ReadEngineeringCode(FindFileIgnoringCase(folder, kIniFileName)));

    view.ShowFunctionalTestPage();
    AppPath = folder;

    Device.Init();
    Device.SetUi(&ui_);
    view.DisableButtons();
    view.HideCancelButton();

    // SignOn runs only when the driver opened; otherwise the status shows the device's own status
    // text.
    DevicePresent = Device.OpenDriver();
    const std::string status = DevicePresent ? SignOn(view) : Device.GetStatusText();
    view.SetStatusText(status);
    // Set after sign-on, so device errors are shown from this step on.
    Device.SetShowErrors(true);

    BuildToneTables(HannWindow, SineTable);

    WriteLineToFile(LogFileName(), LogStartLine(clock_.Now(), regional_), false);

    TesterName.clear();
    const RunSettings settings = ReadRunSettings(IniFileName());
    TesterName = settings.userName;
    UseHPF = settings.useHPF;
    // Set before the login box, so the name is stored at close even if the box is cancelled or a
    // later step throws.
    testerNameLoaded_ = true;

    std::string name = TesterName;
    // The box edits a copy, so cancelling it keeps the name read from the settings file.
    if (ui_.InputBox(kLoginCaption, kLoginPrompt, name)) TesterName = name;

    WriteLineToFile(LogFileName(), LogUserLine(TesterName), true);
    WriteLineToFile(LogFileName(), "", true);

    const std::string csv = CsvFileName();
    // The header is written only when the file is missing, so an existing CSV keeps its rows and
    // gets no second header.
    if (!std::filesystem::exists(csv)) WriteLineToFile(csv, CsvHeaderLine(), true);

    const std::string programFile =
        info.programFile.empty() ? ProgramFilePath() : info.programFile;
    std::string dateText;
    // If the file date cannot be read, dateText stays empty.
    if (TDateTime date = 0; FileDate(programFile, date)) dateText = DateToStr(date, regional_);
    view.SetCaption(CaptionText(info.versionText, dateText));
    startupCompleted_ = true;
}

std::string TWorkbenchCore::SignOn(IMainView& view) {
    std::string status = kSignedOnStatus;
    view.EnableButtons();
    const std::string version = Device.GetFirmwareVersion();
    status += "  v" + version;
    // Neither warning stops sign-on; for firmware "1.2" the status is still kSignedOnStatus
    // followed by "  v1.2".
    if (FirmwareNeedsUpdate(version)) ui_.MessageBox(kFirmwareWarning);
    if (Device.GetProductId() != kExpectedProductId) ui_.MessageBox(kProductIdWarning);
    return status;
}

bool TWorkbenchCore::MayClose() {
    if (!MeasurementRunning) return true;
    CloseRequested = true;
    return false;
}

void TWorkbenchCore::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Power-down and driver close happen only when the driver opened at start-up; Done runs either
    // way.
    if (DevicePresent) {
        Device.SetLowPowerMode();
        Device.CloseDriver();
    }
    Device.Done();
    if (testerNameLoaded_) WriteTesterName(IniFileName(), TesterName);
}
