/*
 * Mirrors a TIMDmapChart model into Qt Charts widgets. The constructor builds the axes, ten line
 * series and the pop-up menu, then registers Refresh as the model's change listener. Each Refresh
 * copies colours, title, axis ranges and every series from the model, so the view keeps no numbers
 * of its own. Printing goes through a replaceable dialog and then renders model and view on a
 * white panel.
 */
#include "workbench/imd/IMDmapChartView.h"

#include <QContextMenuEvent>
#include <QLineSeries>
#include <QMenu>
#include <QPrinter>
#include <QValueAxis>

#include "common_qt/CrashReporter.h"
#include "workbench/ChartStyle.h"
#include "workbench/MemoPrint.h"

namespace {

QAction* MenuItem(QMenu* menu, const char* name, const char* caption) {
    // Captions and object names are taken as Latin-1 text.
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

}  // namespace

TIMDmapChartView::TIMDmapChartView(TIMDmapChart& model, QWidget* parent)
    : QChartView(new QChart(), parent), model_(&model) {
    setObjectName(QStringLiteral("Chart1"));
    setRenderHint(QPainter::Antialiasing, false);
    setToolTip(QStringLiteral("Right mouse button for local menu"));

    QChart* chart = this->chart();
    StyleChart(chart, axisX_, axisY_);
    chart->setPlotAreaBackgroundVisible(true);
    // Lines are named Series1..Series10 and stored at level - 1, matching the model's series
    // numbering.
    for (int level = 1; level <= TIMDmapChart::SeriesCount; ++level) {
        QLineSeries* line = AddLine(chart, axisX_, axisY_, QStringLiteral("Series%1").arg(level));
        line->setPointsVisible(false);
        series_[static_cast<std::size_t>(level - 1)] = line;
    }
    // A new plot area changes the room for axis labels, so the label steps are recomputed; after
    // DetachModel nothing happens.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (model_) UpdateLabelSteps(this->chart(), axisX_, model_->BottomAxis(), axisY_, model_->LeftAxis());
    });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Printgraph1 = MenuItem(PopupMenu1, "Printgraph1", "Print graph");
    Exportgraph1 = MenuItem(PopupMenu1, "Exportgraph1", "Export graph");
    Displaydatatable1 = MenuItem(PopupMenu1, "Displaydatatable1", "Display data table");
    Savedatatofile1 = MenuItem(PopupMenu1, "Savedatatofile1", "Save data to file");
    Loaddatafromfile1 = MenuItem(PopupMenu1, "Loaddatafromfile1", "Load data from file");
    connect(Printgraph1, &QAction::triggered, this, Guarded([this] { Printgraph1Click(); }));

    printDialog_ = StandardPrintDialog(this);

    // The listener captures this, so it must be removed before the view is destroyed; the
    // destructor does so through DetachModel.
    model.SetChangeListener([this] { Refresh(); });
    Refresh();
}

TIMDmapChartView::~TIMDmapChartView() { DetachModel(); }

void TIMDmapChartView::DetachModel() {
    if (model_) model_->SetChangeListener(nullptr);
    model_ = nullptr;
}

QLineSeries* TIMDmapChartView::Series(int level) const {
    if (level < 1 || level > TIMDmapChart::SeriesCount) return nullptr;
    return series_[static_cast<std::size_t>(level - 1)];
}

void TIMDmapChartView::Refresh() {
    if (!model_) return;
    const TIMDmapChart& m = *model_;
    QChart* c = chart();
    ApplyPanel(c, m.Background(), m.Foreground(), m.Title());
    c->setPlotAreaBackgroundBrush(ToQColor(m.BackWall()));
    const QColor fore = ToQColor(m.Foreground());
    ApplyAxis(axisX_, m.BottomAxis(), fore);
    ApplyAxis(axisY_, m.LeftAxis(), fore);
    UpdateLabelSteps(c, axisX_, m.BottomAxis(), axisY_, m.LeftAxis());

    // Every series is replaced on each refresh, empty ones included, so lines of levels no longer
    // built disappear.
    for (int level = 1; level <= TIMDmapChart::SeriesCount; ++level)
        ShowLine(series_[static_cast<std::size_t>(level - 1)], m.Series(level), m.LineColor());
}

void TIMDmapChartView::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu1->popup(event->globalPos());
    // Accepting the event stops it from going on to parent widgets.
    event->accept();
}

void TIMDmapChartView::Printgraph1Click() {
    if (!printer_) {
        // The own printer is created once, on first use, and the same object is handed to every
        // later dialog.
        if (!ownPrinter_) ownPrinter_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_ = ownPrinter_.get();
    }
    if (!model_ || !printDialog_(*printer_)) return;
    PrintOnWhitePanel(*model_, *this, *printer_);
}
