#pragma once
// The main window's data and its start-up and shut-down, free of widgets.
// The window (TForm1) owns one TWorkbenchCore and lends itself to it as the
// IMainView; tests drive the core with a fake view, the recording UI and a
// fake clock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "analysis/bandfilt.h"
#include "analysis/DSPprocs.h"
#include "analysis/stats.h"
#include "common/Clock.h"
#include "common/Regional.h"
#include "common/UiServices.h"
#include "devicelink/usb_base.h"
#include "workbench/BoundedArray.h"
#include "workbench/chips/IdChipRecords.h"
#include "workbench/measurement/SpectrumChart.h"
#include "workbench/measurement/ToneTables.h"

// What start-up asks of the window.
class IMainView {
public:
    virtual ~IMainView() = default;
    virtual void ShowFunctionalTestPage() = 0;
    // Every push button of the window, hidden ones included.
    virtual void DisableButtons() = 0;
    virtual void EnableButtons() = 0;
    // The functional test's Cancel button: disabled and hidden.
    virtual void HideCancelButton() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetCaption(const std::string& text) = 0;
};

// Where the program runs from and what it was started with.
struct ProgramInfo {
    std::vector<std::string> arguments;  // command-line arguments after the program name
    std::string appDir;       // folder of the run files; empty: TESSAVOX_APP_DIR or the program folder
    std::string programFile;  // its last-write date goes into the caption; empty: the running program
    std::string versionText;  // "major.minor.release.build"; empty leaves the caption's version empty
};

class TWorkbenchCore {
    // Declared first: the components below are built with them.
    IUiServices& ui_;
    IClock& clock_;
    RegionalSettings regional_;

public:
    TWorkbenchCore(IUiServices& ui, IClock& clock, const RegionalSettings& regional);
    TWorkbenchCore(const TWorkbenchCore&) = delete;
    TWorkbenchCore& operator=(const TWorkbenchCore&) = delete;

    // Start-up from the engineering-mode check on (the window fits itself
    // first). An exception ends it at the step where it arose and goes to the
    // exception reporter; the later steps are skipped.
    void FormCreate(IMainView& view, const ProgramInfo& info);
    // Shut-down: powers the device down and closes it when it answered at
    // start-up, and stores the tester's name when start-up had read it. Runs
    // once; a second call does nothing.
    void FormClose();

    // An exception that ends start-up is shown through this (default: the
    // error box of the UI services).
    void SetExceptionReporter(std::function<void(const std::string&)> reporter) {
        reportException_ = std::move(reporter);
    }

    // A close request is refused while a measurement runs; the refusal is
    // remembered in CloseRequested for the measurement to act on.
    bool MayClose();

    IUiServices& Ui() { return ui_; }
    IClock& Clock() { return clock_; }
    const RegionalSettings& Regional() const { return regional_; }

    // Run files in AppPath, found whatever their letter case.
    std::string LogFileName() const;
    std::string IniFileName() const;
    std::string CsvFileName() const;

    // True once start-up has read the settings file (the name is then stored at close).
    bool TesterNameLoaded() const { return testerNameLoaded_; }
    bool StartupCompleted() const { return startupCompleted_; }

    // Shared data of the main window; the tests and the other windows use it directly.
    std::string AppPath;  // folder of the run files, ending in '/'
    bool DevicePresent = false;
    BoundedArray<int16_t, 1, 4096> Samples;
    THannWindow HannWindow;
    TSineTable SineTable;
    std::string TesterName;
    bool EngineeringMode = false;
    bool CancelRequested = false;
    bool Amp2Present = false;
    bool UseHPF = false;
    tUSBbase Device;
    bool Amp1Selected = true;
    BoundedArray<int16_t, 1, 2048> StimulusBuf;
    // The identity-chip records as last read (the functional test fills the board's too).
    PcbIdRecord PcbRecord;
    ProbeIdRecord ProbeRecord;

    // A measuring test runs (set by the test handlers around their work).
    bool MeasurementRunning = false;
    // A close was refused while a measurement ran.
    bool CloseRequested = false;

    // Components of the main window that hold no widget.
    TRealFFT RealFFT1;
    TStatistics Statistics1;
    TDSProutines DSProutines1;
    TBandfilter Bandfilter1;
    SpectrumChart FFTchart;
    SpectrumChart Chart1;

private:
    void RunStartup(IMainView& view, const ProgramInfo& info);
    std::string SignOn(IMainView& view);

    std::function<void(const std::string&)> reportException_;
    bool testerNameLoaded_ = false;
    bool startupCompleted_ = false;
    bool closed_ = false;
};
