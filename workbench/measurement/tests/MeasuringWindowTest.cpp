// The buttons of the "System checks" and "Engineering tests" pages in the main
// window (offscreen) on the simulated board: each runs its measurement, and
// the window is usable after it whatever happened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QValueAxis>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "WorkbenchTestSupport.h"
#include "common/IniFile.h"
#include "common_qt/SignalClose.h"
#include "workbench/ChartStyle.h"
#include "workbench/measurement/SpectrumChartView.h"
#include "workbench/measurement/SystemChecks.h"

namespace {

using Kind = RecordingUi::Kind;

class MeasuringWindowTest : public WindowTestBase {
protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        Open();
        ui.Clear();
    }

    // Calls `act` once, from the progress bar, when it first shows `value`.
    void AtProgress(int value, std::function<void()> act) {
        QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(),
                         [value, act, done = false](int v) mutable {
                             if (done || v != value) return;
                             done = true;
                             act();
                         });
    }
    void Queue(std::function<void()> act) {
        QMetaObject::invokeMethod(form.get(), std::move(act), Qt::QueuedConnection);
    }
    std::string Log() const { return ReadFileBytes(dir.File("USBTessavoxTest.Log")); }
    // After a close asked for while the attenuator check ran on amplifier 1.
    void ExpectClosedAfterTheLogBlock() {
        EXPECT_FALSE(form->isVisible());
        const std::string log = Log();
        EXPECT_EQ(log.substr(log.size() - 20), "\r\n----------------\r\n");
        EXPECT_NE(log.find("Amplifier 1\r\nPass,  Slope = "), std::string::npos);
        // The shut-down ran: low power, and the tester's name stored.
        const IniFile ini(dir.File("USBTessavoxTest.ini"));
        EXPECT_EQ(ini.ReadString("Configuration", "UserName", ""), "Tester");
    }
    void ExpectUsableAgain() {
        for (QPushButton* b : form->OwnButtons()) EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(form->CancelBtn->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(form->Core().MeasurementRunning);
    }
};

struct ButtonCase {
    const char* button;
    const char* title;      // of the page's chart afterwards
    const char* status;     // start of the status text afterwards
    bool systemCheck;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.button; }

class MeasurementButtonTest : public MeasuringWindowTest,
                              public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MeasurementButtonTest, RunsItsMeasurementAndGivesTheWindowBack) {
    const ButtonCase& c = GetParam();
    bool sawProgress = false, disabledWhileRunning = true, busyWhileRunning = true;
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int v) {
        if (v == 0) return;
        sawProgress = true;
        disabledWhileRunning = disabledWhileRunning && !form->BitBtn4->isEnabled() &&
                               !form->GainCheckBtn->isEnabled() && form->RadioButton2->isEnabled();
        const QCursor* cursor = QApplication::overrideCursor();
        busyWhileRunning = busyWhileRunning && cursor && cursor->shape() == Qt::WaitCursor;
    });
    form->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
    QCoreApplication::processEvents();

    if (sawProgress) {
        EXPECT_TRUE(disabledWhileRunning);
        EXPECT_TRUE(busyWhileRunning);
        EXPECT_EQ(form->ProgressBar1->value(), 100);
    }
    const SpectrumChart& chart = c.systemCheck ? form->Core().FFTchart : form->Core().Chart1;
    EXPECT_EQ(chart.Title(), c.title);
    SpectrumChartView* view = c.systemCheck ? form->FFTchart : form->Chart1;
    EXPECT_EQ(view->chart()->title().toStdString(), c.title);
    EXPECT_EQ(view->BottomAxis()->min(), chart.BottomAxis().minimum);
    EXPECT_EQ(form->StatusBarText().toStdString().substr(0, std::string(c.status).size()), c.status);
    // The stimulus outputs' information box and nothing else.
    EXPECT_EQ(ui.Entries().size(), std::string(c.button) == "StimulusOutputBtn" ? 1u : 0u);
    ExpectUsableAgain();
    EXPECT_EQ(Frames().back(), (Bytes{0x16}));
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MeasurementButtonTest,
    ::testing::Values(ButtonCase{"StimulusOutputBtn", "FFT spectrum", "", true},
                      ButtonCase{"GainCheckBtn", "Gain test", "Pass,  HiGain = ", true},
                      ButtonCase{"AttenuatorBtn", "Attenuator performance, ave=40",
                                 "Pass,  Slope = ", true},
                      ButtonCase{"FrequencyBtn", "Frequency Response", "Pass, Stim1 Low=", true},
                      ButtonCase{"THDbtn", "THD, ave=100, FFT spectrum", "", false},
                      ButtonCase{"IMDbtn", "IMD, ave=200, FFT spectrum", "", false},
                      ButtonCase{"CrosstalkBtn", "Crosstalk, ave=100, FFT spectrum", "", false},
                      ButtonCase{"ADCnoiseBtn", "ADC noise floor, ave=1, FFT spectrum", "", false},
                      ButtonCase{"AmpNoiseBtn", "Amp noise floor, ave=50, FFT spectrum", "",
                                 false}),
    [](const auto& info) { return std::string(info.param.button); });

// "Amp2" clicked while the attenuator check runs: the check stays on
// amplifier 1; both pages show "Amp2" and the next check runs on it.
TEST_F(MeasuringWindowTest, Amp2ClickedMidCheckAppliesToTheNextRun) {
    AtProgress(10, [&] { Queue([&] { form->RadioButton2->click(); }); });
    form->AttenuatorBtn->click();
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_TRUE(form->RadioButton4->isChecked());
    EXPECT_FALSE(form->Core().Amp1Selected);
    EXPECT_NE(Log().find("Attenuator test  @ 02.01.2026 10:20:31\r\nAmplifier 1\r\nPass,"),
              std::string::npos);

    sim.ClearFrames();
    form->AttenuatorBtn->click();
    EXPECT_NE(Log().find("\r\nAmplifier 2\r\nPass,"), std::string::npos);
    const std::vector<Bytes> frames = Frames();
    EXPECT_NE(std::find(frames.begin(), frames.end(), Bytes{0x13, 1}), frames.end());
    EXPECT_EQ(std::find(frames.begin(), frames.end(), Bytes{0x13, 0}), frames.end());
    ExpectUsableAgain();
}

// A close while a check runs (the attenuator check processes messages after
// every step) is refused; the window closes once the check has written its
// log block.
TEST_F(MeasuringWindowTest, CloseMidCheckIsDoneAfterTheLogBlock) {
    AtProgress(10, [&] { Queue([&] { EXPECT_FALSE(form->close()); }); });
    form->AttenuatorBtn->click();
    ExpectClosedAfterTheLogBlock();
}

// A TERM signal while a check runs closes the window as the close box does:
// refused while the check runs, done once it has written its log block.
TEST_F(MeasuringWindowTest, TermSignalMidCheckClosesAfterTheLogBlock) {
    TForm1* f = form.get();
    SignalCloser closer([f] {
        f->close();
        return true;
    });
    AtProgress(10, [&] { Queue([&] { ::raise(SIGTERM); }); });
    form->AttenuatorBtn->click();
    EXPECT_TRUE(closer.Requested());
    ExpectClosedAfterTheLogBlock();
}

// The pixels in a chart's plot area, as the screen shows it (the window's
// backing store, not a fresh drawing), that have the colour of one of the
// model's curves or bars.
int CurvePixelsOnScreen(SpectrumChartView& view, const SpectrumChart& model) {
    std::set<QRgb> colours;
    for (const ChartSeries& s : model.Series()) {
        colours.insert(ToQColor(s.color).rgb());
        for (const ChartPoint& p : s.points) colours.insert(ToQColor(p.color).rgb());
    }
    QWidget* window = view.window();
    const QRect plot = view.mapFromScene(view.chart()->plotArea()).boundingRect().adjusted(2, 2, -2, -2);
    const QPoint at = view.viewport()->mapTo(window, plot.topLeft());
    const QImage shot =
        window->screen()->grabWindow(window->winId(), at.x(), at.y(), plot.width(), plot.height()).toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) count += colours.count(shot.pixel(x, y) | 0xff000000u) ? 1 : 0;
    return count;
}

// The stimulus outputs clear the chart and process the window's messages
// before their 16 s: from then on the screen shows the cleared chart, not the
// curves of the check before.
TEST_F(MeasuringWindowTest, StimulusOutputShowsTheClearedChartWhileItPlays) {
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->FrequencyBtn->click();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const SpectrumChart& model = form->Core().FFTchart;
    ASSERT_GT(CurvePixelsOnScreen(*form->FFTchart, model), 100);  // the frequency check's curves

    int during = -1;
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int v) {
        if (v > 0 && during < 0) during = CurvePixelsOnScreen(*form->FFTchart, model);
    });
    form->StimulusOutputBtn->click();
    for (const ChartSeries& s : model.Series()) EXPECT_TRUE(s.points.empty()) << s.name;
    EXPECT_EQ(during, 0);
}

// A log that cannot be written: the error box and the bug report, and the
// window is usable again with the board powered down.
TEST_F(MeasuringWindowTest, UnwritableLogEndsInTheErrorBox) {
    std::filesystem::remove(dir.File("USBTessavoxTest.Log"));
    std::filesystem::create_directory(dir.File("USBTessavoxTest.Log"));
    sim.ClearFrames();
    form->GainCheckBtn->click();
    EXPECT_EQ(ui.Count(Kind::Error), 1u);
    EXPECT_TRUE(FileExists(dir.File("bugreport.txt")));
    ExpectUsableAgain();
    const std::vector<Bytes> frames = Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(std::vector<Bytes>(frames.end() - 2, frames.end()),
              (std::vector<Bytes>{{0x15}, {0x16}}));
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
