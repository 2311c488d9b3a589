/*
 * Carries a page log record from JSON into typed form and on to the logger's own level. The two
 * descriptors tie JSON names to the enum and struct, and the level readers give back typed
 * failures.
 */
#include "commands/frontend_log_record.hpp"

#include "document/field_index.hpp"
#include "json/record.hpp"

namespace qv {

// The names stand in the enumerators' order, "trace" at 0 to "error" at 4.
const json::EnumDesc& enum_desc(const FrontendLogLevel*) {
  static const json::EnumDesc d = json::make_enum("FrontendLogLevel", {"trace", "debug", "info", "warn", "error"});
  return d;
}

Result<FrontendLogLevel, json::JsonError> frontend_log_level_from_value(const json::Value& v) {
  return json::from_value<FrontendLogLevel>(v);
}

Result<FrontendLogLevel, json::JsonError> identify_frontend_log_level(std::string_view text, const json::Value* entry) {
  auto i = document::enum_identity<FrontendLogLevel>(text, entry);
  if (!i.ok()) return Err{std::move(i).error()};
  return static_cast<FrontendLogLevel>(*i);
}

const json::RecordDesc& record_desc(const FrontendLogRecord*) {
  using R = FrontendLogRecord;
  // Of the four members, `fields` alone is marked as defaulted.
  static const json::RecordDesc d = json::record<R>(
      "FrontendLogRecord", {json::field<&R::level>("level"), json::field<&R::target>("target"),
                            json::field<&R::message>("message"), json::field<&R::fields>("fields").defaulted()});
  return d;
}

log::Level to_log_level(FrontendLogLevel level) {
  switch (level) {
    case FrontendLogLevel::Trace:
      return log::Level::Trace;
    case FrontendLogLevel::Debug:
      return log::Level::Debug;
    case FrontendLogLevel::Info:
      return log::Level::Info;
    case FrontendLogLevel::Warn:
      return log::Level::Warn;
    // Error shares the return below the switch, so a value outside the enum also logs as an error.
    case FrontendLogLevel::Error:
      break;
  }
  return log::Level::Error;
}

}  // namespace qv
