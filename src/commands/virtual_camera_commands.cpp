#include "commands/virtual_camera_commands.hpp"

#include <cstdlib>

#include "json/text.hpp"
#include "json/writer.hpp"
#include "output/camera_bridge.hpp"
#include "output/realtime_output.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

Status<> require_editor_window(const CommandCall& call) {
  if (call.window_label == "main") return ok_unit;
  return Err{"Virtual camera controls belong to the editor"};
}

Result<std::optional<std::string>> optional_status_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (const std::string* s = v->as_string()) return std::optional<std::string>(*s);
  return Err{"invalid type for `" + std::string(key) + "`, expected a string or null"};
}

Result<CameraStatus> read_camera_status() {
  char* text = quorvane_camera_status();
  if (!text) return Err{"Could not read virtual camera status"};
  Result<CameraStatus> status = parse_camera_status(text);
  std::free(text);
  return status;
}

Reply camera_status_reply(const CameraStatus& status) { return Reply(JsonText{serialize_camera_status(status)}); }

}  // namespace

Result<CameraStatus> parse_camera_status(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{parsed.error().display()};
  const json::Value& v = *parsed;
  if (!v.is_object()) return Err{"invalid type: expected a camera status object"};
  CameraStatus status;
  const json::Value* running = v.find("running");
  const json::Value* installation = v.find("installation");
  const json::Value* bundled = v.find("bundled");
  if (!running || !running->as_bool()) return Err{"missing or invalid field `running`"};
  if (!installation || !installation->as_string()) return Err{"missing or invalid field `installation`"};
  if (!bundled || !bundled->as_bool()) return Err{"missing or invalid field `bundled`"};
  status.running = *running->as_bool();
  status.installation = *installation->as_string();
  status.bundled = *bundled->as_bool();
  QV_TRY(error, optional_status_text(v, "error"));
  QV_TRY(setup, optional_status_text(v, "setupMessage"));
  status.error = *error;
  status.setup_message = *setup;
  return status;
}

std::string serialize_camera_status(const CameraStatus& status) {
  std::string out = R"({"running":)";
  out += status.running ? "true" : "false";
  out += R"(,"installation":)";
  json::append_quoted(out, status.installation);
  out += R"(,"bundled":)";
  out += status.bundled ? "true" : "false";
  out += R"(,"error":)";
  if (status.error)
    json::append_quoted(out, *status.error);
  else
    out += "null";
  if (status.setup_message) {
    out += R"(,"setupMessage":)";
    json::append_quoted(out, *status.setup_message);
  }
  out += "}";
  return out;
}

CommandResult get_virtual_camera_status(const CommandCall& call) {
  QV_TRY(window, require_editor_window(call));
  QV_TRY(status, read_camera_status());
  return camera_status_reply(*status);
}

CommandResult install_virtual_camera(const CommandCall& call) {
  QV_TRY(window, require_editor_window(call));
  QV_TRY(remove, arg<bool>(call, "remove"));
  if (*remove) quorvane_camera_stop();
  QV_TRY(before, read_camera_status());
  if (!before->bundled) return Err{"Reinstall quorvane to set up camera output"};
  quorvane_camera_install(*remove ? 1 : 0);
  QV_TRY(after, read_camera_status());
  return camera_status_reply(*after);
}

CommandResult set_virtual_camera_enabled(const CommandCall& call) {
  QV_TRY(window, require_editor_window(call));
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  {
    // Start and stop under the Canvas Output lock, so a reset cannot slip between the check
    // and the start.
    QV_TRY(main, call.app.state().get<RealtimeOutputState>().main.lock());
    const RealtimeOutputRuntime& rt = **main;
    if (*enabled) {
      if (!rt.active || !rt.ready)
        return Err{"Open Canvas Output in Live mode before starting the virtual camera"};
      (void)quorvane_camera_start();
    } else {
      quorvane_camera_stop();
    }
  }
  QV_TRY(status, read_camera_status());
  return camera_status_reply(*status);
}

}  // namespace qv::commands
