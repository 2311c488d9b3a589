/*
 * Takes one JSON-RPC call from its text to its response. connection_status is answered at once;
 * other calls hold the request gate while the retry cache, the authorization and, for work the
 * page does, the state of the editor are checked in that order. A forwarded call is published in
 * the pending table and announced to the page by an event, and its thread then sleeps on a future
 * until a reply, a cancellation or the time-out. CallerGone lets the connection's side end that
 * wait from another thread.
 */
#include "mcp/dispatch.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "host/app_handle.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "mcp/artifacts.hpp"
#include "mcp/client_store.hpp"
#include "mcp/path_check.hpp"
#include "mcp/project_check.hpp"
#include "mcp/tool_manifest.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "utils/random.hpp"

namespace qv::mcp {
namespace {

constexpr std::string_view kBusy = "BUSY: Another MCP request is running; retry shortly";
constexpr std::string_view kCancelled = "CONTROL_STOPPED: Request cancelled";
constexpr std::string_view kTimedOut = "REQUEST_TIMEOUT: Result unknown; do not repeat with a new operationId";
constexpr std::size_t kRetryEntryLimit = 256;
// Replies are kept whole so a repeat answers the same bytes; the budget bounds what 256 large
// answers (inline artifacts, captures) could hold.
constexpr std::size_t kRetryByteBudget = std::size_t(64) << 20;

constexpr std::string_view kOutputMethods[] = {"export_still_image", "export_animation_file", "capture_preview_image",
                                               "capture_animation_frame", "export_presets", "save_project"};

using Digest = std::array<unsigned char, 32>;

// The method is hashed with the arguments, so reusing an operationId for another method counts as
// a conflict even when the parameters are equal.
Digest fingerprint_digest(std::string_view method, const json::Value& params) {
  json::Value::Object o;
  o.insert_or_assign("method", method);
  o.insert_or_assign("params", params);
  std::string text = json::write_compact(json::Value(std::move(o)));
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

struct RetryKey {
  std::string key;
  Digest fingerprint;
};

// Without a string operationId there is no key, and the call is neither replayed nor recorded.
// Client c1 with operationId a7 gets the key c1:a7, which keeps equal ids of two clients apart.
std::optional<RetryKey> retry_key(const document::Client& client, std::string_view method, const json::Value& params) {
  const json::Value* op = params.is_object() ? params.find("operationId") : nullptr;
  if (!op || !op->is_string()) return std::nullopt;
  return RetryKey{client.id + ":" + *op->as_string(), fingerprint_digest(method, params)};
}

// A replayed answer, a conflict, or nothing recorded.
Result<std::optional<AutomationReply>> look_up_retry(AutomationControlState& state, const RetryKey& key) {
  auto retries = state.retries.lock();
  if (!retries.ok()) return Err{retries.error()};
  auto found = (*retries)->entries.find(key.key);
  if (found == (*retries)->entries.end()) return std::optional<AutomationReply>();
  if (found->second.fingerprint != key.fingerprint)
    return Err{"OPERATION_CONFLICT: operationId already used with different arguments"};
  return std::optional<AutomationReply>(found->second.reply);
}

// Stores the reply for look_up_retry. If the lock fails, the record is skipped and the caller
// still gets its answer, but a repeat would run again.
void record_retry(AutomationControlState& state, const RetryKey& key, const AutomationReply& reply) {
  auto retries = state.retries.lock();
  if (!retries.ok()) return;
  AutomationRetryCache& cache = **retries;
  std::size_t bytes = key.key.size() + sizeof(AutomationRetryEntry) + (reply.error ? reply.error->size() : 0) +
                      (reply.result ? json::write_compact(*reply.result).size() : 0);
  // An older entry under this key gives its bytes back first, so that the total does not count the
  // key twice.
  if (auto old = cache.entries.find(key.key); old != cache.entries.end()) {
    cache.bytes -= old->second.bytes;
    cache.entries.erase(old);
  }
  // The cache is emptied as a whole rather than trimmed, which needs no record of age: with 256
  // entries held, a further key ends up as the sole entry. Earlier operationIds then count as new.
  if (cache.entries.size() >= kRetryEntryLimit || cache.bytes + bytes > kRetryByteBudget) cache = AutomationRetryCache{};
  cache.entries.insert_or_assign(key.key, AutomationRetryEntry{key.fingerprint, reply, bytes});
  cache.bytes += bytes;
}

bool is_output_method(std::string_view method) {
  for (auto m : kOutputMethods)
    if (m == method) return true;
  return false;
}

// The tool's schema decides first, then the edit right, then the paths; the first refusal ends the
// check. Paths are judged with the client's own artifact folder at hand, so that folder has to be
// resolved before them.
Status<> authorize_automation_call(AutomationControlState& state, const document::Client& client,
                                   std::string_view method, const json::Value& params) {
  return with_client_store(state, [&](McpClientStore& store) -> Status<> {
    auto tool = resolve_tool_call(method, params);
    if (!tool.ok()) return Err{tool.error()};
    if ((*tool)->scope == "edit" && !client.edit)
      return Err{"PERMISSION_DENIED: This client has inspection access only"};
    auto artifacts = mcp_client_artifact_dir(store, client.id);
    if (!artifacts.ok()) return Err{artifacts.error()};
    if (auto paths = authorize_parameter_paths(params, (*tool)->input_schema, client, *artifacts); !paths.ok())
      return paths;
    const json::Value* path = params.find("path");
    if (path && path->is_string()) {
      auto checked = authorize_mcp_output_path(client, *path->as_string(), is_output_method(method), *artifacts);
      if (!checked.ok()) return Err{checked.error()};
    }
    if (method == "load_project" && path && path->is_string())
      // Opening grants the page every file the project names: each must be the client's too.
      if (auto checked = check_project_for_client(client, *path->as_string(), *artifacts); !checked.ok())
        return checked;
    if (method == "export_presets") {
      struct stat st;
      if (path && path->is_string() && ::stat(path->as_string()->c_str(), &st) == 0)
        return Err{"OUTPUT_EXISTS: Choose a new preset export path"};
    }
    return ok_unit;
  });
}

// The sum stops at the largest 64-bit value instead of wrapping round to a moment long past. With
// the clock at 1,000,000 ms and a 45,000 ms time-out the result is 1,045,000.
Result<std::uint64_t> expiry_unix_ms(std::chrono::milliseconds timeout) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return Err{"read automation request time: the clock is before 1970"};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::uint64_t now = static_cast<std::uint64_t>(ms);
  std::uint64_t add = static_cast<std::uint64_t>(timeout.count());
  return now > UINT64_MAX - add ? UINT64_MAX : now + add;
}

std::string request_event_payload(const std::string& request_id, const document::Client& client,
                                  std::string_view method, const json::Value& params, std::uint64_t expires) {
  std::string out = "{\"requestId\":";
  json::append_quoted(out, request_id);
  out += ",\"clientId\":";
  json::append_quoted(out, client.id);
  out += ",\"method\":";
  json::append_quoted(out, method);
  out += ",\"params\":" + json::write_compact(params);
  out += ",\"expiresAtUnixMs\":" + std::to_string(expires) + "}";
  return out;
}

void withdraw(AutomationControlState& state, const std::string& request_id) {
  if (auto pending = state.pending.lock(); pending.ok()) (*pending)->erase(request_id);
}

// The page's part of one call: publish, emit, wait for the reply or the time-out.
AutomationReply forward_to_page(AppHandle& app, AutomationControlState& state, PendingAutomationRequest entry,
                                std::chrono::milliseconds timeout, CallerGone* caller, Status<>& refused) {
  std::string request_id = uuid_v4();
  // The future has to be taken before the entry moves into the pending table below. The promise
  // itself is shared, so the caller's watch can answer it too.
  auto reply = entry.reply->get_future();
  if (caller && !caller->watch(entry.reply)) {
    refused = Err{std::string(kCancelled)};
    return {};
  }
  const std::string method = entry.method;
  const json::Value params = entry.params;
  const document::Client client = entry.client;
  {
    // The entry is in the table before the event goes out, so a page that reacts at once finds it.
    // The block ends the lock before the wait, during which cancel_automation_requests must be
    // able to take it.
    auto pending = state.pending.lock();
    if (!pending.ok()) {
      refused = Err{"MCP pending poisoned"};
      return {};
    }
    (*pending)->insert_or_assign(request_id, std::move(entry));
  }
  auto& grants = app.state().get<FileGrants>();
  // From here on the entry is published, so each way out has to run this: the entry and the
  // single-use grant both hang on this request id.
  auto end_call = [&] {
    withdraw(state, request_id);
    grants.withdraw_single_uses(request_id);
  };
  // The project file the client named and the server checked opens once, for this call.
  if (method == "load_project")
    if (const json::Value* path = params.find("path"); path && path->is_string())
      grants.grant_single_read(*path->as_string(), request_id, FileKind::Project);
  auto expires = expiry_unix_ms(timeout);
  if (!expires.ok()) {
    end_call();
    refused = Err{expires.error()};
    return {};
  }
  if (auto sent = app.emit(kAutomationRequestEvent, request_event_payload(request_id, client, method, params, *expires),
                           "main");
      !sent.ok()) {
    end_call();
    refused = Err{sent.error()};
    return {};
  }
  // The time-out text is the default: it stands if the wait runs out and also if the promise is
  // destroyed unanswered, since in both cases the outcome of the page's work is unknown.
  AutomationReply answer{std::nullopt, std::string(kTimedOut)};
  if (reply.wait_for(timeout) == std::future_status::ready) {
    try {
      answer = reply.get();
    } catch (const std::future_error&) {
      // the reply's sender went away unanswered
    }
  }
  end_call();
  if (caller) caller->unwatch();
  return answer;
}

}  // namespace

// A body that cannot be parsed or names no method is refused quickly, so it counts as answered
// here. An envelope wrong elsewhere, such as a missing id, returns false and is refused later by
// handle_automation_rpc.
bool answered_without_page(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed.ok()) return true;
  const json::Value* method = parsed->find("method");
  return !method || !method->is_string() || *method->as_string() == "connection_status";
}

std::chrono::milliseconds automation_request_timeout(std::string_view method, const json::Value& params) {
  using std::chrono::milliseconds;
  if (method == "run_ui_perf_probe") {
    double d = 5000;
    if (const json::Value* v = params.is_object() ? params.find("durationMs") : nullptr; v && v->is_number())
      if (std::isfinite(*v->as_f64())) d = *v->as_f64();
    // The probe gets its own length plus four seconds: a missing duration gives 9000 ms, a request
    // for 200 is raised to 1000 and gives 5000, and 60000 is cut to 15000 and gives 19000.
    d = std::clamp(d, 1000.0, 15000.0);
    return milliseconds(4000 + static_cast<std::int64_t>(d));
  }
  if (method == "configure_render_benchmark") return milliseconds(120000);
  if (method == "set_window_probe_mode") return milliseconds(15000);
  return milliseconds(45000);
}

std::string jsonrpc_response_text(const json::Value& id, const AutomationReply& reply) {
  json::Value::Object o;
  if (reply.error) {
    json::Value::Object error;
    error.insert_or_assign("code", -32000);
    error.insert_or_assign("message", *reply.error);
    o.insert_or_assign("error", json::Value(std::move(error)));
  } else {
    o.insert_or_assign("result", reply.result ? *reply.result : json::Value());
  }
  o.insert_or_assign("id", id);
  o.insert_or_assign("jsonrpc", "2.0");
  return json::write_compact(json::Value(std::move(o)));
}

Status<> check_pending_request(AutomationControlState& state, const PendingAutomationRequest& entry) {
  if (std::chrono::steady_clock::now() >= entry.deadline) return Err{"REQUEST_EXPIRED: No action was started"};
  {
    auto control = state.control.lock();
    if (!control.ok()) return Err{control.error()};
    if (!(*control)->enabled || (*control)->instance_id != entry.instance_id) return Err{"CONTROL_STOPPED"};
  }
  if (!state.editor_ready.load(std::memory_order_acquire))
    return Err{"EDITOR_NOT_READY: Complete quorvane startup and account or consent prompts"};
  // The entry holds the client as it was when the call arrived. Looking it up again by token makes
  // a revoked pairing or a withdrawn edit right count for a call already under way, which is why
  // the scope test below reads the registered record.
  auto registered = with_client_store(state, [&](McpClientStore& store) {
    return find_mcp_client_by_token(store.clients, entry.client.id, entry.client.token);
  });
  if (!registered.ok()) return Err{registered.error()};
  auto tool = resolve_tool_call(entry.method, entry.params);
  if (!tool.ok()) return Err{tool.error()};
  if ((*tool)->scope == "edit" && !registered->edit) return Err{"PERMISSION_DENIED"};
  return ok_unit;
}

void CallerGone::fire() {
  std::lock_guard lock(mutex_);
  // The flag is set even when no reply is watched yet: a later watch then returns false, and
  // forward_to_page stops before it publishes anything.
  gone_ = true;
  if (!reply_) return;
  try {
    reply_->set_value(AutomationReply{std::nullopt, std::string(kCancelled)});
  } catch (const std::future_error&) {
    // answered already
  }
}

bool CallerGone::watch(std::shared_ptr<std::promise<AutomationReply>> reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
  return !gone_;
}

void CallerGone::unwatch() {
  std::lock_guard lock(mutex_);
  reply_.reset();
}

Result<std::string> handle_automation_rpc(std::string_view body, AppHandle& app, AutomationControlState& state,
                                          const document::Client& client, const std::string& instance_id,
                                          CallerGone* caller) {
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
  // Answered ahead of the gate, so a client can ask for its status while another call is waiting
  // for the page.
  if (name == "connection_status") {
    if (auto checked = resolve_tool_call(name, params); !checked.ok()) return Err{checked.error()};
    json::Value::Object result;
    result.insert_or_assign("client", mcp_client_view(client));
    result.insert_or_assign("connected", true);
    result.insert_or_assign("instanceId", instance_id);
    return jsonrpc_response_text(*id, AutomationReply{json::Value(std::move(result)), std::nullopt});
  }

  // The gate is held until this function returns, the wait for the page included. A second call
  // gets BUSY at once instead of queueing, and two calls with one operationId cannot both miss the
  // retry cache and do the work twice.
  std::unique_lock gate(state.request_gate, std::try_to_lock);
  if (!gate.owns_lock()) return Err{std::string(kBusy)};

  auto key = retry_key(client, name, params);
  // The lookup has to precede authorization: a repeated export_presets whose file now exists would
  // otherwise get OUTPUT_EXISTS instead of its recorded reply.
  if (key) {
    auto replay = look_up_retry(state, *key);
    if (!replay.ok()) return Err{replay.error()};
    if (*replay) return jsonrpc_response_text(*id, **replay);
  }
  if (auto authorized = authorize_automation_call(state, client, name, params); !authorized.ok())
    return Err{authorized.error()};
  // The client's own files are the server's to answer: the page plays no part.
  if (name == "list_artifacts" || name == "read_artifact") {
    auto answered = with_client_store(state, [&](McpClientStore& store) -> Result<json::Value> {
      auto folder = mcp_client_artifact_dir(store, client.id);
      if (!folder.ok()) return Err{folder.error()};
      return name == "list_artifacts" ? list_mcp_artifacts(*folder) : read_mcp_artifact(*folder, params);
    });
    if (!answered.ok()) return Err{answered.error()};
    AutomationReply reply{std::move(answered).value(), std::nullopt};
    return jsonrpc_response_text(*id, reply);
  }
  auto timeout = automation_request_timeout(name, params);
  PendingAutomationRequest entry{std::make_shared<std::promise<AutomationReply>>(), client, name, instance_id,
                                 std::chrono::steady_clock::now() + timeout, params};
  if (auto valid = check_pending_request(state, entry); !valid.ok()) return Err{valid.error()};

  // A refusal is kept apart from a reply: it returns before the record below, so the same
  // operationId can be tried again.
  Status<> refused = ok_unit;
  AutomationReply reply = forward_to_page(app, state, std::move(entry), timeout, caller, refused);
  // Some refusals leave forward_to_page without releasing the watch. Doing it twice is harmless.
  if (caller) caller->unwatch();
  if (!refused.ok()) return Err{refused.error()};
  // Time-out and cancellation replies are recorded as well, so while the entry lasts a repeat with
  // the same operationId gets that text again rather than starting the work a second time.
  if (key) record_retry(state, *key, reply);
  return jsonrpc_response_text(*id, reply);
}

}  // namespace qv::mcp
