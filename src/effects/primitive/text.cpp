/*
 * Draws laid-out text over a layer, either on pixels in memory or as a pass recorded for the GPU.
 * Both routes start from text::rasterize_text_layout, composite its raster if there is one, and
 * end by sending the text bounds. The GPU route may decline a raster that is too large, and then
 * leaves the event to the CPU route so that it is sent once.
 */
#include "effects/primitive/text.hpp"

#include <fmt/format.h>

#include "logging/logging.hpp"
#include "text/text_bounds.hpp"
#include "text/text_composite.hpp"

namespace qv::effects {

namespace {

constexpr const char* kTextTarget = "quorvane::effects::text";

// Records the length of the text and not its content.
void log_text_render(const TextParameters& p) {
  log::debug(kTextTarget, "rendered Text effect",
             {{"family", p.fontFamily}, {"text_len", p.text.size()}, {"rotation", double(p.transform.rotate)}});
}

}  // namespace

Result<CpuEffectOutput> run_text_effect(const CpuEffectCall& call, const TextParameters& p) {
  const std::uint32_t w = call.width, h = call.height;
  const std::size_t expected = std::size_t(w) * 4 * h;
  if (call.pixels.size() != expected)
    return Err{fmt::format("Text effect: input is {} bytes, expected {} for {}x{} RGBA", call.pixels.size(), expected, w, h)};
  const text::TextPlacement placement = text::rasterize_text_layout(p, w, h, call.render_scale);
  // Works on a copy, so the call's input stays as it was and is also the result when there is no
  // raster.
  Bytes out = call.pixels;
  if (placement.raster) {
    text::composite_text_rows(out, w, h, placement);
    log_text_render(p);
  }
  // Sent even when nothing was drawn; a size mismatch returns before this point and sends nothing.
  text::emit_text_bounds(call.app, call.effect_id, w, h, p, placement.measurement);
  return CpuEffectOutput{std::move(out), w, h};
}

TextResidentLayer prepare_text_layer_resident(const TextParameters& p, std::uint32_t width, std::uint32_t height,
                                              float render_scale) {
  text::TextPlacement pl = text::rasterize_text_layout(p, width, height, render_scale);
  // The raster is moved out of the placement here, so the code below must read it through out; the
  // plain placement numbers are still good.
  TextResidentLayer out{pl.measurement, std::move(pl.raster), {}};
  if (!out.raster) return out;
  gpu::TextParams& k = out.params;
  k.width = width, k.height = height;
  // The raster's own size, which is separate from the layer size set above.
  k.off_w = out.raster->width, k.off_h = out.raster->height;
  k.scroll_mode = pl.scroll_mode;
  k.world_x = pl.target_x, k.world_y = pl.target_y, k.anchor_off_x = pl.pivot_x, k.anchor_off_y = pl.pivot_y;
  k.cos = pl.cos, k.sin = pl.sin, k.inv_sx = pl.inv_scale_x, k.inv_sy = pl.inv_scale_y;
  k.scroll_dx = pl.scroll_x, k.scroll_dy = pl.scroll_y;
  return out;
}

Result<ResidentKernelOutput> record_text_kernel(const TextParameters& p, const ResidentKernelCall& call) {
  const TextResidentLayer layer = prepare_text_layer_resident(p, call.width, call.height, call.render_scale);
  gpu::BufferHandle out = call.input;
  if (layer.raster) {
    // Checked before anything is recorded or sent, so declining leaves the encoder untouched.
    if (auto fits = gpu::check_text_raster_binding(call.ctx, layer.raster->pixels.size()); !fits.ok()) {
      log::debug(kTextTarget, "text raster past the device's binding limit: drawn on the CPU",
                 {{"width", layer.raster->width}, {"height", layer.raster->height}});
      // An empty output means declined, which differs from an error and from passing the input
      // through.
      return ResidentKernelOutput{};
    }
    auto recorded = gpu::encode_text_composite(call.registry, call.ctx, call.encoder, layer.params,
                                               layer.raster->pixels, call.input);
    if (!recorded.ok()) return Err{recorded.error()};
    out = *recorded;
    log_text_render(p);
  }
  text::emit_text_bounds(call.app, call.effect_id, call.width, call.height, p, layer.measurement);
  return ResidentKernelOutput(gpu::GpuLayerBuffer{out, call.width, call.height});
}

}  // namespace qv::effects
