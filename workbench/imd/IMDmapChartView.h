#pragma once
// Draws the IMD map's chart with Qt Charts: ten red line series on value
// axes, lime axes and texts on a black panel over a grey back, and the
// chart's pop-up menu. Printing renders the chart with a white panel.
#include <QChartView>
#include <array>
#include <functional>
#include <memory>

#include "workbench/imd/IMDmapChart.h"
#include "workbench/MemoPrint.h"

class QAction;
class QLineSeries;
class QMenu;
class QPrinter;
class QValueAxis;

class TIMDmapChartView : public QChartView {
    Q_OBJECT
public:
    // The model must outlive the view, or be detached with DetachModel first.
    explicit TIMDmapChartView(TIMDmapChart& model, QWidget* parent = nullptr);
    ~TIMDmapChartView() override;

    // Takes over the model's numbers at once and schedules a repaint (every
    // change of the model does this).
    void Refresh();
    void DetachModel();

    QLineSeries* Series(int level) const;  // level 1..10
    QValueAxis* BottomAxis() const { return axisX_; }
    QValueAxis* LeftAxis() const { return axisY_; }

    // The pop-up menu (right mouse button), items in this order. "Print
    // graph" prints the chart; "Export graph" and "Display data table" do
    // nothing; the window connects "Save data to file" and "Load data from
    // file" to its file handlers.
    QMenu* PopupMenu1 = nullptr;
    QAction* Printgraph1 = nullptr;
    QAction* Exportgraph1 = nullptr;
    QAction* Displaydatatable1 = nullptr;
    QAction* Savedatatofile1 = nullptr;
    QAction* Loaddatafromfile1 = nullptr;

    // The printer the chart goes to (default: one of its own), and the print
    // dialog, replaceable so that a test prints to a PDF file; it returns
    // false when cancelled.
    void SetPrinter(QPrinter* printer) { printer_ = printer; }
    void SetPrintDialog(PrinterDialog dialog) { printDialog_ = std::move(dialog); }
    // The print dialog; on OK the chart prints with a white panel, which is
    // black again afterwards, also when printing fails. Cancel does nothing.
    void Printgraph1Click();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TIMDmapChart* model_;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    std::array<QLineSeries*, TIMDmapChart::SeriesCount> series_{};
    std::unique_ptr<QPrinter> ownPrinter_;
    QPrinter* printer_ = nullptr;
    PrinterDialog printDialog_;
};
