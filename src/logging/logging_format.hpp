// One event as a text line: UTC time with microseconds, the level right-aligned in five
// characters, the target, the message and the fields as name=value.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "logging/logging.hpp"

namespace qv::log {

// "2025-03-07T14:05:09.123456Z"
std::string rfc3339_micros(std::chrono::system_clock::time_point t);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR"
std::string_view level_text(Level level);

// The line with its line break; `colour` adds terminal escapes.
std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields, bool colour);
inline std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                               std::string_view message, std::initializer_list<Field> fields, bool colour) {
  return format_line(t, level, target, message, std::span<const Field>(fields.begin(), fields.size()), colour);
}

}  // namespace qv::log
