/*
 * Sorts one line of input into a usable JSON-RPC message, an invalid request, or a line to be
 * passed over, which is a default BridgeLine. classify_bridge_line trims and parses the text, and
 * read_message checks its shape. Within that path the two name tables matter only after the shape
 * check has failed, when they help decide whether the line is reported as invalid.
 */
#include "mcp/bridge_lines.hpp"

#include <optional>

#include "json/text.hpp"
#include "utils/utf8.hpp"

namespace qv::mcp {
namespace {

constexpr std::string_view kRequests[] = {
    "ping",           "initialize",         "completion/complete", "logging/setLevel",         "prompts/get",
    "prompts/list",   "resources/list",     "resources/read",      "resources/subscribe",      "resources/unsubscribe",
    "resources/templates/list", "server/discover", "subscriptions/listen", "tools/call", "tools/list",
    "roots/list",     "sampling/createMessage", "elicitation/create"};
constexpr std::string_view kNotifications[] = {
    "notifications/cancelled",           "notifications/initialized",
    "notifications/message",             "notifications/progress",
    "notifications/prompts/list_changed", "notifications/resources/list_changed",
    "notifications/resources/updated",   "notifications/roots/list_changed",
    "notifications/subscriptions/acknowledged", "notifications/tools/list_changed"};

// A numeric id must be readable as a signed 64-bit integer, so a larger unsigned one is refused.
bool valid_id(const json::Value& id) { return id.is_string() || (id.is_u64() && id.as_i64()) || id.is_i64(); }

std::optional<BridgeMessage> read_message(const json::Value& v) {
  const json::Value* jsonrpc = v.find("jsonrpc");
  if (!jsonrpc || !jsonrpc->is_string() || *jsonrpc->as_string() != "2.0") return std::nullopt;
  const json::Value* id = v.find("id");
  const json::Value* method = v.find("method");
  BridgeMessage m;
  if (method) {
    if (!method->is_string()) return std::nullopt;
    const json::Value* params = v.find("params");
    if (params && !params->is_object()) return std::nullopt;
    m.method = *method->as_string();
    m.params = params ? *params : json::Value();
    // A method without an id is a notification, so kind stays at its default.
    if (!id) return m;
    if (!valid_id(*id)) return std::nullopt;
    m.kind = BridgeMessage::Kind::Request;
    m.id = *id;
    return m;
  }
  const json::Value* result = v.find("result");
  const json::Value* error = v.find("error");
  // Exactly one of result and error must be present; presence is what counts, so a null result is
  // still a result.
  if (!id || (result != nullptr) == (error != nullptr)) return std::nullopt;
  if (error) {
    const json::Value* code = error->find("code");
    const json::Value* message = error->find("message");
    if (!error->is_object() || !code || !code->as_i64() || !message || !message->is_string()) return std::nullopt;
    // JSON-RPC uses a null id when the id of the failed request could not be read, so null is
    // accepted for errors but not for results.
    if (!id->is_null() && !valid_id(*id)) return std::nullopt;
  } else if (!valid_id(*id)) {
    return std::nullopt;
  }
  m.kind = BridgeMessage::Kind::Response;
  m.id = *id;
  return m;
}

}  // namespace

bool known_bridge_request(std::string_view method) {
  for (auto m : kRequests)
    if (m == method) return true;
  return false;
}

bool known_bridge_notification(std::string_view method) {
  for (auto m : kNotifications)
    if (m == method) return true;
  return false;
}

BridgeLine classify_bridge_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.empty() || to_valid_utf8(line) != line) return {};
  auto parsed = json::parse(line);
  if (!parsed.ok()) return {};
  // The method name is not checked here: a well-formed request with an unknown method still counts
  // as a message.
  if (parsed->is_object())
    if (auto m = read_message(*parsed)) return {BridgeLine::Outcome::Message, std::move(*m)};
  if (parsed->is_object())
    if (const json::Value* method = parsed->find("method"); method && method->is_string()) {
      const std::string& name = *method->as_string();
      // With an id, an unknown notifications/ name is passed over; without one, a name found in
      // neither table is. If jsonrpc is absent, a lone method foo is therefore dropped, while ping
      // yields InvalidRequest.
      bool skip = parsed->find("id") ? name.starts_with("notifications/") && !known_bridge_notification(name)
                                     : !known_bridge_request(name) && !known_bridge_notification(name);
      if (skip) return {};
    }
  return {BridgeLine::Outcome::InvalidRequest, {}};
}

}  // namespace qv::mcp
