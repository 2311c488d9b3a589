// The page's log record, the argument of `log_from_frontend`.
#pragma once

#include <optional>
#include <string>

#include "json/from_value.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"

namespace qv {

enum class FrontendLogLevel { Trace, Debug, Info, Warn, Error };
const json::EnumDesc& enum_desc(const FrontendLogLevel*);

struct FrontendLogRecord {
  FrontendLogLevel level = FrontendLogLevel::Info;
  std::optional<std::string> target;
  std::string message;
  std::optional<json::Value> fields;
};
const json::RecordDesc& record_desc(const FrontendLogRecord*);

log::Level to_log_level(FrontendLogLevel level);

}  // namespace qv
