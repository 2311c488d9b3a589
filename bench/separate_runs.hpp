// Runs each named benchmark of this program in a process of its own (this program again, with
// a filter for the one name), so that no benchmark finds caches, pools or the allocator as an
// earlier one left them. The child's output passes through; its medians come back by name.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "median_reporter.hpp"

namespace qv::bench {

inline constexpr const char* kChildMedian = "child median:";

// Whether this process is one of the children.
inline bool is_separate_run() { return std::getenv("QV_BENCH_SEPARATE_RUN") != nullptr; }

// In a child: prints each median on a line of its own for the parent to read.
inline void print_child_medians(const std::map<std::string, double>& medians) {
  for (const auto& [name, value] : medians) std::printf("%s %s %.17g\n", kChildMedian, name.c_str(), value);
}

// Every benchmark the program registers, as --benchmark_list_tests names them.
inline std::vector<std::string> benchmark_names(const char* self) {
  std::vector<std::string> names;
  FILE* out = popen((std::string("QV_BENCH_SEPARATE_RUN=1 '") + self + "' --benchmark_list_tests=true").c_str(), "r");
  if (!out) return names;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string name = line;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  pclose(out);
  return names;
}

// Each benchmark that `wanted` keeps in a child of its own, in the order registered; `args` are
// passed on (repetitions and the like). A benchmark that failed has no median.
inline std::map<std::string, double> run_separately(const char* self, const std::string& args,
                                                    const std::function<bool(const std::string&)>& wanted) {
  std::map<std::string, double> medians;
  for (const auto& name : benchmark_names(self)) {
    if (!wanted(name)) continue;
    const std::string cmd = std::string("QV_BENCH_SEPARATE_RUN=1 '") + self + "' --benchmark_filter='^" + name +
                            "$' --benchmark_color=false " + args;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) continue;
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
      // The console reporter may leave a colour code in front of the line.
      const char* at = std::strstr(line, kChildMedian);
      if (!at) {
        std::fputs(line, stdout);
        continue;
      }
      char found[512];
      double value = 0;
      if (std::sscanf(at + std::strlen(kChildMedian), "%511s %lf", found, &value) == 2) medians[found] = value;
    }
    pclose(out);
  }
  return medians;
}

}  // namespace qv::bench
