/*
 * Records blur, resize and glow passes on GPU buffers into the encoder of one call. Each method
 * returns the handle of its last pass, which a later method can take as input, so the order of the
 * calls sets the order of the work. Compound blurs are built from the single passes and stop at
 * the first step that fails, returning its error. The chain holds only a reference to the call,
 * which must therefore outlive it.
 */
#include "effects/surface/optics_resident.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "gpu/linear_rgba_field.hpp"
#include "gpu/pipeline.hpp"

namespace qv::effects::optics {

// The result is a pointer that may be null; the methods here test it and turn a missing kernel
// into an error naming it.
const gpu::KernelPipelines* ResidentChain::find(const char* name) const { return call_.registry.find(name); }

bool ResidentChain::fields_bind() const {
  // A field takes 16 bytes per pixel, four 32-bit floats, against 4 for the packed layer:
  // 1920x1080 needs 33,177,600 bytes. A frame can therefore fit as a layer and still be too large
  // as a field. The widening keeps the product in 64 bits.
  return gpu::check_binding_size(call_.ctx, std::uint64_t(call_.width) * call_.height * 16, "quorvane.gpu.optics_glow.field")
      .ok();
}

// Every glow pass is given the call's input frame; a and b are extra field buffers, null by
// default for passes that take fewer.
Result<gpu::BufferHandle> ResidentChain::glow(gpu::GlowPass pass, const gpu::GlowParams& params,
                                              const gpu::BufferHandle& a, const gpu::BufferHandle& b) const {
  return gpu::record_glow_pass(call_.registry, call_.ctx, call_.encoder, pass, params, call_.input, a, b);
}

// Resizing has its own kernel entry, separate from the linear_rgba_field one that both kinds of
// blur use.
Result<gpu::BufferHandle> ResidentChain::resize(const gpu::BufferHandle& field, const gpu::FieldResizeParams& params,
                                                gpu::FieldResize mode) const {
  const auto* kernel = find("linear_rgba_field.resize");
  if (!kernel) return Err{std::string("the pipeline registry has no linear_rgba_field.resize kernel")};
  return gpu::record_linear_rgba_resize(*kernel, call_.ctx, call_.encoder, field, params, mode);
}

Result<gpu::BufferHandle> ResidentChain::separable_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                        std::uint32_t height, const gpu::BlurWeights& horizontal,
                                                        const gpu::BlurWeights& vertical) const {
  const auto* kernel = find("linear_rgba_field");
  if (!kernel) return Err{std::string("the pipeline registry has no linear_rgba_field kernel")};
  auto across = gpu::record_linear_rgba_blur(*kernel, call_.ctx, call_.encoder, field, width, height,
                                             horizontal.radius, 0, horizontal.weights);
  // The second pass reads this buffer, so a failure has to leave before the handle is
  // dereferenced.
  if (!across.ok()) return across;
  return gpu::record_linear_rgba_blur(*kernel, call_.ctx, call_.encoder, *across, width, height, vertical.radius, 1,
                                      vertical.weights);
}

// The weights' radius and values travel together from one BlurWeights, so they must come from the
// same gaussian_blur_weights result.
Result<gpu::BufferHandle> ResidentChain::directional_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                          std::uint32_t height, float dx, float dy,
                                                          const gpu::BlurWeights& weights) const {
  const auto* kernel = find("linear_rgba_field");
  if (!kernel) return Err{std::string("the pipeline registry has no linear_rgba_field kernel")};
  return gpu::record_linear_rgba_directional_blur(*kernel, call_.ctx, call_.encoder, field, width, height,
                                                  weights.radius, dx, dy, weights.weights);
}

Result<gpu::BufferHandle> ResidentChain::angled_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                     std::uint32_t height, float angle, float sigma) const {
  // This hands back the input handle itself and records no pass, so the result and the input are
  // then the same buffer. A caller that writes to one would change the other. NaN takes this way
  // out too.
  if (!(sigma > 0.5f)) return field;
  return directional_blur(field, width, height, std::cos(angle), std::sin(angle),
                          gpu::gaussian_blur_weights(sigma, gpu::kDirectionalBlurRadiusCap));
}

// Shared tail of rgba_blur and scaled_blur. The weights must already be scaled to the reduced
// size, and both blocks must be at least 1 because they are divisors; both callers ensure this
// with std::max.
Result<gpu::BufferHandle> ResidentChain::reduced_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t block_x,
                                                      std::uint32_t block_y, const gpu::BlurWeights& across,
                                                      const gpu::BlurWeights& down) const {
  const bool reduce = block_x > 1 || block_y > 1;
  // Division rounding up, per axis: 1920x1080 with blocks 8 and 1 becomes 240x1080. With both
  // blocks at 1 the size is unchanged.
  const std::uint32_t w = (width + block_x - 1) / block_x, h = (height + block_y - 1) / block_y;
  gpu::BufferHandle work = field;
  if (reduce) {
    auto reduced = resize(field, {width, height, w, h, block_x, block_y}, gpu::FieldResize::Downsample);
    if (!reduced.ok()) return reduced;
    work = *reduced;
  }
  auto blurred = separable_blur(work, w, h, across, down);
  // One exit for two cases: an error to pass on, or a result that is already at full size.
  if (!blurred.ok() || !reduce) return blurred;
  return resize(*blurred, {w, h, width, height, 1, 1}, gpu::FieldResize::Upsample);
}

// Uses one factor for both axes. Sigma 10 at factor 4 on 1920x1080 blurs a 480x270 field with
// sigma 2.5. The floor of 0.5 applies at factor 1 as well.
Result<gpu::BufferHandle> ResidentChain::rgba_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t factor, float sigma_x,
                                                   float sigma_y) const {
  const std::uint32_t g = std::max(factor, 1u);
  const auto weights = [&](float sigma) {
    return gpu::gaussian_blur_weights(std::max(sigma / float(g), 0.5f), gpu::kAxisBlurRadiusCap);
  };
  return reduced_blur(field, width, height, g, g, weights(sigma_x), weights(sigma_y));
}

Result<gpu::BufferHandle> ResidentChain::scaled_blur(const gpu::BufferHandle& field, std::uint32_t width,
                                                     std::uint32_t height, float sigma_x, std::uint32_t block_x,
                                                     float sigma_y, std::uint32_t block_y) const {
  const std::uint32_t bx = std::max(block_x, 1u), by = std::max(block_y, 1u);
  // With no reduction on either axis the sigmas go in without the 0.5 floor, matching the CPU
  // scaled_blur. Sending this case through reduced_blur with the weights below would widen sigmas
  // under 0.5.
  if (bx == 1 && by == 1)
    return separable_blur(field, width, height, gpu::gaussian_blur_weights(sigma_x, gpu::kAxisBlurRadiusCap),
                          gpu::gaussian_blur_weights(sigma_y, gpu::kAxisBlurRadiusCap));
  // If only one axis is reduced, the floor still covers both: sigma_y 0.3 with block 1 becomes 0.5
  // when block_x is 8.
  const auto weights = [](float sigma, std::uint32_t block) {
    return gpu::gaussian_blur_weights(std::max(sigma / float(block), 0.5f), gpu::kAxisBlurRadiusCap);
  };
  return reduced_blur(field, width, height, bx, by, weights(sigma_x, bx), weights(sigma_y, by));
}

}  // namespace qv::effects::optics
