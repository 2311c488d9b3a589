// The error of every JSON reader and writer: a message, and for errors raised while reading
// JSON text the line and column at which the reader stood (both 0 otherwise).
#pragma once

#include <cstddef>
#include <string>

#include "utils/result.hpp"

namespace qv::json {

struct JsonError {
  std::string message;
  std::size_t line = 0, column = 0;

  // The message, followed by " at line L column C" when the error came from text.
  std::string display() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

using JsonStatus = Status<JsonError>;

}  // namespace qv::json
