/*
 * The window draws a live trace from the ADC oscilloscope engine and lets the user start or stop
 * sampling and zoom the value axis. Start and Stop go through control_, which runs engine_.SetUp
 * on this thread, runs the worker on its own thread, and calls engine_.PowerDown after the join.
 * The worker calls the private ShowTrace(samples) once per block. That call hops to this thread,
 * keeps a copy and has trace_ turn it into chart points. Zoom buttons, arrow keys and chart
 * resizes only change trace_ or the label steps, then Refresh pushes trace_ back into the chart.
 */
#include "workbench/imd/ADCdisplay.h"

#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include "common_qt/CrashReporter.h"
#include "workbench/ChartStyle.h"
#include "workbench/KeyPreview.h"
#include "workbench/WorkbenchCore.h"

// Set by the constructor; the destructor clears it only while it still points at this window.
TADCoscilloscope* ADCoscilloscope = nullptr;

TADCoscilloscope::TADCoscilloscope(TWorkbenchCore& core, QWidget* parent)
    : QDialog(parent), engine_(core.Device, core.Clock(), *this), control_(engine_, core.Ui(), this) {
    ADCoscilloscope = this;
    setObjectName(QStringLiteral("ADCoscilloscope"));
    setWindowTitle(QStringLiteral("ADC oscilloscope"));

    auto* outer = new QVBoxLayout(this);
    Chart1 = new QChartView(new QChart(), this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setRenderHint(QPainter::Antialiasing, false);
    StyleChart(Chart1->chart(), axisX_, axisY_);
    Series1 = AddLine(Chart1->chart(), axisX_, axisY_, QStringLiteral("Series1"));
    Chart1->setMinimumSize(440, 190);
    outer->addWidget(Chart1, 1);

    auto* buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("Start sampling"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(SpeedButton2);
    outer->addLayout(buttons);
    resize(478, 262);

    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
    connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this] { SpeedButton1Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this] { SpeedButton2Click(); }));
    // The label steps depend on the plot area's pixel size, so they are worked out again whenever
    // the chart is resized.
    connect(Chart1->chart(), &QChart::plotAreaChanged, this, Guarded([this] {
                UpdateLabelSteps(Chart1->chart(), axisX_, trace_.BottomAxis(), axisY_, trace_.LeftAxis());
            }));
    // The arrow keys click the zoom buttons and still reach the control that has the focus.
    keys_ = new TKeyPreview(this, [this](int key) {
        if (key == Qt::Key_Up) SpeedButton1->click();
        else if (key == Qt::Key_Down) SpeedButton2->click();
        return false;
    });

    // PowerDown serves a worker that ended by an error. OnIdle puts the caption back after every
    // end of a collection, including a failed set-up.
    control_.PowerDown = [this] { engine_.PowerDown(); };
    control_.OnIdle = [this] { BitBtn1->setText(QStringLiteral("Start sampling")); };
    // The first draw shows the empty trace on the default axes: gain 1, -100..100 % and 0..10 ms.
    Refresh();
}

TADCoscilloscope::~TADCoscilloscope() {
    // Stops and joins a running worker, without power-down, while engine_ and this window still
    // exist. This matters because the worker calls ShowTrace on this window.
    control_.Shutdown();
    if (ADCoscilloscope == this) ADCoscilloscope = nullptr;
}

void TADCoscilloscope::Refresh() {
    QChart* chart = Chart1->chart();
    ApplyPanel(chart, trace_.Background(), trace_.Foreground(), "");
    const QColor fore = ToQColor(trace_.Foreground());
    ApplyAxis(axisX_, trace_.BottomAxis(), fore);
    ApplyAxis(axisY_, trace_.LeftAxis(), fore);
    UpdateLabelSteps(chart, axisX_, trace_.BottomAxis(), axisY_, trace_.LeftAxis());
    ShowLine(Series1, trace_.Points(), trace_.LineColor());
}

void TADCoscilloscope::BitBtn1Click() {
    // The caption changes before Start. If SetUp throws, Start ends the collection at once, and
    // OnIdle sets the caption back to "Start sampling".
    control_.Toggle(
        [this] {
            BitBtn1->setText(QStringLiteral("Stop sampling"));
            control_.Start([this] { engine_.SetUp(); });
        },
        [this] {
            BitBtn1->setText(QStringLiteral("Start sampling"));
            // Stop only asks the worker to stop and returns. PowerDown runs after the join, and
            // Toggle ignores clicks until then.
            control_.Stop([this] { engine_.PowerDown(); });
        });
}

void TADCoscilloscope::SpeedButton1Click() {
    // The points are unchanged; only the value axis narrows, so Refresh applies the new axis.
    trace_.ZoomIn();
    Refresh();
}

void TADCoscilloscope::SpeedButton2Click() {
    trace_.ZoomOut();
    Refresh();
}

void TADCoscilloscope::reject() {
    // No stop power-down is passed because CloseDown already ends with PowerDown. A collection
    // stopped by closing the window therefore powers down once, after the join.
    control_.CloseWindow(*this, nullptr, [this] { engine_.CloseDown(); });
}

void TADCoscilloscope::ShowTrace(const TTraceSamples& samples) {
    // The call blocks the worker until the lambda has run, so capturing samples by reference is
    // sound. The copy into samples_ leaves the worker free to overwrite its own buffer.
    InvokeOnThreadOf(this, [&] {
        samples_ = samples;
        ShowTrace();
    });
}

void TADCoscilloscope::ShowTrace() {
    trace_.ShowTrace(samples_);
    Refresh();
}
