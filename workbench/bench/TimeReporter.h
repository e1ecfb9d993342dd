#pragma once
// The console report of Google Benchmark that also keeps the time per
// iteration of every benchmark (in the benchmark's own unit), for a summary
// line beside its target.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                timePerCall[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> timePerCall;
};
