/*
 * Feeds live video into the shared LiveVideoState from two sources. Camera frames arrive one by
 * one as raw request bodies under a session id the page obtained first, while a desktop capture is
 * started once and sends its notices to the page over a channel. Both work in the canvas's colour
 * space, so pushing a frame or starting a capture fails while no canvas is loaded.
 */
#include "commands/live_video_commands.hpp"

#include <cstring>

#include "image/color_convert.hpp"
#include "json/value.hpp"
#include "live/desktop_capture.hpp"
#include "live/live_video_capture.hpp"
#include "state/image_state.hpp"
#include "state/media_state.hpp"
#include "state/registry.hpp"
#include "utils/try.hpp"

namespace qv::commands {

namespace {

// Visible ASCII and tabs only.
bool is_header_text(std::string_view v) {
  // Bytes from 0x80 up fail whether char is signed (then they are negative) or unsigned (then they
  // exceed 0x7e). An empty string passes.
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Two failures are kept apart: the state itself reporting an error, and a state that answers but
// holds no canvas.
Result<CanvasColorSpace> canvas_space(const CommandCall& call) {
  auto space = call.app.state().get<ImageStateManager>().image_color_space();
  if (!space.ok()) return Err{space.error()};
  if (!*space) return Err{std::string("No canvas loaded.")};
  return **space;
}

}  // namespace

// The page sends the id answered here back in the x-capture-session header of each frame it
// pushes.
CommandResult create_live_video_session(const CommandCall& call) {
  QV_TRY(id, open_live_video_session(call.app.state().get<LiveVideoState>()));
  return Reply(json::Value(*id));
}

CommandResult stop_live_video(const CommandCall& call) {
  QV_TRY(id, arg<std::string>(call, "sessionId"));
  remove_live_video_session(call.app.state().get<LiveVideoState>(), *id);
  return Reply();
}

CommandResult push_live_video_frame(const CommandCall& call) {
  // Without headers this is only an empty iterator; the next line tests call.headers first, so it
  // is never compared or read.
  const auto header = call.headers ? call.headers->find("x-capture-session") : decltype(call.headers->end()){};
  if (!call.headers || header == call.headers->end() || !is_header_text(header->second))
    return Err{std::string("Missing capture session.")};
  if (!call.raw) return Err{std::string("Expected a raw RGBA frame.")};
  QV_TRY(body, parse_live_video_frame_body(*call.raw));
  // The pixels start after the body's own header. They are copied out because the colour
  // conversion works in place and the store takes over the buffer.
  Bytes pixels(call.raw->begin() + std::ptrdiff_t(body->pixels_at), call.raw->end());
  QV_TRY(space, canvas_space(call));
  // The page draws camera frames in sRGB; they are converted in place to the canvas's space.
  if (*space == CanvasColorSpace::DisplayP3)
    if (auto s = image::convert_rgba_color_space(pixels, CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3); !s.ok())
      return Err{s.error()};
  if (auto s = store_live_video_frame(call.app.state().get<LiveVideoState>(), header->second, body->width, body->height,
                                      std::move(pixels));
      !s.ok())
    return Err{s.error()};
  return Reply();
}

CommandResult list_desktop_video_sources(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  QV_TRY(sources, enumerate_desktop_video_sources(*kind));
  json::Value::Array out;
  for (const auto& s : *sources)
    out.push_back(json::Value::Object{{"id", json::Value(std::uint64_t(s.id))}, {"label", json::Value(s.label)}});
  return Reply(json::Value(std::move(out)));
}

CommandResult start_desktop_video(const CommandCall& call) {
  QV_TRY(kind, arg<std::string>(call, "kind"));
  QV_TRY(source, arg<std::uint32_t>(call, "sourceId"));
  QV_TRY(width, arg<std::uint32_t>(call, "width"));
  QV_TRY(height, arg<std::uint32_t>(call, "height"));
  QV_TRY(fps, arg<std::uint32_t>(call, "fps"));
  // Width and height must match as a pair: 1280 by 480 is refused although both numbers occur in
  // the list.
  const bool size_ok = (*width == 640 && *height == 480) || (*width == 1280 && *height == 720) ||
                       (*width == 1920 && *height == 1080);
  if (!size_ok || (*fps != 15 && *fps != 30 && *fps != 60))
    return Err{std::string("Unsupported capture resolution or frame rate.")};
  if (*kind != "screen" && *kind != "window") return Err{std::string("Choose a screen or window source.")};
  // The channel comes as an object whose __qvChannel holds a number. A missing onFrame, a missing
  // key and an unusable value all leave this empty and share one error.
  std::optional<std::uint64_t> channel;
  if (const json::Value* on_frame = call.args.find("onFrame"))
    if (const json::Value* id = on_frame->find("__qvChannel")) channel = id->as_u64();
  if (!channel) return Err{std::string("invalid args `onFrame` for command `start_desktop_video`: a frame channel is required")};
  QV_TRY(space, canvas_space(call));
  AppHandle& app = call.app;
  // The notice callback may run after this call has returned, so it holds its own copy of the
  // window label and channel number. The app is held by reference and must outlive the capture.
  const std::string window(call.window_label);
  const DesktopCaptureSettings settings{*kind, *source, *width, *height, *fps, *space == CanvasColorSpace::DisplayP3};
  QV_TRY(id, start_desktop_capture(call.app.state().get<LiveVideoState>(), settings,
                                   [&app, window, channel = *channel](const std::string& notice) {
                                     // The result tells the capture whether the notice could be
                                     // sent.
                                     return app.send_channel(window, channel, notice).ok();
                                   }));
  return Reply(json::Value(*id));
}

}  // namespace qv::commands
