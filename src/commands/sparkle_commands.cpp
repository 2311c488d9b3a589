/*
 * Computes where a sparkle effect places its sparkles at this moment, so the page can pin them. It
 * finds the effect at the stack's root, renders what lies below it, runs the placement on that
 * picture with any existing lock cleared, and answers positions and draws that do not depend on
 * the pixel size.
 */
#include "commands/sparkle_commands.hpp"

#include <algorithm>
#include <vector>

#include "effects/parameter_error.hpp"
#include "effects/surface/sparkle.hpp"
#include "render/render_input.hpp"
#include "state/effect_cache.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv::commands {

CommandResult capture_sparkle_position_snapshot(const CommandCall& call) {
  QV_TRY(items, arg<std::vector<document::StackItem>>(call, "items"));
  QV_TRY(target_id, arg<std::string>(call, "targetId"));
  QV_TRY(scale, arg<float>(call, "scale"));
  // Looks at root items alone; an effect inside a group is not found and gets the error below.
  const auto at = std::find_if(items->begin(), items->end(), [&](const document::StackItem& item) {
    const auto* e = std::get_if<document::EffectDescriptor>(&item);
    return e && e->id == *target_id;
  });
  if (at == items->end())
    return Err{std::string(
        "Locking sparkle positions is supported only for effects at the stack's root level (not inside groups).")};
  auto read = effects::sparkle_parameters_from_value(std::get<document::EffectDescriptor>(*at).parameters);
  if (!read.ok()) return Err{effects::invalid_parameters_error("sparkle", read.error())};
  effects::SparkleParameters p = std::move(*read);
  // Placed afresh from the stored seed: what is pinned now must not pin itself.
  p.lockPositions = false;
  p.lockedPositions.clear();
  // Stops short of the target, so its own sparkles cannot influence the placement. For a target at
  // index 2, items 0 and 1 are rendered.
  const std::vector<document::StackItem> below(items->begin(), at);
  auto& state = call.app.state();
  auto picture = render_stack_to_pixels({.items = &below,
                                         .app = &call.app,
                                         .image_state = &state.get<ImageStateManager>(),
                                         .cache = &state.get<EffectCache>(),
                                         .scale = *scale});
  if (!picture.ok()) return Err{std::move(picture).error()};
  const std::uint32_t w = picture->width, h = picture->height;
  json::Value::Array out;
  // An empty picture gives an empty list, which also keeps the divisions by width and height below
  // away from zero.
  if (w == 0 || h == 0) return Reply(json::Value(std::move(out)));
  for (const gpu::Sparkle& s : effects::place_sparkles(*picture->pixels, w, h, p)) {
    const float u_size = effects::sparkle_size_draw(s[2] * 2, w, h, p);
    // Maps 0.6 to 1.0 back onto 0 to 1: 0.8 gives 0.5, and values outside the range are clamped.
    // Positions become fractions in the same spirit, so x 480 in a width of 1920 is 0.25.
    const float u_intensity = std::clamp((s[3] - 0.6f) / 0.4f, 0.0f, 1.0f);
    out.emplace_back(json::Value::Object{{"x", json::Value(double(s[0] / float(w)))},
                                         {"y", json::Value(double(s[1] / float(h)))},
                                         {"uSize", json::Value(double(u_size))},
                                         {"uIntensity", json::Value(double(u_intensity))}});
  }
  return Reply(json::Value(std::move(out)));
}

}  // namespace qv::commands
