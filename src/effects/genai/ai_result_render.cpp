/*
 * Replaces or overlays the incoming pixels with a generated picture from the asset store. The two
 * CPU entries first obtain the canvas colour space, then call their render function, which checks
 * the input size, fetches the picture decoded for that space, and either resamples it as the whole
 * output or composites it over the input. A layer without a picture is not an error: the input
 * passes through unchanged, while failed checks and decodes are returned as errors.
 */
#include "effects/genai/ai_result_render.hpp"

#include <algorithm>
#include <cmath>

#include "effects/image_composite.hpp"
#include "effects/primitive/image_layer.hpp"
#include "image/lanczos_resize.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"

namespace qv::effects {

namespace {

constexpr std::string_view kAiEditTarget = "quorvane::effects::ai_edit";
constexpr std::string_view kAiOutpaintTarget = "quorvane::effects::ai_outpaint";

Status<> check_ai_input(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::string_view what) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() == expected) return ok_unit;
  return Err{std::string(what) + ": input is " + std::to_string(pixels.size()) + " bytes, expected " +
             std::to_string(expected) + " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
}

// The picture, or none (logged) when the layer names no asset or the store lacks it.
Result<SharedAssetImage> ai_result_picture(const std::optional<std::string>& asset_id, AssetStore& store,
                                           CanvasColorSpace profile, std::string_view target,
                                           std::string_view effect_type) {
  // Success can still mean an empty pointer, so callers test for an error first and for the
  // picture second.
  if (!asset_id) {
    log::debug(target, "render skipped: no assetId (stack passthrough)", {{"effect_type", effect_type}});
    return SharedAssetImage{};
  }
  auto picture = decode_layer_asset_image(store, *asset_id, profile);
  if (!picture.ok()) return Err{std::move(picture).error()};
  if (!*picture)
    log::warn(target, "asset not in store; rendering stack passthrough",
              {{"asset_id", *asset_id}, {"effect_type", effect_type}});
  return *picture;
}

// A side at the render scale: the picture's own below full resolution only.
std::uint32_t ai_scaled_side(std::uint32_t side, float scale) {
  // The negated test also sends NaN to the unscaled side. Below 1 the result is rounded but never
  // 0: a side of 1001 at 0.25 gives 250, and a side of 3 at 0.1 gives 1.
  if (!(scale < 1)) return side;
  return std::max<std::uint32_t>(std::uint32_t(std::lround(double(side) * scale)), 1);
}

CpuEffectOutput ai_resampled(const AssetImage& image, std::uint32_t w, std::uint32_t h) {
  // At equal size the pixels are handed back as they are, without a pass through the filter.
  if (w == image.width && h == image.height) return {image.pixels, w, h};
  return {lanczos3_resize_rgba(image.pixels, image.width, image.height, w, h), w, h};
}

// Where an image-mode outpaint's picture starts on one axis, so its source region meets the canvas.
double outpaint_place(std::uint32_t layer, std::uint32_t asset, std::uint32_t source, std::uint32_t offset,
                      std::optional<std::uint32_t> canvas_offset, double s) {
  // Lengths here are in full-resolution pixels until the last line. Example: layer 600, asset
  // 1500, source 1000, offset 200, no canvas offset, s 0.5.
  const double src = source != 0 ? source : asset;
  // The pixels the outpaint added on this axis, 500 in the example; with no recorded source it is
  // 0.
  const double grow = std::max(double(asset) - src, 0.0);
  const double inner = source != 0 ? std::min<double>(asset, offset) : 0.0;
  // The share of the added pixels lying before the source, 200 / 500 = 0.4. The guard avoids
  // dividing by zero when nothing was added.
  const double frac = grow > 1e-6 ? std::min(inner / grow, 1.0) : 0.0;
  // Without a recorded canvas offset, the canvas room left over by the source is split in the same
  // share: 600 / 0.5 - 1000 = 200, times 0.4 is 80.
  const double canvas = canvas_offset ? double(*canvas_offset) : std::max(layer / s - src, 0.0) * frac;
  // The picture starts ahead of its source region by inner, so the result may be negative: (80 -
  // 200) x 0.5 = -60.
  return (canvas - inner) * s;
}

Result<CanvasColorSpace> ai_canvas_space(const CpuEffectCall& call) {
  // The entries dereference call.assets once this has succeeded, so the null test has to stay
  // here.
  if (!call.assets || !call.images) return Err{"No project canvas is loaded"};
  auto space = call.images->image_color_space();
  if (!space.ok()) return Err{std::move(space).error()};
  // The lookup can succeed and still hold no colour space; that counts as no canvas too.
  if (!*space) return Err{"No project canvas is loaded"};
  return **space;
}

}  // namespace

Result<CpuEffectOutput> render_ai_edit_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                              const AiEditParameters& p, AssetStore& store, float scale,
                                              CanvasColorSpace profile) {
  if (auto ok = check_ai_input(pixels, width, height, "AI edit effect"); !ok.ok()) return Err{ok.error()};
  auto picture = ai_result_picture(p.assetId, store, profile, kAiEditTarget, "ai_edit");
  if (!picture.ok()) return Err{std::move(picture).error()};
  // Past this point a picture exists, which also means that assetId is set and may be dereferenced
  // for the log.
  if (!*picture) return CpuEffectOutput{pixels, width, height};
  const AssetImage& image = **picture;
  log::debug(kAiEditTarget, "rendering AI Edit (asset overrides upstream)",
             {{"asset_id", *p.assetId},
              {"effect_type", p.effectType},
              {"layer_width", width},
              {"layer_height", height},
              {"asset_width", image.width},
              {"asset_height", image.height}});
  // Other edits are stretched to the layer's exact size, whatever the picture's proportions. An
  // upscale keeps the picture's own size times the scale, so the output frame can differ from the
  // input's.
  if (p.effectType != "upscale") return ai_resampled(image, width, height);
  return ai_resampled(image, ai_scaled_side(image.width, scale), ai_scaled_side(image.height, scale));
}

Result<CpuEffectOutput> render_ai_outpaint_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                                  const AiOutpaintParameters& p, AssetStore& store, float scale,
                                                  CanvasColorSpace profile) {
  if (auto ok = check_ai_input(pixels, width, height, "AI outpaint effect"); !ok.ok()) return Err{ok.error()};
  auto picture = ai_result_picture(p.assetId, store, profile, kAiOutpaintTarget, "ai_outpaint");
  if (!picture.ok()) return Err{std::move(picture).error()};
  if (!*picture) return CpuEffectOutput{pixels, width, height};
  const AssetImage& image = **picture;
  // In canvas mode the picture becomes the whole output at its own scaled size, so callers must
  // take the frame size from the result.
  if (p.outputMode == document::OutpaintOutputMode::Canvas) {
    const std::uint32_t w = ai_scaled_side(image.width, scale), h = ai_scaled_side(image.height, scale);
    log::debug(kAiOutpaintTarget, "rendering AI Outpaint (asset overrides upstream, downscaled to render scale)",
               {{"asset_id", *p.assetId},
                {"layer_width", width},
                {"layer_height", height},
                {"asset_width", image.width},
                {"asset_height", image.height},
                {"out_width", w},
                {"out_height", h},
                {"render_scale", double(scale)}});
    return ai_resampled(image, w, h);
  }
  // With an empty layer or picture there is nothing to place.
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return CpuEffectOutput{pixels, width, height};
  // outpaint_place divides by s, so a zero, negative or non-finite scale is replaced by 1.
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  // Only the position depends on the source region; the size is the whole picture times s, and may
  // reach past the layer on any side.
  const FitRect fit{float(outpaint_place(width, image.width, p.outpaintSourceWidth, p.outpaintOffsetX,
                                         p.outpaintCanvasOffsetX, s)),
                    float(outpaint_place(height, image.height, p.outpaintSourceHeight, p.outpaintOffsetY,
                                         p.outpaintCanvasOffsetY, s)),
                    float(image.width * s), float(image.height * s)};
  // Compositing writes in place, so it works on a copy that starts as the input; what the picture
  // does not cover keeps the upstream pixels.
  Bytes out = pixels;
  composite_transformed_image(out, width, height, image.pixels, image.width, image.height, fit, p.transform);
  return CpuEffectOutput{std::move(out), width, height};
}

Result<CpuEffectOutput> ai_edit_cpu(const CpuEffectCall& call, const AiEditParameters& parameters) {
  auto space = ai_canvas_space(call);
  if (!space.ok()) return Err{std::move(space).error()};
  return render_ai_edit_effect(call.pixels, call.width, call.height, parameters, *call.assets, call.render_scale,
                               *space);
}

Result<CpuEffectOutput> ai_outpaint_cpu(const CpuEffectCall& call, const AiOutpaintParameters& parameters) {
  // Must come before the render call, as it does for edits, because it also establishes that the
  // asset store is present.
  auto space = ai_canvas_space(call);
  if (!space.ok()) return Err{std::move(space).error()};
  return render_ai_outpaint_effect(call.pixels, call.width, call.height, parameters, *call.assets,
                                   call.render_scale, *space);
}

}  // namespace qv::effects
