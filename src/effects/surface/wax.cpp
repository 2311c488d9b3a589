/*
 * Builds the wax look as a chain of GPU passes over one source buffer. The record is first
 * resolved to pixel radii and clamped strengths; the chain then derives two masks from a single
 * luminance mask, softens the source when there is a blur radius, and composites. The same chain
 * serves a byte image, uploaded and read back here, and a buffer already on the GPU, whose caller
 * owns the encoder.
 */
#include "effects/surface/wax.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "effects/filter/convolution.hpp"
#include "effects/resident_mask.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/kernel_buffers.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const WaxParameters*) {
  using R = WaxParameters;
  static const json::RecordDesc d =
      json::record<R>("WaxParameters", {json::field<&R::waxBrightness>("waxBrightness").defaulted(),
                                        json::field<&R::waxAberration>("waxAberration").defaulted(),
                                        json::field<&R::waxBlur>("waxBlur").defaulted(),
                                        json::field<&R::waxGlow>("waxGlow").defaulted()});
  return d;
}

Result<WaxParameters, json::JsonError> wax_parameters_from_value(const json::Value& parameters) {
  return json::from_value<WaxParameters>(parameters);
}

gpu::WaxParams resolve_wax_parameters(const WaxParameters& p, std::uint32_t width, std::uint32_t height) {
  constexpr float kTiny = 1.1920929e-7f;
  // Blur and fringe scale with the shorter side, so the look keeps its proportions across frame
  // sizes up to the pixel caps.
  const float side = float(std::min(width, height));
  gpu::WaxParams out;
  out.width = width;
  out.height = height;
  const float blur = std::clamp(p.waxBlur, 0.0f, 1.0f);
  // A blur above zero gets at least one pixel, even where rounding would give 0. The default 0.13
  // at a shorter side of 1080 is 8.42, so radius 8. A zero blur skips this line, which lets the
  // chain leave out its softening pass.
  if (blur > kTiny) out.blur_radius = std::uint32_t(std::clamp(std::round(blur * side * 0.06f), 1.0f, 64.0f));
  out.brightness = std::clamp(p.waxBrightness, 0.0f, 5.0f);
  const float aberration = std::clamp(p.waxAberration, 0.0f, 1.0f);
  // The default 0.2 at a shorter side of 1080 reaches 7.56 px; a full 1.0 at 2000 would be 70 and
  // is held to 48.
  if (aberration > kTiny) out.aberration_px = std::min(aberration * side * 0.035f, 48.0f);
  out.glow = std::clamp(p.waxGlow, 0.0f, 2.0f);
  out.mix_amount = 1.0f;
  return out;
}

// Only records work; nothing has run when this returns, and the first step that fails ends the
// chain with its error. The radius in params must already be resolved, because the mask sizes and
// kernel weights are derived from it.
Result<gpu::GpuLayerBuffer> encode_wax_chain(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                             gpu::CommandEncoder& encoder, const gpu::WaxParams& params,
                                             const gpu::BufferHandle& source) {
  const std::uint32_t r = params.blur_radius;
  auto luminance =
      record_derived_mask(registry, ctx, encoder, gpu::MaskSource::Luminance, source, params.width, params.height);
  if (!luminance.ok()) return Err{luminance.error()};
  // The wax mask is widened before it is blurred, so the blur softens the grown outline. Radius 8
  // dilates by 4 and blurs by 8; radii 1 to 3 dilate by 1; radius 0 keeps just the smoothstep.
  std::vector<MaskOp> wax_ops{MaskSmoothstep{18, 220}};
  if (r > 0) {
    wax_ops.push_back(MaskDilate{r > 3 ? r / 2 : 1});
    wax_ops.push_back(MaskBlur{r, 2});
  }
  auto wax_mask = encode_mask_ops(registry, ctx, encoder, *luminance, wax_ops);
  if (!wax_mask.ok()) return Err{wax_mask.error()};
  // Edges start from the same luminance mask, not from the wax mask, so the dilation above doesn't
  // move them. Their blur stays between 1 and 6: radius 8 gives 2, radius 64 gives 6.
  const std::array<MaskOp, 3> edge_ops{MaskSobel{}, MaskSmoothstep{14, 140},
                                       MaskBlur{r < 3 ? 1 : std::min<std::uint64_t>(r / 3, 6), 1}};
  auto edge_mask = encode_mask_ops(registry, ctx, encoder, *luminance, edge_ops);
  if (!edge_mask.ok()) return Err{edge_mask.error()};
  // Made for radius 0 too, because the composite dispatch takes the weight buffer among its inputs
  // either way.
  const std::vector<float> weights = gaussian_kernel_weights(std::int32_t(r));
  auto weight_buffer = gpu::create_storage_init(ctx, weights, "quorvane.gpu.wax.blur_weights");
  if (!weight_buffer.ok()) return Err{weight_buffer.error()};
  // The source also stands in as the softened image until the horizontal pass replaces it, so with
  // radius 0 the composite reads the unblurred picture.
  gpu::WaxInputs inputs{source, source, wax_mask->buffer, edge_mask->buffer, *weight_buffer};
  if (r > 0) {
    auto horizontal = gpu::dispatch_wax_kernel(registry, ctx, encoder, params, inputs, true);
    if (!horizontal.ok()) return Err{horizontal.error()};
    inputs.softened = *horizontal;
  }
  auto out = gpu::dispatch_wax_kernel(registry, ctx, encoder, params, inputs, false);
  if (!out.ok()) return Err{out.error()};
  return gpu::GpuLayerBuffer{*out, params.width, params.height};
}

Result<Bytes> run_wax_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                             const WaxParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Wax: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) + ")"};
  // Comes after the length check, so an empty frame is returned without touching the GPU only if
  // its byte buffer is empty too.
  if (width == 0 || height == 0) return pixels;
  const gpu::WaxParams params = resolve_wax_parameters(parameters, width, height);
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.wax.chain", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return encode_wax_chain(registry, ctx, enc, params, input); });
  if (!out.ok()) return Err{"Wax requires a GPU adapter: " + out.error()};
  return Bytes(std::move(*out));
}

// Resolves the record at the call's own size and records into the call's encoder, so submitting
// the work is left to the caller.
Result<gpu::GpuLayerBuffer> record_wax_kernel(const WaxParameters& parameters, const ResidentKernelCall& call) {
  return encode_wax_chain(call.registry, call.ctx, call.encoder,
                          resolve_wax_parameters(parameters, call.width, call.height), call.input);
}

}  // namespace qv::effects
