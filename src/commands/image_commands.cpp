/*
 * Sets, describes and clears the one base image kept in ImageStateManager. The loading and
 * creating commands first change that state, then answer either with a binary picture read back
 * from it or with just its size. The blank project and asset commands also put the canvas pixels
 * into the AssetStore. Clearing goes further than the image: it ends live runs and drops the video
 * sources and the last render as well.
 */
#include "commands/image_commands.hpp"

#include "commands/cache_commands.hpp"
#include "commands/page_path.hpp"
#include "json/record.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "render/blank_canvas_asset.hpp"
#include "render/stack_render.hpp"
#include "state/asset_store.hpp"
#include "state/image_state.hpp"
#include "state/last_render.hpp"
#include "state/live_state.hpp"
#include "state/media_state.hpp"
#include "video/video_source.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kImageOpenFailed = "Failed to open image: ";

ImageStateManager& image_state(const CommandCall& call) { return call.app.state().get<ImageStateManager>(); }

// A two-element array, width first: a 1920 by 1080 image is answered as [1920,1080].
json::Value size_array(ImageSize size) {
  return json::Value(json::Value::Array{json::Value(size.first), json::Value(size.second)});
}

// The `width` and `height` arguments of the canvas commands.
Result<ImageSize> canvas_size_args(const CommandCall& call) {
  auto width = arg<std::uint32_t>(call, "width");
  if (!width.ok()) return Err{width.error()};
  auto height = arg<std::uint32_t>(call, "height");
  if (!height.ok()) return Err{height.error()};
  return ImageSize{*width, *height};
}

}  // namespace

Bytes canvas_pixels_response(const ImageCopy& image, CanvasColorSpace space) {
  Bytes out;
  // Nine header bytes: four for the width, four for the height, one for the colour space.
  out.reserve(9 + image.pixels.size());
  // Shifting out the low byte first gives little-endian on any host: width 1920 (0x0780) goes out
  // as 80 07 00 00.
  for (std::uint32_t v : {image.width, image.height})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  // Every space other than sRGB is written as 1, so a third space would need its own value here
  // and in the page's reader.
  out.push_back(space == CanvasColorSpace::Srgb ? 0 : 1);
  out.insert(out.end(), image.pixels.begin(), image.pixels.end());
  return out;
}

CommandResult load_image(const CommandCall& call) {
  QV_TRY(file, page_file_arg(call, FileKind::Image, kImageOpenFailed));
  auto& state = image_state(call);
  // The decode puts the image into the shared state. Its returned size is not needed here, because
  // the snapshot below carries width and height with the pixels.
  if (auto s = state.decode_image_file_rgba(file->fd.get(), file->path); !s.ok()) return Err{s.error()};
  auto snapshot = state.image_snapshot();
  if (!snapshot.ok()) return Err{snapshot.error()};
  auto space = state.image_color_space();
  if (!space.ok()) return Err{space.error()};
  // An image with no recorded colour space is announced to the page as Display P3, the same
  // default the blank canvas commands use.
  return Reply(canvas_pixels_response(*snapshot, space->value_or(CanvasColorSpace::DisplayP3)));
}

// The same decode into the state as load_image, but the answer holds only the size, so the pixels
// are not copied into a reply.
CommandResult load_and_store_image(const CommandCall& call) {
  QV_TRY(file, page_file_arg(call, FileKind::Image, kImageOpenFailed));
  auto size = image_state(call).decode_image_file_rgba(file->fd.get(), file->path);
  if (!size.ok()) return Err{size.error()};
  return Reply(size_array(*size));
}

CommandResult create_blank_canvas(const CommandCall& call) {
  auto dims = canvas_size_args(call);
  if (!dims.ok()) return Err{dims.error()};
  const auto [width, height] = *dims;
  auto space = arg<std::optional<CanvasColorSpace>>(call, "colorSpace");
  if (!space.ok()) return Err{space.error()};
  // Passes no fill colour; create_blank_project is the command that takes one from the page.
  auto size = image_state(call).create_blank_canvas_image(width, height, space->value_or(CanvasColorSpace::DisplayP3),
                                                          std::nullopt);
  if (!size.ok()) return Err{size.error()};
  return Reply(size_array(*size));
}

CommandResult create_blank_project(const CommandCall& call) {
  auto dims = canvas_size_args(call);
  if (!dims.ok()) return Err{dims.error()};
  const auto [width, height] = *dims;
  auto space = arg<std::optional<CanvasColorSpace>>(call, "colorSpace");
  if (!space.ok()) return Err{space.error()};
  auto fill = arg<std::optional<Rgba8>>(call, "fillColor");
  if (!fill.ok()) return Err{fill.error()};
  const CanvasColorSpace chosen = space->value_or(CanvasColorSpace::DisplayP3);
  auto& state = image_state(call);
  // The state is set first because the snapshot below is taken from it. That one snapshot then
  // feeds both the stored asset and the reply, so the two hold the same pixels.
  if (auto s = state.create_blank_canvas_image(width, height, chosen, *fill); !s.ok()) return Err{s.error()};
  auto snapshot = state.image_snapshot();
  if (!snapshot.ok()) return Err{snapshot.error()};
  auto stored = store_blank_canvas_asset(snapshot->pixels, snapshot->width, snapshot->height, chosen, fill->has_value(),
                                         call.app.state().get<AssetStore>());
  if (!stored.ok()) return Err{stored.error()};
  return Reply(canvas_pixels_response(*snapshot, chosen));
}

// Builds the pixels afresh from the arguments and does not read the loaded image's own. The loaded
// canvas supplies only the colour space.
CommandResult get_blank_canvas_asset_meta(const CommandCall& call) {
  auto dims = canvas_size_args(call);
  if (!dims.ok()) return Err{dims.error()};
  const auto [width, height] = *dims;
  auto fill = arg<std::optional<Rgba8>>(call, "fillColor");
  if (!fill.ok()) return Err{fill.error()};
  // Checked before fill_canvas_pixels is given the size, since the buffer grows with width times
  // height.
  if (auto s = check_image_size("Blank canvas", width, height); !s.ok()) return Err{s.error()};
  auto space = image_state(call).image_color_space();
  if (!space.ok()) return Err{space.error()};
  // No Display P3 default here, unlike the creating commands: without a canvas there is no space
  // to describe the asset in.
  if (!*space) return Err{"No canvas loaded"};
  const Bytes pixels = fill_canvas_pixels(*fill, width, height);
  auto stored =
      store_blank_canvas_asset(pixels, width, height, **space, fill->has_value(), call.app.state().get<AssetStore>());
  if (!stored.ok()) return Err{stored.error()};
  return Reply(json::to_value(*stored));
}

CommandResult clear_image_state(const CommandCall& call) {
  auto& registry = call.app.state();
  // Live runs draw from the old image: they end, and a drain thread finalizes them.
  drain_live_render_pump_in_background(registry.get<LiveRenderPumpRuntimeState>(), call.app);
  // A failure here returns early, with the video sources and the last render still in place.
  if (auto s = image_state(call).clear_loaded_image(); !s.ok()) return Err{s.error()};
  clear_video_source_store(registry.get<VideoSourceStore>());
  // The last render showed the image that is gone; its frame is the largest block left.
  registry.get<LastRenderState>().clear_last_render();
  // Comes last, once the image, the video sources and the last frame have been let go.
  give_back_cleared_memory();
  return Reply(json::Value(nullptr));
}

}  // namespace qv::commands
