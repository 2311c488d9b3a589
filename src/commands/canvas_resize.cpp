/*
 * Changes the canvas image held by `ImageStateManager` and then marks the project dirty. A resize
 * reads and checks its arguments before it touches the image, extends it, and answers with a fresh
 * snapshot of the result; a background change answers with an empty reply.
 */
#include "commands/canvas_resize.hpp"

#include "commands/image_commands.hpp"
#include "state/image_state.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A project whose dirty flag cannot be taken stays as it is: the canvas change already holds.
void mark_dirty(const CommandCall& call) { (void)set_project_dirty(call.app.state().get<ProjectManager>(), true); }

}  // namespace

Result<Rgba8> parse_fill_color(std::string_view text) {
  // `find_first_not_of` gives `npos` for text that is empty or all "#", and the `min` turns that
  // into the text's length so that `substr` yields an empty view instead of throwing.
  std::string_view digits = text.substr(std::min(text.find_first_not_of('#'), text.size()));
  if (digits.size() != 6 && digits.size() != 8)
    return Err{"Hex colour must be #rrggbb or #rrggbbaa: " + std::string(text)};
  // Alpha starts opaque and is overwritten only by an eight-digit colour: "#ff8000" gives 255,
  // 128, 0, 255.
  Rgba8 color{0, 0, 0, 255};
  for (std::size_t i = 0; i < digits.size() / 2; ++i) {
    const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return Err{"Malformed hex colour: " + std::string(text)};
    color[i] = std::uint8_t(hi * 16 + lo);
  }
  return color;
}

CommandResult resize_canvas_extend(const CommandCall& call) {
  auto width = arg<std::uint32_t>(call, "width");
  if (!width.ok()) return Err{width.error()};
  auto height = arg<std::uint32_t>(call, "height");
  if (!height.ok()) return Err{height.error()};
  auto anchor = arg<std::string>(call, "anchor");
  if (!anchor.ok()) return Err{anchor.error()};
  auto fill_mode = arg<std::string>(call, "fillMode");
  if (!fill_mode.ok()) return Err{fill_mode.error()};
  auto fill_text = arg<std::optional<std::string>>(call, "fillColor");
  if (!fill_text.ok()) return Err{fill_text.error()};

  std::optional<Rgba8> fill;
  if (*fill_mode == "solid") {
    // The colour is needed and parsed only for a solid fill; in other modes a given `fillColor` is
    // ignored, even a malformed one.
    if (!*fill_text) return Err{std::string("fillColor required for solid fill")};
    auto color = parse_fill_color(**fill_text);
    if (!color.ok()) return Err{color.error()};
    fill = *color;
  }
  auto& image = call.app.state().get<ImageStateManager>();
  if (auto extended = image.extend_canvas_image(*width, *height, *anchor, *fill_mode, fill); !extended.ok())
    return Err{extended.error()};
  auto snapshot = image.image_snapshot();
  if (!snapshot.ok()) return Err{snapshot.error()};
  auto space = image.image_color_space();
  if (!space.ok()) return Err{space.error()};
  mark_dirty(call);
  // An image without a recorded colour space is answered as Display P3.
  return Reply(canvas_pixels_response(*snapshot, space->value_or(CanvasColorSpace::DisplayP3)));
}

CommandResult set_canvas_background(const CommandCall& call) {
  // A missing or null colour is accepted and passed on as no value.
  auto color = arg<std::optional<Rgba8>>(call, "color");
  if (!color.ok()) return Err{color.error()};
  if (auto set = call.app.state().get<ImageStateManager>().set_background_color(*color); !set.ok())
    return Err{set.error()};
  mark_dirty(call);
  return Reply();
}

}  // namespace qv::commands
