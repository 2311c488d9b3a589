// One line of the agent's standard input sorted into a protocol message, a line to pass over
// silently, or one that earns the "Invalid request" answer.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace qv::mcp {

struct BridgeMessage {
  enum class Kind { Request, Notification, Response };
  Kind kind = Kind::Notification;
  json::Value id;  // a 64-bit integer or a text; null only for an error without one
  std::string method;
  json::Value params;  // an object, or null when absent
};

struct BridgeLine {
  enum class Outcome { Message, Skip, InvalidRequest };
  Outcome outcome = Outcome::Skip;
  BridgeMessage message;
};

// `line` is one input line without its line feed.
BridgeLine classify_bridge_line(std::string_view line);

bool known_bridge_request(std::string_view method);
bool known_bridge_notification(std::string_view method);

}  // namespace qv::mcp
