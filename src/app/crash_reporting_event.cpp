/*
 * Builds the texts that reports are made of. An error event is assembled as a JSON object and
 * wrapped in an envelope, while the scope alone can be written as bare members for crash reports.
 * Both take the scope's release, environment and tags in the same form, and text from outside is
 * made valid UTF-8 on the way in.
 */
#include "app/crash_reporting_event.hpp"

#include <cstdlib>

#include "json/text.hpp"
#include "json/value.hpp"
#include "logging/logging_format.hpp"
#include "utils/random.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

// Longer texts are cut: the service truncates them anyway, and a pending report stays small.
constexpr std::size_t kMaxText = 16 * 1024;

// The cut counts bytes and can split a multi-byte character, so the conversion to valid UTF-8 must
// come after it.
json::Value text(std::string_view s) { return json::Value(to_valid_utf8(s.substr(0, kMaxText))); }

json::Value::Object tags_object(const EventScope& scope) {
  json::Value::Object tags;
  for (const auto& [k, v] : scope.tags) tags.insert_or_assign(to_valid_utf8(k), text(v));
  return tags;
}

}  // namespace

const std::string& release_name() {
  static const std::string name = std::string("quorvane") + "@" + QV_VERSION;
  return name;
}

std::string environment_name() {
  const char* set = std::getenv("SENTRY_ENVIRONMENT");
  return set && *set ? to_valid_utf8(set) : std::string("production");
}

std::string new_event_id() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  // Each byte gives two digits, high half first: 0xa7 becomes `a7`, and 16 bytes give the 32
  // digits.
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

std::string error_event_envelope(const EventScope& scope, EventSource source, std::string_view message,
                                 const EventFields& fields, const std::string& event_id,
                                 std::chrono::system_clock::time_point at) {
  json::Value::Object extra;
  // Field names may repeat in the vector; the last value given for a name wins.
  for (const auto& [k, v] : fields) extra.insert_or_assign(to_valid_utf8(k), text(v));
  json::Value::Object event{
      {"event_id", json::Value(event_id)},
      {"timestamp", json::Value(log::rfc3339_micros(at))},
      {"platform", json::Value(source.platform)},
      {"logger", json::Value(source.logger)},
      {"level", json::Value("error")},
      {"release", json::Value(scope.release)},
      {"environment", text(scope.environment)},
      {"tags", json::Value(tags_object(scope))},
      {"message", json::Value(json::Value::Object{{"formatted", text(message)}})},
      {"extra", json::Value(std::move(extra))},
  };
  // The event is written first because the item header states its length in bytes. Compact JSON
  // escapes line breaks inside strings, so the newlines added at the end separate the three parts.
  std::string payload = json::write_compact(json::Value(std::move(event)));
  // The same id must stand here and in the event, as both describe one report.
  std::string header = json::write_compact(json::Value(json::Value::Object{{"event_id", json::Value(event_id)}}));
  std::string item = json::write_compact(json::Value(json::Value::Object{
      {"type", json::Value("event")}, {"length", json::Value(static_cast<std::uint64_t>(payload.size()))}}));
  return header + "\n" + item + "\n" + payload + "\n";
}

std::string scope_members(const EventScope& scope) {
  std::string object = json::write_compact(json::Value(json::Value::Object{
      {"release", json::Value(scope.release)},
      {"environment", text(scope.environment)},
      {"tags", json::Value(tags_object(scope))},
  }));
  // Drops the outer braces: `{"a":1}` becomes `"a":1`, ready to be placed among other members. The
  // object has fixed members, so the result is not empty.
  return object.substr(1, object.size() - 2);
}

}  // namespace qv
