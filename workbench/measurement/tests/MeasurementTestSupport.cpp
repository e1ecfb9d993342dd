#include "MeasurementTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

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

std::string DescribeFrame(const Bytes& frame) {
    if (frame.empty()) return "(empty frame)";
    const char* name = CommandName(frame[0]);
    std::string out;
    if (name) {
        out = name;
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", frame[0]);
        out = std::string("unknown ") + hex;
    }
    if (frame[0] == 0x07) {
        out += ' ';
        for (size_t i = 1; i < frame.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", frame[i]);
            out += hex;
        }
        return out;
    }
    for (size_t i = 1; i < frame.size(); ++i) out += ' ' + std::to_string(frame[i]);
    // The filter byte is inverted on the wire.
    if (frame[0] == 0x1D && frame.size() == 2) out += frame[1] == 0 ? " (filter on)" : " (filter off)";
    return out;
}

void Transcript::Flush() {
    const size_t n = sim_.FrameCount();
    for (; framesSeen_ < n; ++framesSeen_) lines_.push_back(DescribeFrame(sim_.Frame(framesSeen_)));
}

void Transcript::Note(const std::string& line) {
    Flush();
    lines_.push_back(line);
}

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

void RecordingMeasurementView::SetProgress(int percent) {
    progress.push_back(percent);
    if (transcript) transcript->Note("progress " + std::to_string(percent));
    if (onProgress) onProgress(percent);
}

void MeasurementTest::SetUp() {
    SimulatedStartTest::SetUp();
    core.FormCreate(startView, Info());
    ASSERT_TRUE(core.DevicePresent) << startView.statusText;
    ASSERT_TRUE(core.StartupCompleted());
    ui.Clear();
    transcript.Clear();
}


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
    QTimer tick;  // wakes the wait for events now and then, for the deadline
    tick.start(100);
    const QDeadlineTimer deadline(60000);
    while (!cond()) {
        if (deadline.hasExpired()) return ::testing::AssertionFailure() << "condition not met within a minute";
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return ::testing::AssertionSuccess();
}
