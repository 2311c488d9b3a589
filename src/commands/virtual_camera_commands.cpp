/*
 * Lets the editor window read, set up and switch the virtual camera through the C bridge
 * functions. The commands check the calling window before they touch the bridge and end with a
 * fresh status read, so the reply shows the state the bridge reached and not the one requested.
 * Switching also depends on the Canvas Output runtime, whose lock is held around the start or stop
 * and released before the status is read.
 */
#include "commands/virtual_camera_commands.hpp"

#include <cstdlib>

#include "document/wire_records.hpp"
#include "json/from_value.hpp"
#include "output/camera_bridge.hpp"
#include "output/realtime_output.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

using document::CameraStatus;

Status<> require_editor_window(const CommandCall& call) {
  if (call.window_label == "main") return ok_unit;
  return Err{"Virtual camera controls belong to the editor"};
}

// The bridge hands over a C string that this function must free. It is released before the parse
// result is checked, so both outcomes free it.
Result<CameraStatus> read_camera_status() {
  char* text = quorvane_camera_status();
  if (!text) return Err{"Could not read virtual camera status"};
  auto status = json::from_text<CameraStatus>(text);
  std::free(text);
  if (!status.ok()) return Err{status.error().display()};
  return std::move(*status);
}

Reply camera_status_reply(const CameraStatus& status) { return Reply(JsonText{document::serialize_camera_status(status)}); }

}  // namespace

CommandResult get_virtual_camera_status(const CommandCall& call) {
  QV_TRY(window, require_editor_window(call));
  QV_TRY(status, read_camera_status());
  return camera_status_reply(*status);
}

CommandResult install_virtual_camera(const CommandCall& call) {
  QV_TRY(window, require_editor_window(call));
  QV_TRY(remove, arg<bool>(call, "remove"));
  // Removal stops the feed first, even when the bundled check below then refuses the rest.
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
    // Only starting needs an active and ready output; stopping works in any state.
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
