/*
 * Builds the "IMD mapping" window and runs a collection over a grid of frequencies and levels. The
 * sliders and spin boxes define the grid, and a button pair chooses loopback or probe routing. A
 * second pair decides whether collection continues or freezes. A set of display buttons picks what
 * the chart plots. map_ is shared by the chart (built over it), by each point the worker reports
 * and by file save and load. Start checks the slider ranges, then, inside control_.Start, resets
 * the counters, fills map_ and the chart with the grid, and sets up the device. The worker reads
 * the controls through Settings and delivers each point through ShowLatestPoint, and both are run
 * on the form's thread. Loading a file is refused unless the control is idle.
 */
#include "workbench/imd/IMDMappingUnit.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/Numeric.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtText.h"
#include "workbench/imd/CDKSlide.h"
#include "workbench/ChartStyle.h"
#include "workbench/imd/ImdWidgets.h"
#include "workbench/imd/IMDmapChartView.h"
#include "workbench/KeyPreview.h"
#include "workbench/imd/RealSpinEdit.h"
#include "workbench/WorkbenchCore.h"

TIMDmappingForm* IMDmappingForm = nullptr;

namespace {

// Every speed button is checkable. Only the QButtonGroup it is added to later makes it exclusive
// with the others in its set.
QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setCheckable(true);
    b->setAutoRaise(false);
    return b;
}

// A speed button that shows a glyph and no caption.
QToolButton* MakeGlyphButton(QWidget* parent, const char* name, const QIcon& glyph, const QString& hint) {
    QToolButton* b = MakeSpeedButton(parent, name, QString(), hint);
    b->setIcon(glyph);
    return b;
}

// The phase button's glyph: two sine waves, one shifted against the other.
QIcon PhaseGlyph() {
    // The pixmap is 16 by 16 pixels and each curve has one point per x from 0 to 15, with y = 8 −
    // 5·sin(2πx/15 + shift), so it stays between y 3 and 13. At x = 0 the black curve is at 8 and
    // the red one, shifted 1.6 rad (about a quarter period), is at 8 − 5·sin 1.6 ≈ 3.0.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& [shift, colour] : {std::pair{0.0, QColor(Qt::black)}, std::pair{1.6, QColor(Qt::red)}}) {
        QPainterPath path;
        for (int x = 0; x <= 15; ++x) {
            const QPointF point(x, 8 - 5 * std::sin(x / 15.0 * 2 * M_PI + shift));
            if (x == 0) path.moveTo(point);
            else path.lineTo(point);
        }
        painter.setPen(QPen(colour, 1.2));
        painter.drawPath(path);
    }
    return QIcon(pixmap);
}

QSpinBox* MakeSpinEdit(QWidget* parent, const char* name, int min, int max, int value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

// A slider with its title and, over it, the label that shows its position.
QWidget* SliderColumn(QWidget* parent, const char* sliderName, const char* title, const TSlideBarDesign& design,
                      TCDKSlideBar*& slider) {
    // Unlike the study window's panel, the indicator here is above the slider. Its object name is
    // the slider's name plus "Indicator", and the title label has no object name.
    auto* column = new QWidget(parent);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(2, 2, 2, 2);
    v->addWidget(MakeCentredLabel(column, QString(), QString::fromLatin1(title)));
    QLabel* indicator =
        MakeCentredLabel(column, QString::fromLatin1(sliderName) + QStringLiteral("Indicator"), QString());
    v->addWidget(indicator);
    slider = MakeImdSlider(column, QString::fromLatin1(sliderName), design, indicator);
    v->addWidget(slider, 0, Qt::AlignHCenter);
    v->addStretch(1);
    return column;
}

QButtonGroup* ExclusivePair(QObject* parent, QToolButton* down, QToolButton* up) {
    // In an exclusive group exactly one of the two stays down, and the first button given starts
    // down. The group is owned by its parent, so the returned pointer can be ignored.
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    group->addButton(down);
    group->addButton(up);
    down->setChecked(true);
    return group;
}

}  // namespace

// The chart's level-count function reads RxSpinEdit4, which does not exist until BuildControls
// runs. That is why it is a lambda that reads the box only when called, rounding its value to an
// int32_t.
TIMDmappingForm::TIMDmappingForm(TWorkbenchCore& core, QPrinter* printer, QWidget* parent)
    : QDialog(parent),
      core_(core),
      chart_(map_, [this] { return num::Round<int32_t>(RxSpinEdit4->value()); }),
      engine_(core.Device, core.Clock(), core.SineTable, core.StimulusBuf, *this),
      control_(engine_, core.Ui(), this) {
    IMDmappingForm = this;
    BuildControls();
    if (printer) Chart1->SetPrinter(printer);

    // The save dialog opens in the application's folder and adds ".IMDdata" when no suffix is
    // typed. Because overwrite confirmation is off, choosing an existing file replaces it without
    // asking. Cancelling returns nullopt.
    saveDialog_ = [this]() -> std::optional<std::string> {
        QFileDialog dialog(this, QString(), QCoreApplication::applicationDirPath(),
                           QStringLiteral("IMD data file (*.IMDdata)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("IMDdata"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return ToAnsi(dialog.selectedFiles().front());
    };
    // An empty name means the dialog was cancelled, and that becomes nullopt.
    openDialog_ = [this]() -> std::optional<std::string> {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("IMD mapping data (*.IMDdata)"));
        if (file.isEmpty()) return std::nullopt;
        return ToAnsi(file);
    };

    control_.PowerDown = [this] { engine_.PowerDown(); };
    // When the control goes idle, loading from a file is also enabled again.
    control_.OnIdle = [this] {
        ShowCollecting(BitBtn1, false);
        SetCollectingControls(false);
    };
}

TIMDmappingForm::~TIMDmappingForm() {
    control_.Shutdown();
    Chart1->DetachModel();
    if (IMDmappingForm == this) IMDmappingForm = nullptr;
}

void TIMDmappingForm::BuildControls() {
    setObjectName(QStringLiteral("IMDmappingForm"));
    setWindowTitle(QStringLiteral("IMD mapping"));
    setFont(ArialFont(13));

    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;

    auto* sliders = new QHBoxLayout;
    sliders->addWidget(SliderColumn(this, "CDKSlideBar1", "Start", slider_designs::MapStart, CDKSlideBar1));
    sliders->addWidget(SliderColumn(this, "CDKSlideBar4", "Stop", slider_designs::MapStop, CDKSlideBar4));
    sliders->addWidget(SliderColumn(this, "CDKSlideBar3", "L1", slider_designs::Level, CDKSlideBar3));
    sliders->addWidget(SliderColumn(this, "CDKSlideBar2", "L2", slider_designs::Level, CDKSlideBar2));
    left->addLayout(sliders);

    auto* boxes = new QGridLayout;
    // The ranges are: points per octave 1 to 8 (default 2), ratio 1.05 to 1.6 in steps of 0.02
    // (default 1.22), level increment 1 to 5 dB (default 1) and number of levels 1 to 10 (default
    // 1).
    RxSpinEdit1 = MakeSpinEdit(this, "RxSpinEdit1", 1, 8, 2);
    RxSpinEdit2 = new TRealSpinEdit(core_.Regional(), this);
    RxSpinEdit2->setObjectName(QStringLiteral("RxSpinEdit2"));
    RxSpinEdit2->SetRange(1.05, 1.6);
    RxSpinEdit2->SetIncrement(0.02);
    RxSpinEdit2->SetDecimals(2);
    RxSpinEdit2->SetValue(1.22);
    RxSpinEdit3 = MakeSpinEdit(this, "RxSpinEdit3", 1, 5, 1);
    RxSpinEdit4 = MakeSpinEdit(this, "RxSpinEdit4", 1, 10, 1);
    const std::pair<const char*, QWidget*> rows[] = {{"Points/octave", RxSpinEdit1},
                                                     {"F1/F2 ratio", RxSpinEdit2},
                                                     {"L1/L2 inc (dB)", RxSpinEdit3},
                                                     {"Num levels", RxSpinEdit4}};
    int row = 0;
    // Each caption goes in column 0 and its box in column 1. The caption is the box's buddy, so
    // the label passes focus to the box.
    for (const auto& [caption, box] : rows) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        label->setBuddy(box);
        boxes->addWidget(label, row, 0);
        boxes->addWidget(box, row, 1);
        ++row;
    }
    left->addLayout(boxes);

    QStyle* look = style();
    SpeedButton1 = MakeGlyphButton(this, "SpeedButton1", look->standardIcon(QStyle::SP_BrowserReload),
                                   QStringLiteral("Use loopback relay"));
    SpeedButton2 = MakeGlyphButton(this, "SpeedButton2", look->standardIcon(QStyle::SP_ArrowRight),
                                   QStringLiteral("Route signal through probe"));
    SpeedButton8 = MakeGlyphButton(this, "SpeedButton8", look->standardIcon(QStyle::SP_MediaSeekForward),
                                   QStringLiteral("Continue collecting data"));
    SpeedButton9 = MakeGlyphButton(this, "SpeedButton9", look->standardIcon(QStyle::SP_MediaPause),
                                   QStringLiteral("Freeze data collection"));
    ExclusivePair(this, SpeedButton1, SpeedButton2);
    ExclusivePair(this, SpeedButton8, SpeedButton9);
    for (auto [a, b] : {std::pair{SpeedButton1, SpeedButton2}, std::pair{SpeedButton8, SpeedButton9}}) {
        auto* pair = new QHBoxLayout;
        pair->addWidget(a);
        pair->addWidget(b);
        left->addLayout(pair);
    }

    BitBtn1 = MakeStartButton(this);
    left->addWidget(BitBtn1);

    auto* display = new QGridLayout;
    SpeedButton3 = MakeSpeedButton(this, "SpeedButton3", QStringLiteral("DP"), QStringLiteral("Plot IMD"));
    SpeedButton4 = MakeSpeedButton(this, "SpeedButton4", QStringLiteral("N"), QStringLiteral("Plot noise"));
    SpeedButton5 = MakeGlyphButton(this, "SpeedButton5", PhaseGlyph(), QStringLiteral("Plot phase"));
    SpeedButton10 = MakeSpeedButton(this, "SpeedButton10", QStringLiteral("s/n"), QString());
    SpeedButton6 = MakeSpeedButton(this, "SpeedButton6", QStringLiteral("abs"),
                                   QStringLiteral("Plot absolute levels"));
    SpeedButton7 = MakeSpeedButton(this, "SpeedButton7", QStringLiteral("re"),
                                   QStringLiteral("Plot signal relative to L2"));
    // QButtonGroup is exclusive by default, so one of the four quantity buttons and one of the two
    // reference buttons are always down. DP and abs start down.
    quantity_ = new QButtonGroup(this);
    for (QToolButton* b : {SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton10}) quantity_->addButton(b);
    reference_ = new QButtonGroup(this);
    for (QToolButton* b : {SpeedButton6, SpeedButton7}) reference_->addButton(b);
    SpeedButton3->setChecked(true);
    SpeedButton6->setChecked(true);
    UpBtn = new QToolButton(this);
    UpBtn->setObjectName(QStringLiteral("UpBtn"));
    UpBtn->setArrowType(Qt::UpArrow);
    UpBtn->setToolTip(QStringLiteral("Move display up by 5dB"));
    DownBtn = new QToolButton(this);
    DownBtn->setObjectName(QStringLiteral("DownBtn"));
    DownBtn->setArrowType(Qt::DownArrow);
    DownBtn->setToolTip(QStringLiteral("Move display down by 5dB"));
    display->addWidget(SpeedButton3, 0, 0);
    display->addWidget(SpeedButton4, 0, 1);
    display->addWidget(SpeedButton5, 0, 2);
    display->addWidget(SpeedButton10, 0, 3);
    display->addWidget(SpeedButton6, 1, 0);
    display->addWidget(SpeedButton7, 1, 1);
    display->addWidget(UpBtn, 1, 2);
    display->addWidget(DownBtn, 1, 3);
    left->addLayout(display);

    Label9 = MakeAvesLabel(this);
    left->addWidget(Label9);
    left->addStretch(1);
    outer->addLayout(left);

    Chart1 = new TIMDmapChartView(chart_, this);
    Chart1->setMinimumSize(560, 400);
    outer->addWidget(Chart1, 1);
    // The window takes the size its chart needs.
    adjustSize();

    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
    // All six display buttons share one handler, which reads the checked state of every button
    // instead of using the button that was clicked.
    for (QToolButton* b : {SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton10, SpeedButton6, SpeedButton7})
        connect(b, &QToolButton::clicked, this, Guarded([this] { SpeedButton3Click(); }));
    connect(UpBtn, &QToolButton::clicked, this, Guarded([this] { UpBtnClick(); }));
    connect(DownBtn, &QToolButton::clicked, this, Guarded([this] { DownBtnClick(); }));
    connect(Chart1->Savedatatofile1, &QAction::triggered, this, Guarded([this] { Savedatatofile1Click(); }));
    connect(Chart1->Loaddatafromfile1, &QAction::triggered, this, Guarded([this] { Loaddatafromfile1Click(); }));
    keys_ = TKeyPreview::UpDownButtons(this, UpBtn, DownBtn);
}

// Reads the current sliders and boxes. These values are used to build the grid, to answer Settings
// and to write the file header.
TIMDcontrols TIMDmappingForm::Controls() const {
    TIMDcontrols c;
    c.Start = CDKSlideBar1->Position();
    c.Stop = CDKSlideBar4->Position();
    c.L1 = CDKSlideBar3->Position();
    c.L2 = CDKSlideBar2->Position();
    c.PointsPerOctave = RxSpinEdit1->value();
    c.Ratio = RxSpinEdit2->Value();
    c.Inc = RxSpinEdit3->value();
    c.NumLevels = RxSpinEdit4->value();
    return c;
}

void TIMDmappingForm::BitBtn1Click() {
    control_.Toggle([this] { Start(); }, [this] { Stop(); });
}

void TIMDmappingForm::Start() {
    // Slider positions loaded from a file are not limited to the ranges:
    // such a value would reach the attenuators or the grid.
    const std::pair<const char*, TCDKSlideBar*> sliders[] = {
        {"Start", CDKSlideBar1}, {"Stop", CDKSlideBar4}, {"L1", CDKSlideBar3}, {"L2", CDKSlideBar2}};
    for (const auto& [name, slider] : sliders) {
        if (auto refused = SliderOutOfRange(name, slider->Position(), slider->Min(), slider->Max())) {
            core_.Ui().ErrorBox(*refused);
            return;
        }
    }
    ShowCollecting(BitBtn1, true);
    SetCollectingControls(true);
    // The order matters: BuildGrid reads the controls and clears the chart after the display mode
    // has been reset, and the device is set up last using the loopback choice and the two levels.
    control_.Start([this] {
        engine_.BeginCollection();
        curFreq_ = 0;
        curLevel_ = 0;
        chart_.ResetDisplayMode();
        BuildGrid();
        // "DP" and "abs" down without their click: title and axis stay.
        SpeedButton3->setChecked(true);
        SpeedButton6->setChecked(true);
        engine_.SetUpDevice(core_.Amp1Selected, SpeedButton1->isChecked(), CDKSlideBar3->Position(),
                            CDKSlideBar2->Position());
    });
}

void TIMDmappingForm::BuildGrid() {
    // Levels and frequencies are indexed from 1. Level n lowers both tones by Inc·(n−1) dB. For
    // example, with L1 = 60, L2 = 50 and Inc = 2, level 3 has a step of 4 and is stored as 56 and
    // 46. Every point starts at −130 in both measured fields and 0 in the last field. The chart
    // plots each point at f2/1000 and −130.
    const TIMDcontrols c = Controls();
    const TIMDgrid grid = IMDgrid(c);
    chart_.ClearSeries();
    map_.NFreqs = grid.NFreqs();
    for (int level = 1; level <= grid.Levels; ++level) {
        const double step = c.Inc * (level - 1);
        for (int fi = 1; fi <= grid.NFreqs(); ++fi) {
            const int32_t f2 = grid.F2[static_cast<std::size_t>(fi - 1)];
            map_.Points[fi][level] = {f2, c.L1 - step, c.L2 - step, -130, -130, 0};
            chart_.AddGridPoint(level, f2 / 1000.0, -130);
        }
    }
    // The total is kept so that the caption can show progress against it.
    totalPoints_ = grid.TotalPoints();
}

void TIMDmappingForm::Stop() {
    ShowCollecting(BitBtn1, false);
    control_.Stop([this] { engine_.PowerDown(); });
}

void TIMDmappingForm::reject() {
    // Here the first action of CloseWindow is PowerDown and the second is nullptr, the reverse of
    // the study window.
    control_.CloseWindow(*this, [this] { engine_.PowerDown(); }, nullptr);
}

void TIMDmappingForm::SetCollectingControls(bool collecting) {
    // A load during collection would replace map_ while the worker is writing into it.
    // Loaddatafromfile1Click also checks for the idle phase.
    Chart1->Loaddatafromfile1->setEnabled(!collecting);
}

TIMDmapSettings TIMDmappingForm::Settings() {
    // This is read by the worker. The lambda fills s by reference, so it must have run before this
    // call returns.
    TIMDmapSettings s;
    InvokeOnThreadOf(this, [&] {
        s.Controls = Controls();
        s.ContinueCollecting = SpeedButton8->isChecked();
    });
    return s;
}

void TIMDmappingForm::ShowLatestPoint(const TIMDmapLatest& latest) {
    InvokeOnThreadOf(this, [&] {
        // Each report overwrites one cell of map_ at [CurFreq][CurLevel] and updates the counters.
        // The chart and caption are then redrawn on the form's thread.
        map_.Points[latest.CurFreq][latest.CurLevel] = latest.Point;
        curFreq_ = latest.CurFreq;
        curLevel_ = latest.CurLevel;
        totalAverages_ = latest.TotalAverages;
        pointCount_ = latest.PointCount;
        ShowLatestPoint();
    });
}

void TIMDmappingForm::ShowLatestPoint() {
    chart_.ShowLatestPoint(curFreq_, curLevel_);
    // repaint() paints at once instead of queueing an update.
    Chart1->repaint();
    Label9->setText(QString::fromStdString(AvesCaption(totalAverages_, pointCount_, totalPoints_)));
}

void TIMDmappingForm::RedrawAll() { chart_.RedrawAll(); }

void TIMDmappingForm::SpeedButton3Click() {
    // DP is used when none of the other three quantity buttons is down. The second argument is
    // true for absolute levels (abs down) and false for levels relative to L2.
    TIMDquantity quantity = TIMDquantity::DP;
    if (SpeedButton4->isChecked()) quantity = TIMDquantity::Noise;
    else if (SpeedButton5->isChecked()) quantity = TIMDquantity::Phase;
    else if (SpeedButton10->isChecked()) quantity = TIMDquantity::SigNoise;
    chart_.DisplayButtonClick(quantity, SpeedButton6->isChecked());
}

void TIMDmappingForm::UpBtnClick() { chart_.UpBtnClick(); }

void TIMDmappingForm::DownBtnClick() { chart_.DownBtnClick(); }

void TIMDmappingForm::Savedatatofile1Click() {
    // The header is built from the controls as they are now, together with map_'s frequency count.
    // Only EInOutError is turned into an error box.
    const std::optional<std::string> path = saveDialog_ ? saveDialog_() : std::nullopt;
    if (!path) return;
    try {
        SaveIMDfile(*path, IMDfileHeader(Controls(), map_.NFreqs), map_.Points);
    } catch (const EInOutError& e) {
        core_.Ui().ErrorBox(e.what());
    }
}

void TIMDmappingForm::Loaddatafromfile1Click() {
    // The phase is checked again after the dialog closes, in case it changed while the dialog was
    // open.
    if (control_.Current() != TAcquisitionControl::Phase::Idle) return;
    const std::optional<std::string> path = openDialog_ ? openDialog_() : std::nullopt;
    if (!path || control_.Current() != TAcquisitionControl::Phase::Idle) return;
    TIMDfile file;
    try {
        file = LoadIMDfile(*path);
    } catch (const EInOutError& e) {
        core_.Ui().ErrorBox(e.what());
        return;
    }
    const TIMDfileHeader& h = file.Header;
    // The positions are stored as read, without clamping, which is why Start checks the ranges.
    // QSpinBox::setValue, in contrast, clamps the box values to their ranges.
    CDKSlideBar1->SetPosition(h.Start);
    CDKSlideBar4->SetPosition(h.Stop);
    CDKSlideBar3->SetPosition(h.L1);
    CDKSlideBar2->SetPosition(h.L2);
    RxSpinEdit1->setValue(h.PointsPerOctave);
    RxSpinEdit2->SetValue(h.Ratio);
    RxSpinEdit3->setValue(h.Inc);
    RxSpinEdit4->setValue(h.NumLevels);
    map_.NFreqs = h.NFreqs;
    map_.Points = file.Points;
    // The file's points replace map_ completely, and the whole chart is redrawn from them.
    RedrawAll();
}
