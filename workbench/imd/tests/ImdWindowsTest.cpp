// The IMD study, IMD mapping and ADC oscilloscope windows on the simulated
// board, their workers on threads of their own: start, stop and close with
// the power-down after the worker's end, a new start after a close, an
// unplugged board, the map's file and print items, sliders outside their
// ranges, and the "IMD" choice that opens the windows modally.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <cmath>
#include <cstring>
#include <limits>

#include "MeasurementTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/imd/ADCdisplay.h"
#include "workbench/imd/CDKSlide.h"
#include "workbench/imd/IMDGraphUnit.h"
#include "workbench/imd/IMDMappingUnit.h"
#include "workbench/imd/IMDmapChartView.h"
#include "workbench/RadioDialogForm.h"
#include "workbench/RadioDialogObj.h"
#include "workbench/imd/RealSpinEdit.h"
#include "workbench/measurement/SpectrumChartView.h"

namespace {

using Phase = TAcquisitionControl::Phase;

class ImdWindowTest : public WindowTestBase {
protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        Open();
        ui.Clear();
        sim.ClearFrames();
    }
    // The names of the last n frames sent.
    std::vector<std::string> LastFrames(size_t n) {
        std::vector<std::string> out;
        const size_t count = sim.FrameCount();
        for (size_t i = count > n ? count - n : 0; i < count; ++i) out.push_back(DescribeFrame(sim.Frame(i)));
        return out;
    }
    // Nothing more is sent once a collection has ended.
    void ExpectQuietAfterwards() {
        const size_t frames = sim.FrameCount();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(sim.FrameCount(), frames);
    }
};

// ---------------------------------------------------------------------------
// IMD study.

TEST_F(ImdWindowTest, StudyStartStopCloseAndStartAgain) {
    TIMDgraphForm& f = *IMDgraphForm;
    f.show();
    EXPECT_EQ(f.windowTitle(), "IMD study");
    EXPECT_EQ(f.BitBtn1->text(), "Start collecting");
    EXPECT_EQ(f.CDKSlideBar1->Position(), 2000);
    EXPECT_EQ(f.Label7->text(), "2100");

    f.BitBtn1->click();
    EXPECT_EQ(f.BitBtn1->text(), "Stop sampling");
    EXPECT_TRUE(f.Collecting());
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.BlockCount() >= 48; }));
    const std::vector<ChartPoint> bars = f.ChartModel().Points("BarSeries1");
    ASSERT_EQ(bars.size(), 204u);
    EXPECT_EQ(bars[40].color, chart_colors::White);
    EXPECT_EQ(bars[38].color, chart_colors::Aqua);
    EXPECT_GT(bars[40].y, -30);

    f.BitBtn1->click();
    EXPECT_EQ(f.BitBtn1->text(), "Start sampling");
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.Phase() == Phase::Idle; }));
    EXPECT_FALSE(f.Collecting());
    EXPECT_EQ(f.Label9->text(), QStringLiteral("Aves=%1").arg(f.BlockCount()));
    EXPECT_EQ(f.BlockCount() % 16, 0);
    EXPECT_EQ(LastFrames(3), (std::vector<std::string>{"Stop", "SetLowPowerMode", "SetAmp1Power 0"}));
    ExpectQuietAfterwards();

    // Close while collecting: the stop, then the close's own power-down.
    const int64_t before = f.BlockCount();
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.BlockCount() > 0 && f.BlockCount() < before; }));  // a new average
    f.close();
    EXPECT_TRUE(f.isVisible());  // until the worker has ended
    ASSERT_TRUE(ProcessEventsUntil([&] { return !f.isVisible(); }));
    EXPECT_EQ(f.Phase(), Phase::Idle);
    EXPECT_EQ(f.BitBtn1->text(), "Start sampling");
    EXPECT_EQ(LastFrames(3),
              (std::vector<std::string>{"cmdSetAdcChanEnables 3", "SetLowPowerMode", "SetAmp1Power 0"}));
    ExpectQuietAfterwards();

    // Shown again, Start runs a new collection normally.
    f.show();
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.Phase() == Phase::Collecting && f.BlockCount() == 16; }));
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.Phase() == Phase::Idle; }));
    f.close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !f.isVisible(); }));
    EXPECT_EQ(ui.Entries().size(), 0u);
}

QImage Glyph(const QAbstractButton* button) { return button->icon().pixmap(16, 16).toImage(); }

// As designed: centred on the screen (not on the main window), the chart's
// labels at every 5 dB and every 1 kHz, and the start glyph that turns into
// a stop glyph while collecting.
TEST_F(ImdWindowTest, StudyWindowAsDesigned) {
    TIMDgraphForm& f = *IMDgraphForm;
    form->move(0, 0);
    f.show();
    QCoreApplication::processEvents();
    const QPoint screenCentre = f.screen()->availableGeometry().center();
    // (Within a few pixels: the window settles its size when first shown.)
    EXPECT_LE((f.frameGeometry().center() - screenCentre).manhattanLength(), 10)
        << f.frameGeometry().center().x() << "," << f.frameGeometry().center().y();
    ASSERT_GT((form->frameGeometry().center() - screenCentre).manhattanLength(), 50);
    EXPECT_EQ(f.Chart1->BottomAxis()->tickInterval(), 1);
    EXPECT_EQ(f.Chart1->LeftAxis()->tickInterval(), 5);
    EXPECT_EQ(f.Chart1->LeftAxis()->min(), -130);

    const QImage start = Glyph(f.BitBtn1);
    ASSERT_FALSE(start.isNull());
    f.BitBtn1->click();
    EXPECT_NE(Glyph(f.BitBtn1), start);
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.Phase() == Phase::Idle; }));
    EXPECT_EQ(f.BitBtn1->text(), "Start sampling");
    EXPECT_EQ(Glyph(f.BitBtn1), start);
    f.close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !f.isVisible(); }));
}

// Every chart of the acquisition windows, at its window's design size, draws
// the labels of its axes whole at the design's ticks (every 5 dB and every
// 1 kHz on the study and the map); where every tick's label has no room, every
// second one. The study's chart also after a resize and back, and while sampling.
TEST_F(ImdWindowTest, ChartsDrawTheirLabelsWholeAtTheirDesignSize) {
    TIMDgraphForm& study = *IMDgraphForm;
    study.show();
    const auto studyLabels = [&] {
        const SpectrumChart& m = study.ChartModel();
        return ChartLabelsWhole(*study.Chart1, *study.Chart1->BottomAxis(), m.BottomAxis(),
                                *study.Chart1->LeftAxis(), m.LeftAxis());
    };
    const QSize design = study.size();
    EXPECT_TRUE(studyLabels()) << design.width() << "x" << design.height();
    study.resize(900, 760);
    EXPECT_TRUE(studyLabels()) << "900x760";
    study.resize(design);
    EXPECT_TRUE(studyLabels()) << "back at the design size";
    study.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return study.BlockCount() >= 32; }));
    EXPECT_TRUE(studyLabels()) << "while sampling";
    study.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return study.Phase() == Phase::Idle; }));
    study.close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !study.isVisible(); }));

    TIMDmappingForm& map = *IMDmappingForm;
    map.show();
    EXPECT_TRUE(ChartLabelsWhole(*map.Chart1, *map.Chart1->BottomAxis(), map.ChartModel().BottomAxis(),
                                 *map.Chart1->LeftAxis(), map.ChartModel().LeftAxis()))
        << "IMD mapping";
    map.close();

    TADCoscilloscope& scope = *ADCoscilloscope;
    scope.show();
    EXPECT_TRUE(ChartLabelsWhole(*scope.Chart1, *scope.BottomAxis(), scope.Trace().BottomAxis(),
                                 *scope.LeftAxis(), scope.Trace().LeftAxis()))
        << "ADC oscilloscope";
    scope.close();
}

// The board unplugged mid-run: one error box for the collection, the worker
// goes on with what it has, and Stop ends it as usual.
TEST_F(ImdWindowTest, StudyBoardUnpluggedMidRun) {
    TIMDgraphForm& f = *IMDgraphForm;
    f.show();
    Set("fault.unplug_after_frames", "80");
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.BlockCount() >= 16 * 40; }));
    EXPECT_EQ(sim.Get("device.plugged"), "0");
    f.BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f.Phase() == Phase::Idle; }));
    EXPECT_FALSE(f.Collecting());
    EXPECT_EQ(f.BitBtn1->text(), "Start sampling");
    EXPECT_EQ(ui.Count(RecordingUi::Kind::Error), 1u);
    EXPECT_FALSE(FileExists(dir.File("bugreport.txt")));
    f.close();
}

// ---------------------------------------------------------------------------
// IMD mapping.

class MappingWindowTest : public ImdWindowTest {
protected:
    void SetUp() override {
        ImdWindowTest::SetUp();
        f = IMDmappingForm;
        f->show();
        f->SetSaveDialog([this] { return std::optional<std::string>(savePath); });
        f->SetOpenDialog([this] {
            ++opens;
            return std::optional<std::string>(openPath);
        });
    }
    // Start, the first pass of the design grid, Stop.
    void CollectOnePass() {
        f->BitBtn1->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return f->PointCount() == 5; }));
        f->BitBtn1->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return f->Phase() == Phase::Idle; }));
    }
    struct Snapshot {
        TIMDcontrols controls;
        int32_t nfreqs;
        std::string points;
        std::vector<ChartPoint> series1;
    };
    Snapshot Take() const {
        return {f->Controls(), f->Map().NFreqs, EncodeIMDfile({}, f->Map().Points), f->ChartModel().Series(1)};
    }
    static void ExpectSame(const Snapshot& a, const Snapshot& b) {
        EXPECT_EQ(IMDfileHeader(a.controls, 0), IMDfileHeader(b.controls, 0));
        EXPECT_EQ(a.controls.Ratio, b.controls.Ratio);
        EXPECT_EQ(a.nfreqs, b.nfreqs);
        EXPECT_TRUE(a.points == b.points);
        EXPECT_EQ(a.series1, b.series1);
    }

    TIMDmappingForm* f = nullptr;
    std::string savePath = dir.File("map.IMDdata");
    std::string openPath = dir.File("map.IMDdata");
    int opens = 0;
};

// The tool buttons: glyphs and hints where the design has them, captions
// only on the display buttons that carry them.
TEST_F(MappingWindowTest, ToolButtonsAsDesigned) {
    struct Case {
        QToolButton* button;
        const char* caption;  // empty: a glyph
        const char* hint;
    };
    for (const Case& c : {Case{f->SpeedButton1, "", "Use loopback relay"},
                          Case{f->SpeedButton2, "", "Route signal through probe"},
                          Case{f->SpeedButton8, "", "Continue collecting data"},
                          Case{f->SpeedButton9, "", "Freeze data collection"},
                          Case{f->SpeedButton3, "DP", "Plot IMD"}, Case{f->SpeedButton4, "N", "Plot noise"},
                          Case{f->SpeedButton5, "", "Plot phase"}, Case{f->SpeedButton10, "s/n", ""},
                          Case{f->SpeedButton6, "abs", "Plot absolute levels"},
                          Case{f->SpeedButton7, "re", "Plot signal relative to L2"}}) {
        const std::string name = c.button->objectName().toStdString();
        EXPECT_EQ(c.button->text(), c.caption) << name;
        EXPECT_EQ(c.button->toolTip(), c.hint) << name;
        if (*c.caption == '\0') {
            EXPECT_FALSE(c.button->icon().isNull()) << name;
        }
    }
    // Two different glyphs in each exclusive pair.
    EXPECT_NE(Glyph(f->SpeedButton1), Glyph(f->SpeedButton2));
    EXPECT_NE(Glyph(f->SpeedButton8), Glyph(f->SpeedButton9));
}

// The first pass of the design grid: every point measured and drawn, the
// label at "Aves=16  100%"; loading is unavailable meanwhile. A level beyond
// the grid, chosen while collecting, is measured and stored but not drawn.
TEST_F(MappingWindowTest, CollectsTheDesignGridPassAfterPass) {
    EXPECT_EQ(f->windowTitle(), "IMD mapping");
    EXPECT_EQ(f->BitBtn1->text(), "Start collecting");
    f->BitBtn1->click();
    EXPECT_EQ(f->BitBtn1->text(), "Stop sampling");
    EXPECT_EQ(f->Map().NFreqs, 5);
    EXPECT_EQ(f->TotalPoints(), 5);
    EXPECT_FALSE(f->Chart1->Loaddatafromfile1->isEnabled());
    f->Loaddatafromfile1Click();
    EXPECT_EQ(opens, 0);

    ASSERT_TRUE(ProcessEventsUntil([&] { return f->PointCount() == 5; }));
    // Every worker call comes in as an event: the next point waits for us.
    EXPECT_EQ(f->Label9->text(), "Aves=16  100%");
    const std::vector<ChartPoint>& s1 = f->ChartModel().Series(1);
    ASSERT_EQ(s1.size(), 5u);
    for (int fi = 1; fi <= 5; ++fi) {
        const TIMDpoint& p = f->Map().Points[fi][1];
        EXPECT_GT(p.DP, -130) << fi;
        EXPECT_LT(p.Noise, -60) << fi;
        EXPECT_DOUBLE_EQ(s1[static_cast<size_t>(fi - 1)].y, p.DP) << fi;
    }
    // The title stays as it was: Start puts "DP" and "abs" down without their click.
    EXPECT_EQ(f->ChartModel().Title(), "IMDs relative to L1/L2");
    EXPECT_EQ(f->ChartModel().DisplayMode(), 0);

    f->RxSpinEdit4->setValue(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->CurLevel() == 2; }));
    EXPECT_GT(f->Map().Points[f->CurFreq()][2].F2, 0);
    EXPECT_TRUE(f->ChartModel().Series(2).empty());
    EXPECT_EQ(f->Phase(), Phase::Collecting);

    f->BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->Phase() == Phase::Idle; }));
    EXPECT_EQ(f->BitBtn1->text(), "Start sampling");
    EXPECT_TRUE(f->Chart1->Loaddatafromfile1->isEnabled());
    EXPECT_EQ(LastFrames(2), (std::vector<std::string>{"SetLowPowerMode", "SetAmp1Power 0"}));
    ExpectQuietAfterwards();
    EXPECT_EQ(ui.Entries().size(), 0u);

    // Closing an idle map window sends nothing.
    const size_t frames = sim.FrameCount();
    f->close();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(sim.FrameCount(), frames);
}

// Start after another display mode: "DP" and "abs" down and DisplayMode 0
// again, so the first point is drawn as its DP although the title still
// names the noise. The grid's nominal levels step down by Inc a level.
TEST_F(MappingWindowTest, StartPlotsTheDPAndBuildsTheNominalLevels) {
    f->SpeedButton4->click();  // "N"
    ASSERT_EQ(f->ChartModel().DisplayMode(), 2);
    f->CDKSlideBar3->SetPosition(-10);
    f->CDKSlideBar2->SetPosition(-20);
    f->RxSpinEdit3->setValue(2);
    f->RxSpinEdit4->setValue(3);
    f->BitBtn1->click();
    EXPECT_EQ(f->ChartModel().DisplayMode(), 0);
    EXPECT_TRUE(f->SpeedButton3->isChecked());
    EXPECT_TRUE(f->SpeedButton6->isChecked());
    EXPECT_EQ(f->ChartModel().Title(), "Noise absolute dB");
    ASSERT_EQ(f->Map().NFreqs, 5);
    EXPECT_EQ(f->TotalPoints(), 15);
    for (int level = 1; level <= 3; ++level) {
        for (int fi = 1; fi <= 5; ++fi) {
            const TIMDpoint& p = f->Map().Points[fi][level];
            EXPECT_EQ(p.L1, -10 - 2 * (level - 1)) << fi << " " << level;
            EXPECT_EQ(p.L2, -20 - 2 * (level - 1)) << fi << " " << level;
        }
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->PointCount() >= 1; }));
    const TIMDpoint& first = f->Map().Points[1][1];
    ASSERT_GT(first.DP, -130);
    ASSERT_NE(first.DP, first.Noise);
    EXPECT_DOUBLE_EQ(f->ChartModel().Series(1).at(0).y, first.DP);
    f->BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->Phase() == Phase::Idle; }));
}

// Save, change every setting, load: the settings, the map and the chart come
// back. Refused files (one byte short, a NaN) leave all of it as it was.
TEST_F(MappingWindowTest, SaveLoadAndRefusedFiles) {
    f->RxSpinEdit2->SetValue(1.234567);  // kept exactly, not rounded to the box's decimals
    CollectOnePass();
    const Snapshot collected = Take();
    f->Savedatatofile1Click();
    ASSERT_TRUE(FileExists(savePath));

    f->CDKSlideBar1->SetPosition(900);
    f->CDKSlideBar3->SetPosition(-20);
    f->RxSpinEdit1->setValue(5);
    f->RxSpinEdit2->SetValue(1.4);
    f->RxSpinEdit3->setValue(3);
    f->RxSpinEdit4->setValue(3);
    f->BitBtn1->click();  // a new grid over the old map
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->PointCount() >= 1; }));
    f->BitBtn1->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return f->Phase() == Phase::Idle; }));
    f->Loaddatafromfile1Click();
    EXPECT_EQ(opens, 1);
    ExpectSame(Take(), collected);
    EXPECT_EQ(f->Controls().Ratio, 1.234567);

    const std::string good = ReadFileBytes(savePath);
    std::string nan = good;
    const double bad = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(nan.data() + 40 + 4, &bad, sizeof bad);  // L1 of the first point
    for (const std::string& bytes : {good.substr(0, good.size() - 1), nan}) {
        WriteFileBytes(openPath, bytes);
        ui.Clear();
        f->Loaddatafromfile1Click();
        EXPECT_EQ(ui.Count(RecordingUi::Kind::Error), 1u);
        ExpectSame(Take(), collected);
    }
}

// Slider positions loaded from a file are kept as they are; Start refuses
// one outside its slider's range, names it and sends nothing.
TEST_F(MappingWindowTest, StartRefusesASliderOutsideItsRange) {
    struct Case {
        int32_t start, l1;
        const char* named;
    };
    for (const Case& c : {Case{100, 0, "\"Start\""}, Case{700, 5, "\"L1\""}}) {
        TIMDfileHeader h = IMDfileHeader(f->Controls(), 0);
        h.Start = c.start;
        h.L1 = c.l1;
        SaveIMDfile(openPath, h, f->Map().Points);
        f->Loaddatafromfile1Click();
        ASSERT_EQ(f->CDKSlideBar1->Position(), c.start);
        ASSERT_EQ(f->CDKSlideBar3->Position(), c.l1);
        ui.Clear();
        sim.ClearFrames();
        f->BitBtn1->click();
        const std::vector<std::string> errors = ui.Texts(RecordingUi::Kind::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
        EXPECT_EQ(sim.FrameCount(), 0u);
        EXPECT_EQ(f->Phase(), Phase::Idle);
        EXPECT_FALSE(f->Collecting());
        EXPECT_EQ(f->BitBtn1->text(), "Start collecting");
        EXPECT_TRUE(f->Chart1->Loaddatafromfile1->isEnabled());
    }
}

TEST_F(MappingWindowTest, PrintsTheCollectedMap) {
    CollectOnePass();
    const std::string pdf = dir.File("map.pdf");
    f->Chart1->SetPrintDialog(PdfPrintDialog(pdf));
    f->Chart1->Printgraph1Click();
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("IMDs relative to L1/L2")) << text.toStdString();
    EXPECT_TRUE(text.contains("KHz"));
    EXPECT_TRUE(text.contains("dB"));
    EXPECT_TRUE(text.contains("-130"));
    EXPECT_EQ(printDialogs, 1);
}

// ---------------------------------------------------------------------------
// ADC oscilloscope.

TEST_F(ImdWindowTest, ScopeRunsZoomsWithTheArrowKeysAndStops) {
    TADCoscilloscope& s = *ADCoscilloscope;
    EXPECT_FALSE(s.isVisible());  // created at start-up, shown by no control
    s.show();
    EXPECT_EQ(s.windowTitle(), "ADC oscilloscope");
    s.BitBtn1->click();
    EXPECT_TRUE(s.Sampling());
    EXPECT_EQ(s.BitBtn1->text(), "Stop sampling");
    ASSERT_TRUE(ProcessEventsUntil([&] { return s.Trace().Points().size() == 256; }));
    EXPECT_EQ(s.Series1->count(), 256);

    s.BitBtn1->setFocus();
    QTest::keyClick(s.BitBtn1, Qt::Key_Up);
    EXPECT_EQ(s.Gain(), 2);
    EXPECT_EQ(s.LeftAxis()->max(), 50);
    QTest::keyClick(s.BitBtn1, Qt::Key_Down);
    QTest::keyClick(s.BitBtn1, Qt::Key_Down);
    EXPECT_EQ(s.Gain(), 1);
    EXPECT_EQ(s.LeftAxis()->min(), -100);

    s.BitBtn1->click();
    EXPECT_FALSE(s.Sampling());
    ASSERT_TRUE(ProcessEventsUntil([&] { return s.Phase() == Phase::Idle; }));
    EXPECT_EQ(LastFrames(2), (std::vector<std::string>{"SetLowPowerMode", "SetAmp1Power 0"}));
    ExpectQuietAfterwards();
    s.close();
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(LastFrames(3),
              (std::vector<std::string>{"cmdSetAdcChanEnables 3", "SetLowPowerMode", "SetAmp1Power 0"}));
    EXPECT_EQ(ui.Entries().size(), 0u);
}

// ---------------------------------------------------------------------------
// The "IMD" choice of the main window.

TEST_F(ImdWindowTest, ImdChoiceOpensTheChosenWindowModally) {
    for (int choice : {0, 1}) {
        QDialog* shown = nullptr;
        bool modal = false;
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* choose = qobject_cast<TRadioDialogForm*>(w)) {
                choose->RadioGroup1->findChildren<QRadioButton*>().at(choice)->click();
                choose->BitBtn1->click();
            } else if (w == IMDgraphForm || w == IMDmappingForm) {
                shown = static_cast<QDialog*>(w);
                modal = shown->isModal();
                timer->stop();
                timer->deleteLater();
                shown->close();
            }
        });
        timer->start();
        form->IMDgraphBtn->click();
        EXPECT_EQ(shown, choice == 0 ? static_cast<QDialog*>(IMDgraphForm) : IMDmappingForm);
        EXPECT_TRUE(modal);
    }
}

}  // namespace

namespace {

// The ratio box keeps the exact Double it is given (a QDoubleSpinBox would
// round it to its decimals); it shows the value with two decimals in the
// regional format and brings values into its range.
TEST(RealSpinEdit, KeepsTheExactValueAndShowsItRounded) {
    TestApplication();
    TRealSpinEdit box(TestRegional());
    box.SetRange(1.05, 1.6);
    box.SetIncrement(0.02);
    box.SetDecimals(2);
    struct Case {
        double set;
        double value;
        const char* text;
    };
    const Case cases[] = {{1.22, 1.22, "1,22"}, {1.234567, 1.234567, "1,23"}, {1.235, 1.235, "1,24"},
                          {2.5, 1.6, "1,60"},   {1.0, 1.05, "1,05"},         {-7, 1.05, "1,05"}};
    for (const Case& c : cases) {
        box.SetValue(c.set);
        EXPECT_EQ(box.Value(), c.value) << c.set;
        EXPECT_EQ(box.text(), QString::fromLatin1(c.text)) << c.set;
    }
    box.SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(box.Value(), 1.05);

    // Stepping adds the increment to the exact value; the ends stop it.
    box.SetValue(1.234567);
    box.stepBy(1);
    EXPECT_EQ(box.Value(), 1.234567 + 0.02);
    box.SetValue(1.59);
    box.stepBy(3);
    EXPECT_EQ(box.Value(), 1.6);

    // Leaving the box without an edit keeps the value; an edit is taken,
    // brought into the range, and text that is no number is put back.
    box.SetValue(1.234567);
    emit box.editingFinished();
    EXPECT_EQ(box.Value(), 1.234567);
    for (const auto& [typed, value] : {std::pair{"1,3", 1.3}, std::pair{"9", 1.6}, std::pair{"-", 1.6}}) {
        box.findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
        emit box.editingFinished();
        EXPECT_EQ(box.Value(), value) << typed;
    }
    EXPECT_EQ(box.text(), "1,60");
}

}  // namespace
