#pragma once
// What the single measurements of the main window share around their own
// steps (the system checks and the engineering spectrum tests): the window
// they ask things of, the frame around a run, the common set-up and the log
// block.
//
// A run takes the amplifier choice once, when it starts: the radio buttons
// stay usable while it runs, and a change applies to the next run. While it
// runs MeasurementRunning stays set, so a close request is refused (and left
// in CloseRequested for the window to carry out afterwards). Every way out,
// an exception included, restores the buttons, the cursor and
// MeasurementRunning; an exception also stops the sweep and powers the board
// down before it goes on to the window's error box.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "workbench/measurement/MeasurementFrame.h"
#include "workbench/WorkbenchCore.h"

// What a measuring handler asks of the window.
class IMeasurementView : public frame::IProgressSink {
public:
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void DisableButtons() = 0;
    virtual void EnableButtons() = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    // Processes pending window messages (a click on a radio button, a close request).
    virtual void ProcessMessages() = 0;
};

class TMeasuringHandler {
public:
    TMeasuringHandler(TWorkbenchCore& core, IMeasurementView& view);
    virtual ~TMeasuringHandler() = default;
    TMeasuringHandler(const TMeasuringHandler&) = delete;
    TMeasuringHandler& operator=(const TMeasuringHandler&) = delete;

protected:
    // The frame of one run: nothing when a measurement already runs (false);
    // else the amplifier choice, MeasurementRunning, `prelude` when given,
    // DisableButtons, the status text cleared, the busy cursor and at most
    // one device error box; then `body` on the chosen amplifier; then, on
    // every way out, EnableButtons, the normal cursor and MeasurementRunning
    // cleared.
    bool Run(const std::function<void(const frame::AmplifierMap&)>& body,
             const std::function<void()>& prelude = {});

    // The chosen amplifier on, a wait, the high-pass settle, both DACs on and
    // the relays.
    void CommonSetUp(const frame::AmplifierMap& amp, uint32_t powerWaitMs, uint8_t relays);

    // The log block of a check: an empty line, the heading with the date and
    // time, the given lines, and 16 dashes; one line per write.
    void AppendLogBlock(const std::string& heading, const std::vector<std::string>& lines);

    // Element i of the sample buffer (after a transform: bin i - 1 in hundredths of a dB).
    int16_t E(int element) const { return core_.Samples[element]; }

    TWorkbenchCore& core_;
    tUSBbase& device_;
    IClock& sleeper_;
    IMeasurementView& view_;
};

// The bins 1 to 204 that the spectrum charts show (0 to 10 kHz): one point
// per bin k at x = place(k) (by default k / 20.4), y = level(k) in dB; the
// bins listed in `markers` as white marker bars.
inline constexpr int kLastChartBin = 204;
void PlotBins(SpectrumChart& chart, const std::string& series,
              const std::function<double(int k)>& level,
              const std::function<double(int k)>& place = frame::ChartKHz,
              std::initializer_list<int> markers = {});

// The last line of a check's log block.
inline constexpr const char* kCheckLogEnd = "----------------";
