// Wax of the surface family: a soft, glowing waxy sheen with a little chromatic aberration.
// Its record is read as given; the set-up applies the ranges.
#pragma once

#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/surface/wax_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct WaxParameters {
  float waxBrightness = 0.7f;
  float waxAberration = 0.2f;
  float waxBlur = 0.13f;
  float waxGlow = 0.65f;
};
const json::RecordDesc& record_desc(const WaxParameters*);

Result<WaxParameters, json::JsonError> wax_parameters_from_value(const json::Value& parameters);

// The record at a frame size: the blur radius (0..64 px) and the fringe's reach from the shorter
// side, brightness and glow held to their ranges, the mix 1.
gpu::WaxParams resolve_wax_parameters(const WaxParameters& parameters, std::uint32_t width, std::uint32_t height);

// The luminance mask shaped into the wax and edge masks, the softening and the composite, all
// recorded into the caller's encoder.
Result<gpu::GpuLayerBuffer> encode_wax_chain(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                             gpu::CommandEncoder& encoder, const gpu::WaxParams& params,
                                             const gpu::BufferHandle& source);

// GPU only: uploads, runs the chain and reads back ("Wax requires a GPU adapter: …" without one).
Result<Bytes> run_wax_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                             const WaxParameters& parameters);
Result<gpu::GpuLayerBuffer> record_wax_kernel(const WaxParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
