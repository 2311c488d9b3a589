/*
 * Formats an error for display, leaving out the position when line is 0.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace qv::json {

std::string JsonError::display() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace qv::json
