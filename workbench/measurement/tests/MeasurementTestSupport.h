#pragma once
// Shared by the measurement tests: a started core on the simulated board and a
// transcript of what the device was sent, in order with the waits and other
// notes (progress, section headings).
#include <functional>
#include <string>
#include <vector>

#include "WorkbenchTestSupport.h"
#include "workbench/measurement/MeasuringHandler.h"
#include "workbench/measurement/SpectrumChart.h"

// Device frames as text, one line each: the command's name and its argument
// bytes in decimal; DAC RAM data in hex.
std::string DescribeFrame(const Bytes& frame);

// Frames, waits and notes as one list of lines.
class Transcript {
public:
    explicit Transcript(ProbeSimClient& sim) : sim_(sim) {}
    // Takes the frames sent so far, then adds the line.
    void Note(const std::string& line);
    // Takes the frames sent so far.
    void Flush();
    void Clear();
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    ProbeSimClient& sim_;
    size_t framesSeen_ = 0;
    std::vector<std::string> lines_;
};

// A fake clock that also puts every wait into a transcript.
class TranscriptClock : public FakeClock {
public:
    void Sleep(uint32_t ms) override {
        if (transcript) transcript->Note("wait " + std::to_string(ms));
        FakeClock::Sleep(ms);
    }
    Transcript* transcript = nullptr;
};

// Compares text with the golden file workbench/<feature>/tests/golden/<name>;
// with TESSAVOX_UPDATE_GOLDEN set it writes the file anew from the text instead.
void ExpectGolden(const std::string& feature, const std::string& name, const std::string& text);

// Processes the thread's events one batch at a time (a worker's call to the
// window comes in as an event) until cond holds; fails after a minute.
// Between two checks at most the events that were waiting are handled, so a
// worker that waits in each call is at most one call further.
::testing::AssertionResult ProcessEventsUntil(const std::function<bool()>& cond);

class QChartView;
class QValueAxis;
// The texts of a chart as they are drawn once the view is laid out: every
// visible text item of its scene, and the labels left of the plot area and
// below it, bottom to top and left to right.
struct DrawnChartTexts {
    std::vector<std::string> all, left, bottom;
};
DrawnChartTexts DrawnTexts(QChartView& view);
// The texts of a chart as drawn: none shortened to "..."; the labels of each
// axis on its ticks, the ticks at the axis model's increment, at least every
// second tick labelled and the ends within two ticks of a label.
::testing::AssertionResult ChartLabelsWhole(QChartView& view, const QValueAxis& bottom,
                                            const ChartAxis& bottomModel, const QValueAxis& left,
                                            const ChartAxis& leftModel);

// Records what a measurement asks of the window.
class RecordingMeasurementView : public virtual IMeasurementView {
public:
    void SetStatusText(const std::string& text) override;
    void DisableButtons() override;
    void EnableButtons() override;
    void SetBusyCursor(bool on) override;
    void ProcessMessages() override;
    void SetProgress(int percent) override;

    std::vector<int> progress;
    std::vector<std::string> calls;  // every call but the progress (and the memo lines)
    std::string statusText = "(not set)";
    bool buttonsEnabled = true;
    bool busy = false;

    // Progress values go here too when set, and "== end" where the way out begins.
    Transcript* transcript = nullptr;
    // Called when messages are processed / after a progress value was set.
    std::function<void()> onProcessMessages;
    std::function<void(int)> onProgress;
};

// A started core: healthy simulated board, device signed on, run files in the
// temporary folder; the frame log and the boxes are empty.
class MeasurementTest : public SimulatedStartTest {
protected:
    void SetUp() override;

    TranscriptClock tclock;
    Transcript transcript{sim};
    TWorkbenchCore core{ui, tclock, regional};
    RecordingView startView;
};
