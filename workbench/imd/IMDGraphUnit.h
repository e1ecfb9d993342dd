#pragma once
// The "IMD study" window: sliders for F1, F2, L1 and L2, Start/Stop, and the
// live bar spectrum of the selected amplifier's two-tone response, averaged
// over every block since Start. Created at start-up and kept: sliders, the
// last bars and the captions persist between showings.
#include <QDialog>
#include <cstdint>

#include "workbench/imd/AcquisitionThread.h"
#include "workbench/imd/IMDstudy.h"
#include "workbench/measurement/SpectrumChart.h"

class QLabel;
class QPushButton;
class QWidget;
class SpectrumChartView;
class TCDKSlideBar;
class TWorkbenchCore;

class TIMDgraphForm : public QDialog, private IIMDstudyDisplay {
    Q_OBJECT
public:
    // The device, the amplifier choice, the sine table and the DAC buffer
    // are the main window's.
    explicit TIMDgraphForm(TWorkbenchCore& core, QWidget* parent = nullptr);
    ~TIMDgraphForm() override;

    // Controls, named as in the window's design.
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Panel4 = nullptr;
    TCDKSlideBar* CDKSlideBar1 = nullptr;  // F1, Hz
    TCDKSlideBar* CDKSlideBar4 = nullptr;  // F2, Hz
    TCDKSlideBar* CDKSlideBar3 = nullptr;  // L1, dB
    TCDKSlideBar* CDKSlideBar2 = nullptr;  // L2, dB
    QLabel* Label2 = nullptr;  // "F1", its indicator Label1
    QLabel* Label1 = nullptr;
    QLabel* Label8 = nullptr;  // "F2", its indicator Label7
    QLabel* Label7 = nullptr;
    QLabel* Label6 = nullptr;  // "L1", its indicator Label5
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;  // "L2", its indicator Label3
    QLabel* Label3 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    SpectrumChartView* Chart1 = nullptr;
    QLabel* Label9 = nullptr;

    const SpectrumChart& ChartModel() const { return chart_; }
    // The worker's collecting flag.
    bool Collecting() const { return control_.Collecting(); }
    TAcquisitionControl::Phase Phase() const { return control_.Current(); }
    // Tones of the running or last collection.
    int32_t F1() const { return engine_.F1(); }
    int32_t F2() const { return engine_.F2(); }
    int64_t BlockCount() const { return blockCount_; }

    // Start when idle, Stop while collecting; nothing while a stop waits.
    void BitBtn1Click();
    // Redraws the bars of the last pass and the count label.
    void ShowSpectrumBars();

    // Closing (the close box, Escape): a running collection is stopped, then
    // cmdSetAdcChanEnables(3), low power and the amplifiers off, always.
    void reject() override;

private:
    void Start();
    void Stop();
    // IIMDstudyDisplay, on the worker's thread.
    void ShowSpectrumBars(const TIMDspectrum& spectrum, int64_t blockCount) override;

    TWorkbenchCore& core_;
    SpectrumChart chart_;
    TIMDstudyEngine engine_;
    TAcquisitionControl control_;
    TIMDspectrum spectrum_;
    int64_t blockCount_ = 0;
};

extern TIMDgraphForm* IMDgraphForm;
