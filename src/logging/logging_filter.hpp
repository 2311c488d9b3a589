// Which events pass: a list of directives "target=level" and a bare level, the longest
// matching target prefix deciding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.hpp"

namespace qv::log {

class LogFilter {
 public:
  struct Directive {
    std::string target;  // empty: the bare level, for every target no directive names
    Level level;
  };

  explicit LogFilter(std::vector<Directive> directives);

  bool enabled(Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;  // longest target first; equal targets keep the later one first
};

// A comma-separated directive list, or nothing when any directive does not parse (or the
// list holds none). Level names are case-insensitive.
std::optional<LogFilter> parse_log_filter(std::string_view text);

// "quorvane=info", the GPU interface and the shader compiler at warn, warn for the rest.
LogFilter default_log_filter();

// SKELVARIN_LOG when it parses, else QUORVANE_LOG when it parses, else the default list.
LogFilter build_log_filter();

}  // namespace qv::log
