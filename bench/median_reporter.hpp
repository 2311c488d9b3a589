// The benchmarks' console table, keeping the median of each benchmark's repetitions (or its
// single run), by name and arguments ("BM_X/3"), for the ratios each program prints at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace qv::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Aggregate || !medians.count(name)) medians[name] = run.GetAdjustedRealTime();
    }
  }

  std::map<std::string, double> medians;
};

}  // namespace qv::bench
