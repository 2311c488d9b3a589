#include "effects/primitive/text.hpp"

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "text/text_bounds.hpp"
#include "text/text_composite.hpp"

namespace qv::effects {

Result<CpuEffectOutput> run_text_effect(const CpuEffectCall& call, const TextParameters& p) {
  const std::uint32_t w = call.width, h = call.height;
  const std::size_t expected = std::size_t(w) * 4 * h;
  if (call.pixels.size() != expected)
    return Err{fmt::format("Text effect: input is {} bytes, expected {} for {}x{} RGBA", call.pixels.size(), expected, w, h)};
  const text::TextPlacement placement = text::rasterize_text_layout(p, w, h, call.render_scale);
  Bytes out = call.pixels;
  if (placement.raster) {
    text::composite_text_rows(out, w, h, placement);
    log::debug("quorvane::effects::text", "rendered Text effect",
               {{"family", p.fontFamily}, {"text_len", p.text.size()}, {"rotation", double(p.transform.rotate)}});
  }
  text::emit_text_bounds(call.app, call.effect_id, w, h, p, placement.measurement);
  return CpuEffectOutput{std::move(out), w, h};
}

}  // namespace qv::effects
