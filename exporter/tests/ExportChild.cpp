// A child process of the exporter tests: starts the program on a program
// folder, exports 1 to 30 April 2004 and ends, unless a fault cuts the export
// short:
//   ExportChild APP none 0        no fault
//   ExportChild APP full N FILE   before test N the disk is full: no file may
//                                 grow more than 50 bytes beyond FILE's size
//   ExportChild APP kill N        after test N the process is killed (SIGKILL)
// Prints every message box ("<kind>: <text>") and the last progress text.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Clock.h"
#include "common/UiServices.h"
#include "exporter/ExporterCore.h"
#include "exporter/SysInfo.h"
#include "exporter/Writers.h"
#include "fbclient/Database.h"

namespace {

using namespace outwarder;

class ChildView : public IExporterView {
public:
    void SetDates(TDateTime, TDateTime) override {}
    TDateTime StartDate() const override { return EncodeDate(2004, 4, 1); }
    TDateTime EndDate() const override { return EncodeDate(2004, 4, 30); }
    void SetCountText(const std::string&) override {}
    void HideProgress() override {}
    void ShowProgress(const std::string& text) override { progress = text; }
    void SetExportType(const std::string&) override {}
    void SetExportLocation(const std::string&) override {}
    void SetButtonsEnabled(bool) override {}
    void SetWaitCursor(bool) override {}
    void ProcessMessages() override { afterTest(++done); }

    std::string progress;
    int done = 0;
    void (*afterTest)(int) = [](int) {};
};

std::string gFault;
int gAt = 0;
std::string gFile;

void AfterTest(int done) {
    if (gFault == "kill" && done == gAt) std::raise(SIGKILL);
    if (gFault == "full" && done == gAt - 1) {
        struct stat st{};
        if (::stat(gFile.c_str(), &st) != 0) std::exit(3);
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(4);
        limit.rlim_cur = static_cast<rlim_t>(st.st_size + 50);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(4);
    }
}

int Run(int argc, char** argv) {
    if (argc < 4) return 2;
    gFault = argv[2];
    gAt = std::atoi(argv[3]);
    if (argc > 4) gFile = argv[4];
    // A write beyond the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    RecordingUi ui;
    FakeClock clock(EncodeDateTime(2004, 4, 30, 12, 0, 0, 0));
    RegionalSettings regional;
    LinuxPlatform platform;
    SystemDriveChecks drives;
    ChildView view;
    view.afterTest = AfterTest;
    TExporterCore core(ui, clock, regional, platform, drives);
    if (core.FormCreate(view, argv[1]) != TExporterCore::Startup::Ready) return 5;
    core.BitBtn1Click();
    core.FormClose();
    // The disk has room again for what follows.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const auto& e : ui.Entries())
        std::printf("%s: %s\n", e.kind == RecordingUi::Kind::Error ? "error" : "message",
                    e.text.c_str());
    std::printf("progress: %s\n", view.progress.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fb::ShutdownAndExit(Run(argc, argv));
}
