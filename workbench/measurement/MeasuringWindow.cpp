/*
 * Connects the main window to its measurements: the view forwards status, buttons and progress to
 * the form, and each button builds a view and an engine for one run. RunMeasurement destroys both
 * before it checks for a close request made during the run, so the cursor is restored and the
 * handler is gone before the window may close. Exceptions derived from std::exception end up in
 * the form's error report, not in the event loop.
 */
#include "workbench/measurement/MeasuringWindow.h"

#include <QApplication>
#include <QProgressBar>

#include "workbench/measurement/EngineeringTests.h"
#include "workbench/measurement/FunctionalTestWindow.h"
#include "workbench/measurement/SpectrumChartView.h"
#include "workbench/measurement/SystemChecks.h"
#include "workbench/main.h"

// Restores the cursor if the view is destroyed while still busy.
TMeasurementWindowView::~TMeasurementWindowView() { SetBusyCursor(false); }

void TMeasurementWindowView::SetStatusText(const std::string& text) { form_.SetStatusText(text); }

void TMeasurementWindowView::DisableButtons() { form_.DisableButtons(); }

void TMeasurementWindowView::EnableButtons() { form_.EnableButtons(); }

void TMeasurementWindowView::SetBusyCursor(bool busy) {
    // Qt stacks override cursors, so busy_ keeps each setOverrideCursor paired with exactly one
    // restoreOverrideCursor.
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

// Where a measurement processes the window's messages it has just cleared or
// drawn its chart: the screen shows that chart before the messages run (and
// stays so through a long wait that follows).
void TMeasurementWindowView::ProcessMessages() {
    // Both charts are drawn before any queued messages run.
    for (SpectrumChartView* chart : {form_.FFTchart, form_.Chart1}) chart->ShowNow();
    QCoreApplication::processEvents();
}

void TMeasurementWindowView::SetProgress(int percent) {
    form_.ProgressBar1->setValue(percent);
    // repaint() paints at once instead of waiting for the event loop.
    form_.ProgressBar1->repaint();
}

template <class View, class Engine>
void TForm1::RunMeasurement(void (Engine::*measurement)()) {
    {
        View view(*this);
        Engine engine(Core(), view);
        try {
            (engine.*measurement)();
        } catch (const std::exception& e) {
            // Only std::exception is caught here; any other exception propagates out of the click
            // handler.
            ReportException(e.what());
        }
    }
    CloseIfRequested();
}

void TForm1::CloseIfRequested() {
    // Closes only when a request arrived and no run is active; the flag is cleared first, so the
    // request is carried out once.
    if (core_->CloseRequested && !core_->MeasurementRunning) {
        core_->CloseRequested = false;
        close();
    }
}

void TForm1::FunctionalTestBtnClick() {
    // The functional test names its own view type; for the other buttons View must come from the
    // template's default and Engine is deduced from the member pointer.
    RunMeasurement<TFunctionalTestWindowView>(&TFunctionalTest::Run);
}
void TForm1::StimulusOutputBtnClick() { RunMeasurement(&TSystemChecks::StimulusOutput); }
void TForm1::GainCheckBtnClick() { RunMeasurement(&TSystemChecks::GainCheck); }
void TForm1::AttenuatorBtnClick() { RunMeasurement(&TSystemChecks::AttenuatorCheck); }
void TForm1::FrequencyBtnClick() { RunMeasurement(&TSystemChecks::FrequencyCheck); }
void TForm1::THDbtnClick() { RunMeasurement(&TEngineeringTests::Harmonics); }
void TForm1::IMDbtnClick() { RunMeasurement(&TEngineeringTests::Intermodulation); }
void TForm1::CrosstalkBtnClick() { RunMeasurement(&TEngineeringTests::Crosstalk); }
void TForm1::ADCnoiseBtnClick() { RunMeasurement(&TEngineeringTests::AdcNoise); }
void TForm1::AmpNoiseBtnClick() { RunMeasurement(&TEngineeringTests::AmplifierNoise); }
