/*
 * Turns the simulated board's frame log into readable lines and keeps a transcript that puts those
 * lines in order with waits and notes. It also fills a recording view that logs each window call,
 * starts a core for the measurement tests, compares text with golden files, pumps Qt events until
 * a condition holds, and checks that chart axis labels are drawn whole and on their ticks.
 * Transcript reads frames lazily: Flush adds only frames past framesSeen_, so Note and Flush can
 * be mixed freely, while Clear must reset the simulator's log and framesSeen_ together.
 */
#include "MeasurementTestSupport.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

// Gaps in the numbering, such as 0x18, 0x1E to 0x20, 0x22 and anything above 0x27, give null,
// which DescribeFrame prints as "unknown 0xNN".
const char* CommandName(uint8_t cmd) {
    switch (cmd) {
        case 0x00: return "SignOn";
        case 0x01: return "GetProbeID";
        case 0x02: return "GetPcbID";
        case 0x03: return "SetRelaysChan1";
        case 0x04: return "SetRelaysChan2";
        case 0x05: return "SetAmp1Power";
        case 0x06: return "SetAmp2Power";
        case 0x07: return "WriteDacRam";
        case 0x08: return "SetDacRamPage";
        case 0x09: return "SetAttenuator1";
        case 0x0A: return "SetAttenuator2";
        case 0x0B: return "SetAttenuator3";
        case 0x0C: return "SetAttenuator4";
        case 0x0D: return "SetDac1Active";
        case 0x0E: return "SetDac2Active";
        case 0x0F: return "SetAdcActive";
        case 0x10: return "SetDataLength";
        case 0x11: return "SetSweepNum";
        case 0x12: return "SetDacChanEnables";
        case 0x13: return "SetAdcMUX";
        case 0x14: return "Go";
        case 0x15: return "Stop";
        case 0x16: return "SetLowPowerMode";
        case 0x17: return "Use25KHz";
        case 0x19: return "GetFirmwareVersion";
        case 0x1A: return "SetAdcDataLength";
        case 0x1B: return "SetAdcSweepNum";
        case 0x1C: return "SetAdcDelayCount";
        case 0x1D: return "SetAdcHPF";
        case 0x21: return "cmdSetAdcChanEnables";
        case 0x23: return "ReadProbeIDData";
        case 0x24: return "WriteProbeIDData";
        case 0x25: return "ReadPcbIDData";
        case 0x26: return "WritePcbIDData";
        case 0x27: return "SetAdcNormalInputs";
        default: return nullptr;
    }
}

}  // namespace

// For example, {0x09, 27} becomes "SetAttenuator1 27" and {0x07, 0xBA, 0xF9} becomes "WriteDacRam
// BAF9"; an empty frame has no command byte to read, so it returns first.
std::string DescribeFrame(const Bytes& frame) {
    if (frame.empty()) return "(empty frame)";
    const char* name = CommandName(frame[0]);
    std::string out;
    if (name) {
        out = name;
    } else {
        // "0x", two hex digits and the terminator fit in the eight bytes.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", frame[0]);
        out = std::string("unknown ") + hex;
    }
    // DAC RAM data is written as one run of hex pairs with no spaces, so a 257-byte write stays a
    // single readable line.
    if (frame[0] == 0x07) {
        out += ' ';
        for (size_t i = 1; i < frame.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", frame[i]);
            out += hex;
        }
        return out;
    }
    // Every other command gets each argument byte in decimal, after a space.
    for (size_t i = 1; i < frame.size(); ++i) out += ' ' + std::to_string(frame[i]);
    // The filter byte is inverted on the wire.
    if (frame[0] == 0x1D && frame.size() == 2) out += frame[1] == 0 ? " (filter on)" : " (filter off)";
    return out;
}

// Frames are indexed from 0 in the simulator, and framesSeen_ counts those already turned into
// lines, so each call adds only frames sent since the last one.
void Transcript::Flush() {
    const size_t n = sim_.FrameCount();
    for (; framesSeen_ < n; ++framesSeen_) lines_.push_back(DescribeFrame(sim_.Frame(framesSeen_)));
}

// Flushing first puts every frame sent before the note above it, so the lines keep the true order
// of frames, waits and progress.
void Transcript::Note(const std::string& line) {
    Flush();
    lines_.push_back(line);
}

// Both counts must reset together: if framesSeen_ stayed at, say, 6 after the simulator's log was
// emptied, the next six frames sent would never become lines.
void Transcript::Clear() {
    sim_.ClearFrames();
    framesSeen_ = 0;
    lines_.clear();
}

void RecordingMeasurementView::SetStatusText(const std::string& text) {
    calls.push_back("SetStatusText");
    statusText = text;
}

void RecordingMeasurementView::DisableButtons() {
    calls.push_back("DisableButtons");
    buttonsEnabled = false;
}

void RecordingMeasurementView::EnableButtons() {
    calls.push_back("EnableButtons");
    buttonsEnabled = true;
}

// Turning the cursor off is logged as "NormalCursor", then noted in the transcript as "== end".
void RecordingMeasurementView::SetBusyCursor(bool on) {
    calls.push_back(on ? "BusyCursor" : "NormalCursor");
    busy = on;
    // The way out of the measurement begins here.
    if (!on && transcript) transcript->Note("== end");
}

void RecordingMeasurementView::ProcessMessages() {
    calls.push_back("ProcessMessages");
    if (onProcessMessages) onProcessMessages();
}

// Progress values go into their own list, not into calls; with a transcript each value is noted as
// "progress N" before the callback sees it.
void RecordingMeasurementView::SetProgress(int percent) {
    progress.push_back(percent);
    if (transcript) transcript->Note("progress " + std::to_string(percent));
    if (onProgress) onProgress(percent);
}

// Starts the core against the start view and stops the test if the device is absent, printing the
// status text. It then empties the window recording and the transcript, so each test sees only its
// own calls and frames.
void MeasurementTest::SetUp() {
    SimulatedStartTest::SetUp();
    core.FormCreate(startView, Info());
    ASSERT_TRUE(core.DevicePresent) << startView.statusText;
    ASSERT_TRUE(core.StartupCompleted());
    ui.Clear();
    transcript.Clear();
}


// With the update variable set, the file is written first, so the comparison that follows passes;
// without it, a missing file fails with a hint on how to create it.
void ExpectGolden(const std::string& feature, const std::string& name, const std::string& text) {
    const std::filesystem::path path =
        std::filesystem::path(TESSAVOX_SOURCE_DIR) / "workbench" / feature / "tests/golden" / name;
    if (std::getenv("TESSAVOX_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(path.parent_path());
        WriteFileBytes(path.string(), text);
    }
    ASSERT_TRUE(FileExists(path.string())) << path << ": run once with TESSAVOX_UPDATE_GOLDEN=1";
    EXPECT_EQ(text, ReadFileBytes(path.string())) << path;
}

::testing::AssertionResult ProcessEventsUntil(const std::function<bool()>& cond) {
    // Waiting for more events can block while nothing arrives; the 100 ms timer posts an event so
    // the loop wakes to check the condition and the deadline.
    QTimer tick;  // wakes the wait for events now and then, for the deadline
    tick.start(100);
    const QDeadlineTimer deadline(60000);
    while (!cond()) {
        if (deadline.hasExpired()) return ::testing::AssertionFailure() << "condition not met within a minute";
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return ::testing::AssertionSuccess();
}

// Activating the layout and processing events places the axis labels before their positions are
// read.
DrawnChartTexts DrawnTexts(QChartView& view) {
    view.chart()->layout()->activate();
    QCoreApplication::processEvents();
    const QRectF plot = view.chart()->plotArea();
    struct Placed {
        double at;
        std::string text;
    };
    std::vector<Placed> left, bottom;
    DrawnChartTexts drawn;
    for (QGraphicsItem* item : view.scene()->items()) {
        const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
        if (!text || !text->isVisible()) continue;
        const std::string s = text->toPlainText().toStdString();
        if (s.empty()) continue;
        drawn.all.push_back(s);
        const QRectF r = text->sceneBoundingRect();
        // A text is a left label when its right edge is at or left of the plot's left edge (1 px
        // slack) and its centre is within one text height of the plot's vertical span. It is a
        // bottom label when it sits likewise below the plot. Other texts appear only in all.
        if (r.right() <= plot.left() + 1 && r.center().y() >= plot.top() - r.height() &&
            r.center().y() <= plot.bottom() + r.height())
            left.push_back({-r.center().y(), s});
        else if (r.top() >= plot.bottom() - 1 && r.center().x() >= plot.left() - r.width() &&
                 r.center().x() <= plot.right() + r.width())
            bottom.push_back({r.center().x(), s});
    }
    // Left labels were keyed by minus their centre y, and scene y grows downward, so the ascending
    // sort gives bottom to top; bottom labels run left to right.
    for (auto* side : {&left, &bottom})
        std::sort(side->begin(), side->end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
    for (const Placed& p : left) drawn.left.push_back(p.text);
    for (const Placed& p : bottom) drawn.bottom.push_back(p.text);
    return drawn;
}

namespace {

::testing::AssertionResult LabelsDrawnWhole(const std::vector<std::string>& labels, const QValueAxis& axis,
                                            double increment) {
    std::string all;
    for (const std::string& s : labels) all += " [" + s + "]";
    // The tick interval must equal the model's increment exactly, as doubles.
    if (axis.tickInterval() != increment)
        return ::testing::AssertionFailure() << "ticks every " << axis.tickInterval() << ", not " << increment;
    std::vector<double> values;
    for (const std::string& s : labels) {
        if (s.find("...") != std::string::npos || s.find("\u2026") != std::string::npos)
            return ::testing::AssertionFailure() << "shortened label:" << all;
        bool ok = false;
        const double v = QString::fromStdString(s).toDouble(&ok);
        if (!ok) continue;  // the axis title
        // A label must lie a whole number of increments above the axis minimum: with minimum 0 and
        // increment 2, "5" gives 2.5 ticks and fails.
        const double ticks = (v - axis.min()) / increment;
        if (std::fabs(ticks - std::round(ticks)) > 1e-9)
            return ::testing::AssertionFailure() << s << " is on no tick:" << all;
        values.push_back(v);
    }
    if (values.size() < 2) return ::testing::AssertionFailure() << "labels:" << all;
    // The first and last labels must be within two increments of the axis ends, and neighbours at
    // most two increments apart and strictly increasing, so at least every second tick carries a
    // label.
    const double most = 2 * increment + 1e-9;
    if (values.front() - axis.min() > most || axis.max() - values.back() > most)
        return ::testing::AssertionFailure() << "the ends unlabelled:" << all;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] - values[i - 1] > most || values[i] <= values[i - 1])
            return ::testing::AssertionFailure() << "labels apart or out of order:" << all;
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult ChartLabelsWhole(QChartView& view, const QValueAxis& bottom,
                                            const ChartAxis& bottomModel, const QValueAxis& left,
                                            const ChartAxis& leftModel) {
    // Any shortened text fails the whole chart, titles included, before each axis is checked
    // against its model's increment; the first failing axis is named in the message.
    const DrawnChartTexts drawn = DrawnTexts(view);
    for (const std::string& s : drawn.all)
        if (s.find("...") != std::string::npos || s.find("\u2026") != std::string::npos)
            return ::testing::AssertionFailure() << "shortened text [" << s << "]";
    ::testing::AssertionResult x = LabelsDrawnWhole(drawn.bottom, bottom, bottomModel.increment);
    if (!x) return ::testing::AssertionFailure() << "bottom axis: " << x.message();
    ::testing::AssertionResult y = LabelsDrawnWhole(drawn.left, left, leftModel.increment);
    if (!y) return ::testing::AssertionFailure() << "left axis: " << y.message();
    return ::testing::AssertionSuccess();
}
