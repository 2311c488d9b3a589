// Desktop capture sessions: a thread per session that captures its screen or window at the
// session's rate, fits each frame into the session's size, stores it as the session's latest
// frame and tells the page through the session's frame channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "state/media_state.hpp"
#include "utils/result.hpp"

namespace qv {

struct DesktopCaptureSettings {
  std::string kind;  // "screen" or "window"
  std::uint32_t source_id = 0;
  std::uint32_t max_width = 0, max_height = 0;
  std::uint32_t fps = 30;
  bool display_p3 = false;  // the canvas was Display P3 when the capture started
};

// Sends one notice to the page; false once the page no longer listens.
using LiveVideoNoticeSink = std::function<bool(const std::string& notice_json)>;

// {"sessionId":…,"width":…,"height":…,"sequence":…,"error":… or null}
std::string live_video_notice_json(const LiveVideoFrameNotice& notice);

// Opens a session and starts its capture thread; the session id once the thread has found its
// source. The start waits at most `start_limit`; a failed or late start leaves no session.
Result<std::string> start_desktop_capture(LiveVideoState& state, const DesktopCaptureSettings& settings,
                                          LiveVideoNoticeSink notify,
                                          std::chrono::milliseconds start_limit = std::chrono::seconds(10));

// Joins the capture threads that have ended; with a wait, every thread, waiting that long for
// those still running (whose sessions the caller has removed) before joining them regardless.
void join_desktop_capture_threads(std::optional<std::chrono::steady_clock::duration> wait_for_running);

}  // namespace qv
