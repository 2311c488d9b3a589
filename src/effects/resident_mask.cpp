/*
 * Translates mask operations into parameter blocks for the GPU mask pipeline and records them as
 * passes. One function derives a first mask from the layer, another expands a single operation
 * into its passes, and a third walks the list, feeding each pass the buffer the previous one
 * produced. The mask's width and height set the size of every process pass, so they must describe
 * its buffer. Failures come back as errors from whichever step met them.
 */
#include "effects/resident_mask.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace qv::effects {
namespace {

using gpu::MaskPass;

// Operations hold 64-bit radii but the pass takes 32 bits. Without this check the casts that
// follow would wrap, turning 4294967296 into 0.
Status<> check_radius(std::uint64_t radius) {
  if (radius > std::numeric_limits<std::uint32_t>::max())
    return Err{"Mask radius " + std::to_string(radius) + " exceeds GPU u32 range"};
  return ok_unit;
}

// Puts a byte level on the 0 to 1 scale that uploaded masks use, so 51 becomes 0.2 and can be
// compared with mask values directly.
float byte_level(std::uint8_t v) { return std::min(float(v) / 255.0f, 1.0f); }

}  // namespace

// One parameter block is filled in by the matching branch and appended at the end; only blur
// returns on its own, with no passes or several. Fields a branch does not set keep their defaults.
Result<std::vector<gpu::MaskPipelineParams>> mask_op_passes(const MaskOp& op, std::uint32_t width,
                                                            std::uint32_t height) {
  gpu::MaskPipelineParams p;
  p.width = width;
  p.height = height;
  auto mode = [&](MaskPass m) { p.mode = std::uint32_t(m); };
  std::vector<gpu::MaskPipelineParams> passes;
  if (const auto* o = std::get_if<MaskOffset>(&op)) {
    mode(MaskPass::Offset);
    p.dx = o->dx, p.dy = o->dy;
  } else if (const auto* o = std::get_if<MaskDilate>(&op)) {
    if (auto s = check_radius(o->radius); !s.ok()) return Err{s.error()};
    mode(MaskPass::Dilate);
    p.radius = std::uint32_t(o->radius);
  } else if (const auto* o = std::get_if<MaskErode>(&op)) {
    if (auto s = check_radius(o->radius); !s.ok()) return Err{s.error()};
    mode(MaskPass::Erode);
    p.radius = std::uint32_t(o->radius);
  } else if (const auto* o = std::get_if<MaskBlur>(&op)) {
    // Tested before the radius, so a blur with no repeats gives an empty list even when its radius
    // is out of range. Dilate and erode have no such shortcut: radius 0 still yields one pass.
    if (o->radius == 0 || o->repeats == 0 || width == 0 || height == 0) return passes;
    if (auto s = check_radius(o->radius); !s.ok()) return Err{s.error()};
    p.radius = std::uint32_t(o->radius);
    // Each push copies the block, so changing the mode afterwards leaves earlier passes alone.
    // Three repeats give six passes: X, Y, X, Y, X, Y.
    for (std::uint64_t n = 0; n < o->repeats; ++n) {
      mode(MaskPass::BoxBlurX);
      passes.push_back(p);
      mode(MaskPass::BoxBlurY);
      passes.push_back(p);
    }
    return passes;
  } else if (const auto* o = std::get_if<MaskThreshold>(&op)) {
    mode(MaskPass::Threshold);
    p.low = byte_level(o->level);
  } else if (const auto* o = std::get_if<MaskSmoothstep>(&op)) {
    mode(MaskPass::Smoothstep);
    p.low = byte_level(o->low), p.high = byte_level(o->high);
  } else if (const auto* o = std::get_if<MaskRemap>(&op)) {
    mode(MaskPass::Remap);
    p.low = byte_level(o->low), p.high = byte_level(o->high);
    // For a remap, the placement field carries the invert switch.
    p.placement = o->invert ? 1 : 0;
  } else {
    // The fallback for every operation not tested above, so a new kind of operation needs its own
    // branch before this one or it would run as Sobel.
    mode(MaskPass::Sobel);
  }
  passes.push_back(p);
  return passes;
}

Result<ResidentScalarMask> record_derived_mask(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                               gpu::CommandEncoder& encoder, gpu::MaskSource source,
                                               const gpu::BufferHandle& layer, std::uint32_t width,
                                               std::uint32_t height) {
  gpu::MaskPipelineParams p;
  p.width = width;
  p.height = height;
  // Here the mode holds a MaskSource value, not a MaskPass as in the process passes; the two share
  // the parameter type but go to different record calls.
  p.mode = std::uint32_t(source);
  auto out = gpu::record_derive_mask_pass(registry, ctx, encoder, p, layer);
  if (!out.ok()) return Err{out.error()};
  return ResidentScalarMask{*out, width, height};
}

// The mask is taken by value, so swapping its buffer below leaves the caller's copy pointing at
// the original.
Result<ResidentScalarMask> encode_mask_ops(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& encoder, ResidentScalarMask mask,
                                           std::span<const MaskOp> ops) {
  for (const MaskOp& op : ops) {
    auto passes = mask_op_passes(op, mask.width, mask.height);
    if (!passes.ok()) return Err{passes.error()};
    for (const auto& params : *passes) {
      auto next = gpu::record_process_mask_pass(registry, ctx, encoder, params, mask.buffer);
      if (!next.ok()) return Err{next.error()};
      // The new buffer becomes the input of the next pass, which makes the list order significant.
      // Width, height and flag stay as they came.
      mask.buffer = std::move(*next);
    }
  }
  return mask;
}

}  // namespace qv::effects
