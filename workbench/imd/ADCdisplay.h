#pragma once
// The "ADC oscilloscope" window: a live trace of the ADC's first channel,
// Start/Stop and a vertical zoom (buttons and the Up and Down arrow keys).
// Created at start-up with the other windows; no control of the program
// shows it.
#include <QChartView>
#include <QDialog>

#include "workbench/imd/ADCscope.h"
#include "workbench/imd/AcquisitionThread.h"

class QLineSeries;
class QPushButton;
class QToolButton;
class QValueAxis;
class TKeyPreview;
class TWorkbenchCore;

class TADCoscilloscope : public QDialog, private IADCscopeDisplay {
    Q_OBJECT
public:
    explicit TADCoscilloscope(TWorkbenchCore& core, QWidget* parent = nullptr);
    ~TADCoscilloscope() override;

    QChartView* Chart1 = nullptr;
    QLineSeries* Series1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;  // zoom in
    QToolButton* SpeedButton2 = nullptr;  // zoom out

    const TScopeTrace& Trace() const { return trace_; }
    int32_t Gain() const { return trace_.Gain(); }
    // An acquisition runs (from Start until its stop begins).
    bool Sampling() const { return control_.Current() == TAcquisitionControl::Phase::Collecting; }
    bool Collecting() const { return control_.Collecting(); }
    TAcquisitionControl::Phase Phase() const { return control_.Current(); }
    QValueAxis* BottomAxis() const { return axisX_; }
    QValueAxis* LeftAxis() const { return axisY_; }

    // Start when not sampling, Stop when sampling; nothing while a stop waits.
    void BitBtn1Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    // Draws the last block.
    void ShowTrace();

    // Closing: a running acquisition is stopped, then
    // cmdSetAdcChanEnables(3), low power and amplifier 1 off, always.
    void reject() override;

private:
    void Refresh();
    // IADCscopeDisplay, on the worker's thread.
    void ShowTrace(const TTraceSamples& samples) override;

    TADCscopeEngine engine_;
    TAcquisitionControl control_;
    TScopeTrace trace_;
    TTraceSamples samples_;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    TKeyPreview* keys_ = nullptr;
};

extern TADCoscilloscope* ADCoscilloscope;
