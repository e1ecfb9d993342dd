#pragma once
// The "IMD mapping" window: the settings of a map (Start and Stop of F2, the
// levels L1 and L2, points per octave, F1/F2 ratio, level step and number of
// levels, loop-back or probe, continue or freeze), Start/Stop, and the map's
// chart with its six display modes, the 5 dB shifts, printing and the
// .IMDdata file. Created at start-up and kept: settings, map and chart
// persist between showings.
//
// The map (Points, NFreqs) belongs to this window's thread: the worker hands
// every stored point over in its display call, so a redraw or a save never
// sees half a record.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "workbench/imd/AcquisitionThread.h"
#include "workbench/imd/IMDdata.h"
#include "workbench/imd/IMDmapChart.h"
#include "workbench/imd/IMDmapping.h"

class QButtonGroup;
class QLabel;
class QPrinter;
class QPushButton;
class QSpinBox;
class QToolButton;
class TCDKSlideBar;
class TIMDmapChartView;
class TKeyPreview;
class TRealSpinEdit;
class TWorkbenchCore;

class TIMDmappingForm : public QDialog, private IIMDmappingSite {
    Q_OBJECT
public:
    // printer: the program's printer for "Print graph" (null: one of the chart's own).
    TIMDmappingForm(TWorkbenchCore& core, QPrinter* printer = nullptr, QWidget* parent = nullptr);
    ~TIMDmappingForm() override;

    // Controls, named as in the window's design.
    TCDKSlideBar* CDKSlideBar1 = nullptr;  // "Start", Hz
    TCDKSlideBar* CDKSlideBar4 = nullptr;  // "Stop", Hz
    TCDKSlideBar* CDKSlideBar3 = nullptr;  // "L1", dB
    TCDKSlideBar* CDKSlideBar2 = nullptr;  // "L2", dB
    QSpinBox* RxSpinEdit1 = nullptr;       // "Points/octave"
    TRealSpinEdit* RxSpinEdit2 = nullptr;  // "F1/F2 ratio"
    QSpinBox* RxSpinEdit3 = nullptr;       // "L1/L2 inc (dB)"
    QSpinBox* RxSpinEdit4 = nullptr;       // "Num levels"
    QToolButton* SpeedButton1 = nullptr;   // "Use loopback relay"
    QToolButton* SpeedButton2 = nullptr;   // "Route signal through probe"
    QToolButton* SpeedButton8 = nullptr;   // "Continue collecting data"
    QToolButton* SpeedButton9 = nullptr;   // "Freeze data collection"
    QPushButton* BitBtn1 = nullptr;
    QToolButton* SpeedButton3 = nullptr;   // "DP"
    QToolButton* SpeedButton4 = nullptr;   // "N"
    QToolButton* SpeedButton5 = nullptr;   // phase
    QToolButton* SpeedButton10 = nullptr;  // "s/n"
    QToolButton* SpeedButton6 = nullptr;   // "abs"
    QToolButton* SpeedButton7 = nullptr;   // "re"
    QToolButton* UpBtn = nullptr;
    QToolButton* DownBtn = nullptr;
    QLabel* Label9 = nullptr;
    TIMDmapChartView* Chart1 = nullptr;

    const TIMDmap& Map() const { return map_; }
    const TIMDmapChart& ChartModel() const { return chart_; }
    TIMDmappingEngine& Engine() { return engine_; }
    bool Collecting() const { return control_.Collecting(); }
    TAcquisitionControl::Phase Phase() const { return control_.Current(); }
    int32_t TotalPoints() const { return totalPoints_; }
    int64_t TotalAverages() const { return totalAverages_; }
    int32_t PointCount() const { return pointCount_; }
    int32_t CurFreq() const { return curFreq_; }
    int32_t CurLevel() const { return curLevel_; }

    // The settings controls as they stand.
    TIMDcontrols Controls() const;

    // Start when idle, Stop while collecting; nothing while a stop waits.
    void BitBtn1Click();
    // The six display buttons.
    void SpeedButton3Click();
    void UpBtnClick();
    void DownBtnClick();
    // The point stored last, drawn at once, and the averages label.
    void ShowLatestPoint();
    void RedrawAll();
    // The pop-up menu's file items; both ask for the file first (Cancel:
    // nothing happens). Loading is unavailable while collecting.
    void Savedatatofile1Click();
    void Loaddatafromfile1Click();

    // The file dialogs, replaceable so that a test names the file; each
    // returns nothing when cancelled. Names are Windows-1252 text.
    using FileDialog = std::function<std::optional<std::string>()>;
    void SetSaveDialog(FileDialog dialog) { saveDialog_ = std::move(dialog); }
    void SetOpenDialog(FileDialog dialog) { openDialog_ = std::move(dialog); }

    // Closing (the close box, Escape): a running collection is stopped as by
    // Stop; nothing else.
    void reject() override;

private:
    void BuildControls();
    void Start();
    void Stop();
    void BuildGrid();
    void SetCollectingControls(bool collecting);

    // IIMDmappingSite, on the worker's thread.
    TIMDmapSettings Settings() override;
    void ShowLatestPoint(const TIMDmapLatest& latest) override;

    TWorkbenchCore& core_;
    TIMDmap map_;
    TIMDmapChart chart_;
    TIMDmappingEngine engine_;
    TAcquisitionControl control_;
    int32_t totalPoints_ = 0;
    int64_t totalAverages_ = 0;
    int32_t pointCount_ = 0;
    int32_t curFreq_ = 0;
    int32_t curLevel_ = 0;
    FileDialog saveDialog_;
    FileDialog openDialog_;
    QButtonGroup* quantity_ = nullptr;
    QButtonGroup* reference_ = nullptr;
    TKeyPreview* keys_ = nullptr;
};

extern TIMDmappingForm* IMDmappingForm;
