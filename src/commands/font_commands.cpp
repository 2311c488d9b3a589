/*
 * Serves the page's font picker with a plain list of family names, and its text alignment with the
 * size of a block, found by running the real layout and keeping only the measurement.
 */
#include "commands/font_commands.hpp"

#include "text/font_cache.hpp"
#include "text/text_raster.hpp"

namespace qv::commands {

CommandResult list_system_fonts(const CommandCall&) {
  json::Value::Array families;
  for (std::string& name : text::list_system_font_families()) families.emplace_back(std::move(name));
  return Reply(json::Value(json::Value::Object{{"families", json::Value(std::move(families))}}));
}

CommandResult measure_text_alignment_bounds(const CommandCall& call) {
  QV_TRY(width, arg<std::uint32_t>(call, "width"));
  QV_TRY(height, arg<std::uint32_t>(call, "height"));
  QV_TRY(parameters, arg<text::TextParameters>(call, "parameters"));
  // Both sides must lie in 1 to 16384, checked before any layout work: 16384 by 1 passes, 16385 by
  // 1 is refused.
  if (*width == 0 || *height == 0 || *width > 16384 || *height > 16384)
    return Err{std::string("Invalid canvas dimensions for text alignment")};
  // The command already runs on a task thread: the layout runs here and its raster is dropped.
  const text::TextPlacement placement = text::rasterize_text_layout(*parameters, *width, *height, 1.0f);
  // A layout with no raster or no measurement is answered with a default value, not an error.
  if (!placement.raster || !placement.measurement) return Reply(json::Value());
  return Reply(json::Value(json::Value::Object{{"width", json::Value(double(placement.measurement->content_width))},
                                               {"height", json::Value(double(placement.measurement->content_height))}}));
}

}  // namespace qv::commands
