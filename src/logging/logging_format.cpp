/*
 * Builds the text of one log line, with optional terminal styling. format_line takes the time from
 * rfc3339_micros and the padded level from level_text, and passes the styled pieces through one
 * helper that adds escapes only when colour is wanted. The message and the field values go in
 * unstyled, just as they were given.
 */
#include "logging/logging_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace qv::log {

std::string rfc3339_micros(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = micros / 1'000'000;
  auto frac = micros % 1'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch gives secs 0 and frac -1, which become -1 and 999999, the last
  // microsecond of 1969.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      break;
  }
  return "TRACE";
}

namespace {

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      break;
  }
  return "\x1b[35m";
}

constexpr std::string_view kDim = "\x1b[2m", kItalic = "\x1b[3m", kReset = "\x1b[0m";

}  // namespace

std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields, bool colour) {
  std::string line;
  // Without colour the fixed parts take 37 characters, 27 of them the time; fields and escapes may
  // make the string grow further.
  line.reserve(64 + target.size() + message.size());
  auto styled = [&](std::string_view style, std::string_view text) {
    if (colour) line += style;
    line += text;
    if (colour) line += kReset;
  };
  styled(kDim, rfc3339_micros(t));
  line += ' ';
  styled(level_colour(level), level_text(level));
  line += ' ';
  styled(kDim, target);
  styled(kDim, ":");
  line += ' ';
  line += message;
  for (const Field& f : fields) {
    line += ' ';
    styled(kItalic, f.name);
    styled(kDim, "=");
    line += f.value;
  }
  line += '\n';
  return line;
}

}  // namespace qv::log
