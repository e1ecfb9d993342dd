/*
 * Builds the "IMD study" window and passes data between its sliders, the study engine and the bar
 * chart. The four slider panels sit in a row over the Start button and the count label, and the
 * chart fills the right-hand side. The button goes through control_.Toggle. Start reads the slider
 * positions into a settings value, which engine_.SetUp receives inside control_.Start. Each pass
 * comes back through the worker-thread ShowSpectrumBars overload, which stores the spectrum and
 * count on the form's thread and redraws. IMDgraphForm points at the live form and is cleared only
 * by that same form.
 */
#include "workbench/imd/IMDGraphUnit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common_qt/CrashReporter.h"
#include "workbench/imd/CDKSlide.h"
#include "workbench/ChartStyle.h"
#include "workbench/imd/ImdWidgets.h"
#include "workbench/measurement/SpectrumChartView.h"
#include "common_qt/WindowPlacement.h"
#include "workbench/WorkbenchCore.h"

TIMDgraphForm* IMDgraphForm = nullptr;

namespace {

// A panel with its title over a vertical slider and the slider's indicator under it.
QWidget* SliderPanel(QWidget* parent, const char* panelName, const char* sliderName, const char* titleName,
                     const char* title, const char* indicatorName, const TSlideBarDesign& design,
                     TCDKSlideBar*& slider, QLabel*& titleLabel, QLabel*& indicator) {
    // The panel has a title above the slider and the indicator below it, and the indicator is
    // bound to the slider as it is made.
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(panelName));
    auto* v = new QVBoxLayout(panel);
    titleLabel = MakeCentredLabel(panel, QString::fromLatin1(titleName), QString::fromLatin1(title));
    indicator = MakeCentredLabel(panel, QString::fromLatin1(indicatorName), QString());
    slider = MakeImdSlider(panel, QString::fromLatin1(sliderName), design, indicator);
    v->addWidget(titleLabel);
    v->addWidget(slider, 0, Qt::AlignHCenter);
    v->addWidget(indicator);
    v->addStretch(1);
    return panel;
}

}  // namespace

// engine_ gets this form as its display, and control_ gets a reference to engine_. So engine_ must
// be built before control_, and both need core_ already set.
TIMDgraphForm::TIMDgraphForm(TWorkbenchCore& core, QWidget* parent)
    : QDialog(parent),
      core_(core),
      chart_(MakeStudyChart()),
      engine_(core.Device, core.Clock(), core.SineTable, core.StimulusBuf, *this),
      control_(engine_, core.Ui(), this) {
    IMDgraphForm = this;
    setObjectName(QStringLiteral("IMDgraphForm"));
    setWindowTitle(QStringLiteral("IMD study"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(ArialFont(13));

    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* sliders = new QHBoxLayout;
    // Added in the order Panel1, Panel4, Panel3, Panel2, which gives F1, F2, L1, L2 from left to
    // right. The two level sliders share the same Level design.
    Panel1 = SliderPanel(this, "Panel1", "CDKSlideBar1", "Label2", "F1", "Label1", slider_designs::StudyF1,
                         CDKSlideBar1, Label2, Label1);
    Panel4 = SliderPanel(this, "Panel4", "CDKSlideBar4", "Label8", "F2", "Label7", slider_designs::StudyF2,
                         CDKSlideBar4, Label8, Label7);
    Panel3 = SliderPanel(this, "Panel3", "CDKSlideBar3", "Label6", "L1", "Label5", slider_designs::Level,
                         CDKSlideBar3, Label6, Label5);
    Panel2 = SliderPanel(this, "Panel2", "CDKSlideBar2", "Label4", "L2", "Label3", slider_designs::Level,
                         CDKSlideBar2, Label4, Label3);
    for (QWidget* panel : {Panel1, Panel4, Panel3, Panel2}) sliders->addWidget(panel);
    left->addLayout(sliders);
    BitBtn1 = MakeStartButton(this);
    left->addWidget(BitBtn1);
    Label9 = MakeAvesLabel(this);
    left->addWidget(Label9);
    left->addStretch(1);
    outer->addLayout(left);

    Chart1 = new SpectrumChartView(chart_, this);
    // Room for a label at every 5 dB and every 1 kHz.
    Chart1->setMinimumSize(560, 660);
    outer->addWidget(Chart1, 1);
    // The window takes the size its chart needs, centred on the screen.
    adjustSize();
    CentreOnScreen(*this);

    // control_ calls these hooks itself: PowerDown to quiet the engine, and OnIdle to put the
    // button caption back once collection has ended.
    control_.PowerDown = [this] { engine_.PowerDown(); };
    control_.OnIdle = [this] { ShowCollecting(BitBtn1, false); };
    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(); }));
}

TIMDgraphForm::~TIMDgraphForm() {
    // The worker is shut down first, while the chart and engine still exist. The global is cleared
    // only if it still points at this form.
    control_.Shutdown();
    Chart1->DetachModel();
    if (IMDgraphForm == this) IMDgraphForm = nullptr;
}

void TIMDgraphForm::BitBtn1Click() {
    control_.Toggle([this] { Start(); }, [this] { Stop(); });
}

// The settings lambda captures the values by copy at click time, so moving a slider later does not
// change the collection that is already running.
void TIMDgraphForm::Start() {
    ShowCollecting(BitBtn1, true);
    TIMDstudySettings settings;
    settings.Amp1 = core_.Amp1Selected;
    settings.F1 = CDKSlideBar1->Position();
    settings.F2 = CDKSlideBar4->Position();
    settings.L1 = CDKSlideBar3->Position();
    settings.L2 = CDKSlideBar2->Position();
    control_.Start([this, settings] { engine_.SetUp(settings); });
}

void TIMDgraphForm::Stop() {
    ShowCollecting(BitBtn1, false);
    control_.Stop([this] { engine_.PowerDown(); });
}

void TIMDgraphForm::reject() {
    // One of CloseWindow's two actions is nullptr here, and engine_.CloseDown is given as the
    // other.
    control_.CloseWindow(*this, nullptr, [this] { engine_.CloseDown(); });
}

void TIMDgraphForm::ShowSpectrumBars(const TIMDspectrum& spectrum, int64_t blockCount) {
    // The worker's data is copied into spectrum_ and blockCount_ on the form's thread. Because the
    // lambda captures by reference, it must have run before this call returns.
    InvokeOnThreadOf(this, [&] {
        spectrum_ = spectrum;
        blockCount_ = blockCount;
        ShowSpectrumBars();
    });
}

void TIMDgraphForm::ShowSpectrumBars() {
    // The bars are labelled with the engine's tones from the running or last collection, not with
    // the sliders' current positions.
    ShowStudyBars(chart_, spectrum_, engine_.F1(), engine_.F2());
    Label9->setText(QString::fromStdString(StudyAvesCaption(blockCount_)));
}
