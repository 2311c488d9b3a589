// What the optics effects' resident kernels share: their passes recorded into the frame's encoder
// over linear RGBA fields on the device, each the GPU form of a step of the CPU walk's chain
// (optics_chain.hpp), so the two walks agree within rounding.
#pragma once

#include <cstdint>

#include "effects/effect_entry.hpp"
#include "gpu/scalar_blur.hpp"
#include "gpu/surface/optics_glow.hpp"

namespace qv::effects::optics {

class ResidentChain {
 public:
  explicit ResidentChain(const ResidentKernelCall& call) : call_(call) {}

  // One pass of the glow kernels over the call's frame.
  Result<gpu::BufferHandle> glow(gpu::GlowPass pass, const gpu::GlowParams& params,
                                 const gpu::BufferHandle& a = nullptr, const gpu::BufferHandle& b = nullptr) const;
  Result<gpu::BufferHandle> resize(const gpu::BufferHandle& field, const gpu::FieldResizeParams& params,
                                   gpu::FieldResize mode) const;
  // Horizontal, then vertical, each edge-clamped.
  Result<gpu::BufferHandle> separable_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                           const gpu::BlurWeights& horizontal, const gpu::BlurWeights& vertical) const;
  Result<gpu::BufferHandle> directional_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                             float dx, float dy, const gpu::BlurWeights& weights) const;
  // directional_blur's on the CPU walk: along the angle (radians), a sigma of 0.5 or less a copy.
  Result<gpu::BufferHandle> angled_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                        float angle, float sigma) const;
  // blur_rgba_field's passes: reduced by `factor`, blurred on each axis, enlarged back.
  Result<gpu::BufferHandle> rgba_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t factor, float sigma_x, float sigma_y) const;
  // scaled_blur's on the CPU walk: through a copy reduced by the blocks unless both are 1.
  Result<gpu::BufferHandle> scaled_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                        float sigma_x, std::uint32_t block_x, float sigma_y,
                                        std::uint32_t block_y) const;

  // Whether a linear RGBA field of the whole frame binds on this device.
  bool fields_bind() const;

  // The call's input as the answer, for parameters that leave the layer as it is.
  gpu::GpuLayerBuffer unchanged() const { return {call_.input, call_.width, call_.height}; }
  gpu::GpuLayerBuffer layer(const gpu::BufferHandle& packed) const { return {packed, call_.width, call_.height}; }

 private:
  const gpu::KernelPipelines* find(const char* name) const;
  // Reduced by the blocks (when either is above 1), blurred with these weights, enlarged back.
  Result<gpu::BufferHandle> reduced_blur(const gpu::BufferHandle& field, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t block_x, std::uint32_t block_y, const gpu::BlurWeights& across,
                                         const gpu::BlurWeights& down) const;
  const ResidentKernelCall& call_;
};

}  // namespace qv::effects::optics
