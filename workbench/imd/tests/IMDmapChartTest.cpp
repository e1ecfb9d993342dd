// The IMD map's chart: display modes, axis shifts, redraws, the view, its
// printout and the arrow keys that never reach a spin box.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineSeries>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QValueAxis>
#include <memory>
#include <string>
#include <vector>

#include "WorkbenchTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/imd/IMDmapChart.h"
#include "workbench/imd/IMDmapChartView.h"
#include "workbench/KeyPreview.h"

namespace {

class MapChartTest : public ::testing::Test {
protected:
    // One grid frequency per index: F2 = 500 + 10 x fi.
    void Grid(int32_t nfreqs, int levelCount) {
        // Grid fills points with F2, L1, L2, DP, Noise and Phase in that order. For fi = 3 the
        // point has F2 530 and is drawn at x = 0.53 kHz. Every point starts at y -130, the design
        // axis minimum.
        map.NFreqs = nfreqs;
        levels = levelCount;
        chart.ClearSeries();
        for (int level = 1; level <= levelCount; ++level)
            for (int fi = 1; fi <= nfreqs; ++fi) {
                map.Points[fi][level] = {500 + 10 * fi, 0.0 - level, -5.0 - level, -130, -130, 0};
                chart.AddGridPoint(level, map.Points[fi][level].F2 / 1000.0, -130);
            }
    }
    // Axis returns the left axis minimum and maximum as one pair, so a single EXPECT_EQ checks
    // both ends of the axis.
    std::pair<double, double> Axis() const { return {chart.LeftAxis().minimum, chart.LeftAxis().maximum}; }

    TIMDmap map;
    int32_t levels = 1;
    // The chart reads the level count through this callback rather than taking a fixed number, so
    // a test can change `levels` after construction and RedrawAll then draws only that many
    // series. `map` and `levels` are declared above `chart`, so both exist before the chart is
    // built from them.
    TIMDmapChart chart{map, [this] { return levels; }};
};

TEST_F(MapChartTest, DesignedAsTheMapChart) {
    EXPECT_EQ(chart.Title(), "IMDs relative to L1/L2");
    EXPECT_EQ(chart.BottomAxis().title, "KHz");
    EXPECT_EQ(chart.BottomAxis().minimum, 0);
    EXPECT_EQ(chart.BottomAxis().maximum, 8);
    EXPECT_EQ(chart.BottomAxis().increment, 1);
    EXPECT_EQ(chart.LeftAxis().title, "dB");
    // The design left axis spans 140 dB, from -130 to 10, with a step of 5.
    EXPECT_EQ(Axis(), (std::pair<double, double>{-130, 10}));
    EXPECT_EQ(chart.LeftAxis().increment, 5);
    EXPECT_EQ(chart.Background(), chart_colors::Black);
    EXPECT_EQ(chart.BackWall(), chart_colors::Grey);
    EXPECT_EQ(chart.Foreground(), chart_colors::Lime);
    EXPECT_EQ(chart.LineColor(), chart_colors::Red);
    EXPECT_EQ(chart.DisplayMode(), 0);
    EXPECT_FALSE(chart.SnMode());
    // Series are indexed 1 to 10, one per level. Index 11 lies outside that range and throws.
    for (int level = 1; level <= 10; ++level) EXPECT_TRUE(chart.Series(level).empty());
    EXPECT_THROW(chart.Series(11), ERangeError);
}

struct ModeCase {
    const char* name;
    TIMDquantity quantity;
    bool absolute;
    uint8_t mode;
    const char* title;
    // Relative modes subtract L2: DP -40 - (-5) = -35 and Noise -75 - (-5) = -70. Sig/Noise is DP
    // minus noise: -40 - (-75) = 35.
    double shown;  // of the point DP -40, L2 -5, noise -75, phase 0
    double axisMin, axisMax;
};

class MapDisplayModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MapDisplayModes, SetTitleModeAxisAndRedraw) {
    const ModeCase& m = GetParam();
    TIMDmap map;
    map.NFreqs = 1;
    map.Points[1][1] = {1000, -1, -5, -40, -75, 0};
    TIMDmapChart chart(map, [] { return 1; });
    int changes = 0;
    chart.SetChangeListener([&] { ++changes; });
    // Modes come in pairs by quantity: DP absolute 0 and relative 1, Noise 2 and 3, then Phase 4
    // and SigNoise 5. Phase takes mode 4 even though its absolute flag is false.
    chart.DisplayButtonClick(m.quantity, m.absolute);
    EXPECT_EQ(chart.DisplayMode(), m.mode);
    EXPECT_EQ(chart.Title(), m.title);
    EXPECT_EQ(chart.LeftAxis().minimum, m.axisMin);
    EXPECT_EQ(chart.LeftAxis().maximum, m.axisMax);
    EXPECT_EQ(chart.SnMode(), m.quantity == TIMDquantity::SigNoise);
    ASSERT_EQ(chart.Series(1).size(), 1u);
    EXPECT_EQ(chart.Series(1)[0].x, 1.0);
    EXPECT_EQ(chart.Series(1)[0].y, m.shown);
    // One click sets the title, the axis and the drawing, yet the listener is notified exactly
    // once.
    EXPECT_EQ(changes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MapDisplayModes,
    ::testing::Values(
        ModeCase{"DPabsolute", TIMDquantity::DP, true, 0, "IMDs absolute dB", -40, -130, 10},
        ModeCase{"DPrelative", TIMDquantity::DP, false, 1, "IMDs relative to L1/L2", -35, -130, 10},
        ModeCase{"NoiseAbsolute", TIMDquantity::Noise, true, 2, "Noise absolute dB", -75, -130, 10},
        ModeCase{"NoiseRelative", TIMDquantity::Noise, false, 3, "Noise relative to L1/L2", -70, -130, 10},
        ModeCase{"PhaseIgnoresAbs", TIMDquantity::Phase, false, 4, "IMD phase", 0, -130, 10},
        // 35 lies above the 0..30 range and is drawn all the same.
        ModeCase{"SigNoise", TIMDquantity::SigNoise, true, 5, "Sig/Noise ratio", 35, 0, 30}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShiftCase {
    const char* name;
    std::vector<std::string> clicks;  // "up", "down", "dp", "noise", "sn"
    double axisMin, axisMax;
    bool snMode;
};

class MapAxisShifts : public MapChartTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(MapAxisShifts, MoveTheValueAxis) {
    const ShiftCase& s = GetParam();
    // A click name that matches none of these strings is ignored.
    for (const std::string& click : s.clicks) {
        if (click == "up") chart.UpBtnClick();
        else if (click == "down") chart.DownBtnClick();
        else if (click == "dp") chart.DisplayButtonClick(TIMDquantity::DP, true);
        else if (click == "noise") chart.DisplayButtonClick(TIMDquantity::Noise, false);
        else if (click == "sn") chart.DisplayButtonClick(TIMDquantity::SigNoise, true);
    }
    EXPECT_EQ(Axis(), (std::pair<double, double>{s.axisMin, s.axisMax}));
    EXPECT_EQ(chart.SnMode(), s.snMode);
}

// Each up moves both axis ends by +5 and each down by -5. A shift survives switches among modes 0
// to 4. Entering Sig/Noise resets the axis to 0..30 whatever the shift, and leaving it restores
// -130..10 with the shift dropped. Arrows still shift the axis while in Sig/Noise, for example
// 0..30 becomes 5..35.
INSTANTIATE_TEST_SUITE_P(
    Table, MapAxisShifts,
    ::testing::Values(ShiftCase{"UpTwice", {"up", "up"}, -120, 20, false},
                      ShiftCase{"Down", {"down"}, -135, 5, false},
                      ShiftCase{"ShiftSurvivesModes0To4", {"up", "noise", "dp"}, -125, 15, false},
                      ShiftCase{"SnSetsItsRange", {"up", "up", "sn"}, 0, 30, true},
                      ShiftCase{"LeavingSnRestoresTheDesign", {"up", "up", "sn", "dp"}, -130, 10, false},
                      ShiftCase{"ArrowsWorkInSn", {"sn", "up"}, 5, 35, true},
                      ShiftCase{"SnAgainStartsFromItsRange", {"sn", "up", "sn"}, 0, 30, true},
                      ShiftCase{"ShiftAfterLeavingSn", {"sn", "noise", "down"}, -135, 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapChartTest, ValuesAtOrBelowTheAxisMinimumSitOnIt) {
    Grid(2, 1);
    map.Points[1][1].DP = -140;
    map.Points[2][1].DP = -130;
    // -140 lies below the axis minimum and -130 sits on it, so both points are drawn at -130.
    chart.RedrawAll();
    EXPECT_EQ(chart.Series(1)[0].y, -130);
    EXPECT_EQ(chart.Series(1)[1].y, -130);
    // No RedrawAll follows these clicks. The up clicks redraw by themselves, so both clamped
    // points follow the new minimum of -120.
    chart.UpBtnClick();
    chart.UpBtnClick();
    EXPECT_EQ(chart.Series(1)[0].y, -120);
    EXPECT_EQ(chart.Series(1)[1].y, -120);
}

TEST_F(MapChartTest, RedrawAllOfAFullMap) {
    Grid(160, 10);
    // DP values step in quarters, which doubles hold exactly, so the y checks below can use exact
    // equality. x is F2 divided by 1000, which is not exact, so it needs EXPECT_DOUBLE_EQ.
    for (int fi = 1; fi <= 160; ++fi)
        for (int level = 1; level <= 10; ++level) map.Points[fi][level].DP = -100.0 + fi / 4.0 - level;
    chart.RedrawAll();
    for (int level = 1; level <= 10; ++level) {
        const auto& s = chart.Series(level);
        ASSERT_EQ(s.size(), 160u);
        for (int fi = 1; fi <= 160; ++fi) {
            EXPECT_DOUBLE_EQ(s[fi - 1].x, (500 + 10 * fi) / 1000.0);
            EXPECT_EQ(s[fi - 1].y, -100.0 + fi / 4.0 - level);
        }
    }

    // The levels are those of "Num levels" now; NFreqs above 160 draws 160.
    levels = 3;
    // 500 frequencies are asked for but only 160 points are drawn. Level 4 is left empty although
    // Grid had filled all ten levels earlier.
    map.NFreqs = 500;
    chart.RedrawAll();
    EXPECT_EQ(chart.Series(3).size(), 160u);
    EXPECT_TRUE(chart.Series(4).empty());

    // An empty grid (or a nonsense NFreqs from a file) gives an empty chart in every mode.
    for (int32_t nfreqs : {0, -7}) {
        map.NFreqs = nfreqs;
        for (TIMDquantity q : {TIMDquantity::DP, TIMDquantity::Noise, TIMDquantity::Phase, TIMDquantity::SigNoise}) {
            chart.DisplayButtonClick(q, true);
            for (int level = 1; level <= 10; ++level) EXPECT_TRUE(chart.Series(level).empty());
        }
    }
}

TEST_F(MapChartTest, ShowLatestPointMovesOnlyThatPoint) {
    Grid(3, 2);
    int changes = 0;
    chart.SetChangeListener([&] { ++changes; });
    map.Points[2][2] = {520, -1.5, -6.5, -66, -83, 0};
    // ShowLatestPoint(2, 2) moves only the second point of series 2. Its neighbour in the same
    // series and the matching point of level 1 keep their -130.
    chart.ShowLatestPoint(2, 2);
    EXPECT_EQ(chart.Series(2)[1].y, -66);
    EXPECT_EQ(chart.Series(2)[1].x, 0.52);  // x stays
    EXPECT_EQ(chart.Series(2)[0].y, -130);
    EXPECT_EQ(chart.Series(1)[1].y, -130);
    EXPECT_EQ(changes, 1);

    // Settings changed while collecting: a point beyond the grid's series is
    // stored in the map but not drawn.
    map.Points[4][2].DP = -50;
    // fi 4 lies beyond the grid's 3 frequencies, and the next call's level 3 lies beyond its 2
    // levels. Neither point is drawn, but each call still notifies the listener, which takes
    // `changes` from 1 to 3.
    chart.ShowLatestPoint(4, 2);
    map.Points[1][3].DP = -50;
    chart.ShowLatestPoint(1, 3);
    EXPECT_EQ(chart.Series(2).size(), 3u);
    EXPECT_TRUE(chart.Series(3).empty());
    EXPECT_EQ(changes, 3);
}

TEST(MapAvesCaption, AveragesAndProgress) {
    struct Case {
        int32_t averages, count, total;
        const char* caption;
    };
    const Case cases[] = {
        {16, 1, 1, "Aves=16  100%"},  {16, 5, 5, "Aves=16  100%"}, {32, 1, 3, "Aves=32  33%"},
        {16, 1, 8, "Aves=16  12%"},    // 12.5 rounds to even
        {16, 3, 8, "Aves=16  38%"},    // 37.5 rounds to even
        {48, 2, 0, "Aves=48"},         // no grid points: no percentage
    };
    // The percentage is count/total x 100, rounded half to even. For example 1/3 gives 33.3, shown
    // as 33. A total of 0 drops the percentage altogether.
    for (const Case& c : cases) EXPECT_EQ(AvesCaption(c.averages, c.count, c.total), c.caption);
}

// --- the view

class MapChartViewTest : public MapChartTest {
protected:
    void SetUp() override {
        // TestApplication runs before the view is created. processEvents then lets the show and
        // resize take effect before any test reads the view.
        TestApplication();
        view = std::make_unique<TIMDmapChartView>(chart);
        view->resize(640, 480);
        view->show();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<TIMDmapChartView> view;
};

TEST_F(MapChartViewTest, ShowsTheModel) {
    EXPECT_EQ(view->chart()->title(), "IMDs relative to L1/L2");
    EXPECT_EQ(view->chart()->backgroundBrush().color(), QColor(Qt::black));
    // In the view the model's Grey becomes RGB 128,128,128 and Lime becomes 0,255,0.
    EXPECT_EQ(view->chart()->plotAreaBackgroundBrush().color(), QColor(128, 128, 128));
    EXPECT_FALSE(view->chart()->legend()->isVisible());
    EXPECT_EQ(view->LeftAxis()->labelsColor(), QColor(0, 255, 0));
    EXPECT_EQ(view->BottomAxis()->titleText(), "KHz");
    EXPECT_EQ(view->BottomAxis()->max(), 8);
    EXPECT_EQ(view->toolTip(), "Right mouse button for local menu");
    ASSERT_EQ(view->chart()->series().size(), 10);
    for (int level = 1; level <= 10; ++level) {
        EXPECT_EQ(view->Series(level)->objectName(), QStringLiteral("Series%1").arg(level));
        EXPECT_EQ(view->Series(level)->pen().color(), QColor(Qt::red));
    }

    Grid(5, 2);
    map.Points[3][2].DP = -60;
    chart.DisplayButtonClick(TIMDquantity::DP, true);
    chart.UpBtnClick();
    // The view already shows the new title and the axis shifted to -125..15, with no refresh call
    // from the test.
    EXPECT_EQ(view->chart()->title(), "IMDs absolute dB");
    EXPECT_EQ(view->LeftAxis()->min(), -125);
    EXPECT_EQ(view->LeftAxis()->max(), 15);
    EXPECT_EQ(view->Series(1)->count(), 5);
    // Series 2, index 2 is fi 3 at level 2. Its x is 530/1000 = 0.53, and its DP of -60 lies above
    // the axis minimum, so it is drawn unclamped.
    EXPECT_EQ(view->Series(2)->at(2), QPointF(0.53, -60));
    EXPECT_EQ(view->Series(3)->count(), 0);

    QStringList items;
    for (QAction* a : view->PopupMenu1->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"Print graph", "Export graph", "Display data table", "Save data to file",
                                  "Load data from file"}));
}

TEST_F(MapChartViewTest, PrintsWithAWhitePanel) {
    TempDir dir;
    const std::string pdf = dir.File("map.pdf");
    Grid(5, 1);
    chart.DisplayButtonClick(TIMDquantity::Noise, true);
    bool whileDialog = false;
    view->SetPrintDialog([&](QPrinter& printer) {
        whileDialog = true;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return false;  // cancelled: nothing printed
    });
    // A print dialog callback that returns false counts as cancelled: the callback runs, but no
    // PDF is written.
    view->Printgraph1->trigger();
    EXPECT_TRUE(whileDialog);
    EXPECT_FALSE(FileExists(pdf));

    ChartColor panelWhilePrinting = chart_colors::Black;
    view->SetPrintDialog([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    });
    // This listener replaces the chart's earlier one. It records whether the background turned
    // White at any change during printing and keeps the view refreshed.
    chart.SetChangeListener([&] {
        if (chart.Background() == chart_colors::White) panelWhilePrinting = chart_colors::White;
        view->Refresh();
    });
    view->Printgraph1Click();
    EXPECT_EQ(panelWhilePrinting, chart_colors::White);
    // After printing, the model background and the view brush are both Black again.
    EXPECT_EQ(chart.Background(), chart_colors::Black);
    EXPECT_EQ(view->chart()->backgroundBrush().color(), QColor(Qt::black));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("Noise absolute dB")) << text.toStdString();
    EXPECT_TRUE(text.contains("KHz")) << text.toStdString();
    // The PDF must hold the Noise absolute title, the axis title and the -130 axis label.
    EXPECT_TRUE(text.contains("-130")) << text.toStdString();
}

TEST_F(MapChartViewTest, ArrowKeysShiftTheChartAndNeverReachASpinBox) {
    QWidget form;
    auto* spin = new QSpinBox(&form);
    spin->setRange(1, 10);
    spin->setValue(5);
    auto* up = new QPushButton(QStringLiteral("Up"), &form);
    auto* down = new QPushButton(QStringLiteral("Down"), &form);
    QObject::connect(up, &QPushButton::clicked, [this] { chart.UpBtnClick(); });
    QObject::connect(down, &QPushButton::clicked, [this] { chart.DownBtnClick(); });
    // UpDownButtons routes arrow keys pressed anywhere in the form to the Up and Down buttons.
    TKeyPreview::UpDownButtons(&form, up, down);
    form.show();
    // The form is made the active window so that the focus set on the spin box takes effect and
    // key clicks reach it.
    QApplication::setActiveWindow(&form);
    spin->setFocus();

    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    // Both Up presses moved the chart instead of the spin box. The axis goes from -130..10 to
    // -120..20, and the box stays at 5.
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(Axis(), (std::pair<double, double>{-120, 20}));
    QTest::keyClick(spin, Qt::Key_Down);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_EQ(Axis(), (std::pair<double, double>{-125, 15}));
    // Other keys reach the box; a window outside the form is not previewed.
    QTest::keyClick(spin, Qt::Key_PageUp);
    // PageUp is not previewed, so the box receives it. QSpinBox steps ten single steps on PageUp,
    // and 5 + 10 is clamped to the range maximum of 10.
    EXPECT_EQ(spin->value(), 10);
    QSpinBox other;
    other.setValue(5);
    // `other` has no parent in the form, so its Up arrow raises it from 5 to 6 and the chart axis
    // stays at -125..15.
    QTest::keyClick(&other, Qt::Key_Up);
    EXPECT_EQ(other.value(), 6);
    EXPECT_EQ(Axis(), (std::pair<double, double>{-125, 15}));
}

}  // namespace
