/*
 * Answers the agent's tools, resources and prompts methods and builds the server description sent
 * to it. handle_bridge_method picks the handler by method name; the listings and prompts come from
 * tables and literals compiled in, while a tool call or a resource read is checked first and then
 * forwarded to the editor through server.client. An editor failure takes two shapes: a tool call
 * turns it into an ordinary result marked isError, a resource read into an RPC error. No state is
 * kept between calls.
 */
#include "mcp/bridge_server.hpp"

#include "json/text.hpp"
#include "mcp/tool_manifest.hpp"

namespace qv::mcp {
namespace {

using Object = json::Value::Object;

// First revision that settle_protocol_revision will not hand out. Comparing it as text works
// because the dates are zero-padded and run from year to day.
constexpr std::string_view kInitializeCutoff = "2026-07-28";
constexpr std::string_view kArtifactPrefix = "quorvane://artifacts/";
// Ends in a space because get_prompt appends its last sentence directly.
constexpr std::string_view kPromptGuidance =
    "Read the current project and relevant effect details. Make targeted undoable edits with expectedRevision and "
    "operationId. Capture a preview and inspect the pixels. Ask before replacing unsaved work. ";

// `method` is the editor method that read_resource forwards when `uri` is asked for; the other two
// fields go into the listing.
struct ResourceRow {
  std::string_view uri, name, method;
};
constexpr ResourceRow kResources[] = {
    {"quorvane://project/current", "Current project", "get_project_snapshot"},
    {"quorvane://effects/catalog", "Effect catalog", "get_effect_catalog"},
    {"quorvane://presets", "Preset library", "get_presets"},
    {"quorvane://render/last-metrics", "Render metrics", "get_render_metrics"},
    {"quorvane://artifacts", "Generated output index", "list_artifacts"},
};

// `goal` makes list_prompts announce a required argument. The texts live in get_prompt, so a new
// row also needs a branch there or it is listed and then refused as unknown.
struct PromptRow {
  std::string_view name, description;
  bool goal;
};
constexpr PromptRow kPrompts[] = {
    {"iterate_on_look", "Inspect, edit and visually verify a composition.", true},
    {"author_effect_preset", "Create a reusable preset from a verified look.", true},
    {"benchmark_current_stack", "Measure the current stack with the editor's normal runtime diagnostics.", false},
};

// -32602 is JSON-RPC's code for invalid parameters; -32603, used further down, is its internal
// error and marks trouble on the editor's side.
RpcError invalid_params(std::string message) { return RpcError{-32602, std::move(message), std::nullopt}; }

json::Value text_item(std::string text) {
  Object o;
  o.insert_or_assign("type", "text");
  o.insert_or_assign("text", std::move(text));
  return json::Value(std::move(o));
}

// An image item must be a content object with a type; anything else does not fit the result.
bool content_item(const json::Value& v) {
  const json::Value* type = v.is_object() ? v.find("type") : nullptr;
  return type && type->is_string();
}

RpcResult list_tools() {
  json::Value::Array tools;
  for (const auto& t : tool_specs()) tools.push_back(published_tool(t));
  Object o;
  o.insert_or_assign("tools", json::Value(std::move(tools)));
  return json::Value(std::move(o));
}

// A bad name or bad arguments are the caller's mistake and come back as RPC errors. A failure
// reported by the editor goes through tool_result, so the model can read the text and react to it.
RpcResult call_tool(const BridgeServer& server, const json::Value& params, const std::atomic<bool>* cancelled) {
  const json::Value* name = params.find("name");
  const ToolSpec* tool = name && name->is_string() ? find_tool_by_name(*name->as_string()) : nullptr;
  if (!tool) return Err{invalid_params("Unknown quorvane tool")};
  // Missing and null arguments both become an empty object; an array, a number or a text is
  // refused.
  const json::Value* given = params.find("arguments");
  if (given && !given->is_object() && !given->is_null()) return Err{invalid_params("arguments must be an object")};
  json::Value arguments = given && given->is_object() ? *given : json::Value(Object{});
  // Runs before the forward, so arguments it turns down do not reach the editor.
  if (auto resolved = resolve_tool_call(tool->method, arguments); !resolved.ok())
    return Err{invalid_params(resolved.error())};
  auto answer = forward_bridge_request(server.client, tool->method, arguments, cancelled);
  // tool_result appends `_mcpImage` to the content without looking at it, so its shape has to be
  // checked here. An answer that is not an object cannot carry an image and passes.
  if (answer.ok())
    if (const json::Value* image = answer->is_object() ? answer->find("_mcpImage") : nullptr; image && !content_item(*image))
      return Err{RpcError{-32603, "the editor's image is not a content item", std::nullopt}};
  return tool_result(answer);
}

RpcResult list_resources() {
  json::Value::Array list;
  for (const auto& r : kResources) {
    Object o;
    o.insert_or_assign("uri", r.uri);
    o.insert_or_assign("name", r.name);
    o.insert_or_assign("mimeType", "application/json");
    list.emplace_back(std::move(o));
  }
  Object o;
  o.insert_or_assign("resources", json::Value(std::move(list)));
  return json::Value(std::move(o));
}

// Two routes: an artifact URI becomes a read_artifact call with the rest of the URI as name,
// anything else must equal a row of kResources.
RpcResult read_resource(const BridgeServer& server, const json::Value& params, const std::atomic<bool>* cancelled) {
  const json::Value* uri_value = params.find("uri");
  if (!uri_value || !uri_value->is_string()) return Err{invalid_params("Unknown resource")};
  const std::string& uri = *uri_value->as_string();
  std::string_view method;
  json::Value call_params{Object{}};
  bool artifact = uri.starts_with(kArtifactPrefix);
  if (artifact) {
    method = "read_artifact";
    Object name;
    name.insert_or_assign("name", uri.substr(kArtifactPrefix.size()));
    call_params = json::Value(std::move(name));
  } else {
    // The URIs in the table are distinct, so at most one row matches; a method still empty after
    // the loop means none did.
    for (const auto& r : kResources)
      if (r.uri == uri) method = r.method;
    if (method.empty()) return Err{invalid_params("Unknown resource")};
  }
  auto answer = forward_bridge_request(server.client, method, call_params, cancelled);
  if (!answer.ok()) return Err{RpcError{-32603, answer.error(), std::nullopt}};
  json::Value entry;
  if (artifact) {
    // An artifact answer is passed on as the contents entry itself, so it must already have a text
    // `uri` and a text `blob`. Both pointers look into `answer` and are dead once it is moved from
    // below.
    const json::Value* blob = answer->is_object() ? answer->find("blob") : nullptr;
    const json::Value* at = answer->is_object() ? answer->find("uri") : nullptr;
    if (!blob || !blob->is_string() || !at || !at->is_string())
      return Err{RpcError{-32603, "the editor's artifact is not resource contents", std::nullopt}};
    entry = std::move(answer).value();
  } else {
    Object o;
    o.insert_or_assign("uri", uri);
    o.insert_or_assign("mimeType", "application/json");
    // Resource contents carry text, so the editor's JSON is serialised into a string rather than
    // nested as an object.
    o.insert_or_assign("text", json::write_compact(*answer));
    entry = json::Value(std::move(o));
  }
  Object o;
  o.insert_or_assign("contents", json::Value(json::Value::Array{std::move(entry)}));
  return json::Value(std::move(o));
}

RpcResult list_prompts() {
  json::Value::Array list;
  for (const auto& p : kPrompts) {
    Object o;
    o.insert_or_assign("name", p.name);
    o.insert_or_assign("description", p.description);
    if (p.goal) {
      Object goal;
      goal.insert_or_assign("name", "goal");
      goal.insert_or_assign("required", true);
      o.insert_or_assign("arguments", json::Value(json::Value::Array{json::Value(std::move(goal))}));
    }
    list.emplace_back(std::move(o));
  }
  Object o;
  o.insert_or_assign("prompts", json::Value(std::move(list)));
  return json::Value(std::move(o));
}

RpcResult get_prompt(const json::Value& params) {
  const json::Value* name = params.find("name");
  // A missing name or one that is not a text becomes an empty view and ends in "Unknown prompt".
  // The view points into `params`, which outlives this call.
  std::string_view chosen = name && name->is_string() ? std::string_view(*name->as_string()) : std::string_view();
  std::string text;
  if (chosen == "benchmark_current_stack") {
    text = "Read status and the current project, capture a preview for correctness, run_perf_probe, and report "
           "measured timings and settings. For canonical certification runs, use the repository's benchmark runner "
           "with a paired client and an ordinary optimized build.";
  } else if (chosen == "iterate_on_look" || chosen == "author_effect_preset") {
    // An empty goal text is accepted; a missing goal or another type is refused. The benchmark
    // prompt skips this check, in line with its `goal` flag.
    const json::Value* arguments = params.find("arguments");
    const json::Value* goal = arguments && arguments->is_object() ? arguments->find("goal") : nullptr;
    if (!goal || !goal->is_string()) return Err{invalid_params("goal is required")};
    text = "Creative goal: " + *goal->as_string() + "\n" + std::string(kPromptGuidance) +
           (chosen == "iterate_on_look" ? "Report what changed."
                                        : "Save the verified result as a named preset using create_preset.");
  } else {
    return Err{invalid_params("Unknown prompt")};
  }
  Object message;
  message.insert_or_assign("role", "user");
  message.insert_or_assign("content", text_item(std::move(text)));
  Object o;
  o.insert_or_assign("messages", json::Value(json::Value::Array{json::Value(std::move(message))}));
  return json::Value(std::move(o));
}

}  // namespace

json::Value bridge_server_info() {
  Object capabilities;
  // An empty object announces the capability without optional extras such as change notifications.
  for (const char* c : {"tools", "resources", "prompts"}) capabilities.insert_or_assign(c, json::Value(Object{}));
  Object info;
  info.insert_or_assign("name", "quorvane");
  info.insert_or_assign("version", kServerVersion);
  Object o;
  o.insert_or_assign("protocolVersion", kInitializeCutoff);
  o.insert_or_assign("capabilities", json::Value(std::move(capabilities)));
  o.insert_or_assign("serverInfo", json::Value(std::move(info)));
  o.insert_or_assign("instructions",
                     "Control the connected quorvane editor. Read the project and effect details before editing. Use "
                     "expectedRevision to avoid stale edits, operationId for safe retries, and capture_preview_image to "
                     "inspect results. Edits run with the permissions the user granted this client in quorvane.");
  return json::Value(std::move(o));
}

// Returns the requested revision if it is listed and older than the cutoff, otherwise the newest
// listed one below the cutoff. "2025-06-18" comes back unchanged; "2026-07-28" and an unlisted
// "2030-01-01" both give "2025-11-25".
std::string settle_protocol_revision(std::string_view requested) {
  bool known = false;
  for (auto r : kProtocolRevisions) known = known || r == requested;
  if (known && requested < kInitializeCutoff) return std::string(requested);
  std::string_view newest;
  // The last match wins, which is the newest only while kProtocolRevisions stays ordered oldest
  // first.
  for (auto r : kProtocolRevisions)
    if (r < kInitializeCutoff) newest = r;
  return std::string(newest);
}

json::Value tool_result(const Result<json::Value>& answer) {
  Object o;
  if (!answer.ok()) {
    const std::string& e = answer.error();
    Object error;
    // Failure texts start with a code and a colon: "CLIENT_REVOKED: Reconnect..." gives
    // "CLIENT_REVOKED". Without a colon, find returns npos and the whole text serves as the code.
    error.insert_or_assign("code", e.substr(0, e.find(':')));
    error.insert_or_assign("message", e);
    Object inner;
    inner.insert_or_assign("error", json::Value(std::move(error)));
    Object data;
    data.insert_or_assign("data", json::Value(std::move(inner)));
    o.insert_or_assign("content", json::Value(json::Value::Array{text_item(e)}));
    o.insert_or_assign("structuredContent", json::Value(std::move(data)));
    o.insert_or_assign("isError", true);
    return json::Value(std::move(o));
  }
  json::Value result = *answer;
  std::optional<json::Value> image;
  // The image is lifted out before serialising, so its data is not repeated in the text item and
  // the structured content.
  if (auto* fields = result.as_object())
    if (auto found = fields->find("_mcpImage"); found != fields->end()) {
      image = std::move(found->second);
      fields->erase(found);
    }
  Object data;
  // structuredContent has to be an object, while the editor may answer with any JSON value; the
  // wrapper turns 5 into {"data":5}.
  data.insert_or_assign("data", std::move(result));
  json::Value structured(std::move(data));
  // Must come before `structured` is moved into the result below, since both carry the same JSON.
  json::Value::Array content{text_item(json::write_compact(structured))};
  if (image) content.push_back(std::move(*image));
  o.insert_or_assign("content", json::Value(std::move(content)));
  o.insert_or_assign("structuredContent", std::move(structured));
  o.insert_or_assign("isError", false);
  return json::Value(std::move(o));
}

// An empty optional means the method belongs to someone else, which differs from an RpcResult
// holding an error. The three listings use neither `server` nor `params`, so they answer without
// an editor.
std::optional<RpcResult> handle_bridge_method(const BridgeServer& server, std::string_view method,
                                              const json::Value& params, const std::atomic<bool>* cancelled) {
  if (method == "tools/list") return list_tools();
  if (method == "tools/call") return call_tool(server, params, cancelled);
  if (method == "resources/list") return list_resources();
  if (method == "resources/read") return read_resource(server, params, cancelled);
  if (method == "prompts/list") return list_prompts();
  if (method == "prompts/get") return get_prompt(params);
  return std::nullopt;
}

}  // namespace qv::mcp
