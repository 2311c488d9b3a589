/*
 * Turns directive text such as "warn,quorvane=debug" into a LogFilter and decides whether an event
 * passes it. build_log_filter takes the text from the environment and gives it to
 * parse_log_filter, which splits it at commas and reads the pieces with trim and parse_level. The
 * constructor orders the directives once, so that enabled can stop at its first prefix match. One
 * bad directive rejects the whole text, and the next source is tried.
 */
#include "logging/logging_filter.hpp"

#include <algorithm>
#include <cstdlib>

namespace qv::log {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  auto first = s.find_first_not_of(blanks);
  // Text of blanks alone must return here, since substr throws when its start lies past the end.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> names[] = {{"error", Level::Error},
                                                                 {"warn", Level::Warn},
                                                                 {"info", Level::Info},
                                                                 {"debug", Level::Debug},
                                                                 {"trace", Level::Trace}};
  for (auto [name, level] : names) {
    if (text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
        }))
      return level;
  }
  return std::nullopt;
}

}  // namespace

LogFilter::LogFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // Later directives for the same target override earlier ones, so reverse before the stable sort.
  std::reverse(directives_.begin(), directives_.end());
  // The stable sort keeps the reversed order among equal lengths, so with "gtk=info,gtk=debug" the
  // debug entry is met first and wins.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  // An empty target is a prefix of everything and sorts last, so it decides only when no longer
  // one matched. Without it, an unmatched target is refused.
  for (const auto& d : directives_)
    if (target.starts_with(d.target)) return level <= d.level;
  return false;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  std::vector<LogFilter::Directive> directives;
  while (true) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      std::string_view target = eq == std::string_view::npos ? std::string_view() : trim(item.substr(0, eq));
      auto level = parse_level(eq == std::string_view::npos ? item : trim(item.substr(eq + 1)));
      // A bare "info" keeps an empty target on purpose, while "=info" names none and is refused.
      if (!level || (eq != std::string_view::npos && target.empty())) return std::nullopt;
      directives.push_back({std::string(target), *level});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (directives.empty()) return std::nullopt;
  return LogFilter(std::move(directives));
}

LogFilter default_log_filter() {
  return LogFilter({{"quorvane", Level::Info}, {"vulkan", Level::Warn}, {"shaderc", Level::Warn}, {"", Level::Warn}});
}

LogFilter build_log_filter() {
  for (const char* variable : {"SKELVARIN_LOG", "QUORVANE_LOG"}) {
    if (const char* value = std::getenv(variable))
      if (auto filter = parse_log_filter(value)) return std::move(*filter);
  }
  return default_log_filter();
}

}  // namespace qv::log
