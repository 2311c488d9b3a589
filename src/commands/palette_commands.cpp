/*
 * Answers the page with colours from one extractor, fed either by a snapshot of the loaded image
 * or by pixels carried in the call. Both commands read their arguments in turn and stop at the
 * first that fails. The result then goes through answer, which builds a JSON array of strings or
 * forwards the extractor's error.
 */
#include "commands/palette_commands.hpp"

#include <cstdint>
#include <vector>

#include "effects/palette_extract.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv::commands {

namespace {

CommandResult answer(Result<std::vector<std::string>> colours) {
  if (!colours.ok()) return Err{colours.error()};
  json::Value::Array out;
  for (auto& c : *colours) out.emplace_back(std::move(c));
  return Reply(json::Value(std::move(out)));
}

}  // namespace

CommandResult extract_palette_from_source(const CommandCall& call) {
  auto count = arg<std::uint32_t>(call, "count");
  if (!count.ok()) return Err{count.error()};
  auto method = arg<std::string>(call, "method");
  if (!method.ok()) return Err{method.error()};
  // The snapshot is taken after both arguments have been read, so a bad count or method is
  // reported before a missing image.
  auto image = call.app.state().get<ImageStateManager>().image_snapshot();
  if (!image.ok()) return Err{image.error()};
  return answer(effects::extract_palette_from_pixels(*method, image->width, image->height, *count, image->pixels));
}

CommandResult extract_palette_from_rgba(const CommandCall& call) {
  auto rgba = arg<std::vector<std::uint8_t>>(call, "rgba");
  if (!rgba.ok()) return Err{rgba.error()};
  auto width = arg<std::uint32_t>(call, "width");
  if (!width.ok()) return Err{width.error()};
  auto height = arg<std::uint32_t>(call, "height");
  if (!height.ok()) return Err{height.error()};
  auto count = arg<std::uint32_t>(call, "count");
  if (!count.ok()) return Err{count.error()};
  auto method = arg<std::string>(call, "method");
  if (!method.ok()) return Err{method.error()};
  return answer(effects::extract_palette_from_pixels(*method, *width, *height, *count, *rgba));
}

}  // namespace qv::commands
