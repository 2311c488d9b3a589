#include "mcp/dispatch.hpp"

#include "json/text.hpp"
#include "mcp/client_store.hpp"
#include "mcp/control_state.hpp"
#include "mcp/text_length.hpp"

namespace qv::mcp {
namespace {

std::string response_text(const json::Value& id, json::Value result) {
  json::Value::Object o;
  o.insert_or_assign("id", id);
  o.insert_or_assign("jsonrpc", "2.0");
  o.insert_or_assign("result", std::move(result));
  return json::write_compact(json::Value(std::move(o)));
}

// The arguments of `connection_status`: only the two every tool takes, `operationId` (1 to 128
// characters) and `expectedRevision` (an integer from 0 to 2^53 - 1).
Status<> check_status_arguments(const json::Value& params) {
  const auto* o = params.as_object();
  if (!o) return Err{"INVALID_ARGUMENTS: " + json::write_compact(params) + " is not of type \"object\""};
  for (const auto& [key, value] : *o) {
    std::string shown = json::write_compact(value);
    if (key == "operationId") {
      const std::string* text = value.as_string();
      if (!text) return Err{"INVALID_ARGUMENTS: " + shown + " is not of type \"string\""};
      if (text->empty()) return Err{"INVALID_ARGUMENTS: " + shown + " should be non-empty"};
      if (code_point_count(*text) > 128) return Err{"INVALID_ARGUMENTS: " + shown + " is too long"};
    } else if (key == "expectedRevision") {
      bool integral = value.is_u64() || value.is_i64() ||
                      (value.is_f64() && *value.as_f64() == static_cast<double>(static_cast<std::int64_t>(*value.as_f64())));
      if (!integral) return Err{"INVALID_ARGUMENTS: " + shown + " is not of type \"integer\""};
      double n = value.is_u64() ? double(*value.as_u64()) : value.is_i64() ? double(*value.as_i64()) : *value.as_f64();
      if (n < 0) return Err{"INVALID_ARGUMENTS: " + shown + " is less than the minimum of 0"};
      if (n > 9007199254740991.0)
        return Err{"INVALID_ARGUMENTS: " + shown + " is greater than the maximum of 9007199254740991"};
    } else {
      return Err{"INVALID_ARGUMENTS: Additional properties are not allowed ('" + key + "' was unexpected)"};
    }
  }
  return ok_unit;
}

}  // namespace

Result<std::string> handle_automation_rpc(std::string_view body, AppHandle&, AutomationControlState&,
                                          const document::Client& client, const std::string& instance_id) {
  auto parsed = json::parse(body);
  if (!parsed.ok()) return Err{"Invalid JSON-RPC: " + parsed.error().display()};
  const auto* envelope = parsed->as_object();
  if (!envelope) return Err{"Invalid JSON-RPC: invalid type: " + json::describe_found(*parsed) + ", expected an object"};
  const json::Value* jsonrpc = parsed->find("jsonrpc");
  const json::Value* method = parsed->find("method");
  if (!jsonrpc) return Err{"Invalid JSON-RPC: missing field `jsonrpc`"};
  if (!method) return Err{"Invalid JSON-RPC: missing field `method`"};
  if (!jsonrpc->is_string()) return Err{"Invalid JSON-RPC: `jsonrpc` must be a string"};
  if (!method->is_string()) return Err{"Invalid JSON-RPC: `method` must be a string"};
  const json::Value* id = parsed->find("id");
  if (*jsonrpc->as_string() != "2.0" || !id || !(id->is_number() || id->is_string()))
    return Err{"Invalid JSON-RPC request"};
  const json::Value* found_params = parsed->find("params");
  json::Value params = found_params ? *found_params : json::Value();

  const std::string& name = *method->as_string();
  if (name == "connection_status") {
    if (auto checked = check_status_arguments(params); !checked.ok()) return Err{checked.error()};
    json::Value::Object result;
    result.insert_or_assign("client", mcp_client_view(client));
    result.insert_or_assign("connected", true);
    result.insert_or_assign("instanceId", instance_id);
    return response_text(*id, json::Value(std::move(result)));
  }
  // The page's tools arrive with the tool manifest and the page's side of automation.
  return Err{"METHOD_NOT_FOUND: Unknown quorvane command " + name};
}

}  // namespace qv::mcp
