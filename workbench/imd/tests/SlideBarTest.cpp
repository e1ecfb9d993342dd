// The slider: geometry, keys and drag in the widget-free core, then the
// widget's wiring (keys, focus, label, repaint of the thumb only).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QSpinBox>
#include <QTest>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "WorkbenchTestSupport.h"
#include "common_qt/CrashReporter.h"
#include "workbench/imd/CDKSlide.h"
#include "workbench/imd/SlideBarCore.h"

namespace {

// Counts what the core asks of its widget.
class RecordingHost : public ISlideBarHost {
public:
    void InvalidateAll() override { ++invalidations; }
    void ThumbMoved(const TRect* oldArea, const TRect& newArea) override {
        moves.push_back({oldArea ? *oldArea : TRect{INT_MIN, 0, 0, 0}, newArea});
    }
    void Resized(int32_t width, int32_t height) override { sizes.push_back({width, height}); }
    void PositionChanged() override { ++positionChanges; }
    void Slide() override { ++slides; }
    void PosChanged() override { ++posChanges; }

    int invalidations = 0;
    int positionChanges = 0;
    int slides = 0;
    int posChanges = 0;
    std::vector<std::pair<TRect, TRect>> moves;
    std::vector<std::pair<int32_t, int32_t>> sizes;
};

// A slider of the IMD windows: vertical, 12 x 129, -50..0 unless told.
TSlideBarDesign Vertical(int32_t min = -50, int32_t max = 0, int32_t position = 0, int32_t height = 129) {
    TSlideBarDesign d = slider_designs::Level;
    d.Min = min;
    d.Max = max;
    d.Position = position;
    d.Height = height;
    return d;
}

TEST(SlideBarCore, ConstructedWithTheDesignDefaults) {
    const TSlideBarCore c;
    EXPECT_EQ(c.Width(), 100);
    EXPECT_EQ(c.Height(), 20);
    EXPECT_EQ(c.Orientation(), TOrientation::Horizontal);
    EXPECT_EQ(c.Min(), 0);
    EXPECT_EQ(c.Max(), 100);
    EXPECT_EQ(c.Position(), 0);
    EXPECT_EQ(c.FullTickFrequency(), 10);
    EXPECT_EQ(c.HalfTickFrequency(), 5);
    EXPECT_EQ(c.QuarterTickFrequency(), 0);
    EXPECT_EQ(c.BigStep(), 1);
    EXPECT_EQ(c.SmallStep(), 1);
    EXPECT_EQ(c.DragMargin(), 20);
    EXPECT_EQ(c.ThumbRect().Left, -1);
    EXPECT_FALSE(c.PaintedOnce());
}

struct KeyCase {
    const char* name;
    int32_t min, max, position, bigStep, smallStep;
    TSlideKey key;
    int32_t expected;
};

class SlideBarKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SlideBarKeys, StepClampsOnlyTowardsItsOwnEndAndRaisesSlideThenPosChanged) {
    const KeyCase& k = GetParam();
    RecordingHost host;
    TSlideBarCore c(&host);
    TSlideBarDesign d = Vertical(k.min, k.max, k.position);
    d.BigStep = k.bigStep;
    d.SmallStep = k.smallStep;
    c.Load(d);
    c.KeyDown(k.key);
    EXPECT_EQ(c.Position(), k.expected);
    EXPECT_EQ(host.slides, 1);  // also when the value did not change
    EXPECT_EQ(host.posChanges, 0);
    c.KeyUp();
    EXPECT_EQ(host.posChanges, 1);
    c.KeyUp();  // a release without a step in between raises nothing
    EXPECT_EQ(host.posChanges, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlideBarKeys,
    ::testing::Values(
        KeyCase{"UpFromAboveMaxClampsToMax", 500, 6000, 7000, 1, 1, TSlideKey::Up, 6000},
        KeyCase{"DownFromAboveMaxStepsOnly", 500, 6000, 7000, 1, 1, TSlideKey::Down, 6999},
        KeyCase{"UpAtMaxStays", 500, 6000, 6000, 1, 1, TSlideKey::Up, 6000},
        KeyCase{"RightSteps", 500, 6000, 2000, 1, 1, TSlideKey::Right, 2001},
        KeyCase{"LeftAtMinStays", 500, 6000, 500, 1, 1, TSlideKey::Left, 500},
        KeyCase{"SmallStepZeroMeansOne", 0, 100, 50, 1, 0, TSlideKey::Up, 51},
        KeyCase{"SmallStepThree", 0, 100, 50, 1, 3, TSlideKey::Down, 47},
        KeyCase{"HomeJumpsToMin", 500, 6000, 7000, 1, 1, TSlideKey::Home, 500},
        KeyCase{"EndJumpsToMax", 500, 6000, 100, 1, 1, TSlideKey::End, 6000},
        KeyCase{"PageDownRaises", 500, 6000, 2000, 1, 1, TSlideKey::PageDown, 2001},
        KeyCase{"PageUpLowers", 500, 6000, 2000, 1, 1, TSlideKey::PageUp, 1999},
        KeyCase{"BigStepZeroSmallRangeStepsOne", 0, 5, 0, 0, 1, TSlideKey::PageDown, 1},
        KeyCase{"BigStepZeroStepsATenth", 500, 6000, 1000, 0, 1, TSlideKey::PageDown, 1550},
        KeyCase{"BigStepZeroPageUpClampsToMin", 500, 6000, 1000, 0, 1, TSlideKey::PageUp, 500},
        KeyCase{"BigStepTwenty", -50, 0, -10, 20, 1, TSlideKey::PageUp, -30},
        // Unchecked 32-bit arithmetic: the step wraps past the largest value.
        KeyCase{"StepWrapsAtTheTopOfTheRange", INT32_MIN, INT32_MAX, INT32_MAX, 1, 1, TSlideKey::Right,
                INT32_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlideBarCore, HeldKeyRaisesSlideForEveryRepeatAndPosChangedOnce) {
    RecordingHost host;
    TSlideBarCore c(&host);
    c.Load(Vertical(-50, 0, -10));
    for (int i = 0; i < 3; ++i) c.KeyDown(TSlideKey::Up);
    EXPECT_EQ(c.Position(), -7);
    EXPECT_EQ(host.slides, 3);
    EXPECT_EQ(host.posChanges, 0);
    EXPECT_TRUE(c.KeyStepped());
    c.KeyUp();
    EXPECT_EQ(host.posChanges, 1);
    EXPECT_FALSE(c.KeyStepped());
}

TEST(SlideBarCore, SetPositionKeepsAnyValueAndRaisesNoEvent) {
    RecordingHost host;
    TSlideBarCore c(&host);
    c.Load(slider_designs::MapStart);
    c.Painted();
    host = RecordingHost{};
    c.SetPosition(7000);
    c.SetPosition(7000);  // unchanged: nothing happens
    c.SetMin(600);        // range changes do not move the value either
    EXPECT_EQ(c.Position(), 7000);
    EXPECT_EQ(host.positionChanges, 1);
    ASSERT_EQ(host.moves.size(), 1u);
    EXPECT_EQ(host.slides + host.posChanges, 0);
}

struct ThumbCase {
    const char* name;
    TOrientation orientation;
    int32_t width, height, min, max, position;
    TRect thumb;
};

class SlideBarThumb : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(SlideBarThumb, LiesWhereTheValueFallsAlongTheTrack) {
    const ThumbCase& t = GetParam();
    TSlideBarCore c;
    c.Load({t.min, t.max, t.position, 10, 5, 0, t.orientation, 1, 1, t.width, t.height});
    EXPECT_EQ(c.ThumbRectAt(t.position), t.thumb);
    c.Painted();
    EXPECT_TRUE(c.PaintedOnce());
    EXPECT_EQ(c.ThumbRect(), t.thumb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlideBarThumb,
    ::testing::Values(
        ThumbCase{"MinAtTheBottom", TOrientation::Vertical, 12, 129, -50, 0, -50, {0, 125, 12, 129}},
        ThumbCase{"MaxAtTheTop", TOrientation::Vertical, 12, 129, -50, 0, 0, {0, 0, 12, 4}},
        ThumbCase{"Middle", TOrientation::Vertical, 12, 129, -50, 0, -25, {0, 63, 12, 67}},
        ThumbCase{"AboveMaxBeyondTheEnd", TOrientation::Vertical, 12, 129, 500, 6000, 7000, {0, -22, 12, -18}},
        ThumbCase{"Horizontal", TOrientation::Horizontal, 100, 20, 0, 100, 50, {48, 0, 52, 20}},
        ThumbCase{"HorizontalAtMax", TOrientation::Horizontal, 100, 20, 0, 100, 100, {96, 0, 100, 20}},
        // Max below Min: the range is -1 and the product wraps to the most
        // negative value, whose quotient by -1 wraps as well.
        ThumbCase{"WrappingProductAndQuotient", TOrientation::Vertical, 12, 132, 0, -1, 16777216,
                  {0, INT32_MIN + 128, 12, INT32_MIN + 132}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlideBarCore, MaxEqualToMinDrawsNoThumbAndNoTicks) {
    RecordingHost host;
    TSlideBarCore c(&host);
    c.Load(Vertical(10, 10, 10));
    c.Painted();
    EXPECT_FALSE(c.PaintedOnce());
    c.SetPosition(20);
    EXPECT_TRUE(host.moves.empty());
    for (const TTickRow& row : c.TickRows()) EXPECT_TRUE(row.Offsets.empty());
}

TEST(SlideBarCore, TickRowsAreMeasuredFromTheMaxEnd) {
    TSlideBarCore c;
    c.Load(slider_designs::Level);
    auto rows = c.TickRows();
    EXPECT_TRUE(rows[0].Offsets.empty());  // no short ticks
    EXPECT_EQ(rows[1].HalfLength, 2);      // middle ticks over x = 2..8
    EXPECT_EQ(rows[1].Offsets, (std::vector<int32_t>{0, 12, 25, 38, 50, 62, 75, 88, 100, 112, 125}));
    EXPECT_EQ(rows[2].HalfLength, 4);  // long ticks over x = 0..10
    EXPECT_EQ(rows[2].Offsets, (std::vector<int32_t>{0, 25, 50, 75, 100, 125}));
    EXPECT_EQ(c.GrooveMid(), 6);

    c.Load(slider_designs::StudyF1);
    rows = c.TickRows();
    EXPECT_NEAR(rows[2].Spacing, 22.727, 0.001);
    EXPECT_EQ(rows[2].Offsets, (std::vector<int32_t>{0, 23, 45, 68, 91, 114}));

    // A row closer than 2 pixels is left out; 2 pixels exactly is drawn.
    TSlideBarDesign d = Vertical(0, 100, 0, 203);  // 199 pixels for 100 values
    d.QuarterTickFrequency = 1;
    c.Load(d);
    EXPECT_DOUBLE_EQ(c.TickRows()[0].Spacing, 1.99);
    EXPECT_TRUE(c.TickRows()[0].Offsets.empty());
    d.Height = 204;
    c.Load(d);
    EXPECT_EQ(c.TickRows()[0].Offsets.size(), 101u);

    // Max below Min turns every spacing negative: no ticks at all.
    c.Load(Vertical(0, -50));
    for (const TTickRow& row : c.TickRows()) EXPECT_TRUE(row.Offsets.empty());
}

TEST(SlideBarCore, FitToTicksRunsOnPropertyChangesButNotWhileLoading) {
    RecordingHost host;
    TSlideBarCore c(&host);
    // As designed: the Stop slider keeps 11 x 129 and DragMargin 20.
    c.Load(slider_designs::MapStop);
    EXPECT_EQ(c.Height(), 129);
    EXPECT_EQ(c.DragMargin(), 20);

    // A change from code fits 7 tick intervals into the track: 7 x 17 + 4.
    c.SetMax(8001);
    c.SetMax(8000);
    EXPECT_EQ(c.Height(), 123);
    EXPECT_EQ(c.DragMargin(), 11);
    EXPECT_EQ(host.sizes.back(), (std::pair<int32_t, int32_t>{11, 123}));
    EXPECT_GE(host.invalidations, 2);

    // Ticks wider than the range leave the length alone.
    c.SetFullTickFrequency(10000);
    c.SetHalfTickFrequency(0);
    c.SetSize(11, 150);
    c.SetMin(0);
    EXPECT_EQ(c.Height(), 150);

    // Orientation exchanges width and height, then fits: 10 x (96 div 10) + 4.
    TSlideBarCore h;
    h.SetOrientation(TOrientation::Vertical);
    EXPECT_EQ(h.Width(), 20);
    EXPECT_EQ(h.Height(), 94);
}

// The system's sliders: -50..0, 12 x 129, thumb at -25 from (0, 63) to (12, 67).
class SlideBarDrag : public ::testing::Test {
protected:
    void SetUp() override {
        c.Load(Vertical(-50, 0, -25));
        c.Painted();
    }
    RecordingHost host;
    TSlideBarCore c{&host};
};

TEST_F(SlideBarDrag, FollowsThePointerAndSnapsBackBeyondTheMargin) {
    c.MouseDown(true, 5, 65);
    ASSERT_TRUE(c.Dragging());
    EXPECT_EQ(host.slides, 0);

    struct Move {
        int32_t x, y, expected;
    };
    const Move moves[] = {
        {5, 40, -15},    // 50 x 25 div 125 = 10
        {5, 90, -35},    // downwards lowers the value
        {5, 149, -50},   // still inside the margin: clamped to Min
        {5, 150, -25},   // beyond Height + DragMargin: back to the start
        {5, -5, 0},      // -25 + 50 x 70 div 125 = 3, above Max: clamped
        {-21, 40, -25},  // left of the margin
        {-20, 40, -15},  // on the margin: tracks again
        {33, 40, -25},   // right of Width + DragMargin
        {5, -21, -25},   // above the margin
    };
    int slides = 0;
    for (const Move& m : moves) {
        c.MouseMove(m.x, m.y);
        EXPECT_EQ(c.Position(), m.expected) << m.x << "," << m.y;
        EXPECT_EQ(host.slides, ++slides);  // one OnSlide per move, changed or not
    }
    EXPECT_EQ(host.posChanges, 0);

    c.MouseUp(false, 5, 40);  // another button ends nothing
    EXPECT_TRUE(c.Dragging());
    c.MouseUp(true, 5, -21);
    EXPECT_FALSE(c.Dragging());
    EXPECT_EQ(c.Position(), -25);
    EXPECT_EQ(host.posChanges, 1);
    EXPECT_EQ(host.slides, slides);  // the release raises no OnSlide

    c.MouseMove(5, 40);  // no drag: nothing
    EXPECT_EQ(c.Position(), -25);
    EXPECT_EQ(host.slides, slides);
}

TEST_F(SlideBarDrag, OnlyALeftPressOnOrNextToTheThumbStartsADrag) {
    struct Press {
        bool left;
        int32_t x, y;
        bool drags;
    };
    const Press presses[] = {
        {true, 5, 61, false},  // two pixels above the top edge
        {true, 5, 62, true},   // one pixel above
        {true, 5, 68, true},   // one pixel below the bottom edge
        {true, 5, 69, false},
        {true, -1, 65, true},
        {true, -2, 65, false},
        {true, 13, 65, true},
        {false, 5, 65, false},  // right button
    };
    for (const Press& p : presses) {
        TSlideBarCore fresh(&host);
        fresh.Load(Vertical(-50, 0, -25));
        fresh.Painted();
        fresh.MouseDown(p.left, p.x, p.y);
        EXPECT_EQ(fresh.Dragging(), p.drags) << p.x << "," << p.y;
        EXPECT_EQ(fresh.Position(), -25);  // a press never moves the thumb
    }
}

TEST(SlideBarCore, ATrackOfNoLengthNeverDividesByZero) {
    TSlideBarCore c;
    c.Load(Vertical(0, 100, 50, 4));
    c.Painted();
    c.MouseDown(true, 5, c.ThumbRect().Top);
    ASSERT_TRUE(c.Dragging());
    c.MouseMove(5, -10);
    EXPECT_EQ(c.Position(), 50);
    for (const TTickRow& row : c.TickRows()) EXPECT_TRUE(row.Offsets.empty());
}

// --- the widget

// Records the region of every paint.
class PaintRecordingSlider : public TCDKSlideBar {
public:
    using TCDKSlideBar::TCDKSlideBar;
    std::vector<QRegion> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        painted.push_back(event->region());
        TCDKSlideBar::paintEvent(event);
    }
};

class SlideBarWidget : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        window = std::make_unique<QWidget>();
        window->resize(200, 200);
        label = new QLabel(window.get());
        slider = new PaintRecordingSlider(window.get());
        spin = new QSpinBox(window.get());
        slider->move(6, 24);
        label->setGeometry(0, 160, 40, 16);
        spin->setGeometry(60, 24, 80, 24);
        slider->LoadDesign(slider_designs::Level, label);
        slider->SetSliderColor(Qt::red);
        slider->OnSlide = [this](TCDKSlideBar& s) {
            EXPECT_EQ(&s, slider);
            ++slides;
        };
        slider->OnPosChanged = [this](TCDKSlideBar&) { ++posChanges; };
        window->show();
        QApplication::setActiveWindow(window.get());
        slider->setFocus();
        QApplication::processEvents();
    }

    void Press(int key, bool autoRepeat = false) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(slider, &e);
    }
    void Release(int key, bool autoRepeat = false) {
        QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(slider, &e);
    }

    std::unique_ptr<QWidget> window;
    QLabel* label = nullptr;
    PaintRecordingSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    int slides = 0;
    int posChanges = 0;
};

TEST_F(SlideBarWidget, DesignedSizeAndLabelBoundAtOnce) {
    EXPECT_EQ(slider->size(), QSize(12, 129));
    EXPECT_EQ(slider->Core().DragMargin(), 20);
    EXPECT_EQ(slider->SliderColor(), QColor(Qt::red));
    EXPECT_EQ(label->text(), "0");
    EXPECT_EQ(slider->focusPolicy(), Qt::StrongFocus);
    slider->SetPosition(7000);
    EXPECT_EQ(label->text(), "7000");
    slider->SetPosition(-45);
    EXPECT_EQ(label->text(), "-45");
    EXPECT_EQ(slides + posChanges, 0);
}

TEST_F(SlideBarWidget, TakesTheStepKeysAndLeavesTabToMoveTheFocus) {
    ASSERT_TRUE(slider->hasFocus());
    slider->SetPosition(-10);
    // A held key: repeated presses, repeated releases, then the real release.
    Press(Qt::Key_Up);
    Press(Qt::Key_Up, true);
    Release(Qt::Key_Up, true);
    Press(Qt::Key_Up, true);
    EXPECT_EQ(slider->Position(), -7);
    EXPECT_EQ(slides, 3);
    EXPECT_EQ(posChanges, 0);
    Release(Qt::Key_Up);
    EXPECT_EQ(posChanges, 1);
    EXPECT_EQ(label->text(), "-7");

    // A key the slider does not use passes on; Tab moves to the next control.
    QTest::keyClick(slider, Qt::Key_A);
    EXPECT_EQ(slides, 3);
    QTest::keyClick(slider, Qt::Key_Tab);
    EXPECT_TRUE(spin->hasFocus());
    QTest::keyClick(spin, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(slider->hasFocus());
}

TEST_F(SlideBarWidget, DragWithTheMouse) {
    spin->setFocus();
    slider->SetPosition(-25);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(5, 65));
    EXPECT_TRUE(slider->hasFocus());
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 40), slider->mapToGlobal(QPointF(5, 40)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    EXPECT_EQ(slider->Position(), -15);
    EXPECT_EQ(slides, 1);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(5, 40));
    EXPECT_EQ(posChanges, 1);
    EXPECT_EQ(label->text(), "-15");
}

TEST_F(SlideBarWidget, AMoveRepaintsOnlyTheOldAndNewThumb) {
    ASSERT_TRUE(slider->Core().PaintedOnce());
    slider->painted.clear();
    slider->SetPosition(-25);  // thumb from (0, 0)-(12, 4) to (0, 63)-(12, 67)
    QApplication::processEvents();
    ASSERT_EQ(slider->painted.size(), 1u);
    const QRegion expected = (QRegion(-1, -1, 14, 6) | QRegion(-1, 62, 14, 6)) & slider->rect();
    EXPECT_EQ(slider->painted[0], expected);
}

TEST_F(SlideBarWidget, RemovingTheLabelClearsIndicatorLabel) {
    delete label;
    label = nullptr;
    EXPECT_EQ(slider->IndicatorLabel(), nullptr);
    slider->SetPosition(-30);  // no label to update: nothing happens
    EXPECT_EQ(slider->Position(), -30);
}

}  // namespace
