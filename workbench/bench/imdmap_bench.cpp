// Redraw of the IMD map: RedrawAll of a full 160 x 10 map into the chart
// model, the view taking the ten series over, and one repaint of the chart
// into a pixmap on the offscreen platform. Two maps take turns, so every
// redraw has new numbers to draw. A summary line compares the time with its
// target of 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <vector>

#include "TimeReporter.h"
#include "workbench/imd/IMDmapChart.h"
#include "workbench/imd/IMDmapChartView.h"

namespace {

TIMDpoints FullMap(double shift) {
    TIMDpoints points;
    for (int fi = 1; fi <= kIMDmaxFreqs; ++fi)
        for (int level = 1; level <= kIMDmaxLevels; ++level)
            points[fi][level] = {500 + 45 * fi, -level + shift, -5.0 - level, -110.0 + fi / 3.0 - level + shift,
                                 -120.0 + shift, 0};
    return points;
}

void BM_RedrawAllAndRepaint(benchmark::State& state) {
    const TIMDpoints maps[2] = {FullMap(0), FullMap(2.5)};
    TIMDmap map;
    map.NFreqs = kIMDmaxFreqs;
    TIMDmapChart chart(map, [] { return kIMDmaxLevels; });
    TIMDmapChartView view(chart);
    view.resize(800, 520);
    int turn = 0;
    for (auto _ : state) {
        map.Points = maps[turn];
        turn ^= 1;
        chart.RedrawAll();
        QPixmap shot = view.grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
}

BENCHMARK(BM_RedrawAllAndRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto it = reporter.timePerCall.find("BM_RedrawAllAndRepaint");
    if (it != reporter.timePerCall.end())
        std::printf("IMD map RedrawAll 160 x 10 and repaint: %.2f ms (target < 50 ms)\n", it->second);
    return 0;
}
