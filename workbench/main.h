#pragma once
// The main window of the bench test program: three pages (functional test,
// system checks, engineering tests), the progress bar, printing and the status
// bar. The window only owns widgets; its data, start-up and shut-down live in
// TWorkbenchCore.
#include <QMainWindow>
#include <QPrinter>
#include <functional>
#include <memory>
#include <string>

#include "workbench/MemoPrint.h"
#include "workbench/WorkbenchCore.h"

class QApplication;
class QGroupBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class SpectrumChartView;
class TMeasurementWindowView;
class TRadioDialog;

class TForm1 : public QMainWindow, public IMainView {
    Q_OBJECT
public:
    // Builds the window and runs its start-up (FormCreate).
    TForm1(IUiServices& ui, IClock& clock, const RegionalSettings& regional, const ProgramInfo& info,
           QWidget* parent = nullptr);
    ~TForm1() override;

    TWorkbenchCore& Core() { return *core_; }
    const TWorkbenchCore& Core() const { return *core_; }

    // IMainView, also used by the test handlers.
    void DisableButtons() override;
    void EnableButtons() override;
    // Every push button of the window itself, hidden ones included; not those
    // of the dialogs and windows it parents.
    QList<QPushButton*> OwnButtons() const;
    void ShowFunctionalTestPage() override;
    void HideCancelButton() override;
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    QString StatusBarText() const;

    // The print dialog and the printer set-up dialog; each returns false when
    // cancelled. Replaceable so that a test prints to a PDF file without a dialog.
    using PrinterDialog = ::PrinterDialog;
    void SetPrintDialog(PrinterDialog dialog) { printDialog_ = std::move(dialog); }
    void SetPrinterSetupDialog(PrinterDialog dialog) { printerSetupDialog_ = std::move(dialog); }
    QPrinter& Printer() { return *printer_; }

    // Controls, named as in the window's design.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* FunctionalTestBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* StimulusOutputBtn = nullptr;
    QPushButton* GainCheckBtn = nullptr;
    QPushButton* AttenuatorBtn = nullptr;
    QPushButton* FrequencyBtn = nullptr;
    SpectrumChartView* FFTchart = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QPushButton* THDbtn = nullptr;
    QPushButton* IMDbtn = nullptr;
    QPushButton* IMDgraphBtn = nullptr;
    QPushButton* CrosstalkBtn = nullptr;
    QPushButton* ADCnoiseBtn = nullptr;
    QPushButton* AmpNoiseBtn = nullptr;
    QFrame* Bevel1 = nullptr;
    QPushButton* ReadPcbBtn = nullptr;
    QPushButton* ReadProbeBtn = nullptr;
    QPushButton* StorePcbBtn = nullptr;
    QPushButton* WipePcbBtn = nullptr;
    QPushButton* WipeProbeBtn = nullptr;
    SpectrumChartView* Chart1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* PrintSetupBtn = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    TRadioDialog* RadioDialog1 = nullptr;

    // Event handlers.
    void PageControl1Change(int index);
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void PrintBtnClick();
    void PrintSetupBtnClick();
    void CancelBtnClick();
    void ReadPcbBtnClick();
    void ReadProbeBtnClick();
    void StorePcbBtnClick();
    void WipePcbBtnClick();
    void WipeProbeBtnClick();
    // "IMD": the choice dialog, then the IMD study window (first choice) or
    // the IMD mapping window (second choice); nothing when cancelled.
    void IMDgraphBtnClick();
    // Show the IMD study and IMD mapping windows modally.
    virtual void OpenImdStudyForm();
    virtual void OpenImdMappingForm();
    void FunctionalTestBtnClick();
    // The system checks and the engineering spectrum tests (MeasuringWindow.cpp).
    void StimulusOutputBtnClick();
    void GainCheckBtnClick();
    void AttenuatorBtnClick();
    void FrequencyBtnClick();
    void THDbtnClick();
    void IMDbtnClick();
    void CrosstalkBtnClick();
    void ADCnoiseBtnClick();
    void AmpNoiseBtnClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void FormCreate(const ProgramInfo& info);
    void FormClose();
    void ReportException(const std::string& message);
    void PrintMemo();
    void PrintChart(SpectrumChartView& view, SpectrumChart& model);
    // Runs one measurement of an engine shown through a view of the window;
    // its error goes to the error box, and a close refused meanwhile is
    // carried out afterwards.
    template <class View = TMeasurementWindowView, class Engine>
    void RunMeasurement(void (Engine::*measurement)());
    // A close that was refused while a measurement ran is carried out once it
    // has ended.
    void CloseIfRequested();

    std::unique_ptr<TWorkbenchCore> core_;
    std::unique_ptr<QPrinter> printer_;
    PrinterDialog printDialog_;
    PrinterDialog printerSetupDialog_;
    QLabel* statusText_ = nullptr;
};

// The one main window; the other windows reach the shared data through it.
extern TForm1* Form1;

// The application title: the caption of the program's message boxes.
inline constexpr const char* kApplicationTitle = "USB Tessavox Test Program";

// Names the application object. The title is not made its display name: the
// window system would append that to every window title (the login box would
// lose "Login" in a narrow title bar). Makes the windows' font the font of
// every window and box.
void SetUpApplication(QApplication& app);
