/*
 * Carries out the frame around one main-window measurement, the shared power-up sequence, the
 * check log block and the plotting of spectrum bins onto a chart. Run owns the state a run shares
 * with the window: it sets and clears core_.MeasurementRunning and CloseRequested, and it drives
 * the view's buttons and cursor around `body`. CommonSetUp and AppendLogBlock are meant to be
 * called from inside a body, where the device and the clock are already in use.
 */
#include "workbench/measurement/MeasuringHandler.h"

#include <algorithm>

#include "common/Regional.h"
#include "common/TobrinsUtils.h"
#include "devicelink/usb_base.h"

TMeasuringHandler::TMeasuringHandler(TWorkbenchCore& core, IMeasurementView& view)
    : core_(core), device_(core.Device), sleeper_(core.Clock()), view_(view) {}

bool TMeasuringHandler::Run(const std::function<void(const frame::AmplifierMap&)>& body,
                            const std::function<void()>& prelude) {
    // A second click while a run is active returns at once, without touching the view or any flag.
    if (core_.MeasurementRunning) return false;
    const frame::AmplifierMap amp(core_.Amp1Selected ? 1 : 2);
    core_.MeasurementRunning = true;
    // A close request left over from earlier is dropped here, so only a request made during this
    // run can close the window afterwards.
    core_.CloseRequested = false;

    const auto restore = [this] {
        view_.EnableButtons();
        view_.SetBusyCursor(false);
        core_.MeasurementRunning = false;
    };
    // Made before the try block, so the error-box limit stays on through restore() and is switched
    // off only as Run is left, normally or by the rethrow.
    frame::OneErrorBoxPerSection boxes(device_);
    try {
        // The prelude runs before the buttons are disabled; if it throws, the catch still
        // re-enables them and clears MeasurementRunning.
        if (prelude) prelude();
        view_.DisableButtons();
        view_.SetStatusText("");
        view_.SetBusyCursor(true);
        body(amp);
    } catch (...) {
        // Stop and SetLowPowerMode are sent only to an open device.
        if (device_.IsOpened()) {
            device_.Stop();
            device_.SetLowPowerMode();
        }
        restore();
        // The exception goes on to the caller, which shows it.
        throw;
    }
    restore();
    return true;
}

void TMeasuringHandler::CommonSetUp(const frame::AmplifierMap& amp, uint32_t powerWaitMs,
                                    uint8_t relays) {
    amp.PowerOn(device_);
    sleeper_.Sleep(powerWaitMs);
    frame::SettleAdc(device_, sleeper_, core_.UseHPF);
    device_.SetDac1Active(true);
    device_.SetDac2Active(true);
    amp.Relays(device_, relays);
}

void TMeasuringHandler::AppendLogBlock(const std::string& heading,
                                       const std::vector<std::string>& lines) {
    const std::string file = core_.LogFileName();
    // The heading's date and time come from the sleeper's clock and are formatted with the core's
    // regional settings.
    const TDateTime now = sleeper_.Now();
    const RegionalSettings& rs = core_.Regional();
    WriteLineToFile(file, "", true);
    WriteLineToFile(file, heading + DateToStr(now, rs) + " " + TimeToStr(now, rs), true);
    for (const std::string& line : lines) WriteLineToFile(file, line, true);
    WriteLineToFile(file, kCheckLogEnd, true);
}

void PlotBins(SpectrumChart& chart, const std::string& series,
              const std::function<double(int k)>& level, const std::function<double(int k)>& place,
              std::initializer_list<int> markers) {
    // Each marker bin gets a white point; each other bin takes the series colour.
    for (int k = 1; k <= kLastChartBin; ++k) {
        if (std::find(markers.begin(), markers.end(), k) != markers.end())
            chart.AddXY(series, place(k), level(k), chart_colors::White);
        else
            chart.AddXY(series, place(k), level(k));
    }
}
