/*
 * Replaces the canvas image from a file through two commands: one decodes the file and returns its
 * pixels, the other decodes it again and installs them. The install rests on the canvas
 * generation, taken before the decode and compared both before the fitting and at the swap, while
 * the project lock keeps the open project fixed. In between, the pixels are brought to the
 * canvas's colour space and size.
 */
#include "commands/project_relink_image.hpp"

#include "commands/image_commands.hpp"
#include "commands/project_files.hpp"
#include "commands/project_relink.hpp"
#include "effects/primitive/image_layer.hpp"
#include "image/color_convert.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

// The file decoded through a throw-away asset store, as image layers decode, in Display P3.
// The application's asset store is never touched.
Result<ImageCopy> read_relink_image_rgba(const CommandCall& call, const std::string& path) {
  QV_TRY(file, check_media_file_readable(call, path, FileKind::Image));
  auto bytes = read_whole_file(file->fd.get());
  if (!bytes.ok()) return Err{"Cannot read image file: " + bytes.error()};
  auto name = plain_file_name(path);
  if (!name) return Err{std::string("The media file has no filename")};
  auto store = create_asset_store();
  QV_TRY(meta, import_image_asset_bytes(*store, std::move(*bytes), *name));
  QV_TRY(decoded, effects::decode_layer_asset_image(*store, meta->assetId, CanvasColorSpace::DisplayP3));
  // A decode may also succeed without yielding an image, which QV_TRY does not catch.
  if (!*decoded) return Err{std::string("The image file could not be decoded; it may be corrupt")};
  return ImageCopy{(*decoded)->pixels, (*decoded)->width, (*decoded)->height};
}

const std::string kCanvasChanged = "The canvas changed while relinking. Choose the source again";

// The replacement brought to the canvas's size: centred, a larger one cropped evenly, a
// smaller one surrounded by transparency.
Result<Bytes> fit_to_canvas(ImageCopy replacement, const CanvasImage& canvas) {
  if (replacement.width == canvas.width && replacement.height == canvas.height) return std::move(replacement.pixels);
  // A local manager does the cropping and padding, so the application's canvas is not involved
  // until the swap in commit_project_relink_image.
  ImageStateManager staging;
  if (auto s = staging.store({std::move(replacement.pixels), replacement.width, replacement.height, 0,
                              canvas.color_space, canvas.fill_color});
      !s.ok())
    return Err{s.error()};
  // On a canvas of 100 by 80, a replacement of 140 by 60 loses 20 columns on each side and gains
  // 10 transparent rows above and below.
  if (auto e = staging.extend_canvas_image(canvas.width, canvas.height, "cc", "transparent", std::nullopt); !e.ok())
    return Err{e.error()};
  QV_TRY(pixels, staging.take_pixels());
  if (!*pixels) return Err{std::string("Replacement source was not staged")};
  return std::move(**pixels);
}

}  // namespace

CommandResult read_project_relink_image(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(image, read_relink_image_rgba(call, *path));
  return Reply(canvas_pixels_response(*image, CanvasColorSpace::DisplayP3));
}

CommandResult commit_project_relink_image(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(project_id, arg<std::optional<std::string>>(call, "projectId"));
  auto& canvas_state = call.app.state().get<ImageStateManager>();
  // Taken before the decode, so that a canvas change during it shows up as a different generation.
  // Read afterwards, the number would already include the change and hide it.
  QV_TRY(generation, canvas_state.image_generation());
  QV_TRY(image, read_relink_image_rgba(call, *path));

  // Held to the end, so that no load, close or save of a project interleaves with the install.
  auto project = call.app.state().get<ProjectManager>().project.lock();
  if (!project.ok()) return Err{project.error()};
  const auto& open = **project;
  // With a project open, the id sent must equal its id; with none open, no id may be sent at all.
  if (open ? *project_id != open->id : project_id->has_value())
    return Err{std::string("The project changed while relinking. Choose the source again")};

  QV_TRY(canvas, canvas_state.canvas_header());
  if (!*canvas) return Err{std::string("No project canvas is loaded")};
  if ((*canvas)->generation != *generation) return Err{kCanvasChanged};
  if (auto s = check_image_size("Replacement source", image->width, image->height); !s.ok()) return Err{s.error()};
  if ((*canvas)->color_space == CanvasColorSpace::Srgb)  // a failed conversion leaves the decoded pixels
    (void)image::convert_rgba_color_space(image->pixels, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb);
  // Four bytes per pixel, so 2 by 3 pixels need at least 24.
  if (image->pixels.size() < std::size_t(image->width) * image->height * 4)
    return Err{std::string("Replacement source buffer size mismatch")};
  QV_TRY(fitted, fit_to_canvas(std::move(*image), **canvas));
  // Passes the generation from the start once more, because the canvas may have changed during the
  // conversion and fitting; an empty result is reported as a changed canvas.
  QV_TRY(installed, canvas_state.replace_pixels_if_current(*generation, std::move(*fitted)));
  if (!*installed) return Err{kCanvasChanged};
  return Reply(canvas_pixels_response(**installed, (*canvas)->color_space));
}

}  // namespace qv::commands
