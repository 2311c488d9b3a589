// The page's log record, the argument of `log_from_frontend`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/from_value.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"

namespace qv {

enum class FrontendLogLevel { Trace, Debug, Info, Warn, Error };
const json::EnumDesc& enum_desc(const FrontendLogLevel*);

// A text, or a one-member object whose key is the text and whose value is null.
Result<FrontendLogLevel, json::JsonError> frontend_log_level_from_value(const json::Value& v);
// `entry` is the member's value of the one-member form; absent for a plain string.
Result<FrontendLogLevel, json::JsonError> identify_frontend_log_level(std::string_view text,
                                                                      const json::Value* entry = nullptr);

struct FrontendLogRecord {
  FrontendLogLevel level = FrontendLogLevel::Info;
  std::optional<std::string> target;
  std::string message;
  std::optional<json::Value> fields;
};
const json::RecordDesc& record_desc(const FrontendLogRecord*);

log::Level to_log_level(FrontendLogLevel level);

}  // namespace qv
