/*
 * Builds and runs the main test window: three tabbed pages (functional test, system checks,
 * engineering tests), a bottom row with progress bar, print and close buttons, and a status bar.
 * The measurement work itself lives in the owned TWorkbenchCore; the slots here mostly forward to
 * it, to per-click TIdChipHandlers or to the secondary windows. Every signal is connected through
 * Guarded, and exceptions the core raises come back through ReportException. The constructor
 * builds the core, then the controls, then sizes the window and lets the core finish setup, and
 * only then creates the secondary windows. The destructor tears down in the reverse dependency
 * order so nothing outlives the core it reads from.
 */
#include "workbench/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/Errors.h"
#include "common_qt/AppFont.h"
#include "common_qt/CrashReporter.h"
#include "common_qt/QtText.h"
#include "common_qt/TextArea.h"
#include "workbench/imd/ADCdisplay.h"
#include "workbench/chips/IDchipmemo.h"
#include "workbench/ChartStyle.h"
#include "workbench/chips/IdChipHandlers.h"
#include "workbench/imd/IMDGraphUnit.h"
#include "workbench/imd/IMDMappingUnit.h"
#include "workbench/chips/ManufactureDetails.h"
#include "workbench/MemoPrint.h"
#include "workbench/RadioDialogObj.h"
#include "workbench/RunFiles.h"
#include "workbench/measurement/SpectrumChartView.h"

// Global handle to the main window; the constructor sets it and the destructor clears it only if
// it still points at the instance being destroyed.
TForm1* Form1 = nullptr;

void SetUpApplication(QApplication& app) {
    app.setApplicationName(QStringLiteral("USBtessavoxTest"));
    UseApplicationFont();
}

namespace {

// The object name is set from the given identifier and the caption is decoded as Latin-1; an "&"
// in the caption marks the mnemonic letter.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* caption) {
    auto* r = new QRadioButton(QString::fromLatin1(caption), parent);
    r->setObjectName(QString::fromLatin1(name));
    return r;
}

// The amplifier choice of a page: "Amp1" (checked) over "Amp2".
QGroupBox* MakeAmpGroup(QWidget* parent, const char* name, const char* amp1Name,
                        const char* amp2Name, QRadioButton*& amp1, QRadioButton*& amp2) {
    // Both radios share the group box as parent, so Qt's auto-exclusivity keeps exactly one
    // checked; Amp1 starts checked, and the out parameters hand the caller both pointers.
    auto* group = new QGroupBox(parent);
    group->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(group);
    amp1 = MakeRadio(group, amp1Name, "Amp1");
    amp2 = MakeRadio(group, amp2Name, "Amp2");
    amp1->setChecked(true);
    layout->addWidget(amp1);
    layout->addWidget(amp2);
    return group;
}

}  // namespace

// Order matters: core_ and printer_ exist before any widget that reads them, and the exception
// reporter is installed before BuildControls and FormCreate run.
TForm1::TForm1(IUiServices& ui, IClock& clock, const RegionalSettings& regional,
               const ProgramInfo& info, QWidget* parent)
    : QMainWindow(parent),
      core_(std::make_unique<TWorkbenchCore>(ui, clock, regional)),
      printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    // Set first, so the global already points here while the rest of the constructor runs.
    Form1 = this;
    printDialog_ = StandardPrintDialog(this);
    // The setup dialog edits the passed printer in place and reports true only when accepted.
    printerSetupDialog_ = [this](QPrinter& printer) {
        QPageSetupDialog dialog(&printer, this);
        return dialog.exec() == QDialog::Accepted;
    };
    core_->SetExceptionReporter([this](const std::string& message) { ReportException(message); });
    // Controls must exist before FormCreate, which sizes the window from the built pages.
    BuildControls();
    FormCreate(info);
    // The other windows, created after the main window and kept.
    new TADCoscilloscope(*core_, this);
    new TIDchipMemoForm(*printer_, this);
    new TManufactureDetailsForm(core_->Regional(), this);
    new TIMDgraphForm(*core_, this);
    new TIMDmappingForm(*core_, printer_.get(), this);
}

// Members such as core_ are destroyed after this body but before QMainWindow deletes the child
// widgets, so anything that uses the core is removed or detached explicitly here first.
TForm1::~TForm1() {
    // The acquisition windows end their workers while the device is still there.
    for (QDialog* window : std::initializer_list<QDialog*>{IMDmappingForm, IMDgraphForm, ADCoscilloscope})
        if (window && window->parent() == this) delete window;
    // The chart views draw from models that the core owns; detach them first.
    if (FFTchart) FFTchart->DetachModel();
    if (Chart1) Chart1->DetachModel();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kDesignCaption));
    // Set on the main window, so the 13-pixel Arial font is inherited by every child that does not
    // set its own.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);

    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Stretch 1 lets the tabs take all extra height, leaving the bottom row at its natural height.
    outer->addWidget(PageControl1, 1);

    // Functional Test
    TabSheet1 = new QWidget;
    // The page is created without a parent; addTab below reparents it into the tab widget.
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    {
        auto* v = new QVBoxLayout(TabSheet1);
        Label1 = new QLabel(QStringLiteral("VantexA system"), TabSheet1);
        Label1->setObjectName(QStringLiteral("Label1"));
        v->addWidget(Label1);
        auto* row = new QHBoxLayout;
        FunctionalTestBtn = MakeButton(TabSheet1, "FunctionalTestBtn", "Run functional test");
        CancelBtn = MakeButton(TabSheet1, "CancelBtn", "Cancel");
        row->addWidget(FunctionalTestBtn);
        row->addWidget(CancelBtn);
        row->addStretch(1);
        v->addLayout(row);
        Memo1 = new TextArea(TabSheet1);
        Memo1->setObjectName(QStringLiteral("Memo1"));
        // The scroll bar stays visible even when the text fits, so the memo width does not change
        // as lines arrive.
        Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        v->addWidget(Memo1, 1);
    }
    PageControl1->addTab(TabSheet1, QStringLiteral("Functional Test"));

    // System checks
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    {
        auto* h = new QHBoxLayout(TabSheet2);
        auto* left = new QVBoxLayout;
        StimulusOutputBtn = MakeButton(TabSheet2, "StimulusOutputBtn", "Stimulus Output");
        GainCheckBtn = MakeButton(TabSheet2, "GainCheckBtn", "Gain Check");
        AttenuatorBtn = MakeButton(TabSheet2, "AttenuatorBtn", "Attenuator test");
        FrequencyBtn = MakeButton(TabSheet2, "FrequencyBtn", "Frequency test");
        for (QPushButton* b : {StimulusOutputBtn, GainCheckBtn, AttenuatorBtn, FrequencyBtn})
            left->addWidget(b);
        // The same Amp1/Amp2 choice appears again on the engineering page; the RadioButton*Click
        // slots keep the two groups in step.
        GroupBox1 = MakeAmpGroup(TabSheet2, "GroupBox1", "RadioButton1", "RadioButton2",
                                 RadioButton1, RadioButton2);
        left->addWidget(GroupBox1);
        left->addStretch(1);
        h->addLayout(left);
        // The view draws from the core's FFTchart model; the destructor detaches it before the
        // core goes away.
        FFTchart = new SpectrumChartView(core_->FFTchart, TabSheet2);
        FFTchart->setMinimumSize(600, 470);
        h->addWidget(FFTchart, 1);
    }
    PageControl1->addTab(TabSheet2, QStringLiteral("System checks"));

    // Engineering tests
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    {
        auto* h = new QHBoxLayout(TabSheet3);
        auto* left = new QVBoxLayout;
        THDbtn = MakeButton(TabSheet3, "THDbtn", "Harmonic distortion");
        IMDbtn = MakeButton(TabSheet3, "IMDbtn", "Inter-modulation");
        IMDgraphBtn = MakeButton(TabSheet3, "IMDgraphBtn", "IMD");
        CrosstalkBtn = MakeButton(TabSheet3, "CrosstalkBtn", "Crosstalk test");
        ADCnoiseBtn = MakeButton(TabSheet3, "ADCnoiseBtn", "ADC noise");
        AmpNoiseBtn = MakeButton(TabSheet3, "AmpNoiseBtn", "Amplifier Noise");
        for (QPushButton* b : {THDbtn, IMDbtn, IMDgraphBtn, CrosstalkBtn, ADCnoiseBtn, AmpNoiseBtn})
            left->addWidget(b);
        // A sunken horizontal line separating the measurement buttons from the ID chip buttons.
        Bevel1 = new QFrame(TabSheet3);
        Bevel1->setObjectName(QStringLiteral("Bevel1"));
        Bevel1->setFrameShape(QFrame::HLine);
        Bevel1->setFrameShadow(QFrame::Sunken);
        left->addWidget(Bevel1);
        // "&&" renders as a single ampersand, since a single "&" would mark a mnemonic.
        ReadPcbBtn = MakeButton(TabSheet3, "ReadPcbBtn", "Read Pcb ID && details");
        ReadProbeBtn = MakeButton(TabSheet3, "ReadProbeBtn", "Read Probe ID && details");
        StorePcbBtn = MakeButton(TabSheet3, "StorePcbBtn", "Store Pcb ID details");
        WipePcbBtn = MakeButton(TabSheet3, "WipePcbBtn", "Wipe pcb");
        WipeProbeBtn = MakeButton(TabSheet3, "WipeProbeBtn", "Wipe probe");
        for (QPushButton* b : {ReadPcbBtn, ReadProbeBtn, StorePcbBtn, WipePcbBtn, WipeProbeBtn})
            left->addWidget(b);
        GroupBox2 = MakeAmpGroup(TabSheet3, "GroupBox2", "RadioButton3", "RadioButton4",
                                 RadioButton3, RadioButton4);
        left->addWidget(GroupBox2);
        left->addStretch(1);
        h->addLayout(left);
        Chart1 = new SpectrumChartView(core_->Chart1, TabSheet3);
        Chart1->setMinimumSize(600, 470);
        h->addWidget(Chart1, 1);
    }
    PageControl1->addTab(TabSheet3, QStringLiteral("Engineering tests"));

    // Below the pages
    auto* bottom = new QHBoxLayout;
    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);  // a bar only, no percentage
    PrintBtn = MakeButton(central, "PrintBtn", "Print...");
    PrintSetupBtn = MakeButton(central, "PrintSetupBtn", "Print setup...");
    // "&Close" gives the button the Alt+C mnemonic.
    BitBtn4 = MakeButton(central, "BitBtn4", "&Close");
    BitBtn4->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(PrintBtn);
    bottom->addWidget(PrintSetupBtn);
    bottom->addWidget(BitBtn4);
    outer->addLayout(bottom);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    // The status text lives in this stretching label rather than in QStatusBar's temporary
    // message; SetStatusText and StatusBarText both use it.
    statusText_ = new QLabel(StatusBar1);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    StatusBar1->addWidget(statusText_, 1);
    setStatusBar(StatusBar1);

    // Handlers report their exceptions themselves (Guarded): none may cross Qt's code.
    connect(PageControl1, &QTabWidget::currentChanged, this,
            Guarded([this](int index) { PageControl1Change(index); }));
    // clicked fires only on user action, not on setChecked, so the mirroring inside the click
    // slots does not call back into them.
    connect(RadioButton1, &QRadioButton::clicked, this, Guarded([this] { RadioButton1Click(); }));
    connect(RadioButton2, &QRadioButton::clicked, this, Guarded([this] { RadioButton2Click(); }));
    connect(RadioButton3, &QRadioButton::clicked, this, Guarded([this] { RadioButton3Click(); }));
    connect(RadioButton4, &QRadioButton::clicked, this, Guarded([this] { RadioButton4Click(); }));
    connect(PrintBtn, &QPushButton::clicked, this, Guarded([this] { PrintBtnClick(); }));
    connect(PrintSetupBtn, &QPushButton::clicked, this, Guarded([this] { PrintSetupBtnClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, Guarded([this] { CancelBtnClick(); }));
    connect(FunctionalTestBtn, &QPushButton::clicked, this,
            Guarded([this] { FunctionalTestBtnClick(); }));
    // Goes through close(), so closeEvent still decides whether the window may close.
    connect(BitBtn4, &QPushButton::clicked, this, Guarded([this] { close(); }));
    // Table of measurement buttons and the member functions they run; each lambda captures its
    // member pointer by value as h.
    const std::pair<QPushButton*, void (TForm1::*)()> measurements[] = {
        {StimulusOutputBtn, &TForm1::StimulusOutputBtnClick},
        {GainCheckBtn, &TForm1::GainCheckBtnClick},
        {AttenuatorBtn, &TForm1::AttenuatorBtnClick},
        {FrequencyBtn, &TForm1::FrequencyBtnClick},
        {THDbtn, &TForm1::THDbtnClick},
        {IMDbtn, &TForm1::IMDbtnClick},
        {CrosstalkBtn, &TForm1::CrosstalkBtnClick},
        {ADCnoiseBtn, &TForm1::ADCnoiseBtnClick},
        {AmpNoiseBtn, &TForm1::AmpNoiseBtnClick},
    };
    for (const auto& [button, handler] : measurements)
        connect(button, &QPushButton::clicked, this, Guarded([this, h = handler] { (this->*h)(); }));
    connect(ReadPcbBtn, &QPushButton::clicked, this, Guarded([this] { ReadPcbBtnClick(); }));
    connect(ReadProbeBtn, &QPushButton::clicked, this, Guarded([this] { ReadProbeBtnClick(); }));
    connect(StorePcbBtn, &QPushButton::clicked, this, Guarded([this] { StorePcbBtnClick(); }));
    connect(WipePcbBtn, &QPushButton::clicked, this, Guarded([this] { WipePcbBtnClick(); }));
    connect(WipeProbeBtn, &QPushButton::clicked, this, Guarded([this] { WipeProbeBtnClick(); }));

    // Items are filled in each time IMDgraphBtnClick runs; only the captions are fixed here.
    RadioDialog1 = new TRadioDialog(this);
    RadioDialog1->setObjectName(QStringLiteral("RadioDialog1"));
    RadioDialog1->CaptionText = "IMD measurements";
    RadioDialog1->ItemsCaption = "Select measurement type";
    RadioDialog1->FormHeight = 0;
    connect(IMDgraphBtn, &QPushButton::clicked, this, Guarded([this] { IMDgraphBtnClick(); }));
}

void TForm1::FormCreate(const ProgramInfo& info) {
    // The window takes the size its pages need and cannot be made smaller.
    adjustSize();
    setMinimumSize(size());
    // The core's setup runs after the window has its final minimum size.
    core_->FormCreate(*this, info);
}

// A GuardedApplication reports the message its own way; without one, the core's UI service shows
// an error box.
void TForm1::ReportException(const std::string& message) {
    if (auto* app = dynamic_cast<GuardedApplication*>(QCoreApplication::instance()))
        app->ReportException(message);
    else
        core_->Ui().ErrorBox(message);
}

// findChildren also returns buttons of dialogs parented to this window, so only buttons whose
// top-level window is this one are kept.
QList<QPushButton*> TForm1::OwnButtons() const {
    // Dialogs and windows parented to this one (the chip windows, message
    // boxes) keep their buttons to themselves.
    QList<QPushButton*> own;
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->window() == this) own.append(b);
    return own;
}

// Affects every own button, Cancel and Close included.
void TForm1::DisableButtons() {
    for (QPushButton* b : OwnButtons()) b->setEnabled(false);
}

void TForm1::EnableButtons() {
    for (QPushButton* b : OwnButtons()) b->setEnabled(true);
}

void TForm1::ShowFunctionalTestPage() { PageControl1->setCurrentWidget(TabSheet1); }

// Disabled as well as hidden, so neither a click nor a mnemonic can reach it.
void TForm1::HideCancelButton() {
    CancelBtn->setEnabled(false);
    CancelBtn->hide();
}

// The core's narrow strings are converted with FromAnsi before display.
void TForm1::SetStatusText(const std::string& text) { statusText_->setText(FromAnsi(text)); }

QString TForm1::StatusBarText() const { return statusText_->text(); }

void TForm1::SetCaption(const std::string& text) { setWindowTitle(FromAnsi(text)); }

// Leaving for TabSheet3 outside engineering mode shows a notice and switches to TabSheet1; that
// switch emits currentChanged again, which then returns at the first check.
void TForm1::PageControl1Change(int index) {
    if (PageControl1->widget(index) != TabSheet3 || core_->EngineeringMode) return;
    core_->Ui().MessageBox("This page is not enabled, Engineering staff only");
    PageControl1->setCurrentWidget(TabSheet1);
}

// RadioButton1 pairs with RadioButton3 and RadioButton2 with RadioButton4; each click checks its
// partner on the other page and updates Amp1Selected.
void TForm1::RadioButton1Click() {
    if (!RadioButton3->isChecked()) RadioButton3->setChecked(true);
    core_->Amp1Selected = true;
}

void TForm1::RadioButton2Click() {
    if (!RadioButton4->isChecked()) RadioButton4->setChecked(true);
    core_->Amp1Selected = false;
}

void TForm1::RadioButton3Click() {
    if (!RadioButton1->isChecked()) RadioButton1->setChecked(true);
    core_->Amp1Selected = true;
}

void TForm1::RadioButton4Click() {
    if (!RadioButton2->isChecked()) RadioButton2->setChecked(true);
    core_->Amp1Selected = false;
}

// Only sets the core's flag; nothing is stopped directly here.
void TForm1::CancelBtnClick() { core_->CancelRequested = true; }

// A fresh TIdChipHandlers is built for each click over the core; IDchipMemoForm is dereferenced
// and must be non-null.
void TForm1::ReadPcbBtnClick() { TIdChipHandlers(*core_).ReadPcb(*IDchipMemoForm); }

void TForm1::ReadProbeBtnClick() { TIdChipHandlers(*core_).ReadProbe(*IDchipMemoForm); }

void TForm1::StorePcbBtnClick() { TIdChipHandlers(*core_).StorePcb(*ManufactureDetailsForm); }

void TForm1::WipePcbBtnClick() { TIdChipHandlers(*core_).WipePcb(); }

void TForm1::WipeProbeBtnClick() { TIdChipHandlers(*core_).WipeProbe(); }

// Execute returns the chosen index: 0 opens the single-measurement window, 1 the mapping window,
// and any other result does nothing.
void TForm1::IMDgraphBtnClick() {
    RadioDialog1->Items = "Single measurement\r\n3D mapping";
    switch (RadioDialog1->Execute()) {
        case 0: OpenImdStudyForm(); break;
        case 1: OpenImdMappingForm(); break;
        default: break;
    }
}

// Runs modally; the window is reused, not created per click.
void TForm1::OpenImdStudyForm() { IMDgraphForm->exec(); }

void TForm1::OpenImdMappingForm() { IMDmappingForm->exec(); }

// The result is ignored; an accepted dialog has already changed printer_ in place.
void TForm1::PrintSetupBtnClick() { printerSetupDialog_(*printer_); }

// Prints whatever the current page shows, the memo or that page's chart; after a cancelled print
// dialog nothing is printed.
void TForm1::PrintBtnClick() {
    if (!printDialog_(*printer_)) return;
    QWidget* page = PageControl1->currentWidget();
    if (page == TabSheet1) PrintMemo();
    else if (page == TabSheet2) PrintChart(*FFTchart, core_->FFTchart);
    else if (page == TabSheet3) PrintChart(*Chart1, core_->Chart1);
}

void TForm1::PrintMemo() { PrintMemoLines(*printer_, *Memo1); }

void TForm1::PrintChart(SpectrumChartView& view, SpectrumChart& model) {
    PrintOnWhitePanel(model, view, *printer_);
}

void TForm1::FormClose() { core_->FormClose(); }

void TForm1::closeEvent(QCloseEvent* event) {
    // While the core refuses, the close is ignored and the window stays open; FormClose is not
    // called.
    if (!core_->MayClose()) {
        event->ignore();
        return;
    }
    try {
        FormClose();
    } catch (const std::exception& e) {
        // The window closes all the same; only the stored name is lost.
        ReportException(e.what());
    }
    event->accept();
}
