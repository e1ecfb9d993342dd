#pragma once
// Draws a SpectrumChart with Qt Charts: line series on value axes, and the
// bar series as an own item that stands each bar on the series' origin.
#include <QChartView>
#include <map>
#include <string>

#include "workbench/measurement/SpectrumChart.h"

class QLineSeries;
class QValueAxis;
class SpectrumBarItem;

class SpectrumChartView : public QChartView {
    Q_OBJECT
public:
    // The model must outlive the view, or be detached with DetachModel first.
    SpectrumChartView(SpectrumChart& model, QWidget* parent = nullptr);
    ~SpectrumChartView() override;

    // Redraws from the model at once (changes are otherwise drawn together
    // when the event loop next runs).
    void Refresh();
    // Brings the model's pending changes onto the screen now: the redraw and,
    // when the view is visible, its paint (both otherwise wait for events
    // that a single pass of the window's messages does not reach).
    void ShowNow();
    void DetachModel();

    QLineSeries* LineSeries(const std::string& name) const;
    QValueAxis* BottomAxis() const { return axisX_; }
    QValueAxis* LeftAxis() const { return axisY_; }
    SpectrumBarItem* Bars() const { return bars_; }

private:
    void ScheduleRefresh();
    void UpdateLabelSteps();

    SpectrumChart* model_;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    std::map<std::string, QLineSeries*> lines_;
    SpectrumBarItem* bars_ = nullptr;
    bool refreshPending_ = false;
    bool updatingSteps_ = false;
};
