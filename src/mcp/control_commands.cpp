/*
 * Carries out the main window's commands for AI control: switching the listener on and off,
 * reporting status, and pairing and revoking clients. Each command checks the calling window
 * first, then works on the shared AutomationControlState. The client store and the server state
 * have separate locks, taken one after the other and not nested here. Whatever takes access away
 * does so first, then cancels running requests and sends the stop event to the page.
 */
#include "mcp/control_commands.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "gpu/shared_context.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "mcp/client_store.hpp"
#include "mcp/control_state.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/private_files.hpp"
#include "state/registry.hpp"
#include "utils/random.hpp"

namespace qv::mcp {
namespace {

// Same text as kServerVersion in bridge_server.hpp but a separate constant, so a version change
// has to be made in both.
constexpr std::string_view kDiscoveryVersion = "1.4.3";
constexpr std::string_view kStopEvent = "quorvane:mcp-stop";
constexpr std::string_view kMainWindow = "main";

AutomationControlState& automation_state(const CommandCall& call) {
  return call.app.state().get<AutomationControlState>();
}

std::string endpoint_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/rpc"; }

// Reads the clients and the server state under their own locks, one after the other, so the two
// halves may come from slightly different moments. The first call may also load the client store,
// and a load failure fails the status.
Result<std::string> build_automation_control_status(AutomationControlState& state) {
  std::string discovery;
  json::Value::Array clients;
  auto listed = with_client_store(state, [&](McpClientStore& store) -> Status<> {
    discovery = discovery_file_path(store);
    for (const auto& c : store.clients) clients.push_back(mcp_client_view(c));
    return ok_unit;
  });
  if (!listed.ok()) return Err{listed.error()};
  bool enabled;
  std::optional<std::uint16_t> port;
  {
    auto control = state.control.lock();
    if (!control.ok()) return Err{control.error()};
    enabled = (*control)->enabled;
    port = (*control)->port;
  }
  // While control is off, port and url are both null; discoveryPath is given either way.
  std::string out = "{\"available\":true,\"enabled\":";
  out += enabled ? "true" : "false";
  out += ",\"port\":" + (port ? std::to_string(*port) : std::string("null"));
  out += ",\"url\":";
  if (port) json::append_quoted(out, endpoint_url(*port));
  else out += "null";
  out += ",\"discoveryPath\":";
  json::append_quoted(out, discovery);
  out += ",\"clients\":" + json::write_compact(json::Value(std::move(clients))) + "}";
  return out;
}

CommandResult status_reply(AutomationControlState& state) {
  auto status = build_automation_control_status(state);
  if (!status.ok()) return Err{status.error()};
  return Reply(JsonText{std::move(status).value()});
}

// Takes the instance lock, binds, publishes the address and starts the listener, in that order.
// `run` is filled in after the last step that can fail, and under the control lock, so other
// threads see either none of its new fields or all of them.
Status<> enable(const CommandCall& call, AutomationControlState& state) {
  // with_client_store takes its return type from this lambda, which must therefore be a Result
  // that can also carry a lock or load failure.
  auto discovery = with_client_store(state, [](McpClientStore& store) -> Result<std::string> {
    return discovery_file_path(store);
  });
  if (!discovery.ok()) return Err{discovery.error()};
  auto control = state.control.lock();
  if (!control.ok()) return Err{control.error()};
  McpServerState& run = **control;
  // Needed for more than speed: flock treats a second open of the same file as a rival even within
  // one process, so a repeated enable would report INSTANCE_BUSY against itself.
  if (run.enabled) return ok_unit;

  // instance.json becomes instance.lock in the same folder. That folder belongs to one executable
  // path, so separate installations do not block each other.
  std::string lock_path = std::filesystem::path(*discovery).replace_extension("lock").string();
  // O_CLOEXEC keeps the descriptor out of programs started from here, which could otherwise hold
  // the lock after this process has let go. O_NOFOLLOW refuses a symbolic link in place of the
  // file.
  OwnedFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return Err{std::string(std::strerror(errno))};
  // LOCK_NB fails at once instead of waiting with the control lock held.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) < 0)
    return Err{"INSTANCE_BUSY: AI control is already running in another window of this installation"};

  // Binding comes first because the published url needs the port; starting comes after the write,
  // so a failed write returns with the listener not yet started.
  auto listener = bind_automation_listener(call.app, state);
  if (!listener.ok()) return Err{listener.error()};
  std::uint16_t port = automation_listener_port(**listener);
  std::string instance_id = uuid_v4();
  json::Value::Object published;
  published.insert_or_assign("instanceId", instance_id);
  published.insert_or_assign("pid", std::int64_t(::getpid()));
  published.insert_or_assign("url", endpoint_url(port));
  published.insert_or_assign("version", kDiscoveryVersion);
  if (auto written = write_private_file(*discovery, json::write_compact(json::Value(std::move(published))));
      !written.ok())
    return Err{written.error()};
  if (auto started = start_automation_listener(*listener); !started.ok()) return Err{started.error()};

  run.listener = std::move(listener).value();
  run.instance_id = std::move(instance_id);
  run.enabled = true;
  run.port = port;
  run.discovery_path = *discovery;
  // The flock lives as long as this descriptor, so it moves into the state and is held until
  // disable replaces it.
  run.lock_file = std::move(lock);
  return ok_unit;
}

// May be called when control is already off: the listener and discovery path are then empty and
// their steps are skipped.
Status<> disable(const CommandCall& call, AutomationControlState& state) {
  {
    auto control = state.control.lock();
    if (!control.ok()) return Err{control.error()};
    McpServerState& run = **control;
    if (run.listener) stop_automation_listener(*std::exchange(run.listener, nullptr));
    run.enabled = false;
    run.port.reset();
    run.instance_id.reset();
    // The discovery file goes before the lock is released. The other way round, a second instance
    // could take the lock and publish its own file, which this unlink would then delete.
    if (run.discovery_path) ::unlink(std::exchange(run.discovery_path, std::nullopt)->c_str());
    run.lock_file = OwnedFd();
  }
  // Runs after the block above, so the control lock is already free. No client id is given, unlike
  // in revoke_mcp_client.
  cancel_automation_requests(state, std::nullopt);
  // Starts the next session with an empty retry cache. If its lock fails, the clearing is passed
  // over and disable still succeeds.
  if (auto retries = state.retries.lock(); retries.ok()) **retries = AutomationRetryCache{};
  (void)call.app.emit(kStopEvent, "{}", kMainWindow);
  return ok_unit;
}

}  // namespace

// Called first in each command here, before arguments are read or state is touched.
Status<> from_main_window(const CommandCall& call) {
  if (call.window_label != kMainWindow) return Err{"Automation is controlled from the main window only"};
  return ok_unit;
}

CommandResult set_automation_control_enabled(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  auto& state = automation_state(call);
  auto changed = *enabled ? enable(call, state) : disable(call, state);
  if (!changed.ok()) return Err{changed.error()};
  // Reads the status afresh after the change, so enabling returns the new port and url in the same
  // reply.
  return status_reply(state);
}

CommandResult get_automation_control_status(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  return status_reply(automation_state(call));
}

CommandResult set_mcp_editor_ready(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(ready, arg<bool>(call, "ready"));
  auto& state = automation_state(call);
  // The flag drops before the cancel; in the reverse order a request arriving between the two
  // steps would still find the editor ready. Setting it to true cancels nothing.
  state.editor_ready.store(*ready, std::memory_order_seq_cst);
  if (!*ready) {
    cancel_automation_requests(state, std::nullopt);
    (void)call.app.emit(kStopEvent, "{}", kMainWindow);
  }
  return Reply();
}

// Replies with nothing on success and with the pipelines' error text otherwise; it leaves the
// automation state alone.
CommandResult wait_for_automation_gpu_precompile(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  const Status<>& pipelines = gpu::shared_gpu_pipelines();
  if (!pipelines.ok()) return Err{pipelines.error()};
  return Reply();
}

CommandResult pair_mcp_client(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(name, arg<std::string>(call, "name"));
  QV_TRY(edit, arg<bool>(call, "edit"));
  QV_TRY(read_roots, arg<std::vector<std::string>>(call, "readRoots"));
  QV_TRY(write_roots, arg<std::vector<std::string>>(call, "writeRoots"));
  // The client lock is held through the file writes, so two pairings cannot interleave. The server
  // state is not consulted, so pairing also works while control is off.
  auto paired = with_client_store(automation_state(call), [&](McpClientStore& store) {
    return create_mcp_client(store, *name, *edit, *read_roots, *write_roots);
  });
  if (!paired.ok()) return Err{paired.error()};
  return Reply(std::move(paired).value());
}

CommandResult revoke_mcp_client(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(client_id, arg<std::string>(call, "clientId"));
  auto& state = automation_state(call);
  // The entry leaves the store before its requests are cancelled, so a token lookup made after
  // that already fails. An unknown id returns an error and cancels nothing.
  auto removed = with_client_store(state, [&](McpClientStore& store) { return remove_mcp_client(store, *client_id); });
  if (!removed.ok()) return Err{removed.error()};
  cancel_automation_requests(state, *client_id);
  // The id in the payload tells the page to stop one client; disabling and an unready editor send
  // "{}" instead.
  std::string payload = "{\"clientId\":";
  json::append_quoted(payload, *client_id);
  (void)call.app.emit(kStopEvent, payload + "}", kMainWindow);
  return Reply();
}

CommandResult get_mcp_client_config(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(client_id, arg<std::string>(call, "clientId"));
  auto config = with_client_store(automation_state(call),
                                  [&](McpClientStore& store) { return mcp_client_config(store, *client_id); });
  if (!config.ok()) return Err{config.error()};
  return Reply(std::move(config).value());
}

}  // namespace qv::mcp
