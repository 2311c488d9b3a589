// The camera bridge: the editor's one producer of the virtual camera, callable from C. Push
// hands over a copy of the newest frame; a thread of the bridge's own scales and converts it
// to the sink's format, and another writes the newest converted picture at 30 Hz. It never
// calls back into the editor, so the Canvas Output lock may be held around it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Starts the feed on the camera device; 1 when it runs (also when it already ran), else 0 with
// the reason in the status.
int quorvane_camera_start(void);
void quorvane_camera_stop(void);
// Replaces the frame to send: width x height straight-alpha RGBA pixels, display_p3 0 or 1.
void quorvane_camera_push(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int display_p3);
// Drops the current picture; nothing is sent until the next push.
void quorvane_camera_clear(void);
// Loads the camera device (remove 0) or unloads it (remove 1) in the background; the status
// shows "installing" until it ends. Ignored while a request runs.
void quorvane_camera_install(int remove);
// The status object {"running","installation","bundled","error"} (with "setupMessage", the
// command that loads the camera device, while none is found) as a NUL-terminated text the
// caller frees with free().
char* quorvane_camera_status(void);
}
