#pragma once
// Shared by the benchmarks that run the program's measurements on the
// simulated board: the simulated probe interface loaded through the real
// driver binding, reset to a healthy board, and a main-window core started
// on it with a fake sleeper that returns at once. Run files go to a folder
// of their own, removed again at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/Clock.h"
#include "common/Regional.h"
#include "common/UiServices.h"
#include "devicelink/D2XXUnit.h"
#include "probesim/ProbeSimClient.h"
#include "workbench/WorkbenchCore.h"

class TSimulatedCore {
public:
    explicit TSimulatedCore(const std::string& folderName)
        : dir_(std::filesystem::temp_directory_path() / folderName), sim(Load(dir_)) {
        sim.Reset();
        ProgramInfo info;
        info.appDir = dir_.string();
        info.programFile = "/proc/self/exe";
        NoStartView startView;
        core.FormCreate(startView, info);
    }
    ~TSimulatedCore() {
        core.FormClose();
        UnloadDriverLibrary();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TSimulatedCore(const TSimulatedCore&) = delete;
    TSimulatedCore& operator=(const TSimulatedCore&) = delete;

    // The board signed on.
    bool Ready() const { return core.DevicePresent; }

private:
    class NoStartView : public IMainView {
    public:
        void ShowFunctionalTestPage() override {}
        void DisableButtons() override {}
        void EnableButtons() override {}
        void HideCancelButton() override {}
        void SetStatusText(const std::string&) override {}
        void SetCaption(const std::string&) override {}
    };

    static const char* Load(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        ::setenv(kDriverLibraryVariable, PROBESIM_LIBRARY_PATH, 1);
        ::unsetenv("PROBESIM_CONFIG");
        UnloadDriverLibrary();
        LoadDriverLibrary();
        return PROBESIM_LIBRARY_PATH;
    }

    std::filesystem::path dir_;

public:
    ProbeSimClient sim;
    RecordingUi ui;
    FakeClock clock;
    TWorkbenchCore core{ui, clock, RegionalSettings{}};
};
