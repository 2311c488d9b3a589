// Error events as the service's envelopes: a header line, an item header line and the event.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

using EventFields = std::vector<std::pair<std::string, std::string>>;

// What every report of the process carries.
struct EventScope {
  std::string release;
  std::string environment;
  std::map<std::string, std::string> tags;
};

// "quorvane@1.4.3", built once.
const std::string& release_name();
// SENTRY_ENVIRONMENT when set and not empty, else "production".
std::string environment_name();

// 32 lowercase hexadecimal digits.
std::string new_event_id();

struct EventSource {
  std::string_view platform;  // "native" for the backend, "javascript" for the page
  std::string_view logger;
};

std::string error_event_envelope(const EventScope& scope, EventSource source, std::string_view message,
                                 const EventFields& fields, const std::string& event_id,
                                 std::chrono::system_clock::time_point at);

// The scope as the members of a JSON object, without braces, for reports written where
// nothing may be allocated.
std::string scope_members(const EventScope& scope);

}  // namespace qv
